#pragma once
// The grace period of the presence lock. Each report that a session of the
// chosen device went up or down moves the generation on, which disarms every
// grace wait started before it; a wait that still holds the newest generation
// when its grace period is over may lock the screen. Waits run on rt::clock(),
// so tests move time with the test clock.
#include <atomic>
#include <cstdint>
#include <memory>

#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"

namespace vhb::presence {

// Copies share one counter (the watcher keeps one, each grace wait another).
class PresenceGeneration {
 public:
  PresenceGeneration() : value_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  // After an up or down report of the device: the new generation.
  std::uint64_t advance() { return value_->fetch_add(1) + 1; }
  std::uint64_t current() const { return value_->load(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> value_;
};

// Waits `grace` or until `token` fires. True when the wait ran its full time
// and `generation` is still the newest, false when cancelled or disarmed.
rt::Task<bool> wait_presence_grace(PresenceGeneration generations, std::uint64_t generation, rt::Duration grace,
                                   rt::CancellationToken token);

}  // namespace vhb::presence
