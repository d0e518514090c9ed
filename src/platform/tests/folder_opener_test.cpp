// Starting the file manager on a folder (a stand-in program here), and the
// rule that shortens a Windows long-form path.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/folder_opener.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

// The script records its argument count and first argument. "1|" followed by the whole path shows
// that the spaces did not split it, as an unquoted shell command would.
TEST(FolderOpener, StartsTheProgramWithTheFolderAsItsOnlyArgument) {
  testing::TempDir dir;
  const auto script = dir / "opener.sh";
  const auto seen = dir / "seen";
  // The text goes to a .tmp file that is then renamed, so once "seen" exists it is complete and
  // the loop below can't read half of it.
  testing::write_file(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + ".tmp'\nmv '" +
                                  seen.string() + ".tmp' '" + seen.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  SpawnFolderOpener opener(script.string());
  const auto folder = dir / "a folder with spaces";
  // The folder was never created; the opener is expected to pass the path on, not to look at it.
  ASSERT_TRUE(opener.open_folder(folder));
  // The script runs on its own after the call, so the test polls for up to 200 times 10 ms, about
  // two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(seen), "1|" + folder.string());
}

TEST(FolderOpener, FilesOpenThemselvesAndARevealOpensTheFolder) {
  testing::TempDir dir;
  const auto script = dir / "opener.sh";
  const auto seen = dir / "seen";
  // Appends one line per start; the test waits for the second.
  testing::write_file(script, "#!/bin/sh\necho \"$#|$1\" >> '" + seen.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  SpawnFolderOpener opener(script.string());
  ASSERT_TRUE(opener.open_file(dir / "a b.pdf"));
  // The first line must be there before the second program starts, or the two could append in
  // either order.
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(opener.reveal(dir / "sub" / "setup.exe"));
  // Opening a file passes the file itself, while revealing sub/setup.exe passes only its folder
  // "sub".
  const std::string both = "1|" + (dir / "a b.pdf").string() + "\n1|" + (dir / "sub").string() + "\n";
  for (int i = 0; i < 200 && testing::read_file(seen) != both; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(seen), both);
}

// Opening a file watches the program for a short while. A non-zero status or a signal in that time
// is an error that names the program, so "exit 3" gives "ended with status 3". A program still
// running when the watch ends counts as having opened the file, since a viewer may stay open.
TEST(FolderOpener, AFileNothingHereOpensFailsWithTheOpenersWord) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::string script;  // after the #! line
    std::optional<std::string> error;
  } cases[] = {
      {"no program for the type", "exit 3\n", "no program here opens this file (opener.sh ended with status 3)"},
      {"killed", "kill -9 $$\n", "no program here opens this file (opener.sh ended by signal 9)"},
      {"opened and ended", "exit 0\n", std::nullopt},
      {"still running when the watch ends", "sleep 5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = dir / "opener.sh";
    testing::write_file(script, "#!/bin/sh\n" + c.script);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SpawnFolderOpener opener(script.string());
    auto opened = opener.open_file(dir / "a.pdf");
    // A case without an error text expects success, hence the negation.
    EXPECT_EQ(opened.has_value(), !c.error);
    if (c.error && !opened) EXPECT_EQ(opened.error(), *c.error);
  }
}

// Here the program never starts, so the caller gets the bare system text and no exit status.
TEST(FolderOpener, AProgramThatCannotStartGivesTheSystemsText) {
  SpawnFolderOpener opener("/nonexistent/file-manager");
  auto opened = opener.open_folder("/tmp");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
}

TEST(FolderOpener, TheStandInRecordsOrFails) {
  RecordingFolderOpener opener;
  ASSERT_TRUE(opener.open_folder("/a"));
  ASSERT_TRUE(opener.open_file("/a/b.txt"));
  ASSERT_TRUE(opener.reveal("/a/c.exe"));
  EXPECT_EQ(opener.opened(), std::vector<std::filesystem::path>{"/a"});
  EXPECT_EQ(opener.actions(), (std::vector<std::string>{"folder /a", "file /a/b.txt", "reveal /a/c.exe"}));
  opener.fail_with("no file manager");
  EXPECT_EQ(opener.open_folder("/b").error(), "no file manager");
}

// The prefix goes only from a plain drive path. It stays where ordinary Windows parsing would read
// the rest differently: device names such as CON or lpt1.txt, a trailing dot or space, and "..".
// It also stays on a path too long for the classic 260-character limit, here over 300, and on UNC
// and volume paths. Text without the prefix comes back unchanged.
TEST(VerbatimPrefix, GoesOnlyWhereThePathMeansTheSameWithoutIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\\?\C:\Users\me\Downloads\Vantler)", R"(C:\Users\me\Downloads\Vantler)"},
      {R"(\\?\d:\in)", R"(d:\in)"},
      {R"(\\?\C:\)", R"(C:\)"},
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\?\C:\Users\CON\x)", R"(\\?\C:\Users\CON\x)"},
      {R"(\\?\C:\Users\lpt1.txt)", R"(\\?\C:\Users\lpt1.txt)"},
      {R"(\\?\C:\Users\trailing.)", R"(\\?\C:\Users\trailing.)"},
      {R"(\\?\C:\Users\space )", R"(\\?\C:\Users\space )"},
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
      {R"(\\?\C:\)" + std::string(300, 'x'), R"(\\?\C:\)" + std::string(300, 'x')},
      {R"(\\?\Volume{1234}\x)", R"(\\?\Volume{1234}\x)"},
      {R"(C:\plain)", R"(C:\plain)"},
      {"/home/me", "/home/me"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_verbatim_prefix(in), out) << in;
}

}  // namespace
}  // namespace vhb::platform
