#pragma once
// The delay between connection attempts: doubling from a base up to a cap,
// each delay scaled by a random factor in [0.5, 1) so that devices that
// failed together do not retry together.
#include <chrono>
#include <cstdint>

#include "rt/clock.hpp"

namespace vhb::connection {

inline constexpr std::chrono::milliseconds kRetryBaseDelay{250};
inline constexpr std::chrono::seconds kRetryMaxDelay{15};

struct Backoff {
  rt::Duration base = kRetryBaseDelay;
  rt::Duration max = kRetryMaxDelay;
  std::uint32_t attempt = 0;  // delays handed out so far

  // base × 2^min(attempt, 16) (saturating), capped at max, times a factor
  // drawn from [0.5, 1); then counts the delay.
  rt::Duration next_delay();
};

// The delay before the random factor for a given count of earlier delays.
rt::Duration capped_delay(rt::Duration base, rt::Duration max, std::uint32_t attempt);

}  // namespace vhb::connection
