/*
 * Builds a PrintError through each of the factories listed and compares its text with a literal,
 * once through display() and once through the fmt formatter, so that the two outputs stay the
 * same.
 */
#include "print/print_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vhb::print {
namespace {

TEST(PrintErrorTest, EveryVariantShowsItsText) {
  struct Case {
    PrintError error;
    std::string text;
  };
  // The wording of a system error differs between platforms, so the expected text is built from
  // this same code.
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::vector<Case> cases = {
      {PrintError::invalid("not a file"), "not a file"},
      {PrintError::unavailable(), "printing is not available on that device"},
      {PrintError::failed("paper jam"), "print failed: paper jam"},
      {PrintError::session(session::SessionError::closed("stream ended")), "session closed: stream ended"},
      {PrintError::io(missing), "io: " + missing.message()},
      {PrintError::io_text("background task failed"), "io: background task failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

}  // namespace
}  // namespace vhb::print
