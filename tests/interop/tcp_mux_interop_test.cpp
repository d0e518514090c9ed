// Two processes on 127.0.0.1: this test and mux_peer move 200 streams of
// 8 MiB each in both directions over one TCP connection and its multiplexer,
// every stream's content checked by hash on both sides.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "mux_traffic.hpp"
#include "rt/spawn.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "transport_tcp/tcp_transport.hpp"
#include "testing/paths.hpp"

namespace vhb::interop {
namespace {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;

TEST(TcpMuxInterop, TwoProcessesMove200StreamsOf8MiBEachWay) {
  constexpr std::size_t kStreamsEachSideOpens = 100;
  constexpr std::uint64_t kBytes = 8 << 20;
  testing::ChildProcess peer({(testing::test_binary_dir() / "mux_peer").string(), std::to_string(kStreamsEachSideOpens),
                              std::to_string(kStreamsEachSideOpens), std::to_string(kBytes)});
  ASSERT_TRUE(peer.started()) << peer.start_error();
  const auto listening = peer.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(listening) << peer.wait(std::chrono::seconds(1)).err;
  ASSERT_EQ(listening->rfind("listening ", 0), 0u) << *listening;
  const auto port = std::stoi(listening->substr(10));

  boost::asio::io_context ioc;
  transport_tcp::TcpTransport tcp;
  const PeerEndpoint there{TransportKind::Tcp,
                           PeerAddress::socket(*SocketAddress::parse(fmt::format("127.0.0.1:{}", port)))};
  auto connected = testing::block_on_real(ioc, tcp.connect(there, {}));
  ASSERT_TRUE(connected) << connected.error().display();
  auto connection = *connected;
  connection->mark_authenticated();  // no session handshake: full credit on every stream

  auto accepting = rt::spawn(ioc.get_executor(),
                             accept_streams_and_exchange(connection, Side::dialer, kStreamsEachSideOpens, kBytes));
  auto opening =
      rt::spawn(ioc.get_executor(), open_streams_and_exchange(connection, Side::dialer, kStreamsEachSideOpens, kBytes));
  // Until our streams are done and the peer reports that its are (closing
  // earlier could cut off bytes still on their way to it).
  std::optional<std::string> verdict;
  ASSERT_TRUE(testing::run_until_real(
      ioc,
      [&] {
        if (!verdict) verdict = peer.read_line(std::chrono::milliseconds(0));
        return verdict && accepting.is_finished() && opening.is_finished();
      },
      std::chrono::seconds(280)))
      << "ours done: " << (accepting.is_finished() && opening.is_finished()) << ", peer's: " << verdict.value_or("-");
  const auto bad_accepted = testing::block_on_real(ioc, accepting.join());
  const auto bad_opened = testing::block_on_real(ioc, opening.join());
  ASSERT_TRUE(bad_accepted && bad_opened);
  EXPECT_EQ(*bad_opened, 0u) << "streams this side opened that arrived damaged or short";
  EXPECT_EQ(*bad_accepted, 0u) << "streams the peer opened that arrived damaged or short";
  EXPECT_EQ(*verdict, "verified 200 bad 0") << "the peer's own check of what it received";

  const auto stats = connection->stats();
  EXPECT_EQ(stats.streams_opened, kStreamsEachSideOpens);
  EXPECT_EQ(stats.streams_accepted, kStreamsEachSideOpens);
  EXPECT_EQ(stats.bytes_sent, 2 * kStreamsEachSideOpens * kBytes);
  EXPECT_EQ(stats.bytes_received, 2 * kStreamsEachSideOpens * kBytes);

  testing::block_on_real(ioc, connection->close("done"));
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return !peer.running(); }, std::chrono::seconds(60)));
  const auto exit = peer.wait(std::chrono::seconds(10));
  EXPECT_EQ(exit.exit_code, 0) << exit.err;
  EXPECT_EQ(exit.out, "closed done\n");
}

}  // namespace
}  // namespace vhb::interop
