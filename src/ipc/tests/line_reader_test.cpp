// The line reader at and past its limit: a line of exactly the limit is
// read whole, however it arrives, and a longer one is refused once one byte
// past the limit has come, with what follows it left unread.
#include "ipc/line_reader.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "rt/spawn.hpp"
#include "testing/drive.hpp"

namespace vhb::ipc {
namespace {

class LineReaderLimits : public ::testing::Test {
 protected:
  void SetUp() override { boost::asio::local::connect_pair(reading, writing); }

  // Writes `bytes` from a thread of its own (the socket holds far less), then
  // closes the writing end.
  std::thread write_all(std::string bytes) {
    return std::thread([this, bytes = std::move(bytes)] {
      boost::system::error_code ignored;
      boost::asio::write(writing, boost::asio::buffer(bytes), ignored);
      writing.shutdown(UnixSocket::shutdown_send, ignored);
    });
  }

  boost::asio::io_context ioc;
  UnixSocket reading{ioc};
  UnixSocket writing{ioc};
  LineReader reader{reading};
};

// Over the point where the reader takes room for the whole limit at once.
constexpr std::size_t kLimit = 300 * 1024;

TEST_F(LineReaderLimits, LinesUpToTheLimitAreReadWholeWhateverTheirLength) {
  std::string sent;
  const std::size_t lengths[] = {0, 1, LineReader::kBufferSize, 64 * 1024, 64 * 1024 + 1, kLimit - 1, kLimit};
  for (const std::size_t length : lengths) sent += std::string(length, 'x') + "\n";
  auto writer = write_all(sent);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    auto line = testing::block_on_real(ioc, reader.read_line(kLimit));
    ASSERT_TRUE(line);
    ASSERT_TRUE(*line);
    EXPECT_EQ(**line, std::string(length, 'x'));
  }
  auto end = testing::block_on_real(ioc, reader.read_line(kLimit));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  writer.join();
}

TEST_F(LineReaderLimits, ALongerLineIsRefusedWithoutReadingPastTheLimit) {
  const std::size_t sent = kLimit + 4 * 1024 * 1024;
  auto writer = write_all(std::string(sent, 'x') + "\n");
  auto line = testing::block_on_real(ioc, reader.read_line(kLimit));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().kind, LineError::Kind::too_long);
  // What the reader took from the socket: the limit and one byte, and at
  // most the rest of the one buffer that brought that byte.
  boost::system::error_code ec;
  std::string rest;
  boost::asio::read(reading, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
  const std::size_t taken = sent + 1 - rest.size();
  EXPECT_GE(taken, kLimit + 1);
  EXPECT_LE(taken, kLimit + 1 + LineReader::kBufferSize);
  writer.join();
}

// The writer's queue: lines given while the writer waits go into the socket
// from the sender, those given while it writes are queued, and one the
// socket takes only in part has its rest queued. Whatever mix of the three,
// every line arrives whole and in the order given, the last after the
// queue's end.
TEST(LineQueue, LinesWrittenAtOnceOrQueuedArriveWholeAndInOrder) {
  boost::asio::io_context ioc;
  UnixSocket reading{ioc};
  UnixSocket writing{ioc};
  boost::asio::local::connect_pair(reading, writing);
  auto [sender, receiver] = line_queue(writing, 16);
  auto writer = rt::spawn(ioc.get_executor(), [](UnixSocket& socket, LineReceiver queue) -> rt::Task<void> {
    co_await write_queued_lines(socket, queue);
  }(writing, std::move(receiver)));
  // Before the writer has run: queued.
  std::string expected = "first\n";
  EXPECT_TRUE(sender.offer(std::string(expected)));
  auto sending = rt::spawn(ioc.get_executor(), [](LineSender sender, std::string& expected) -> rt::Task<void> {
    const auto give = [&](std::size_t size, char c) -> rt::Task<void> {
      std::string line(size, c);
      line.push_back('\n');
      expected += line;
      auto sent = co_await sender.send(std::move(line));
      EXPECT_TRUE(sent);
    };
    auto ex = co_await boost::asio::this_coro::executor;
    // A socket holds a few hundred KiB: the long lines go in only in part.
    const std::size_t longs[] = {3 << 20, 1 << 20, 400000};
    for (std::size_t round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < std::size(longs); ++i) {
        const char c = static_cast<char>('a' + (round * 3 + i) % 26);
        // The writer has written what was queued and waits again.
        boost::asio::steady_timer pause(ex, std::chrono::milliseconds(20));
        co_await pause.async_wait(boost::asio::use_awaitable);
        co_await give(longs[i], c);
        // The thread held a moment, the writer not run: the peer makes
        // room in the socket, and the long line's rest is still queued,
        // which the next lines must not overtake.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        co_await give(7, 'x');
        co_await give(12, 'y');
      }
    }
  }(sender, expected));
  sender.reset();
  // The peer reads on a thread of its own, from the start.
  std::string got;
  std::thread peer([&] {
    boost::system::error_code ec;
    boost::asio::read(reading, boost::asio::dynamic_buffer(got), ec);
  });
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return sending.is_finished() && writer.is_finished(); }));
  boost::system::error_code ignored;
  writing.shutdown(UnixSocket::shutdown_send, ignored);
  peer.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the bytes arrived out of order";
}

}  // namespace
}  // namespace vhb::ipc
