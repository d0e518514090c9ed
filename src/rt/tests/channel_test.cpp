/*
 * Checks the channels that pass values between tasks: the bounded and unbounded queue, the
 * single-value oneshot and the broadcast. Sends, receives and closes are driven on the fixture's
 * loop, with spawned tasks where one side has to wait for the other. Much of it turns on
 * ownership: a channel closes when its last sender or its receiver goes, so the tests reset
 * handles or move them into a short inner block to end them at a chosen point. One test runs
 * producers on real threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "rt/broadcast.hpp"
#include "rt/mpsc.hpp"
#include "rt/oneshot.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using ChannelTest = RtTest;

TEST_F(ChannelTest, BoundedSendWaitsForRoomAndOrderIsKept) {
  auto [tx, rx] = channel<int>(2);
  auto producer = spawn(ex(), [](Sender<int> tx) -> Task<void> {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(co_await tx.send(i));
  }(tx));
  // The producer task holds its own copy. Dropping this one makes that copy the last sender, so
  // the channel closes when the producer ends and the consumer's loop can stop.
  tx.reset();
  ioc.poll();
  // 0 and 1 fill the two places; the producer is parked in the send of 2.
  EXPECT_EQ(rx.size(), 2u) << "the producer waits while the queue is full";
  std::vector<int> got;
  auto consumer = spawn(ex(), [](Receiver<int>& rx, std::vector<int>& got) -> Task<void> {
    for (;;) {
      auto v = co_await rx.recv();
      // The close is reported only after the queued values are read, so no value is lost by ending
      // here.
      if (!v) {
        EXPECT_EQ(v.error(), ChannelError::closed);
        co_return;
      }
      got.push_back(*v);
    }
  }(rx, got));
  ASSERT_TRUE(run_until([&] { return consumer.is_finished(); }));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ChannelTest, OfferAndTakeNeverWait) {
  auto [tx, rx] = channel<std::string>(1);
  std::string a = "a", b = "b";
  EXPECT_TRUE(tx.offer(std::move(a)));
  auto full = tx.offer(std::move(b));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), ChannelError::full);
  EXPECT_EQ(b, "b") << "a refused offer leaves the value with the caller";
  EXPECT_EQ(*rx.take(), "a");
  EXPECT_EQ(rx.take().error(), ChannelError::empty);
  tx.reset();
  // The queue is as empty as two lines above, but with no sender left the error changes from empty
  // to closed.
  EXPECT_EQ(rx.take().error(), ChannelError::closed);
}

TEST_F(ChannelTest, CloseKeepsQueuedValuesAndRefusesNewOnes) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_TRUE(tx.offer(1));
  rx.close();
  EXPECT_EQ(tx.offer(2).error(), ChannelError::closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(*rx.take(), 1);
  EXPECT_EQ(rx.take().error(), ChannelError::closed);
}

TEST_F(ChannelTest, DroppingTheReceiverFailsWaitingSenders) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.offer(1));
  // A default result holds success, so the check for failure below passes only if the waiting send
  // wrote its error here.
  boost::system::result<void, ChannelError> sent;
  auto h = spawn(ex(), [](Sender<int> tx, auto* out) -> Task<void> { *out = co_await tx.send(2); }(tx, &sent));
  auto watcher = spawn(ex(), [](Sender<int> tx) -> Task<WaitStatus> { co_return co_await tx.closed(); }(tx));
  // The one place is taken by 1, so the send of 2 parks here, as does the task watching for the
  // close.
  ioc.poll();
  { auto gone = std::move(rx); }
  ASSERT_TRUE(run_until([&] { return h.is_finished() && watcher.is_finished(); }));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), ChannelError::closed);
}

TEST_F(ChannelTest, CancelledRecvAndSend) {
  auto [tx, rx] = channel<int>(1);
  CancellationToken t;
  t.cancel();
  EXPECT_EQ(run(rx.recv(t)).error(), ChannelError::cancelled);
  // Fills the only place, so that the send below could not finish without waiting.
  EXPECT_TRUE(tx.offer(1));
  EXPECT_EQ(run(tx.send(2, t)).error(), ChannelError::cancelled);
}

TEST(ChannelThreads, ManyProducerThreadsLoseNothing) {
  boost::asio::io_context ioc;
  auto [tx, rx] = channel<int>(16);
  long sum = 0;
  int count = 0;
  auto consumer = spawn(ioc.get_executor(), [](Receiver<int>& rx, long& sum, int& count) -> Task<void> {
    while (auto v = co_await rx.recv()) {
      sum += *v;
      ++count;
    }
  }(rx, sum, count));
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each thread owns a copy of the sender, which goes when the thread ends; the last to go
    // closes the channel and ends the consumer.
    producers.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < 2000; ++i) {
        // The refused offer leaves v as it was, so the retry loop can pass it again. Producer p
        // sends p * 10000 up to p * 10000 + 1999, so no two producers share a value.
        int v = p * 10000 + i;
        while (!tx.offer(std::move(v))) std::this_thread::yield();
      }
    });
  }
  // If this sender stayed, the channel would never close and the consumer would wait for more
  // after the last value.
  tx.reset();
  std::thread runner([&] { ioc.run(); });
  for (auto& t : producers) t.join();
  // sum and count are plain variables: only the runner thread writes them, and this join makes
  // them readable here.
  runner.join();
  EXPECT_EQ(count, 8000);
  long want = 0;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 2000; ++i) want += p * 10000 + i;
  EXPECT_EQ(sum, want);
}

TEST_F(ChannelTest, OneshotDeliversOnceOrReportsTheSenderGone) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(5));
    EXPECT_EQ(*run(rx.recv()), 5);
  }
  {
    auto [tx, rx] = oneshot<int>();
    auto h =
        spawn(ex(), [](OneshotReceiver<int>& rx) -> Task<ChannelError> { co_return (co_await rx.recv()).error(); }(rx));
    // Parks the receiver first, so the sender's going has to wake it.
    ioc.poll();
    { auto gone = std::move(tx); }
    auto r = run(h.join());
    EXPECT_EQ(*r, ChannelError::closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.send(1).error(), ChannelError::closed);
  }
}

TEST_F(ChannelTest, BroadcastReachesEveryReceiver) {
  BroadcastSender<int> tx(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(1), 2u);
  EXPECT_EQ(*run(a.recv()), 1);
  EXPECT_EQ(*run(b.recv()), 1);
  auto late = tx.subscribe();
  // The value 1 was sent before this subscription, so it is not waiting here.
  EXPECT_EQ(late.try_recv().error().kind, BroadcastError::Kind::empty) << "a new receiver sees only later values";
}

TEST_F(ChannelTest, LaggingReceiverLearnsHowManyItMissedThenContinuesWithTheOldestKept) {
  BroadcastSender<int> tx(3);
  auto rx = tx.subscribe();
  for (int i = 0; i < 10; ++i) tx.send(i);
  auto r = run(rx.recv());
  ASSERT_FALSE(r);
  // Ten values went into room for three: 7, 8 and 9 are kept and 0 to 6 are lost. The 7 in the
  // error is that count of lost values; the 7 read next is the oldest kept value.
  EXPECT_EQ(r.error(), (BroadcastError{BroadcastError::Kind::lagged, 7}));
  EXPECT_EQ(*run(rx.recv()), 7);
  EXPECT_EQ(*run(rx.recv()), 8);
  EXPECT_EQ(*run(rx.recv()), 9);
  { auto gone = std::move(tx); }
  // The lag was reported once and the kept values came out before the close shows.
  EXPECT_EQ(run(rx.recv()).error().kind, BroadcastError::Kind::closed);
}

TEST_F(ChannelTest, BroadcastKeepsAValueOnlyUntilEveryReceiverHasReadIt) {
  BroadcastSender<std::shared_ptr<int>> tx(256);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  // The pointer is moved in, so the test keeps no owner and watch expires as soon as the channel
  // lets go.
  tx.send(std::move(value));
  tx.send(std::make_shared<int>(2));
  EXPECT_EQ(tx.held(), 2u);
  // The received copy is a temporary that ends with this statement, so it does not keep the value
  // alive for the next check.
  EXPECT_EQ(**run(a.recv()), 1);
  EXPECT_FALSE(watch.expired()) << "b has not read it yet";
  EXPECT_EQ(**run(b.recv()), 1);
  EXPECT_TRUE(watch.expired()) << "read by everyone: the channel holds nothing of it";
  EXPECT_EQ(tx.held(), 1u);
  { auto gone = std::move(b); }
  EXPECT_EQ(tx.held(), 1u) << "a still has to read the second value";
  EXPECT_EQ(**run(a.recv()), 2);
  EXPECT_EQ(tx.held(), 0u);
  tx.send(std::make_shared<int>(3));
  { auto gone = std::move(a); }
  EXPECT_EQ(tx.held(), 0u) << "the last receiver's going frees what it had not read";
}

TEST_F(ChannelTest, BroadcastWithoutReceiversDropsTheValue) {
  BroadcastSender<int> tx(4);
  // No receiver counts as zero deliveries, not as an error, and the value is not kept for a later
  // subscriber.
  EXPECT_EQ(tx.send(1), 0u);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().error().kind, BroadcastError::Kind::empty);
}

}  // namespace
}  // namespace vhb::rt
