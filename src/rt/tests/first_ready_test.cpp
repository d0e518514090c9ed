/*
 * Checks a wait over several sources that tells which one is ready without taking anything from
 * it. Sources bundles two queues, an event and an empty place with a token, and each test makes
 * some of them ready, then compares the outcome as text. The precedence is the token, then the
 * lowest place, then the deadline. Tests let the waiter park before they act, where the wake-up
 * itself is what counts.
 */
#include "rt/first_ready.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>

#include "rt/event.hpp"
#include "rt/mpsc.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using FirstReadyTest = RtTest;
using Outcome = boost::system::result<std::size_t, DeadlineError>;

// Turns an outcome into one string, so that the table can hold what is expected as plain text and
// a mismatch is readable.
std::string describe(const Outcome& r) {
  if (r) return "ready " + std::to_string(*r);
  return r.error() == DeadlineError::cancelled ? "cancelled" : "timed out";
}

// Sources of three kinds, one place left empty: an unbounded queue of ints
// (place 0), an absent source (1), a bounded queue of strings (2), an event (3).
struct Sources {
  std::pair<Sender<int>, Receiver<int>> ints = unbounded_channel<int>();
  std::pair<Sender<std::string>, Receiver<std::string>> texts = channel<std::string>(1);
  Event event;
  CancellationToken token;
  // Declared after the queues and the event because members are initialized in this order and the
  // watches are made from them. The default Watch at place 1 must never be reported, and must not
  // shift the numbers of the places after it.
  std::array<Watch, 4> watches{ints.second.watch(), Watch(), texts.second.watch(), event.watch()};

  Task<Outcome> wait(std::optional<Instant> deadline = std::nullopt) {
    // The coroutine reads the members through this, so the Sources must outlive the task.
    co_return co_await first_ready(watches, token, deadline);
  }
};

struct Case {
  const char* name;
  std::function<void(Sources&)> act;
  const char* expected;
};

// The same outcome whether it happened before the wait began or while it waited.
TEST_F(FirstReadyTest, GivesTheTokenFirstThenTheEarliestReadySource) {
  const Case cases[] = {
      {"a queued item", [](Sources& s) { ASSERT_TRUE(s.texts.first.offer("x")); }, "ready 2"},
      {"a set event", [](Sources& s) { s.event.set(); }, "ready 3"},
      {"a queue whose senders are gone", [](Sources& s) { s.ints.first.reset(); }, "ready 0"},
      {"two ready: the earlier place",
       [](Sources& s) {
         // The later place is made ready first, so the result shows that place decides and not
         // time.
         s.event.set();
         ASSERT_TRUE(s.ints.first.offer(7));
       },
       "ready 0"},
      {"the token alone", [](Sources& s) { s.token.cancel(); }, "cancelled"},
      {"the token with an item queued",
       [](Sources& s) {
         ASSERT_TRUE(s.ints.first.offer(7));
         s.token.cancel();
       },
       "cancelled"},
  };
  for (const auto& c : cases) {
    for (const bool while_waiting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (while_waiting ? ", while waiting" : ", before the wait"));
      // Built anew for each run, since a cancelled token, a set event or a dropped sender would
      // carry over into the next.
      Sources s;
      if (!while_waiting) c.act(s);
      auto waiter = spawn(ex(), s.wait());
      // Brings the wait to its end if something is ready, or to the point where it is parked.
      vhb::testing::run_ready(ioc);
      if (while_waiting) {
        EXPECT_FALSE(waiter.is_finished()) << "nothing was ready yet";
        c.act(s);
      }
      ASSERT_TRUE(run_until([&] { return waiter.is_finished(); }));
      // The inner star unwraps the join; what is described is the outcome of the wait.
      EXPECT_EQ(describe(*run(waiter.join())), c.expected);
    }
  }
}

TEST_F(FirstReadyTest, TakesNothingSoTheLosingSourceKeepsItsItem) {
  Sources s;
  auto waiter = spawn(ex(), s.wait());
  vhb::testing::run_ready(ioc);
  // Both items arrive before the woken waiter runs again, so it finds two sources ready and must
  // pick place 0, though place 2 was filled first.
  ASSERT_TRUE(s.texts.first.offer("late"));
  ASSERT_TRUE(s.ints.first.offer(1));
  ASSERT_TRUE(run_until([&] { return waiter.is_finished(); }));
  EXPECT_EQ(describe(*run(waiter.join())), "ready 0");
  EXPECT_EQ(s.texts.second.size(), 1u) << "the other queue's item is still queued";
  // Emptying the first queue is up to the caller; until then a new wait would give place 0 again.
  EXPECT_EQ(*s.ints.second.take(), 1);
  // The text left over from the first round is found at once.
  EXPECT_EQ(describe(run(s.wait())), "ready 2");
  EXPECT_EQ(*s.texts.second.take(), "late");
}

TEST_F(FirstReadyTest, DeadlineEndsTheWaitAfterWhatWasWokenWithIt) {
  {
    Sources s;
    const auto start = clock.now();
    // With no source ready the wait lasts the full 5 seconds and gives up its timer.
    EXPECT_EQ(describe(run(s.wait(start + std::chrono::seconds(5)))), "timed out");
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(5));
    EXPECT_EQ(clock.pending(), 0u);
  }
  {
    // The sender sleeps until the deadline's own instant; its timer was set
    // after the wait's, so it runs after the wait has seen the deadline.
    Sources s;
    const auto deadline = clock.now() + std::chrono::seconds(5);
    auto waiter = spawn(ex(), s.wait(deadline));
    // The wait must set its timer before the sender is spawned, or the order of the two timers at
    // second 5 would be reversed.
    vhb::testing::run_ready(ioc);
    auto sender = spawn(ex(), [](Sender<std::string> tx) -> Task<void> {
      co_await sleep_for(std::chrono::seconds(5));
      (void)tx.offer("on time");
    }(s.texts.first));
    ASSERT_TRUE(run_until([&] { return waiter.is_finished() && sender.is_finished(); }));
    // The item came at the deadline's own instant and still counts: sources are preferred to the
    // timeout.
    EXPECT_EQ(describe(*run(waiter.join())), "ready 2");
    EXPECT_EQ(clock.pending(), 0u) << "the wait's timer is dropped when a source wins";
  }
}

TEST_F(FirstReadyTest, AnItemSentFromAnotherThreadWakesTheWait) {
  Sources s;
  auto waiter = spawn(ex(), s.wait());
  vhb::testing::run_ready(ioc);
  // The thread gets its own copy of the sender, so it does not touch s while the loop runs.
  std::thread producer([tx = s.texts.first]() mutable { ASSERT_TRUE(tx.offer("from afar")); });
  // The item comes from outside the loop, at a moment virtual time knows nothing of, hence the
  // real-time variant.
  ASSERT_TRUE(vhb::testing::run_until_real(ioc, [&] { return waiter.is_finished(); }));
  producer.join();
  EXPECT_EQ(describe(*run(waiter.join())), "ready 2");
}

}  // namespace
}  // namespace vhb::rt
