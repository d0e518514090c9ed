#include "platform/screen_lock.hpp"

namespace vhb::platform {

rt::Task<ScreenLockResult> NoScreenLocker::lock() { co_return ScreenLockError::text(std::string(kCannotLockText)); }

}  // namespace vhb::platform
