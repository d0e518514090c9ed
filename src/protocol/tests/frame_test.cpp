/*
 * Checks frame reading and writing over scripted streams and over an in-memory pipe. The scripted
 * reader and writer limit how much each call moves, which forces the frame code to loop over
 * partial transfers, and they record or supply exact bytes. Each scripted test drives one task at
 * a time to its end, while the pipe test lets a spawned writer and the reader advance together.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/pipe.hpp"
#include "testing/drive.hpp"

namespace vhb::protocol {
namespace {

// A reader over fixed bytes that hands out at most `step` bytes per read.
class ScriptedReader final : public rt::AsyncReader {
 public:
  ScriptedReader(std::vector<std::uint8_t> data, std::size_t step) : data_(std::move(data)), step_(step) {}
  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    // With no data left this gives 0, which stands for the end of the stream.
    const std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    co_return n;
  }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// A writer that accepts at most `step` bytes per write (0: refuses everything silently).
class ScriptedWriter final : public rt::AsyncWriter {
 public:
  explicit ScriptedWriter(std::size_t step) : step_(step) {}
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    // A step of 0 reports success with nothing taken, so a caller that merely retried would loop
    // for ever.
    const std::size_t n = std::min(buf.size(), step_);
    written.insert(written.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    ++writes;
    co_return n;
  }
  rt::Task<rt::IoResult<void>> flush() override { co_return rt::IoResult<void>(); }
  rt::Task<rt::IoResult<void>> shutdown() override { co_return rt::IoResult<void>(); }
  std::vector<std::uint8_t> written;
  int writes = 0;

 private:
  std::size_t step_;
};

struct FrameTest : ::testing::Test {
  boost::asio::io_context ioc;
  // Runs a task to completion on the fixture's context and returns its result, so the tests
  // themselves need not be coroutines.
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t));
  }
};

TEST_F(FrameTest, FramesSurviveOneByteReadsAndWrites) {
  // 65535 is the largest length that two bytes can hold, hence the header FF FF below.
  std::vector<std::uint8_t> big(65535, 0xAB);
  ScriptedWriter w(1);
  ASSERT_TRUE(run(write_frame(w, big)));
  ASSERT_TRUE(run(write_frame(w, {})));
  // The big frame takes 2 + 65535 bytes and the empty one just its header.
  ASSERT_EQ(w.written.size(), 65537u + 2u);
  EXPECT_EQ(w.written[0], 0xFF);
  EXPECT_EQ(w.written[1], 0xFF);
  ScriptedReader r(w.written, 1);
  auto first = run(read_frame(r));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, big);
  auto empty = run(read_frame(r));
  // The outer result tells failure from success and the inner optional tells a frame from the end,
  // so an empty body must not look like the end.
  ASSERT_TRUE(empty && *empty) << "an empty frame is a frame";
  EXPECT_TRUE((*empty)->empty());
  auto end = run(read_frame(r));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "the stream ended between frames";
}

TEST_F(FrameTest, HeaderAndBodyGoOutInOneBuffer) {
  ScriptedWriter w(1 << 20);
  const std::uint8_t body[] = {1, 2, 3};
  ASSERT_TRUE(run(write_frame(w, body)));
  EXPECT_EQ(w.writes, 1);
  EXPECT_EQ(w.written, (std::vector<std::uint8_t>{0, 3, 1, 2, 3}));
}

TEST_F(FrameTest, Failures) {
  {
    ScriptedWriter w(1 << 20);
    // One byte over the limit; the size check has to come before any write.
    std::vector<std::uint8_t> too_big(65536);
    auto r = run(write_frame(w, too_big));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "frame too large: 65536 bytes");
    EXPECT_EQ(w.writes, 0) << "nothing is written";
  }
  {
    ScriptedWriter w(0);
    const std::uint8_t body[] = {1};
    auto r = run(write_frame(w, body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ProtocolError::Kind::Io);
  }
  struct Case {
    std::vector<std::uint8_t> input;
    std::string error;
  };
  // The first input stops halfway through the header; the second promises 5 bytes and brings 3.
  for (const auto& c : std::vector<Case>{{{0x01}, "io: frame header truncated"}, {{0, 5, 1, 2, 3}, "io: early eof"}}) {
    ScriptedReader r(c.input, 1);
    auto got = run(read_frame(r));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), c.error);
  }
}

TEST_F(FrameTest, OverAPipe) {
  auto [a, b] = rt::duplex_pipe(5);
  // The lambda captures nothing and takes the writer as a parameter. A coroutine reaches captures
  // through the lambda object, and this temporary is gone before the task finishes.
  auto writer = rt::spawn(ioc.get_executor(), [](rt::AsyncWriter& w) -> rt::Task<void> {
    for (int i = 0; i < 50; ++i) {
      std::vector<std::uint8_t> body(static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
      EXPECT_TRUE(co_await write_frame(w, body));
    }
    // Closing the stream is what lets the reading loop see an end between frames and stop.
    co_await w.shutdown();
  }(*a.writer));
  int frames = 0;
  for (;;) {
    auto f = run(read_frame(*b.reader));
    ASSERT_TRUE(f);
    if (!*f) break;
    // Frame i has i bytes, so the sizes show that no frame is lost or out of order; the first one
    // is empty.
    EXPECT_EQ((*f)->size(), static_cast<std::size_t>(frames));
    ++frames;
  }
  EXPECT_EQ(frames, 50);
}

}  // namespace
}  // namespace vhb::protocol
