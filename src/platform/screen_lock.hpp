#pragma once
// Locking this computer's screen: asked by the presence lock when the chosen
// phone goes away, and by trusted devices through the lock_screen feature.
// Callers ask can_lock() before lock().
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "error/shape.hpp"
#include "rt/task.hpp"

namespace vhb::platform {

// Why the screen was not locked: the locking program's own words, or why it
// could not run.
class ScreenLockError : public error::Shape<ScreenLockError> {
 public:
  enum class Kind : std::uint8_t { failed };
  static constexpr error::KindText<Kind> kTexts[] = {{Kind::failed, "{}"}};

  static ScreenLockError text(std::string_view message);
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
