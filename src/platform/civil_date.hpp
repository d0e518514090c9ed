#pragma once
// The UTC calendar day of a time, as dated file names and labels show it.
#include <cstdint>
#include <string>

namespace vhb::platform {

// "YYYY-MM-DD" of the UTC day holding `seconds` since 1970 (proleptic Gregorian).
std::string format_civil_date(std::uint64_t seconds);

}  // namespace vhb::platform
