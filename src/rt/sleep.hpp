#pragma once
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/waiter.hpp"

namespace vhb::rt {

// Waits by the current clock; cancelled when the token fires first.
Task<WaitStatus> sleep_until(Instant when, const CancellationToken& token = never_cancelled());
Task<WaitStatus> sleep_for(Duration d, const CancellationToken& token = never_cancelled());

}  // namespace vhb::rt
