/*
 * Routes each log event to the live capture sink, to stderr, or to both. Emitting takes the lock
 * shared; changing the filter or the capture takes it exclusively and then republishes the most
 * verbose level either of them wants in an atomic that can be read without the lock. The capture
 * is judged by its own level and stderr by the filter, so one may take an event that the other
 * leaves out.
 */
#include "log/dispatcher.hpp"

#include "log/line.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cassert>
#include <mutex>

// spdlog must format with the same fmt as our own code, not a bundled copy.
#ifndef SPDLOG_FMT_EXTERNAL
#error "spdlog must be built against the external fmt library (link spdlog::spdlog)"
#endif

namespace vhb::log {
namespace detail {

// Starts at warn, before a dispatcher exists, and is afterwards written only by
// publish_most_verbose.
std::atomic<std::uint8_t> most_verbose_enabled{static_cast<std::uint8_t>(Level::warn)};

bool enabled_for_target(Level level, std::string_view target) noexcept {
  return Dispatcher::instance().enabled(level, target);
}

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  // Reached only by a value outside the enumeration; without a default label the compiler can
  // still warn about a level the switch lacks.
  return spdlog::level::off;
}

}  // namespace

Dispatcher& Dispatcher::instance() {
  static Dispatcher* const dispatcher = new Dispatcher();
  return *dispatcher;
}

Dispatcher::Dispatcher()
    : stderr_(std::make_shared<spdlog::logger>("vhb", std::make_shared<spdlog::sinks::stderr_sink_mt>())) {
  // Filtering is ours; spdlog only adds the UTC timestamp and writes the line
  // (the stderr sink flushes every line).
  stderr_->set_level(spdlog::level::trace);
  stderr_->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %v", spdlog::pattern_time_type::utc);
}

// Reads capture_ without locking, so the caller must hold mutex_. An event at Level::off is
// refused whatever the comparison would say.
bool Dispatcher::capture_wants(Level level) const noexcept {
  return capture_ != nullptr && level != Level::off && level >= capture_->level();
}

bool Dispatcher::enabled(Level level, std::string_view target) const noexcept {
  std::shared_lock lock(mutex_);
  return capture_wants(level) || filter_.enabled(level, target);
}

void Dispatcher::emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  // Held until the event is delivered, so detach cannot return while receive is still running on
  // the sink.
  std::shared_lock lock(mutex_);
  if (capture_wants(level)) capture_->receive(level, target, message, fields);
  if (filter_.enabled(level, target)) write_stderr(level, target, message, fields);
}

void Dispatcher::emit_unfiltered(Level level, std::string_view target, std::string_view message,
                                 std::span<const Field> fields) {
  std::shared_lock lock(mutex_);
  if (capture_wants(level)) capture_->receive(level, target, message, fields);
  write_stderr(level, target, message, fields);
}

void Dispatcher::write_stderr(Level level, std::string_view target, std::string_view message,
                              std::span<const Field> fields) {
  const std::string line = format_event(level, target, message, fields);
  // The line is passed as a finished message and not as a format string, so braces in it are
  // printed as they are.
  stderr_->log(spdlog_level(level), spdlog::string_view_t(line.data(), line.size()));
}

void Dispatcher::set_filter(Filter filter) {
  std::unique_lock lock(mutex_);
  filter_ = std::move(filter);
  // Published before the lock is released, so the level stored last matches the filter and capture
  // set last.
  publish_most_verbose();
}

Filter Dispatcher::filter() const {
  std::shared_lock lock(mutex_);
  return filter_;
}

void Dispatcher::attach(CaptureSink& capture) {
  std::unique_lock lock(mutex_);
  // With NDEBUG the assert disappears and a second sink takes the first one's place.
  assert(capture_ == nullptr && "only one CaptureSink may be alive at a time");
  capture_ = &capture;
  publish_most_verbose();
}

void Dispatcher::detach(CaptureSink& capture) noexcept {
  std::unique_lock lock(mutex_);
  // A sink that is not the attached one must not remove the one that is.
  if (capture_ != &capture) return;
  capture_ = nullptr;
  publish_most_verbose();
}

void Dispatcher::publish_most_verbose() noexcept {
  Level most_verbose = filter_.most_verbose();
  // Lower values are more verbose: with the filter at warn and a capture at debug, debug is
  // published, so events meant just for the capture are not ruled out by this level.
  if (capture_ != nullptr) most_verbose = std::min(most_verbose, capture_->level());
  most_verbose_enabled.store(static_cast<std::uint8_t>(most_verbose), std::memory_order_release);
}

}  // namespace detail
}  // namespace vhb::log
