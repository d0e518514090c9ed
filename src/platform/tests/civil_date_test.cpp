/*
 * Checks the date text for seconds since 1970 at the borders of days, leap years and five-digit
 * years.
 */
#include "platform/civil_date.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vhb::platform {
namespace {

TEST(CivilDateTest, DaysOfTheProlepticGregorianCalendar) {
  // 86'399 is the last second of day 0; 2000 has a 29 February, 2100 has none.
  const struct {
    std::uint64_t seconds;
    const char* date;
  } cases[] = {
      {0, "1970-01-01"},
      {86'399, "1970-01-01"},
      {86'400, "1970-01-02"},
      {951'782'400, "2000-02-29"},
      {1'765'670'497, "2025-12-14"},
      {1'700'000'000, "2023-11-14"},
      {4'107'542'400, "2100-03-01"},
      {253'402'300'799, "9999-12-31"},
      {253'402'300'800, "10000-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_civil_date(c.seconds), c.date) << c.seconds;
}

}  // namespace
}  // namespace vhb::platform
