/*
 * Drives an OutboundQueue with DATA frames, credits, stream ends and closes, then drains it into
 * an in-memory sink to check which frames come out and in what order. Sends that can finish at
 * once are run to completion on the fixture's io_context. Sends that must wait are spawned, polled
 * to show that they are stuck, and finished after a take or a released reservation makes room.
 * Expected results are written as whole frame lists, so a misplaced, missing or extra frame fails
 * the comparison.
 */
#include "mux/outbound_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <array>

#include "rt/spawn.hpp"
#include "testing/drive.hpp"

namespace vhb::mux {
namespace {

// What the writer would write: type, id and payload of each frame.
struct Laid {
  FrameType type;
  std::uint32_t id;
  std::vector<std::uint8_t> payload;
  bool operator==(const Laid&) const = default;
};

// The limit counts frames gathered over the sink's whole life, since takes append and nothing
// clears the list. Reusing a sink that holds one frame with a limit of 2 therefore lets just one
// more through.
struct CollectingSink final : FrameSink {
  std::size_t limit = 1000000;
  std::vector<Laid> frames;
  bool full() const override { return frames.size() >= limit; }
  void add(const MuxFrame& f) override { frames.push_back({f.type, f.stream_id, f.payload.to_vector()}); }
};

MuxFrame data_frame(std::uint32_t id, std::uint8_t byte) {
  return {rt::Bytes(std::vector<std::uint8_t>{byte}), id, FrameType::Data};
}
// Big-endian, highest byte first: 100000 is 0x000186A0 and gives 00 01 86 A0.
std::vector<std::uint8_t> credit_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

struct OutboundQueueTest : ::testing::Test {
  boost::asio::io_context ioc;
  template <class T>
  T run(rt::Task<T> t) {
    // Blocks the test until the task ends, so it suits calls that need no later step of the test
    // to let them finish.
    return testing::block_on_real(ioc, std::move(t));
  }
};

TEST_F(OutboundQueueTest, CreditsMergeAndGoAheadEndsFollowTheirStreamsData) {
  // Room for 8 data frames and 4 stream entries, the two limits being counted apart.
  OutboundQueue q(8, 4);
  ASSERT_TRUE(run(q.send(data_frame(1, 'a'), 10, {})));
  ASSERT_TRUE(run(q.send(data_frame(3, 'b'), 11, {})));
  ASSERT_TRUE(run(q.send(data_frame(1, 'c'), 10, {})));
  for (int i = 0; i < 100; ++i) q.add_credit(5, 12, 1000);  // one entry, however many returns
  q.end_stream(1, 10, FrameType::Fin);                      // behind stream 1's last DATA
  q.end_stream(7, 13, FrameType::Reset);                    // nothing queued for it: at once
  q.end_stream(3, 11, FrameType::Reset);
  q.close_with(rt::Bytes::copy_from(std::string_view("bye")));
  // The credit for stream 5 and the reset of stream 7 count. The ends of streams 1 and 3 wait
  // behind queued DATA and do not, nor does the CLOSE.
  EXPECT_EQ(q.stream_entries(), 2u);
  CollectingSink sink;
  // One merged credit, three DATA, three stream ends and the CLOSE.
  EXPECT_EQ(q.take(sink), 8u);
  // Stream entries go first, then DATA in sending order with each end right after its stream's
  // last frame, and CLOSE last. The 100 credits of 1000 add up to a single 100000.
  const std::vector<Laid> expected = {
      {FrameType::Window, 5, credit_bytes(100000)},
      {FrameType::Reset, 7, {}},
      {FrameType::Data, 1, {'a'}},
      {FrameType::Data, 3, {'b'}},
      {FrameType::Reset, 3, {}},
      {FrameType::Data, 1, {'c'}},
      {FrameType::Fin, 1, {}},
      {FrameType::Close, 0, {'b', 'y', 'e'}},
  };
  EXPECT_EQ(sink.frames, expected);
  CollectingSink after;
  EXPECT_EQ(q.take(after), 0u) << "CLOSE goes once";
}

TEST_F(OutboundQueueTest, CloseWaitsForWhatWasQueuedAndIsNeverRefused) {
  OutboundQueue q(2, 4);
  ASSERT_TRUE(run(q.send(data_frame(1, 'a'), 1, {})));
  ASSERT_TRUE(run(q.send(data_frame(1, 'b'), 1, {})));
  // The data queue is full: a further send waits, a CLOSE and credits still get in.
  bool third_sent = false;
  // The lambda captures nothing and takes references as parameters: the closure is destroyed after
  // this statement, while the coroutine keeps its parameters. The queue and the flag must outlive
  // the task.
  auto third = rt::spawn(ioc.get_executor(), [](OutboundQueue& q, bool& sent) -> rt::Task<void> {
    sent = co_await q.send(data_frame(1, 'c'), 1, {});
  }(q, third_sent));
  // Runs whatever is ready without blocking, so a task still unfinished afterwards is really
  // waiting.
  ioc.poll();
  EXPECT_FALSE(third.is_finished());
  q.close_with(rt::Bytes::copy_from(std::string_view("first")));
  // The first CLOSE stands; this later reason is dropped, as the last frame taken shows.
  q.close_with(rt::Bytes::copy_from(std::string_view("second")));
  q.add_credit(1, 1, 7);
  CollectingSink one;
  one.limit = 2;  // a batch with room for two frames: the credit and 'a'
  EXPECT_EQ(q.take(one), 2u);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return third.is_finished(); }));
  EXPECT_TRUE(third_sent) << "room made by the writer lets the waiting sender in";
  CollectingSink rest;
  q.take(rest);
  // The frames are 'b', 'c' and the CLOSE. Although 'c' got in after close_with was called, it
  // still goes ahead of the CLOSE.
  ASSERT_EQ(rest.frames.size(), 3u);
  EXPECT_EQ(rest.frames[1].payload, std::vector<std::uint8_t>{'c'});
  EXPECT_EQ(rest.frames.back(), (Laid{FrameType::Close, 0, {'f', 'i', 'r', 's', 't'}}));
  // Unlike close_with, this ends the queue itself, and a send then returns false instead of
  // waiting.
  q.close();
  EXPECT_FALSE(run(q.send(data_frame(1, 'd'), 1, {}))) << "nothing is queued once the writer ends";
}

TEST_F(OutboundQueueTest, NewStreamsWaitWhileStreamEntriesAreAtCapacity) {
  OutboundQueue q(8, 2);
  EXPECT_TRUE(run(q.wait_for_stream_room({})));
  q.end_stream(1, 1, FrameType::Reset);
  q.end_stream(3, 2, FrameType::Reset);
  // Capacity holds back only those who ask for room, so this third entry takes the count past the
  // limit of 2.
  q.add_credit(5, 3, 1);  // those that cannot wait still get in
  EXPECT_EQ(q.stream_entries(), 3u);
  bool room = false;
  auto waiting = rt::spawn(ioc.get_executor(), [](OutboundQueue& q, bool& room) -> rt::Task<void> {
    room = co_await q.wait_for_stream_room({});
  }(q, room));
  ioc.poll();
  EXPECT_FALSE(waiting.is_finished());
  CollectingSink sink;
  q.take(sink);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
  EXPECT_TRUE(room);
  rt::CancellationToken cancel;
  // Two entries fill the capacity again, so the wait below cannot succeed for want of anything to
  // wait for, and its false comes from the cancelled token.
  q.end_stream(7, 4, FrameType::Reset);
  q.end_stream(9, 5, FrameType::Reset);
  cancel.cancel();
  EXPECT_FALSE(run(q.wait_for_stream_room(cancel)));
}

TEST_F(OutboundQueueTest, ReservedRoomCountsAgainstTheQueueUntilItIsUsedOrGivenBack) {
  OutboundQueue q(2, 4);
  EXPECT_TRUE(run(q.send(data_frame(1, 1), 1, {})));
  ASSERT_TRUE(q.try_reserve());
  EXPECT_FALSE(q.try_reserve()) << "one queued and one reserved fill a queue of two";
  bool sent = false;
  auto waiting = rt::spawn(ioc.get_executor(), [](OutboundQueue& q, bool& sent) -> rt::Task<void> {
    sent = co_await q.send(data_frame(3, 3), 2, {});
  }(q, sent));
  ioc.poll();
  EXPECT_FALSE(waiting.is_finished()) << "a send waits while the room is reserved";
  // Gives the room back with no frame queued, which is enough to let the waiting send in.
  q.release_reservation();
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
  EXPECT_TRUE(sent);
  CollectingSink sink;
  q.take(sink);
  ASSERT_TRUE(q.try_reserve());
  // Needs no co_await, because the room was set aside beforehand.
  EXPECT_TRUE(q.send_reserved(MuxFrame{rt::Bytes(), 5, FrameType::Open}, 3, {}));
  q.take(sink);
  const std::vector<Laid> expected = {{FrameType::Data, 1, {1}}, {FrameType::Data, 3, {3}}, {FrameType::Open, 5, {}}};
  EXPECT_EQ(sink.frames, expected);
  // A reservation held across close() does not get its frame in.
  ASSERT_TRUE(q.try_reserve());
  q.close();
  EXPECT_FALSE(q.send_reserved(MuxFrame{rt::Bytes(), 7, FrameType::Open}, 4, {}));
  EXPECT_FALSE(q.try_reserve());
}

// A stream's write of several frames goes into the queue whole, waiting
// for room for all of them; waiting writers are let in once the writer has
// taken the queue down to half, not at every frame it takes.
TEST_F(OutboundQueueTest, SeveralFramesOfOneWriteWaitForRoomForAllAndGoInTogether) {
  OutboundQueue q(4, 4);
  for (std::uint8_t b : {'a', 'b', 'c'}) ASSERT_TRUE(run(q.send(data_frame(1, b), 1, {})));
  std::array<MuxFrame, 3> frames = {data_frame(3, 'x'), data_frame(3, 'y'), data_frame(3, 'z')};
  // Three queued and three more would make six in a queue of four. The refused frames must stay
  // intact, since the same array is sent below.
  EXPECT_FALSE(q.try_send_all(frames, 2, {})) << "room for one frame, not three";
  EXPECT_EQ(q.queued_frames(), 3u) << "nothing of them queued";
  bool sent = false;
  auto waiting =
      rt::spawn(ioc.get_executor(), [](OutboundQueue& q, std::span<MuxFrame> frames, bool& sent) -> rt::Task<void> {
        sent = co_await q.send_all(frames, 2, {});
      }(q, frames, sent));
  ioc.poll();
  EXPECT_FALSE(waiting.is_finished());
  CollectingSink sink;
  sink.limit = 1;
  q.take(sink);
  ioc.poll();
  // Two left plus three is five, one over capacity, even though the queue is already down to half.
  EXPECT_FALSE(waiting.is_finished()) << "two queued: still no room for three";
  // The sink already holds 'a', so this take removes only 'b'. One left plus three exactly fills
  // the four places.
  sink.limit = 2;
  q.take(sink);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return waiting.is_finished(); }));
  EXPECT_TRUE(sent);
  EXPECT_EQ(q.queued_frames(), 4u);
  sink.limit = 100;
  q.take(sink);
  const std::vector<Laid> expected = {{FrameType::Data, 1, {'a'}}, {FrameType::Data, 1, {'b'}},
                                      {FrameType::Data, 1, {'c'}}, {FrameType::Data, 3, {'x'}},
                                      {FrameType::Data, 3, {'y'}}, {FrameType::Data, 3, {'z'}}};
  EXPECT_EQ(sink.frames, expected);
  std::array<MuxFrame, 2> more = {data_frame(5, 'p'), data_frame(5, 'q')};
  EXPECT_TRUE(q.try_send_all(more, 3, {})) << "an empty queue takes them at once";
  q.close();
  // Two frames are queued, so there is room for this one; the refusals come from the close.
  std::array<MuxFrame, 1> late = {data_frame(5, 'r')};
  EXPECT_FALSE(q.try_send_all(late, 3, {}));
  EXPECT_FALSE(run(q.send_all(late, 3, {})));
}

}  // namespace
}  // namespace vhb::mux
