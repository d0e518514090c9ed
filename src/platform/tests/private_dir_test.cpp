/*
 * Checks file and folder permissions by creating real entries under a temporary directory and
 * reading their mode bits back. The first tests prepare a data directory, covering new levels,
 * loose modes, a foreign owner and a file in the way; the later ones open single files and write
 * inside private and ordinary folders. The umask belongs to the whole process, so a test that sets
 * it puts the old value back before it ends. Functions that return an error code signal success
 * with an empty one, which converts to false, hence EXPECT_FALSE on calls that must succeed.
 */
#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "log/capture.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::TempDir;

TEST(PrivateDir, NewLevelsAre0700WhateverTheUmask) {
  // With a umask of 0 the kernel takes no bits away, so 0700 can only come from the code under
  // test asking for it.
  const mode_t old_umask = ::umask(0);
  TempDir dir;
  const auto data = dir.path() / "a" / "b" / "c";
  EXPECT_FALSE(prepare_data_dir(data));
  ::umask(old_umask);
  for (const auto& level : {dir.path() / "a", dir.path() / "a" / "b", data})
    EXPECT_EQ(file_mode(level), 0700u) << level;
}

TEST(PrivateDir, AnExistingDataDirectoryOpenToOthersIsTightenedWithAWarning) {
  TempDir dir;
  const auto data = dir.path() / "data";
  fs::create_directory(data);
  // The mode is set in a separate step because the umask would trim the one given at creation.
  fs::permissions(data, fs::perms(0775));
  fs::create_directory(data / "audit");
  fs::permissions(data / "audit", fs::perms(0755));
  log::CaptureSink capture(log::Level::warn);
  EXPECT_FALSE(prepare_data_dir(data));
  EXPECT_EQ(file_mode(data), 0700u);
  // What lies inside is reached only through the data directory itself.
  EXPECT_EQ(file_mode(data / "audit"), 0755u);
  auto warned =
      capture.find("vhb_identity::data_dir", "data directory was open to other users; restricted to its owner");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->value("old_mode"), "0775");

  // The first call's warning must be cleared, or it would hide that a directory already at 0700
  // causes no second one.
  capture.clear();
  EXPECT_FALSE(prepare_data_dir(data));
  EXPECT_TRUE(capture.events().empty());
}

TEST(PrivateDir, ADataDirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempDir dir;
  const auto data = dir.path() / "data";
  fs::create_directory(data);
  ASSERT_EQ(::chown(data.c_str(), 61'423, 61'423), 0);
  EXPECT_EQ(prepare_data_dir(data), foreign_data_dir_error());
  EXPECT_EQ(foreign_data_dir_error().message(), "the data directory belongs to another user; refusing to use it");
}

TEST(PrivateDir, AFileInTheWayIsNotADirectory) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  EXPECT_EQ(prepare_data_dir(dir.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(create_private_directories(dir.path() / "file" / "sub"), std::errc::not_a_directory);
}

TEST(PrivateFile, IsCreatedOrTightenedTo0600AndNeverOpenedThroughALink) {
  const mode_t old_umask = ::umask(0);
  TempDir dir;
  const auto created = dir / "trusted-devices.json";
  int fd = open_private_file(created, O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::umask(old_umask);
  EXPECT_EQ(file_mode(created), 0600u);

  const auto older = dir / "audit.log";
  testing::write_file(older, "old line\n");
  fs::permissions(older, fs::perms(0644));
  fd = open_private_file(older, O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(file_mode(older), 0600u);

  const auto victim = dir / "victim";
  testing::write_file(victim, "v");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, dir / "link");
  // ELOOP is what open reports when O_NOFOLLOW meets a symbolic link. The target staying at 0644
  // shows that the tightening did not reach through the link either.
  EXPECT_LT(open_private_file(dir / "link", O_WRONLY | O_APPEND), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(file_mode(victim), 0644u);
}

// What a writer makes in a private folder is private too; elsewhere the
// umask decides. The same for plain and atomic writes and for new folders.
TEST(PrivateFolder, WhatIsMadeInOneIsTheOwnersAlone) {
  const mode_t old_umask = ::umask(022);
  TempDir temp;
  // Each tuple holds the folder's mode, then the modes expected of a file and of a subfolder made
  // in it. Under umask 022 an ordinary file gets 0666 less 022, which is 0644, and a folder 0777
  // less 022, which is 0755.
  for (const auto& [mode, file, folder] : {std::tuple{0700u, 0600u, 0700u}, std::tuple{0755u, 0644u, 0755u}}) {
    // to_string prints decimal, so 0700 gives the folder name "mode-448".
    const auto dir = temp.path() / ("mode-" + std::to_string(mode));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(mode));
    EXPECT_EQ(is_private_folder(dir), mode == 0700u);
    ASSERT_TRUE(write_file_contents(dir / "ui-lang", "de"));
    EXPECT_EQ(file_mode(dir / "ui-lang"), file) << mode;
    // Even with owner_only off, the file comes out as 0600 in the 0700 folder: the surrounding
    // folder can tighten the mode.
    ASSERT_TRUE(atomic_write(dir / "index.json", std::vector<std::uint8_t>{'{', '}'}, {.owner_only = false}));
    EXPECT_EQ(file_mode(dir / "index.json"), mode == 0700u ? 0600u : 0644u) << mode;
    ASSERT_FALSE(create_directories_like_parent(dir / "a" / "b"));
    EXPECT_EQ(file_mode(dir / "a"), folder) << mode;
    EXPECT_EQ(file_mode(dir / "a" / "b"), folder) << mode;
    // This is the mode to ask for, before the umask applies: 0777 here ends up as the 0755 seen
    // above.
    EXPECT_EQ(folder_mode_in(dir), mode == 0700u ? 0700u : 0777u);
  }
  ::umask(old_umask);
}

}  // namespace
}  // namespace vhb::platform
