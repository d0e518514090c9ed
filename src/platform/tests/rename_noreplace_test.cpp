/*
 * Runs the same checks over two ways of moving a file to a name that must still be free: the plain
 * call and the variant that goes by link. Both have to agree on success, on a taken name and on a
 * missing source, so each test loops over the table of ways with a fresh temporary directory per
 * way.
 */
#include "platform/rename_noreplace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

using Move = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

struct Way {
  const char* name;
  Move move;
};

// Generic lambdas give both functions the one signature that Move needs; a further way added here
// is covered by all tests.
const Way kWays[] = {
    {"rename", [](const auto& from, const auto& to) { return rename_noreplace(from, to); }},
    {"link", [](const auto& from, const auto& to) { return rename_noreplace_by_link(from, to); }},
};

TEST(RenameNoreplace, MovesToAFreeName) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    testing::TempDir dir;
    testing::write_file(dir / "part", "new");
    EXPECT_FALSE(way.move(dir / "part", dir / "report.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "part"));
    EXPECT_EQ(testing::read_file(dir / "report.pdf"), "new");
  }
}

TEST(RenameNoreplace, NeverReplacesWhatHasTheName) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    testing::TempDir dir;
    testing::write_file(dir / "part", "new");
    testing::write_file(dir / "report.pdf", "theirs");
    // A dangling link also occupies its name, though exists() follows it and answers false. The
    // move must fail without replacing the link or creating its target.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* taken : {"report.pdf", "dangling"}) {
      SCOPED_TRACE(taken);
      EXPECT_EQ(way.move(dir / "part", dir / taken), std::errc::file_exists);
      EXPECT_EQ(testing::read_file(dir / "part"), "new");
    }
    EXPECT_EQ(testing::read_file(dir / "report.pdf"), "theirs");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  }
}

TEST(RenameNoreplace, AMissingSourceIsTheSystemsError) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    testing::TempDir dir;
    EXPECT_EQ(way.move(dir / "gone", dir / "report.pdf"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(dir / "report.pdf"));
  }
}

}  // namespace
}  // namespace vhb::platform
