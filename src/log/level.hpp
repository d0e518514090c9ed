#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vhb::log {

// Severity of an event, from the most verbose to the least. `off` is only a
// filter threshold: no event is ever emitted at it.
enum class Level : std::uint8_t { debug = 0, info = 1, warn = 2, error = 3, off = 4 };

// The name written in a log line ("DEBUG", "INFO", "WARN", "ERROR", "OFF").
constexpr std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  return "OFF";
}

// The level named in a filter directive, compared case-insensitively.
// "trace" is accepted and means the most verbose level we have, debug.
constexpr std::optional<Level> parse_level(std::string_view name) noexcept {
  constexpr auto equals_lower = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (equals_lower(name, "trace") || equals_lower(name, "debug")) return Level::debug;
  if (equals_lower(name, "info")) return Level::info;
  if (equals_lower(name, "warn")) return Level::warn;
  if (equals_lower(name, "error")) return Level::error;
  if (equals_lower(name, "off")) return Level::off;
  return std::nullopt;
}

}  // namespace vhb::log
