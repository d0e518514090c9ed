/*
 * Admits or refuses a line under a mutex, counting refusals until the next admitted line.
 */
#include "log/log_rate_limiter.hpp"

namespace vhb::log {

LogRateLimiter::Verdict LogRateLimiter::admit(Instant now) {
  std::lock_guard lock(mutex_);
  if (last_emit_ && now - *last_emit_ < interval_) {
    ++suppressed_;
    return {false, suppressed_};
  }
  last_emit_ = now;
  // Copied before the reset, so the admitted line reports the count.
  const Verdict verdict{true, suppressed_};
  suppressed_ = 0;
  return verdict;
}

std::uint64_t LogRateLimiter::suppressed() const {
  std::lock_guard lock(mutex_);
  return suppressed_;
}

}  // namespace vhb::log
