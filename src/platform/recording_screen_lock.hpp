#pragma once
// A screen lock for tests: counts the locks asked of it and answers as told.
#include <atomic>
#include <optional>
#include <string>

#include "platform/screen_lock.hpp"

namespace vhb::platform {

class RecordingScreenLocker final : public ScreenLocker {
 public:
  explicit RecordingScreenLocker(bool can_lock = true) : can_lock_(can_lock) {}

  bool can_lock() const override { return can_lock_; }
  // Counts the call; fails with the text set by fail_with(), else succeeds.
  rt::Task<ScreenLockResult> lock() override;

  // Later locks fail with `text` (none: they succeed again).
  void fail_with(std::optional<std::string> text);
  // Locks asked so far, failed ones included.
  std::size_t lock_calls() const { return calls_.load(); }

 private:
  bool can_lock_;
  std::atomic<std::size_t> calls_{0};
  // Screen locks are asked by tasks on the network thread, where the test
  // sets the failure too: no lock.
  std::optional<std::string> failure_;
};

}  // namespace vhb::platform
