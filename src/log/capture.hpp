#pragma once

#include "log/field.hpp"
#include "log/level.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vhb::log {

namespace detail {
class Dispatcher;
}

// One event as a CaptureSink saw it.
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field called `name`, if there is one.
  std::optional<std::string> value(std::string_view name) const;
};

// For tests: while alive, receives every event at or above its level, whatever
// the process filter says (stderr output still follows the filter). Only one
// may be alive at a time. Safe to read while other threads emit.
class CaptureSink {
 public:
  explicit CaptureSink(Level level = Level::debug);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  Level level() const noexcept { return level_; }

  // The events received so far, oldest first.
  std::vector<CapturedEvent> events() const;
  // The first event with this target and message.
  std::optional<CapturedEvent> find(std::string_view target, std::string_view message) const;
  std::size_t count(std::string_view target, std::string_view message) const;
  void clear();

 private:
  friend class detail::Dispatcher;
  void receive(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

  const Level level_;
  // Events come from every thread that logs (the network thread, worker-pool
  // jobs) while the test reads them.
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace vhb::log
