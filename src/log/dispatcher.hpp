#pragma once

// Internal to the log library: the process-wide state behind log.hpp.

#include "log/capture.hpp"
#include "log/field.hpp"
#include "log/filter.hpp"
#include "log/level.hpp"

#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>

namespace spdlog {
class logger;
}

namespace vhb::log::detail {

// Owns the filter, the live capture and the stderr logger. Readers (every
// event) share the lock; changing the filter or the capture takes it alone,
// so a capture is never handed an event after its destructor has run.
class Dispatcher {
 public:
  // Never destroyed, so events from static destructors still have somewhere to go.
  static Dispatcher& instance();

  bool enabled(Level level, std::string_view target) const noexcept;
  void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
  // Writes an event to stderr and the capture whatever the filter says.
  void emit_unfiltered(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

  void set_filter(Filter filter);
  Filter filter() const;

  void attach(CaptureSink& capture);
  void detach(CaptureSink& capture) noexcept;

 private:
  Dispatcher();
  bool capture_wants(Level level) const noexcept;
  void write_stderr(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);
  void publish_most_verbose() noexcept;  // with the lock held alone

  mutable std::shared_mutex mutex_;
  Filter filter_;
  CaptureSink* capture_ = nullptr;
  std::shared_ptr<spdlog::logger> stderr_;
};

}  // namespace vhb::log::detail
