/*
 * Computes the wait before the next connection attempt in two stages: a deterministic capped delay
 * that depends on the count alone, then a random scaling of it that also moves the count on.
 */
#include "connection/backoff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vhb::connection {

namespace {

// Keeps the shift below 64 bits; 250 ms × 2^16 is about 4.5 hours, far past the default cap.
constexpr std::uint32_t kMaxDoublings = 16;

// Jitter needs no secrecy: one generator per thread, seeded once.
std::mt19937_64& jitter_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// Uniform in [0, 1) from the top 53 bits of one draw.
double unit_draw() {
  const std::uint64_t bits = jitter_generator()() >> 11;
  return static_cast<double>(bits) * 0x1p-53;
}

}  // namespace

rt::Duration capped_delay(rt::Duration base, rt::Duration max, std::uint32_t attempt) {
  const std::uint32_t shift = std::min(attempt, kMaxDoublings);
  const auto factor = std::int64_t{1} << shift;
  const std::int64_t ticks = base.count();
  rt::Duration doubled = rt::Duration::max();
  // Division tests the product before it is formed, as signed overflow is undefined. With the
  // defaults, attempt 5 gives 8 s and attempt 6 gives 16 s, cut to 15 s.
  if (ticks <= std::numeric_limits<rt::Duration::rep>::max() / factor) doubled = rt::Duration(ticks * factor);
  return std::min(doubled, max);
}

rt::Duration Backoff::next_delay() {
  const rt::Duration d = capped_delay(base, max, attempt);
  if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
  const double factor = 0.5 + 0.5 * unit_draw();
  const double seconds = std::chrono::duration<double>(d).count() * factor;
  return rt::Duration(static_cast<rt::Duration::rep>(std::llround(seconds * 1e9)));
}

}  // namespace vhb::connection
