/*
 * Checks a channel that keeps only its newest value, numbered by a version that grows with each
 * send. A receiver remembers the version it has seen, and changed() waits until there is a newer
 * one. The tests also cover closing and the count of receivers.
 */
#include <gtest/gtest.h>

#include <string>

#include "rt/frame_channel.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using FrameChannelTest = RtTest;

TEST_F(FrameChannelTest, AReceiverSeesOnlyTheNewestValueAndWaitsForTheNext) {
  FrameSender<std::string> tx;
  EXPECT_EQ(tx.version(), 0u);
  auto rx = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 1u);
  tx.send("a");
  EXPECT_EQ(tx.send("b"), 2u);
  auto got = run(rx.changed());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "b") << "a value replaced before it was read is skipped";
  // Jumps from 0 to 2, as "a" was replaced before the read.
  EXPECT_EQ(rx.seen_version(), 2u);

  std::string next;
  auto waiter = spawn(ex(), [](FrameReceiver<std::string>& rx, std::string& out) -> Task<void> {
    auto v = co_await rx.changed();
    if (v) out = *v;
  }(rx, next));
  // Parks the waiter, so the send of "c" has to wake it.
  ioc.poll();
  EXPECT_FALSE(waiter.is_finished()) << "no newer value yet";
  tx.send("c");
  ASSERT_TRUE(run_until([&] { return waiter.is_finished(); }));
  EXPECT_EQ(next, "c");
}

TEST_F(FrameChannelTest, ALateReceiverWaitsForTheNextSendButCanBorrowTheCurrentValue) {
  FrameSender<int> tx;
  tx.send(1);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.borrow(), 1);
  CancellationToken token;
  token.cancel();
  // Subscribing marked 1 as seen, so there is nothing to deliver and the cancelled token ends the
  // wait.
  EXPECT_EQ(run(rx.changed(token)).error(), FrameChannelError::cancelled);
}

TEST_F(FrameChannelTest, TheChannelClosesWithItsLastSender) {
  FrameSender<int> tx;
  auto rx = tx.subscribe();
  {
    FrameSender<int> copy = tx;
    // The copy keeps the channel open; it closes only when the block ends, after 7 is sent.
    tx.reset();
    copy.send(7);
  }
  auto last = run(rx.changed());
  ASSERT_TRUE(last) << "the newest value is still delivered after the close";
  EXPECT_EQ(*last, 7);
  EXPECT_EQ(run(rx.changed()).error(), FrameChannelError::closed);
}

TEST_F(FrameChannelTest, ReceiversAreCountedWhileTheyLive) {
  FrameSender<int> tx;
  {
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
    FrameReceiver<int> moved = std::move(a);
    // Moving passes the place on: a counts no more, so it is 2 and not 3.
    EXPECT_EQ(tx.receiver_count(), 2u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
}

}  // namespace
}  // namespace vhb::rt
