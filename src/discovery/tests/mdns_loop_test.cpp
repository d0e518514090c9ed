/*
 * Drives a real loop from the test thread and checks what the loop's own thread does with jobs,
 * timers and watches. Work is prepared under an MdnsLoop::Hold, which keeps the loop from acting
 * until the block ends, and poll_until then waits up to 30 seconds for the results. Two tests also
 * check wake_ups_asked(), so they fail if posting jobs or moving timers begins to cost extra
 * wake-ups.
 */
#include "discovery/mdns_loop.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "testing/netns.hpp"

namespace vhb::discovery {
namespace {

using namespace std::chrono_literals;

// Avahi timers take an absolute wall-clock time, so the offset is added to now. Microseconds
// beyond a full second are carried: 900,000 with ms = 250 gives 1,150,000, which becomes one more
// second and 150,000.
struct timeval in_ms(int ms) {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  tv.tv_usec += ms * 1000;
  tv.tv_sec += tv.tv_usec / 1'000'000;
  tv.tv_usec %= 1'000'000;
  return tv;
}

// Returns null when creation fails, so callers assert on the pointer before using it; a failed
// start is only recorded and the loop is still returned.
std::unique_ptr<MdnsLoop> started_loop() {
  auto loop = MdnsLoop::create();
  EXPECT_TRUE(loop);
  if (loop) EXPECT_TRUE(loop->start());
  return loop;
}

TEST(MdnsLoop, JobsPostedTogetherRunInOrderOnOneWakeUp) {
  auto loop = started_loop();
  ASSERT_TRUE(loop);
  std::mutex mutex;
  std::vector<int> ran;
  {
    // Held, the loop cannot take the first job before the last is posted.
    MdnsLoop::Hold hold(*loop);
    for (int i = 0; i < 100; ++i)
      loop->post([&, i] {
        std::lock_guard lock(mutex);
        ran.push_back(i);
      });
  }
  ASSERT_TRUE(testing::poll_until(
      [&] {
        std::lock_guard lock(mutex);
        return ran.size() == 100;
      },
      30s));
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(ran, expected);
  // All hundred posts fell within one Hold, so they share a single wake-up.
  EXPECT_EQ(loop->wake_ups_asked(), 1u);
}

// What a packet does to Avahi's timers: they are moved many times in one
// callback. On the loop's own thread that asks for no wake-up at all.
TEST(MdnsLoop, TimersMovedOnTheLoopsThreadCostNoWakeUp) {
  auto loop = started_loop();
  ASSERT_TRUE(loop);
  const AvahiPoll* api = loop->api();
  struct Counts {
    const AvahiPoll* api = nullptr;
    AvahiTimeout* other = nullptr;
    std::atomic<int> fired{0};
    std::atomic<int> other_fired{0};
  } counts;
  counts.api = api;
  AvahiTimeout* other = nullptr;
  AvahiTimeout* first = nullptr;
  {
    MdnsLoop::Hold hold(*loop);
    // A null time creates the timer unarmed; it can fire only after the first timer's callback has
    // set it.
    other = api->timeout_new(
        api, nullptr, [](AvahiTimeout*, void* c) { static_cast<Counts*>(c)->other_fired++; }, &counts);
    counts.other = other;
    const auto soon = in_ms(5);
    first = api->timeout_new(
        api, &soon,
        [](AvahiTimeout* t, void* p) {
          auto* c = static_cast<Counts*>(p);
          // Re-armed and moved a thousand times, the other armed at last.
          for (int i = 0; i < 1000; ++i) {
            const auto later = in_ms(60'000 + i);
            c->api->timeout_update(t, &later);
            c->api->timeout_update(c->other, &later);
          }
          // A null time disarms this timer, so fired stays at 1.
          c->api->timeout_update(t, nullptr);
          const auto now = in_ms(0);
          c->api->timeout_update(c->other, &now);
          c->fired++;
        },
        &counts);
  }
  const auto asked_by_the_hold = loop->wake_ups_asked();
  EXPECT_EQ(asked_by_the_hold, 1u);
  // The other timer gets a due time only at the end of the first one's callback, so its firing
  // shows that the thousand moves are over.
  ASSERT_TRUE(testing::poll_until([&] { return counts.other_fired.load() == 1; }, 30s));
  EXPECT_EQ(counts.fired.load(), 1);
  EXPECT_EQ(loop->wake_ups_asked(), asked_by_the_hold) << "the loop woke itself";
  {
    MdnsLoop::Hold hold(*loop);
    api->timeout_free(first);
    api->timeout_free(other);
  }
}

TEST(MdnsLoop, AWatchSeesItsDescriptorAndMayFreeItselfInItsCallback) {
  auto loop = started_loop();
  ASSERT_TRUE(loop);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Seen {
    const AvahiPoll* api = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> events{0};
  } seen;
  seen.api = loop->api();
  {
    MdnsLoop::Hold hold(*loop);
    seen.api->watch_new(
        seen.api, fds[0], AVAHI_WATCH_IN,
        [](AvahiWatch* w, int fd, AvahiWatchEvent event, void* p) {
          auto* s = static_cast<Seen*>(p);
          char c;
          (void)::read(fd, &c, 1);
          // Both sources are merged so that a stray flag in either breaks the comparison with
          // AVAHI_WATCH_IN. The watch has to be asked before it is freed.
          s->events = static_cast<int>(s->api->watch_get_events(w)) | static_cast<int>(event);
          s->api->watch_free(w);
          // Counted last, because the test reads events as soon as calls reaches 1.
          s->calls++;
        },
        &seen);
  }
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_TRUE(testing::poll_until([&] { return seen.calls.load() == 1; }, 30s));
  EXPECT_EQ(seen.events.load(), AVAHI_WATCH_IN);
  // Freed, it is not called again.
  ASSERT_EQ(::write(fds[1], "y", 1), 1);
  bool ran = false;
  loop->post([&] { ran = true; });
  ASSERT_TRUE(testing::poll_until([&] { return loop->rounds() > 0 && ran; }, 30s));
  loop->stop();
  EXPECT_EQ(seen.calls.load(), 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(MdnsLoop, BeforeItStartsJobsRunAtOnceAndAfterItStopsNever) {
  auto loop = MdnsLoop::create();
  ASSERT_TRUE(loop);
  int ran = 0;
  // The loop has no thread yet, so post runs the job inside the call and the check needs no
  // waiting.
  loop->post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(loop->start());
  loop->stop();
  loop->post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  loop->stop();
}

}  // namespace
}  // namespace vhb::discovery
