// Opening a link: a stand-in xdg-open first on PATH records the arguments it
// was given, one line per start.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/temp_dir.hpp"
#include "url/browser_opener.hpp"

namespace vhb::url {
namespace {

class BrowserOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = ::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    std::filesystem::create_directory(bin());
    const auto program = bin() / "xdg-open";
    // Each start appends its argument count and arguments (NUL-separated) as one line.
    testing::write_file(program, "#!/bin/sh\n{ printf '%s' \"$#\"; for a in \"$@\"; do printf '\\0%s' \"$a\"; done; "
                                 "printf '\\n'; } >> \"" + record().string() + "\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  std::filesystem::path bin() const { return tmp_ / "bin"; }
  std::filesystem::path record() const { return tmp_ / "argv"; }

  // The record once it holds `lines` lines (bounded wait: the stand-in runs on its own).
  std::string recorded(std::size_t lines) const {
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(record())) {
        auto text = testing::read_file(record());
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  testing::TempDir tmp_;
  std::string saved_path_;
};

TEST_F(BrowserOpenerTest, TheNormalisedLinkIsTheOneArgumentAndShellCharactersStayInert) {
  const std::string link = "  HTTPS://Example.COM/a?x=$(touch${IFS}pwned);y=`id`|z&w  ";
  ASSERT_TRUE(open_link_in_browser(link));
  EXPECT_EQ(recorded(1), std::string("1\0https://example.com/a?x=$(touch${IFS}pwned);y=`id`|z&w\n", 57));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(BrowserOpenerTest, ARefusedTextStartsNothing) {
  auto refused = open_link_in_browser("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only http and https links can be opened (got file)");
  // A link that passes afterwards is the only start recorded.
  ASSERT_TRUE(open_link_in_browser("http://example.com"));
  EXPECT_EQ(recorded(1), std::string("1\0http://example.com/\n", 22));
}

TEST_F(BrowserOpenerTest, AMissingProgramIsReportedWithTheSystemText) {
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  auto failed = open_link_in_browser("https://example.com/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open browser: No such file or directory");
}

}  // namespace
}  // namespace vhb::url
