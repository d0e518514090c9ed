/*
 * Locks nothing: lock() first raises a counter, then answers with the failure set at that moment
 * or success.
 */
#include "platform/recording_screen_lock.hpp"

namespace vhb::platform {

rt::Task<ScreenLockResult> RecordingScreenLocker::lock() {
  calls_.fetch_add(1);
  if (failure_) co_return ScreenLockError::text(*failure_);
  co_return ScreenLockResult{};
}

void RecordingScreenLocker::fail_with(std::optional<std::string> text) { failure_ = std::move(text); }

}  // namespace vhb::platform
