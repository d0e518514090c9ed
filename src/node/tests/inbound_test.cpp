// The inbound handler's refusals: idle connections, bad prefaces and the
// limits on unauthenticated connections, and who gives way when a crowd
// holds them.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <string>

#include "node/inbound.hpp"
#include "node/tests/node_fixture.hpp"
#include "rt/byte_stream.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "mux/mux.hpp"
#include "testing/drive.hpp"
#include "testing/netns.hpp"
#include "transport_memory/memory_transport.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace vhb::node::test {
namespace {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportKind;

// A client and the server side of one memory connection.
struct MemoryPair {
  std::shared_ptr<Connection> client;
  std::shared_ptr<Connection> server;
};

rt::Task<MemoryPair> memory_pair(std::shared_ptr<transport_memory::MemoryNetwork> network,
                                 std::shared_ptr<transport::Listener> listener, PeerEndpoint where) {
  transport_memory::MemoryTransport transport(std::move(network));
  auto client = co_await transport.connect(where, rt::never_cancelled());
  auto server = co_await listener->accept();
  co_return MemoryPair{std::move(*client), std::move(*server)};
}

class InboundUnderTestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    node.config.tcp_port = std::nullopt;  // connections are handed to the handler directly
    auto services = feature::PlatformServices::create(node.prompt, node.inbox, node.config.max_transfer_bytes);
    auto started = testing::block_on(ioc, clock, start_node(node.config, std::move(services), node.keys));
    ASSERT_TRUE(started) << started.error().display();
    node.node = std::move(*started);
    auto listener = testing::block_on(ioc, clock, transport.listen(where));
    ASSERT_TRUE(listener);
    this->listener = std::move(*listener);
  }
  void TearDown() override {
    if (node.node) testing::block_on(ioc, clock, shutdown_node(*node.node));
  }

  // Hands a new connection to the handler; gives the client's side.
  std::shared_ptr<Connection> handled_connection() {
    auto pair = testing::block_on(ioc, clock, memory_pair(network, listener, where));
    rt::spawn(ioc.get_executor(), accept_inbound_connection(node.node, pair.server));
    return pair.client;
  }
  std::string close_reason(const std::shared_ptr<Connection>& client) {
    return testing::block_on(ioc, clock, client->closed());
  }

  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  std::shared_ptr<transport_memory::MemoryNetwork> network = std::make_shared<transport_memory::MemoryNetwork>();
  transport_memory::MemoryTransport transport{network};
  PeerEndpoint where{TransportKind::Memory, PeerAddress::memory("inbound-test")};
  std::shared_ptr<transport::Listener> listener;
  TestNode node{"inbound"};
};

TEST_F(InboundUnderTestClock, ConnectionThatOpensNoStreamEndsWithNoFirstStream) {
  auto client = handled_connection();
  const auto began = clock.now();
  EXPECT_EQ(close_reason(client), "no first stream");
  EXPECT_GE(clock.now() - began, std::chrono::seconds(15));
}

TEST_F(InboundUnderTestClock, PrefacesThatNameNoNewConnectionEndWithBadPreface) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::array<Case, 4> cases = {{
      {"no purpose of a new connection", std::string("VHB\x01\x03", 5)},
      {"wrong magic", std::string("VHB\x02\x01", 5)},
      {"invalid purpose", std::string("VHB\x01\x00", 5)},
      {"fewer than five bytes", std::string("VHB")},
  }};
  for (const auto& c : cases) {
    auto client = handled_connection();
    auto written =
        testing::block_on(ioc, clock, [](std::shared_ptr<Connection> conn, std::string bytes) -> rt::Task<bool> {
          auto stream = co_await conn->open_stream();
          if (!stream) co_return false;
          std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
          auto w = co_await rt::write_all(*stream->writer, data);
          co_return static_cast<bool>(w);
        }(client, c.bytes));
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(close_reason(client), "bad preface") << c.name;
  }
}

// The waiting handlers give no reason of their own; releasing the connection
// closes it with the generic one.
TEST_F(InboundUnderTestClock, ShutdownWhileWaitingForTheFirstStreamGivesNoReasonAndFreesThePermits) {
  std::vector<std::shared_ptr<Connection>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(handled_connection());
  testing::run_until(ioc, clock, [&] { return node.node->preauth->available() == kPreauthGlobalLimit - 5; });
  EXPECT_EQ(node.node->preauth->available(), kPreauthGlobalLimit - 5);
  testing::block_on(ioc, clock, shutdown_node(*node.node));
  EXPECT_TRUE(testing::run_until(
      ioc, clock, [&] { return node.node->preauth->available() == kPreauthGlobalLimit; }, std::chrono::seconds(1)));
  node.node.reset();
  for (auto& client : clients) EXPECT_EQ(close_reason(client), "closed");
}

// Sixty-four that open no stream hold every permit: the 65th takes the
// oldest one's place, which is closed as busy.
TEST_F(InboundUnderTestClock, The65thUnauthenticatedConnectionTakesTheOldestSilentOnesPlace) {
  std::vector<std::shared_ptr<Connection>> held;
  for (std::size_t i = 0; i < kPreauthGlobalLimit; ++i) held.push_back(handled_connection());
  testing::run_until(
      ioc, clock, [&] { return node.node->preauth->available() == 0; }, std::chrono::seconds(1));
  ASSERT_EQ(node.node->preauth->available(), 0u);
  auto newcomer = handled_connection();
  EXPECT_EQ(close_reason(held.front()), "busy");
  EXPECT_FALSE(newcomer->is_closed());
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(held[i]->is_closed()) << i;
  EXPECT_EQ(node.node->preauth->available(), 0u);
}

// A pairing keeps its permit while the user decides: 64 of them leave the
// 65th busy.
TEST_F(InboundUnderTestClock, PairingsDoNotGiveWay) {
  std::vector<std::shared_ptr<Connection>> pairing;
  for (std::size_t i = 0; i < kPreauthGlobalLimit; ++i) {
    auto client = handled_connection();
    auto written = testing::block_on(ioc, clock, [](std::shared_ptr<Connection> conn) -> rt::Task<bool> {
      auto stream = co_await conn->open_stream();
      if (!stream) co_return false;
      const std::string preface("VHB\x01\x02", 5);
      std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(preface.data()), preface.size());
      auto w = co_await rt::write_all(*stream->writer, data);
      co_return static_cast<bool>(w);
    }(client));
    ASSERT_TRUE(written) << i;
    pairing.push_back(std::move(client));
  }
  testing::run_until(
      ioc, clock, [&] { return node.node->preauth->available() == 0; }, std::chrono::seconds(1));
  ASSERT_EQ(node.node->preauth->available(), 0u);
  auto refused = handled_connection();
  EXPECT_EQ(close_reason(refused), "busy");
  for (const auto& c : pairing) EXPECT_FALSE(c->is_closed());
}

// Over TCP every connection comes from 127.0.0.1: the 17th from there is busy
// while sixteen are still unauthenticated.
TEST(InboundOverTcp, The17thUnauthenticatedConnectionFromOneAddressIsBusy) {
  boost::asio::io_context ioc;
  TestNode node{"per-ip"};
  ASSERT_EQ(node.start(ioc), std::nullopt);
  transport_tcp::TcpTransport tcp;
  const auto where = node.tcp_endpoint();
  std::vector<std::shared_ptr<Connection>> held;
  for (std::size_t i = 0; i < kPreauthPerIpLimit; ++i) {
    auto c = testing::block_on_real(ioc, tcp.connect(where, rt::never_cancelled()));
    ASSERT_TRUE(c);
    held.push_back(std::move(*c));
  }
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return node.node->preauth->available() == kPreauthGlobalLimit - kPreauthPerIpLimit; }));
  auto extra = testing::block_on_real(ioc, tcp.connect(where, rt::never_cancelled()));
  ASSERT_TRUE(extra);
  EXPECT_EQ(testing::block_on_real(ioc, (*extra)->closed()), "busy");
  EXPECT_EQ(node.node->preauth->available(), kPreauthGlobalLimit - kPreauthPerIpLimit);
  testing::block_on_real(ioc, shutdown_node(*node.node));
}

// A crowd of four addresses holds every slot before authentication; a
// trusted device from a fifth still gets its session, and exactly one of the
// crowd makes room for it. On a host of its own whose loopback sends
// connections to 127.0.0.1 from 127.0.0.5 unless they bind another source:
// the crowd binds 127.0.0.1 to 127.0.0.4, the trusted device dials as any
// node does.
class CrowdedInbound : public ::testing::Test {
 protected:
  using tcp = boost::asio::ip::tcp;
  static constexpr std::size_t kCrowd = 64;
  static constexpr const char* kCrowdSources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

  void SetUp() override {
    try {
      host.emplace("crowd");
      host->ip({"route", "replace", "local", "127.0.0.1", "dev", "lo", "src", "127.0.0.5", "table", "local"});
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no network namespaces here: " << e.what();
    }
  }

  // The hub trusts the peer, whose stored endpoint is at the crowd's first
  // address (so that its connections give way last); the peer knows the
  // hub's listener. Both run on `ioc`, on the calling thread.
  void start_both(boost::asio::io_context& ioc, TestNode& hub, TestNode& peer) {
    hub.seed_trust(peer.info, {{transport::TransportKind::Tcp,
                                PeerAddress::socket(transport::SocketAddress::v4({127, 0, 0, 1}, 1))}});
    ASSERT_EQ(hub.start(ioc), std::nullopt);
    peer.seed_trust(hub.info, {hub.tcp_endpoint()});
    ASSERT_EQ(peer.start(ioc), std::nullopt);
  }

  static rt::Task<std::optional<tcp::socket>> connect_from(const char* source, std::uint16_t port) {
    auto ex = co_await boost::asio::this_coro::executor;
    tcp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind({boost::asio::ip::make_address(source), 0}, ec);
    if (ec) co_return std::nullopt;
    auto [connected] = co_await socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port},
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    if (connected) co_return std::nullopt;
    co_return std::move(socket);
  }

  // Whether the hub ended the pipe (end of stream) rather than leaving it open.
  static bool ended_by_hub(tcp::socket& socket) {
    socket.non_blocking(true);
    std::array<std::uint8_t, 64> buf{};
    boost::system::error_code ec;
    for (;;) {
      socket.read_some(boost::asio::buffer(buf), ec);
      if (ec == boost::asio::error::would_block) return false;
      if (ec) return true;
    }
  }

  // Starts both inside the host and runs `body` with the hub's TCP port; shuts both down after.
  void run_in_host(
      const std::function<void(boost::asio::io_context&, TestNode& hub, TestNode& peer, std::uint16_t)>& body) {
    if (!host) return;
    host->run([&] {
      boost::asio::io_context ioc;
      TestNode hub{"hub"}, peer{"peer"};
      start_both(ioc, hub, peer);
      if (::testing::Test::HasFatalFailure()) return;
      const auto port =
          transport_tcp::to_asio_endpoint(hub.tcp_endpoint().address.get_if<PeerAddress::Socket>()->addr).port();
      body(ioc, hub, peer, port);
      testing::block_on_real(ioc, shutdown_node(*peer.node));
      testing::block_on_real(ioc, shutdown_node(*hub.node));
    });
  }

  std::optional<testing::NetworkNamespace> host;
};

TEST_F(CrowdedInbound, SilentPipesFromFourAddressesGiveWayToATrustedDevicesSession) {
  run_in_host([&](boost::asio::io_context& ioc, TestNode& hub, TestNode& peer, std::uint16_t port) {
    // 64 pipes that never send their preface, admitted one after the other.
    std::vector<tcp::socket> crowd;
    for (std::size_t i = 0; i < kCrowd; ++i) {
      auto socket = testing::block_on_real(ioc, connect_from(kCrowdSources[i % 4], port));
      ASSERT_TRUE(socket) << i;
      std::array<std::uint8_t, 8> preface{};
      auto read = testing::block_on_real(ioc, [](tcp::socket& s, std::array<std::uint8_t, 8>& b) -> rt::Task<bool> {
        auto [ec, n] = co_await boost::asio::async_read(s, boost::asio::buffer(b),
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return !ec && n == b.size();
      }(*socket, preface));
      ASSERT_TRUE(read) << "admitted " << i;
      crowd.push_back(std::move(*socket));
    }
    auto session =
        testing::block_on_real(ioc, peer.node->connect_for_feature(hub.info.device_id, protocol::Capability::Clipboard),
                               std::chrono::seconds(10));
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_TRUE(
        testing::run_until_real(ioc, [&] { return hub.node->connections->session(peer.info.device_id).has_value(); }));
    // Long before the crowd's preface time-out: only the oldest made room.
    EXPECT_TRUE(ended_by_hub(crowd.front()));
    for (std::size_t i = 1; i < crowd.size(); ++i) EXPECT_FALSE(ended_by_hub(crowd[i])) << i;
  });
}

TEST_F(CrowdedInbound, ConnectionsThatOpenNoStreamGiveWayToATrustedDevicesSession) {
  run_in_host([&](boost::asio::io_context& ioc, TestNode& hub, TestNode& peer, std::uint16_t port) {
    // 64 multiplexed connections that open no stream fill the node's limiter.
    std::vector<std::shared_ptr<Connection>> crowd;
    for (std::size_t i = 0; i < kCrowd; ++i) {
      auto socket = testing::block_on_real(ioc, connect_from(kCrowdSources[i % 4], port));
      ASSERT_TRUE(socket) << i;
      auto pipe = transport_tcp::split_socket(std::move(*socket));
      auto exchanged = testing::block_on_real(ioc, transport_tcp::exchange_preface(*pipe.reader, *pipe.writer));
      ASSERT_TRUE(exchanged) << i;
      crowd.push_back(mux::start(ioc.get_executor(), std::move(pipe), true, hub.tcp_endpoint(), TransportKind::Tcp));
      ASSERT_TRUE(testing::run_until_real(ioc, [&] {
        return hub.node->preauth->available() == kPreauthGlobalLimit - crowd.size();
      })) << i;
    }
    auto session =
        testing::block_on_real(ioc, peer.node->connect_for_feature(hub.info.device_id, protocol::Capability::Clipboard),
                               std::chrono::seconds(10));
    ASSERT_TRUE(session) << session.error().display();
    // The oldest is from an address the peer's stored endpoint names: the
    // next oldest made room, and was told it was busy.
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return crowd[1]->is_closed(); }));
    EXPECT_EQ(testing::block_on_real(ioc, crowd[1]->closed()), "busy");
    for (std::size_t i = 0; i < crowd.size(); ++i)
      if (i != 1) EXPECT_FALSE(crowd[i]->is_closed()) << i;
    for (auto& c : crowd) testing::block_on_real(ioc, c->close("done"));
  });
}

}  // namespace
}  // namespace vhb::node::test
