// The inbound handler's refusals: idle connections, bad prefaces and the
// limits on unauthenticated connections.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "node/inbound.hpp"
#include "node/tests/node_fixture.hpp"
#include "rt/byte_stream.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "transport_memory/memory_transport.hpp"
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
    auto written = testing::block_on(ioc, clock, [](std::shared_ptr<Connection> conn, std::string bytes) -> rt::Task<bool> {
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
  EXPECT_TRUE(testing::run_until(ioc, clock, [&] { return node.node->preauth->available() == kPreauthGlobalLimit; },
                                 std::chrono::seconds(1)));
  node.node.reset();
  for (auto& client : clients) EXPECT_EQ(close_reason(client), "closed");
}

TEST_F(InboundUnderTestClock, The65thUnauthenticatedConnectionIsBusy) {
  std::vector<std::shared_ptr<Connection>> held;
  for (std::size_t i = 0; i < kPreauthGlobalLimit; ++i) held.push_back(handled_connection());
  testing::run_until(ioc, clock, [&] { return node.node->preauth->available() == 0; }, std::chrono::seconds(1));
  ASSERT_EQ(node.node->preauth->available(), 0u);
  auto refused = handled_connection();
  EXPECT_EQ(close_reason(refused), "busy");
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

}  // namespace
}  // namespace vhb::node::test
