#include "platform/recording_screen_lock.hpp"

namespace vhb::platform {

rt::Task<ScreenLockResult> RecordingScreenLocker::lock() {
  calls_.fetch_add(1);
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
  }
  if (failure) co_return ScreenLockError::text(std::move(*failure));
  co_return ScreenLockResult{};
}

void RecordingScreenLocker::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace vhb::platform
