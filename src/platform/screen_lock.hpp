#pragma once
// Locking this computer's screen: asked by the presence lock when the chosen
// phone goes away, and by trusted devices through the lock_screen feature.
// Callers ask can_lock() before lock().
#include <fmt/format.h>

#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "rt/task.hpp"

namespace vhb::platform {

// Why the screen was not locked: the locking program's own words, or why it
// could not run.
class ScreenLockError {
 public:
  ScreenLockError() = default;
  static ScreenLockError text(std::string message) {
    ScreenLockError e;
    e.text_ = std::move(message);
    return e;
  }
  const std::string& display() const { return text_; }
  bool operator==(const ScreenLockError&) const = default;

 private:
  std::string text_;
};

using ScreenLockResult = boost::system::result<void, ScreenLockError>;

class ScreenLocker {
 public:
  virtual ~ScreenLocker() = default;
  // Whether this system can lock its screen at all.
  virtual bool can_lock() const = 0;
  // Locks the screen; may run from several tasks at once.
  virtual rt::Task<ScreenLockResult> lock() = 0;
};

// The refusal of a system without a screen lock.
inline constexpr std::string_view kCannotLockText = "this device cannot be locked remotely";

// For systems that cannot lock: can_lock() is false and lock() fails at once
// with "this device cannot be locked remotely".
class NoScreenLocker final : public ScreenLocker {
 public:
  bool can_lock() const override { return false; }
  rt::Task<ScreenLockResult> lock() override;
};

}  // namespace vhb::platform

template <>
struct fmt::formatter<vhb::platform::ScreenLockError> : fmt::formatter<std::string_view> {
  auto format(const vhb::platform::ScreenLockError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
