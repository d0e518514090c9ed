/*
 * Turns seconds since 1970 into a date with integer arithmetic alone: whole days first, then the
 * 400-year era, the year within it, the day of that year and the month.
 */
#include "platform/civil_date.hpp"

#include <fmt/format.h>

namespace vhb::platform {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // Days to a date in the proleptic Gregorian calendar, counted in 400-year eras from 0000-03-01.
  days += 719468;
  // Division truncates towards zero, so negative days are shifted first to round down; day -1
  // falls in era -1.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so a leap day ends the year. Day 0 of 1970 gives doe 135080, yoe 369,
  // doy 306 and mp 10: January 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string format_civil_date(std::uint64_t seconds) {
  const CivilDate d = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

}  // namespace vhb::platform
