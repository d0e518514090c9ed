/*
 * Turns directive text into a default level plus a list of per-target levels, then decides from
 * these whether an event passes. Parsing drops repeated targets, sorts the rest longest first and
 * stores the lowest threshold. A query can therefore stop after one comparison, or else scan for
 * the first covering target and use its level. Queries only read this state.
 */
#include "log/filter.hpp"

#include <algorithm>

namespace vhb::log {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's characters, so it must not outlive them. Blank text gives an
// empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A target is one or more non-empty names joined by "::".
bool is_valid_target(std::string_view target) {
  if (target.empty()) return false;
  std::size_t segment_length = 0;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (is_target_char(c)) {
      ++segment_length;
      continue;
    }
    // A colon counts only as the first of a pair that follows a non-empty name: "a:b" fails
    // because 'b' follows the colon, "::x" because no name came before it.
    if (c != ':' || segment_length == 0 || i + 1 >= target.size() || target[i + 1] != ':') return false;
    ++i;  // the second ':'
    segment_length = 0;
  }
  // The count was reset after the last "::", so "x::" ends at 0 and is rejected.
  return segment_length > 0;
}

// "vhb_transport" covers itself and "vhb_transport::…", not "vhb_transporter".
bool covers(std::string_view directive, std::string_view target) {
  // For "vhb_transport" the rest of "vhb_transporter" is "er", which is neither empty nor starts
  // with "::", so the prefix alone is not enough.
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::string_view directive_level_name(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::off: return "off";
  }
  return "off";
}

}  // namespace

Filter Filter::parse(std::string_view directives) {
  Filter filter;
  std::optional<Level> bare_level;
  bool any_valid = false;

  while (true) {
    const std::size_t comma = directives.find(',');
    // Without a comma the count is npos, and substr then takes all the remaining text.
    const std::string_view directive = trim(directives.substr(0, comma));
    if (!directive.empty()) {
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        if (const auto level = parse_level(directive)) {
          bare_level = *level;
          any_valid = true;
        } else {
          filter.invalid_.emplace_back(directive);
        }
      } else {
        const std::string_view target = trim(directive.substr(0, equals));
        // The split is at the first '=', so "a=b=c" yields the level text "b=c", which parse_level
        // refuses.
        const auto level = parse_level(trim(directive.substr(equals + 1)));
        if (level && is_valid_target(target)) {
          auto same = std::ranges::find(filter.targets_, target, &TargetDirective::target);
          if (same != filter.targets_.end()) {
            // Overwriting in place keeps each target unique, which the first-match lookup relies
            // on.
            same->level = *level;
          } else {
            filter.targets_.push_back({std::string(target), *level});
          }
          any_valid = true;
        } else {
          filter.invalid_.emplace_back(directive);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }

  if (!any_valid) {
    filter.default_level_ = Level::warn;
  } else {
    // Without a bare level, "vhb_node=info" leaves all other targets off.
    filter.default_level_ = bare_level.value_or(Level::off);
  }
  // Two different targets of equal length cannot both cover one target, so
  // the first match in this order is the longest.
  std::ranges::stable_sort(filter.targets_, std::ranges::greater{},
                           [](const TargetDirective& d) { return d.target.size(); });
  // Lower enum values are more verbose, so the minimum is the loosest threshold:
  // "warn,vhb_transport=debug" gives min(2, 0) = 0, debug.
  filter.most_verbose_ = filter.default_level_;
  for (const auto& d : filter.targets_) filter.most_verbose_ = std::min(filter.most_verbose_, d.level);
  return filter;
}

const Filter::TargetDirective* Filter::longest_match(std::string_view target) const noexcept {
  for (const auto& d : targets_) {
    if (covers(d.target, target)) return &d;
  }
  return nullptr;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  // The check for off is needed because its value, 4, would pass every threshold below.
  if (level < most_verbose_ || level == Level::off) return false;
  const TargetDirective* match = longest_match(target);
  return level >= (match ? match->level : default_level_);
}

std::string Filter::to_string() const {
  // The default is written even when it is off, so a filter that was parsed reads back with the
  // same default.
  std::string out(directive_level_name(default_level_));
  for (const auto& d : targets_) {
    out += ',';
    out += d.target;
    out += '=';
    out += directive_level_name(d.level);
  }
  return out;
}

}  // namespace vhb::log
