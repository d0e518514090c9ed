#include "platform/close_on_exec.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace vhb::platform {
namespace {

namespace asio = boost::asio;

// Why sockets are not left to Asio's open(): on Linux it makes them without
// the flag, so each would reach every program the node starts.
TEST(CloseOnExec, AsioOpensSocketsWithoutTheFlag) {
  asio::io_context ioc;
  asio::ip::tcp::socket tcp(ioc);
  tcp.open(asio::ip::tcp::v4());
  EXPECT_FALSE(is_close_on_exec(tcp.native_handle()));
  ASSERT_FALSE(set_close_on_exec(tcp.native_handle()));
  EXPECT_TRUE(is_close_on_exec(tcp.native_handle()));
}

TEST(CloseOnExec, SocketsMadeHereHaveTheFlagFromTheStart) {
  asio::io_context ioc;
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = open_close_on_exec_socket(AF_INET, type);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_close_on_exec(fd));
    asio::ip::udp::socket udp(ioc);
    if (type == SOCK_DGRAM) {
      udp.assign(asio::ip::udp::v4(), fd);
      EXPECT_TRUE(is_close_on_exec(udp.native_handle()));
    } else {
      ::close(fd);
    }
  }
  EXPECT_EQ(set_close_on_exec(-1), std::errc::bad_file_descriptor);
  EXPECT_FALSE(is_close_on_exec(-1));
}

}  // namespace
}  // namespace vhb::platform
