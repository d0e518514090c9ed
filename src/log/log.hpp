#pragma once

#include "log/field.hpp"
#include "log/filter.hpp"
#include "log/level.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// Structured diagnostic events: a target naming the component ("vhb_node",
// "vhb_transport::registry"), a level, a fixed message and named fields,
// written one line each to stderr when the process filter lets them through:
//
//   VHB_LOG_WARN("vhb_node", "dial failed", vhb::log::field("peer", id),
//                vhb::log::field("error", err));
//
// The macros check `enabled` first, so field expressions of a disabled event
// are never evaluated.

namespace vhb::log {

namespace detail {
// Most verbose level that the filter or a live capture lets through.
extern std::atomic<std::uint8_t> most_verbose_enabled;
bool enabled_for_target(Level level, std::string_view target) noexcept;
}  // namespace detail

// Whether an event at `level` under `target` goes anywhere. Below the most
// verbose enabled level it costs one comparison.
inline bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) < detail::most_verbose_enabled.load(std::memory_order_acquire)) {
    return false;
  }
  return detail::enabled_for_target(level, target);
}

// Writes the event to stderr when the filter lets it through and hands it to a
// live CaptureSink at or below its level.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// Installs the filter from VHB_LOG ("warn" when it is unset or empty) and
// reports each invalid directive once on stderr. Only the first call does
// anything; a filter it installed stays in place.
void init_from_env();

// Replaces the process filter. Until either this or init_from_env is called
// the filter is "warn".
void set_filter(Filter filter);

// A copy of the process filter.
Filter current_filter();

}  // namespace vhb::log

#define VHB_LOG_EVENT(level, target, message, ...)                                 \
  do {                                                                             \
    const ::vhb::log::Level vhb_log_level_ = (level);                              \
    const ::std::string_view vhb_log_target_ = (target);                           \
    if (::vhb::log::enabled(vhb_log_level_, vhb_log_target_)) {                    \
      ::vhb::log::emit(vhb_log_level_, vhb_log_target_, (message), {__VA_ARGS__}); \
    }                                                                              \
  } while (false)

#define VHB_LOG_DEBUG(target, message, ...) \
  VHB_LOG_EVENT(::vhb::log::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VHB_LOG_INFO(target, message, ...) \
  VHB_LOG_EVENT(::vhb::log::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VHB_LOG_WARN(target, message, ...) \
  VHB_LOG_EVENT(::vhb::log::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define VHB_LOG_ERROR(target, message, ...) \
  VHB_LOG_EVENT(::vhb::log::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
