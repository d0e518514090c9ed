/*
 * Checks that durable writes report their target to a hook, and that write_all hands back the
 * system's error. The hook is set for the whole process, so it must be removed before the
 * variables it captures go out of scope.
 */
#include "platform/file_sync.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

TEST(FileSync, TheHookSeesEveryDurableWriteByItsTarget) {
  testing::TempDir dir;
  // The hook runs on this thread, inside the writes below.
  std::mutex mutex;
  std::vector<std::filesystem::path> seen;
  set_file_sync_hook([&](const std::filesystem::path& target) {
    std::lock_guard lock(mutex);
    seen.push_back(target);
  });
  ASSERT_TRUE(atomic_write(dir / "a.json", codec::as_bytes("{}")));
  const int fd = ::open((dir / "b.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The result is an error code, so false means that it worked.
  EXPECT_FALSE(write_all(fd, std::string_view("line\n")));
  EXPECT_FALSE(sync_file(fd, dir / "b.log"));
  ::close(fd);
  set_file_sync_hook(nullptr);
  // This write comes after the hook was removed, so c.json must not show up in the list below.
  ASSERT_TRUE(atomic_write(dir / "c.json", codec::as_bytes("{}")));
  // The atomic write flushes its file, then the folder after the rename.
  EXPECT_EQ(seen, (std::vector<std::filesystem::path>{dir / "a.json", dir.path(), dir / "b.log"}));
  EXPECT_EQ(testing::read_file(dir / "b.log"), "line\n");
}

TEST(FileSync, WriteAllReportsTheSystemsError) {
  testing::TempDir dir;
  // The file is open for reading only, so a real write to it fails with "bad file descriptor". The
  // empty write succeeds on the same descriptor.
  const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(write_all(fd, std::string_view())) << "nothing to write is no write at all";
  EXPECT_EQ(write_all(fd, std::string_view("x")), std::errc::bad_file_descriptor);
  ::close(fd);
}

}  // namespace
}  // namespace vhb::platform
