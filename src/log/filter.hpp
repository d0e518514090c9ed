#pragma once

#include "log/level.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vhb::log {

// Which events are written, from the VHB_LOG directives: a comma-separated
// list where each directive is a bare level (the default for every target) or
// `target=level`. A target directive also covers the target's sub-targets
// ("vhb_transport" covers "vhb_transport::registry", not "vhb_transporter");
// the longest matching target directive decides, else the bare level.
//
// Empty directives are ignored; invalid ones are skipped and kept in
// `invalid_directives()` so the caller can report them once. When no valid
// directive is left the filter is "warn". With target directives but no bare
// level, targets that no directive covers are off. A later directive for the
// same target (or a later bare level) replaces an earlier one.
class Filter {
 public:
  // The filter "warn".
  Filter() = default;

  static Filter parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const noexcept;

  // The most verbose level any directive lets through: an event below it is
  // disabled whatever its target, so callers can reject it with one comparison.
  Level most_verbose() const noexcept { return most_verbose_; }

  // The level for targets that no target directive covers.
  Level default_level() const noexcept { return default_level_; }

  // The skipped directives, trimmed, in input order.
  const std::vector<std::string>& invalid_directives() const noexcept { return invalid_; }

  // The filter as canonical directives (bare level first, lower-case level
  // names, one directive per target); parsing it gives back the same filter.
  std::string to_string() const;

 private:
  struct TargetDirective {
    std::string target;
    Level level;
  };

  const TargetDirective* longest_match(std::string_view target) const noexcept;

  Level default_level_ = Level::warn;
  Level most_verbose_ = Level::warn;
  std::vector<TargetDirective> targets_;  // longest target first
  std::vector<std::string> invalid_;
};

}  // namespace vhb::log
