/*
 * Runs exchange_preface over in-memory duplex pipes and checks both its success and the errors it
 * gives. The cases set up the far end by writing bytes, dropping a half or starting a second
 * exchange, or put in a writer of their own, and then drive the near end to completion on the
 * fixture's io_context. Bytes written beforehand fit in the 64-byte pipe, so those writes finish
 * with no reader.
 */
#include "transport_tcp/mux_preface.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/pipe.hpp"
#include "testing/drive.hpp"

namespace vhb::transport_tcp {
namespace {

using transport::TransportError;

struct PrefaceTest : ::testing::Test {
  boost::asio::io_context ioc;
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t));
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST_F(PrefaceTest, IsTheEightFixedBytes) {
  EXPECT_EQ(std::string(kMuxPreface.begin(), kMuxPreface.end()), "VHBMUX1\n");
}

TEST_F(PrefaceTest, BothSidesSendFirstAndAgree) {
  auto [a, b] = rt::duplex_pipe(64);
  // One side is spawned and the other driven by run, so both exchanges make progress on the same
  // loop; running them one after the other would leave the first waiting for the second's bytes.
  auto left = rt::spawn(ioc.get_executor(), exchange_preface(*a.reader, *a.writer));
  auto right = exchange_preface(*b.reader, *b.writer);
  EXPECT_TRUE(run(std::move(right)));
  auto joined = run(left.join());
  ASSERT_TRUE(joined);
  EXPECT_TRUE(*joined);
}

TEST_F(PrefaceTest, AnyOtherEightBytesAreABadPreface) {
  std::vector<std::string> wrong = {"VHBMUX2\n", "VHBMUX1\r", "vHBMUX1\n", "VHBmUX1\n", "XXXXXXXX", "VHBMUX10"};
  // Flips the lowest bit of each position in turn, so 'V' (0x56) becomes 'W' (0x57): a comparison
  // that skips a byte would let one of these through.
  for (std::size_t i = 0; i < 8; ++i) {
    std::string s(kMuxPreface.begin(), kMuxPreface.end());
    s[i] ^= 0x01;
    wrong.push_back(s);
  }
  for (const auto& w : wrong) {
    auto [mine, theirs] = rt::duplex_pipe(64);
    const auto bad = bytes_of(w);
    ASSERT_TRUE(run(rt::write_all(*theirs.writer, bad)));
    auto r = run(exchange_preface(*mine.reader, *mine.writer));
    ASSERT_FALSE(r) << w;
    EXPECT_EQ(r.error().kind(), TransportError::Kind::Protocol);
    EXPECT_EQ(r.error().display(), "protocol violation: bad mux preface");
  }
}

TEST_F(PrefaceTest, APeerThatEndsEarlyIsAnEarlyEof) {
  // Nothing at all, a part, and one byte short of the full 8.
  for (std::size_t sent : {0u, 5u, 7u}) {
    auto [mine, theirs] = rt::duplex_pipe(64);
    const auto part = std::span(kMuxPreface).first(sent);
    ASSERT_TRUE(run(rt::write_all(*theirs.writer, part)));
    // Without the writer the reader sees the end of the stream after the bytes already sent.
    theirs.writer.reset();
    auto r = run(exchange_preface(*mine.reader, *mine.writer));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::Io);
    EXPECT_EQ(r.error().display(), "io: early eof");
  }
}

TEST_F(PrefaceTest, NothingBeyondTheEightBytesIsRead) {
  auto [mine, theirs] = rt::duplex_pipe(64);
  auto sent = bytes_of("VHBMUX1\nfirst frame");
  ASSERT_TRUE(run(rt::write_all(*theirs.writer, sent)));
  theirs.writer.reset();
  ASSERT_TRUE(run(exchange_preface(*mine.reader, *mine.writer)));
  // 19 bytes were sent, so 11 must still be in the pipe after the preface's 8; a reader that
  // fetched ahead would have swallowed some.
  std::vector<std::uint8_t> rest(11);
  ASSERT_TRUE(run(rt::read_exact(*mine.reader, rest)));
  EXPECT_EQ(rest, bytes_of("first frame"));
}

// A writer that takes nothing.
class ZeroWriter final : public rt::AsyncWriter {
 public:
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t>) override { co_return std::size_t{0}; }
  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }
  rt::Task<rt::IoResult<void>> shutdown() override { co_return rt::IoResult<void>(); }
};

TEST_F(PrefaceTest, AWriteThatTakesNothingFails) {
  auto [mine, theirs] = rt::duplex_pipe(64);
  ZeroWriter writer;
  // A write of 0 bytes makes no progress, so it has to end the exchange as an error and not be
  // retried for ever.
  auto r = run(exchange_preface(*mine.reader, writer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(r.error().display(), "io: write zero");
}

TEST_F(PrefaceTest, AFailedReadIsAnIoError) {
  auto [mine, theirs] = rt::duplex_pipe(64);
  theirs.reader.reset();  // our write then fails with a broken pipe
  auto r = run(exchange_preface(*mine.reader, *mine.writer));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Io);
  EXPECT_EQ(r.error().io_error(), boost::asio::error::broken_pipe);
}

}  // namespace
}  // namespace vhb::transport_tcp
