// The line reader at and past its limit: a line of exactly the limit is
// read whole, however it arrives, and a longer one is refused once one byte
// past the limit has come, with what follows it left unread.
#include "ipc/line_reader.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace vhb::ipc
