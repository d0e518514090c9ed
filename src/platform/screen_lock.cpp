/*
 * Builds the failed error from a message, and the fixed refusal that NoScreenLocker gives.
 */
#include "platform/screen_lock.hpp"

namespace vhb::platform {

ScreenLockError ScreenLockError::text(std::string_view message) { return make<Kind::failed>(message); }

rt::Task<ScreenLockResult> NoScreenLocker::lock() { co_return ScreenLockError::text(std::string(kCannotLockText)); }

}  // namespace vhb::platform
