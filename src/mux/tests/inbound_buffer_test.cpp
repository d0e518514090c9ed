#include "mux/inbound_buffer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "mux/mux_frame.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"

namespace vhb::mux {
namespace {

struct InboundBufferTest : ::testing::Test {
  boost::asio::io_context ioc;
  std::shared_ptr<HeldBytes> account = std::make_shared<HeldBytes>();
  std::vector<std::uint8_t> read_some(InboundBuffer& b, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    out.resize(testing::block_on_real(ioc, b.read(out, {})));
    return out;
  }
};

TEST_F(InboundBufferTest, WhatIsKeptIsCountedAsTheMemoryItTakes) {
  struct Case {
    std::string name;
    std::size_t payload;
    std::size_t frames;
  };
  // A window's worth of payloads: one byte each, sizes that end inside
  // chunks, and the largest frame.
  const std::vector<Case> cases = {
      {"one byte", 1, INITIAL_STREAM_WINDOW},
      {"small", 4095, INITIAL_STREAM_WINDOW / 4095},
      {"odd", 4097, INITIAL_STREAM_WINDOW / 4097},
      {"largest", MAX_FRAME_PAYLOAD, INITIAL_STREAM_WINDOW / MAX_FRAME_PAYLOAD},
  };
  for (const auto& c : cases) {
    {
      InboundBuffer b(account, false);
      const std::vector<std::uint8_t> payload(c.payload, 7);
      for (std::size_t i = 0; i < c.frames; ++i) b.push(payload);
      const std::size_t kept = c.payload * c.frames;
      EXPECT_GE(b.held(), kept) << c.name;
      EXPECT_LE(b.held(), InboundBuffer::limit_for(INITIAL_STREAM_WINDOW)) << c.name;
      EXPECT_EQ(account->total.load(), static_cast<std::int64_t>(b.held() + InboundBuffer::kStreamCost)) << c.name;
      EXPECT_EQ(account->before_authentication.load(), 0) << c.name;
      // Reading gives the bytes back in order and frees what it used up,
      // but for the spares it keeps for the next large payloads.
      auto got = read_some(b, kept / 2);
      EXPECT_EQ(got.size(), kept / 2) << c.name;
      EXPECT_LE(b.held(), kept - kept / 2 + 2 * (InboundBuffer::kLargestChunk + InboundBuffer::kChunkOverhead) +
                              InboundBuffer::kSpareBytes +
                              InboundBuffer::kSpareBytes / InboundBuffer::kLargestChunk * InboundBuffer::kChunkOverhead)
          << c.name;
    }
    EXPECT_EQ(account->total.load(), 0) << c.name << ": a stream that goes gives everything back";
  }
}

// Whatever mix of payload sizes a peer that keeps to the window sends, what
// the stream holds stays within the limit for that window: first with the
// window full, then after the reader has taken a credit step's worth (its
// first chunk partly read) and the peer has sent that much again.
TEST_F(InboundBufferTest, AnyMixOfPayloadsWithinTheWindowStaysWithinTheLimit) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;  // sent in turn, over and over
  };
  const std::vector<Case> cases = {
      {"records with a small header after four full frames",
       {MAX_FRAME_PAYLOAD, MAX_FRAME_PAYLOAD, MAX_FRAME_PAYLOAD, MAX_FRAME_PAYLOAD, 9}},
      {"one byte between full frames", {1, MAX_FRAME_PAYLOAD}},
      {"one byte between mid-sized payloads", {1, 4096}},
      {"odd sizes", {4095, 4097, 7, 12000}},
  };
  const std::vector<std::uint8_t> bytes(MAX_FRAME_PAYLOAD, 5);
  for (const auto& c : cases) {
    InboundBuffer b(account, false);
    std::size_t turn = 0;
    const auto send = [&](std::size_t budget) {
      for (;;) {
        const std::size_t n = std::min(c.sizes[turn % c.sizes.size()], budget);
        if (n == 0) return;
        b.push(std::span(bytes).first(n));
        budget -= n;
        ++turn;
      }
    };
    send(INITIAL_STREAM_WINDOW);
    EXPECT_LE(b.held(), InboundBuffer::limit_for(INITIAL_STREAM_WINDOW)) << c.name << ": window full";
    const std::size_t step = INITIAL_STREAM_WINDOW / 4 + 1001;
    for (int round = 0; round < 8; ++round) {
      EXPECT_EQ(read_some(b, step).size(), step) << c.name;
      send(step);
      EXPECT_LE(b.held(), InboundBuffer::limit_for(INITIAL_STREAM_WINDOW)) << c.name << ": round " << round;
    }
  }
  EXPECT_EQ(account->total.load(), 0);
}

// A bulk stream, window after window: the chunks read are used again, so
// what it holds never rises above one window's worth; small payloads use
// them too, and the end frees them.
TEST_F(InboundBufferTest, ABulkStreamUsesItsReadChunksAgain) {
  InboundBuffer b(account, false);
  const std::vector<std::uint8_t> frame(MAX_FRAME_PAYLOAD, 9);
  const std::size_t frames = INITIAL_STREAM_WINDOW / MAX_FRAME_PAYLOAD;
  std::size_t first_peak = 0;
  for (int window = 0; window < 4; ++window) {
    for (std::size_t i = 0; i < frames; ++i) b.push(frame);
    if (window == 0) first_peak = b.held();
    EXPECT_EQ(b.held(), first_peak) << "window " << window;
    EXPECT_EQ(read_some(b, INITIAL_STREAM_WINDOW).size(), INITIAL_STREAM_WINDOW);
    EXPECT_LE(b.held(), InboundBuffer::kSpareBytes +
                            InboundBuffer::kSpareBytes / MAX_FRAME_PAYLOAD * InboundBuffer::kChunkOverhead);
    EXPECT_GT(b.held(), 0u) << "spares kept";
  }
  const std::size_t spared = b.held();
  b.push(std::vector<std::uint8_t>(9, 1));
  EXPECT_EQ(b.held(), spared) << "a small payload goes into a spare";
  EXPECT_EQ(read_some(b, 9).size(), 9u);
  b.push(frame);
  b.finish();
  EXPECT_EQ(read_some(b, MAX_FRAME_PAYLOAD).size(), MAX_FRAME_PAYLOAD);
  EXPECT_EQ(b.held(), 0u) << "the end frees them";
  EXPECT_EQ(account->total.load(), static_cast<std::int64_t>(InboundBuffer::kStreamCost));
}

// A reader that waits with nothing kept gets the payload straight into its
// buffer: the stream keeps none of it. A read abandoned after it was given
// bytes, before it returned them, leaves them in front of what came next.
TEST_F(InboundBufferTest, AWaitingReadTakesThePayloadAndAnAbandonedOneGivesItBack) {
  InboundBuffer b(account, false);
  std::vector<std::uint8_t> out(8);
  std::size_t got = 0;
  // A read of `out` on `on`, what it gave into `got`.
  const auto start_read = [&](boost::asio::io_context& on) {
    return rt::spawn(on.get_executor(),
                     [](InboundBuffer& b, std::span<std::uint8_t> out, std::size_t& got) -> rt::Task<void> {
                       got = co_await b.read(out, {});
                     }(b, out, got));
  };
  auto reading = start_read(ioc);
  ioc.poll();
  ASSERT_FALSE(reading.is_finished());
  b.push(std::vector<std::uint8_t>{'a', 'b', 'c'});
  EXPECT_EQ(b.held(), 0u) << "the bytes went to the waiting read";
  b.push(std::vector<std::uint8_t>{'d', 'e', 'f', 'g', 'h', 'i', 'j'});
  EXPECT_GT(b.held(), 0u) << "what did not fit is kept";
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return reading.is_finished(); }));
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcdefgh");
  EXPECT_EQ(read_some(b, 10), (std::vector<std::uint8_t>{'i', 'j'}));

  // A read whose task goes before it ran again (its executor ended) after
  // it was given bytes.
  {
    boost::asio::io_context gone;
    auto abandoned = start_read(gone);
    gone.poll();
    ASSERT_FALSE(abandoned.is_finished());
    got = 0;
    b.push(std::vector<std::uint8_t>{'k', 'l'});
  }
  b.push(std::vector<std::uint8_t>{'m'});
  EXPECT_EQ(got, 0u) << "the abandoned read returned nothing";
  EXPECT_EQ(read_some(b, 10), (std::vector<std::uint8_t>{'k', 'l', 'm'})) << "nothing lost, nothing out of order";
  EXPECT_LE(b.held(), InboundBuffer::kFirstChunk + InboundBuffer::kChunkOverhead) << "only a chunk kept for what comes";
  b.finish();
  EXPECT_TRUE(read_some(b, 10).empty());
}

// A read that the first bytes of a payload fill (a record's head) leaves
// the rest to the caller; handed in again once the reader waits anew, it
// goes straight into that read's buffer, and the stream keeps none of it.
// With no read waiting, or after the end, the whole payload is taken.
TEST_F(InboundBufferTest, WhatAFilledReadLeavesOfAPayloadGoesToTheNextRead) {
  InboundBuffer b(account, false);
  const std::vector<std::uint8_t> payload = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const auto start_read = [&](std::span<std::uint8_t> out, std::size_t& got) {
    return rt::spawn(ioc.get_executor(),
                     [](InboundBuffer& b, std::span<std::uint8_t> out, std::size_t& got) -> rt::Task<void> {
                       got = co_await b.read(out, {});
                     }(b, out, got));
  };
  std::vector<std::uint8_t> head(2);
  std::size_t head_got = 0;
  auto heading = start_read(head, head_got);
  ioc.poll();
  const auto first = b.push_for_reader(payload);
  EXPECT_EQ(first.taken, 2u);
  EXPECT_TRUE(first.filled_read);
  EXPECT_EQ(b.held(), 0u) << "the rest is not kept";
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return heading.is_finished(); }));
  EXPECT_EQ(std::string(head.begin(), head.end()), "ab");

  std::vector<std::uint8_t> body(16);
  std::size_t body_got = 0;
  auto reading = start_read(body, body_got);
  ioc.restart();
  ioc.poll();
  const auto rest = b.push_for_reader(std::span(payload).subspan(first.taken));
  EXPECT_EQ(rest.taken, 6u);
  EXPECT_FALSE(rest.filled_read);
  EXPECT_EQ(b.held(), 0u) << "the rest went to the waiting read";
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return reading.is_finished(); }));
  EXPECT_EQ(std::string(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body_got)), "cdefgh");

  EXPECT_EQ(b.push_for_reader(payload).taken, payload.size()) << "nobody waits: kept whole";
  EXPECT_EQ(read_some(b, 16), payload);
  b.finish();
  EXPECT_EQ(b.push_for_reader(payload).taken, payload.size()) << "after the end: dropped whole";
  EXPECT_TRUE(read_some(b, 16).empty());
}

TEST_F(InboundBufferTest, TheEndComesAfterTheDataADropFreesItAtOnce) {
  InboundBuffer b(account, true);
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  b.push(abc);
  b.push(std::vector<std::uint8_t>(4096, 'x'));
  b.push(abc);
  EXPECT_GT(account->before_authentication.load(), 0);
  b.finish();
  b.push(abc);  // after the end: dropped
  auto all = read_some(b, 10000);
  EXPECT_EQ(all.size(), 3 + 4096 + 3);
  EXPECT_EQ(all.back(), 'c');
  EXPECT_TRUE(read_some(b, 10).empty()) << "then the end";
  EXPECT_TRUE(b.ended());

  InboundBuffer dropped(account, true);
  dropped.push(abc);
  dropped.drop();
  EXPECT_EQ(dropped.held(), 0u);
  EXPECT_TRUE(read_some(dropped, 10).empty());
  EXPECT_EQ(account->before_authentication.load(), 0);
}

}  // namespace
}  // namespace vhb::mux
