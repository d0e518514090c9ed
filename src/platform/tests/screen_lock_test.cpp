/*
 * Tests locking the screen at three levels: lockers that refuse or merely record, the function
 * that tries a list of commands, and the Linux locker that runs such a list on a worker pool. Lock
 * calls are asynchronous, so an io_context drives each one until its result is there. Errors are
 * compared by their display text.
 */
#include "platform/screen_lock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/recording_screen_lock.hpp"
#include "platform/screen_lock_linux.hpp"
#include "testing/drive.hpp"

namespace vhb::platform {
namespace {

// Suits lockers that need no pool: the io_context lives only for this one call.
ScreenLockResult lock_now(ScreenLocker& locker) {
  boost::asio::io_context ioc;
  return testing::block_on_real(ioc, locker.lock());
}

TEST(ScreenLock, SystemsWithoutALockRefuse) {
  NoScreenLocker none;
  EXPECT_FALSE(none.can_lock());
  auto r = lock_now(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "this device cannot be locked remotely");
}

TEST(ScreenLock, RecordingStandInCountsAndAnswersAsTold) {
  RecordingScreenLocker rec;
  EXPECT_TRUE(rec.can_lock());
  EXPECT_TRUE(lock_now(rec));
  rec.fail_with("no session");
  auto r = lock_now(rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no session");
  // The failed attempt counts as well: one success and one failure make 2.
  EXPECT_EQ(rec.lock_calls(), 2u);
  EXPECT_FALSE(RecordingScreenLocker(false).can_lock());
}

// The commands here are harmless programs standing in for loginctl and
// xdg-screensaver: the runner is what is tested, not this machine's screen.
TEST(ScreenLock, CommandsRunInOrderUntilOneSucceeds) {
  const LockCommand ok{"true", {}};
  const LockCommand missing{"vhb-no-such-locker", {"lock"}};
  // The padding and line feeds around the message check that standard error is trimmed before it
  // becomes the error text.
  const LockCommand complains{"/bin/sh", {"-c", "echo '  no session for this user \n' >&2; exit 3"}};
  const LockCommand silent_failure{"false", {}};
  struct Case {
    std::vector<LockCommand> commands;
    std::optional<std::string> error;
  };
  // Success at any position discards earlier failures. If all fail, their texts are joined with ";
  // " in order: a program that cannot start gives its name and the system's message, and one that
  // fails silently adds nothing, leaving an empty text.
  const std::vector<Case> cases = {
      {{ok}, std::nullopt},
      {{missing, ok}, std::nullopt},
      {{complains, ok}, std::nullopt},
      {{complains}, "no session for this user"},
      {{missing}, "vhb-no-such-locker: No such file or directory"},
      {{missing, complains}, "vhb-no-such-locker: No such file or directory; no session for this user"},
      {{silent_failure}, ""},
  };
  for (const auto& c : cases) {
    auto r = run_lock_commands(c.commands);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), *c.error);
    }
  }
}

TEST(ScreenLock, LinuxLockerRunsOnTheWorkerPool) {
  // The pool finishes its side of a lock after the caller resumed: the
  // caller's io_context outlives the pool, as the node's does.
  boost::asio::io_context ioc;
  rt::WorkerPool pool(1);
  LinuxScreenLocker locker(pool, {{"vhb-no-such-locker", {}}, {"true", {}}});
  // One command that can be found is enough, even when the first is missing; the locker with only
  // a missing program answers false.
  EXPECT_TRUE(locker.can_lock());
  EXPECT_TRUE(testing::block_on_real(ioc, locker.lock()));
  LinuxScreenLocker failing(pool, {{"false", {}}});
  EXPECT_FALSE(testing::block_on_real(ioc, failing.lock()));
  LinuxScreenLocker absent(pool, {{"vhb-no-such-locker", {}}});
  EXPECT_FALSE(absent.can_lock());
  EXPECT_EQ(default_lock_commands()[0].program, "loginctl");
  EXPECT_EQ(default_lock_commands()[1].arguments, std::vector<std::string>{"lock"});
  // After the join the pool takes no more work. A later lock must still complete, with an error,
  // instead of leaving its caller waiting.
  pool.join();
  auto late = testing::block_on_real(ioc, locker.lock());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "the screen lock could not run: the node is shutting down");
}

}  // namespace
}  // namespace vhb::platform
