// Opening a link: a stand-in xdg-open first on PATH records what it was given.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/recording_program.hpp"
#include "url/browser_opener.hpp"

namespace vhb::url {
namespace {

TEST(BrowserOpener, TheNormalisedLinkIsTheOneArgumentAndShellCharactersStayInert) {
  testing::RecordingProgram xdg_open("xdg-open");
  const std::string link = "  HTTPS://Example.COM/a?x=$(touch${IFS}pwned);y=`id`|z&w  ";
  ASSERT_TRUE(open_link_in_browser(link));
  EXPECT_EQ(xdg_open.recorded(1), std::string("1\0https://example.com/a?x=$(touch${IFS}pwned);y=`id`|z&w\n", 57));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(BrowserOpener, ARefusedTextStartsNothing) {
  testing::RecordingProgram xdg_open("xdg-open");
  auto refused = open_link_in_browser("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only http and https links can be opened (got file)");
  // A link that passes afterwards is the only start recorded.
  ASSERT_TRUE(open_link_in_browser("http://example.com"));
  EXPECT_EQ(xdg_open.recorded(1), std::string("1\0http://example.com/\n", 22));
}

TEST(BrowserOpener, AMissingProgramIsReportedWithTheSystemText) {
  testing::RecordingProgram xdg_open("xdg-open");
  xdg_open.hide();
  auto failed = open_link_in_browser("https://example.com/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open browser: No such file or directory");
}

}  // namespace
}  // namespace vhb::url
