/*
 * Checks that file locks exclude one another as their modes say. The lock is probed from another
 * process, through a second open file in this one, and by the call that does not wait. A lock
 * lasts as long as the object that owns it: a move hands it on, and destroying the last owner
 * frees it.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

// Whether another holder could take the lock in `mode` now (without waiting):
// another process, through util-linux's flock.
bool free_for_another_process(const std::filesystem::path& lock_file, FileLock::Mode mode) {
  // With --nonblock, flock ends with a non-zero status when the lock is held. When it gets the
  // lock it runs "true" and lets go as that ends, so the probe leaves nothing locked.
  const auto r = testing::run_process({"flock", mode == FileLock::Mode::exclusive ? "--exclusive" : "--shared",
                                       "--nonblock", lock_file.string(), "true"});
  return r.exit_code == 0;
}

TEST(FileLock, HoldersExcludeEachOtherAsTheirModesSay) {
  testing::TempDir dir;
  // The folder "store" does not exist yet, so the first acquire has to create it along with the
  // file.
  const auto lock_file = dir / "store" / "trusted-devices.json.lock";
  using Mode = FileLock::Mode;
  struct Case {
    Mode held;
    Mode wanted;
    bool free;
  };
  // Shared with shared is the only pair that may hold the lock together.
  for (const auto& c : {Case{Mode::exclusive, Mode::exclusive, false}, Case{Mode::exclusive, Mode::shared, false},
                        Case{Mode::shared, Mode::exclusive, false}, Case{Mode::shared, Mode::shared, true}}) {
    // The optional lets the test free the lock with reset() in the middle of a pass. Moving the
    // lock out of the inner block leaves this as its one owner.
    std::optional<FileLock> held;
    {
      auto taken = FileLock::acquire(lock_file, c.held);
      ASSERT_TRUE(taken) << taken.error().message();
      held.emplace(std::move(*taken));
    }
    EXPECT_EQ(free_for_another_process(lock_file, c.wanted), c.free);
    held.reset();
    // The probe asks for exclusive mode because a leftover holder of either mode would make it
    // fail.
    EXPECT_TRUE(free_for_another_process(lock_file, Mode::exclusive)) << "released with its holder";
  }
  EXPECT_EQ(testing::file_mode(lock_file), 0600u);
}

TEST(FileLock, TwoHoldersInOneProcessExcludeEachOtherToo) {
  testing::TempDir dir;
  const auto lock_file = dir / "x.lock";
  auto first = FileLock::acquire(lock_file, FileLock::Mode::exclusive);
  ASSERT_TRUE(first);
  // Each acquisition has its own open file, so flock sets them against each other.
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes flock return an error at once; without it the test would wait forever on its own
  // lock.
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  FileLock moved = std::move(*first);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "a moved lock is still held";
  { FileLock gone = std::move(moved); }
  // The inner block took the lock over and destroyed it, so it is free although first and moved
  // still exist.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(FileLock, TryingTakesAFreeLockAndGivesNoneForAHeldOne) {
  testing::TempDir dir;
  const auto lock_file = dir / "agent.lock";
  auto first = FileLock::try_acquire(lock_file, FileLock::Mode::exclusive);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->has_value());
  // There are three outcomes: an error, a lock, or success with an empty optional. A lock held
  // elsewhere is the last of these and not an error.
  auto second = FileLock::try_acquire(lock_file, FileLock::Mode::exclusive);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->has_value());
  EXPECT_FALSE(free_for_another_process(lock_file, FileLock::Mode::shared));
  // This destroys the lock inside the optional, which frees it for the third try.
  first->reset();
  auto third = FileLock::try_acquire(lock_file, FileLock::Mode::exclusive);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
}

TEST(FileLock, AFolderThatCannotHoldTheFileIsAnError) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "x");
  // "plain" is a regular file used as a folder, so the system answers "not a directory".
  auto r = FileLock::acquire(dir / "plain" / "x.lock", FileLock::Mode::shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace vhb::platform
