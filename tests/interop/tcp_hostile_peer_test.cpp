// A hostile peer (a Python script speaking raw multiplexer frames over TCP)
// against our TCP listener: for each case, the reason with which our side
// ends the connection, and what the peer saw come back.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "mux/inbound_buffer.hpp"
#include "rt/spawn.hpp"
#include "testing/child_process.hpp"
#include "testing/drive.hpp"
#include "transport_tcp/tcp_transport.hpp"
#include "testing/paths.hpp"

namespace vhb::interop {
namespace {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;
using transport::TransportStream;

constexpr int kReset = 3;

struct Case {
  std::string name;
  std::string reason;                         // Connection::closed() on our side
  std::vector<std::vector<int>> frames = {};  // what the peer received besides OPEN: [type, id, length]
  bool accept_streams = true;                 // take (and keep, unread) every stream the peer opens
  std::size_t open_streams = 0;               // streams our side opens first
};

// What the connection may hold beyond an idle one while the peer, never
// authenticated, does its worst (streams our side opened count on top).
constexpr std::uint64_t kUnauthenticatedBound = 1 << 20;

// Accepts streams as they come and keeps them, reading nothing.
rt::Task<void> hold_streams(std::shared_ptr<Connection> connection, std::vector<TransportStream>& kept) {
  for (;;) {
    auto s = co_await connection->accept_stream();
    if (!s) co_return;
    kept.push_back(std::move(*s));
  }
}

rt::Task<void> open_streams(std::shared_ptr<Connection> connection, std::size_t n, std::vector<TransportStream>& kept) {
  for (std::size_t i = 0; i < n; ++i) {
    auto s = co_await connection->open_stream();
    EXPECT_TRUE(s) << s.error().display();
    if (s) kept.push_back(std::move(*s));
  }
}

std::vector<std::vector<int>> resets_of_streams(int first, int count) {
  std::vector<std::vector<int>> frames;
  for (int i = 0; i < count; ++i) frames.push_back({kReset, first + 2 * i, 0});
  return frames;
}

TEST(TcpHostilePeer, EachViolationEndsTheConnectionWithItsReason) {
  const std::vector<Case> cases = {
      {"frame-too-large", "frame too large: 16385"},
      {"largest-frame", "fine"},
      {"open-own-parity", "invalid OPEN for stream 2"},
      {"open-live-id", "invalid OPEN for stream 1"},
      {"flow-control", "flow-control violation on stream 3"},
      {"window-used-exactly", "fine"},
      {"window-short", "bad WINDOW frame"},
      {"window-long-on-live-stream", "bad WINDOW frame"},
      {"credit-overflow", "flow-control credit overflow on stream 1"},
      {"credit-to-ceiling", "fine"},
      {"unknown-type-6", "unknown frame type 6"},
      {"unknown-type-255", "unknown frame type 255"},
      {"close", "bye"},
      {"close-empty", ""},
      {"close-invalid-utf8",
       "a\xEF\xBF\xBD"
       "b"},
      {"pipe-closed", "pipe closed"},
      {"pipe-closed-mid-frame", "pipe closed mid-frame"},
      {"tolerated", "done"},
      {"accept-queue-full", "done", {{kReset, 129, 0}}, false},
      {"too-many-streams", "too many streams", {}, true, 1000},
      {"unauthenticated-flood", "done", resets_of_streams(3, 64)},
  };

  boost::asio::io_context ioc;
  transport_tcp::TcpTransport tcp;
  const PeerEndpoint local{TransportKind::Tcp, PeerAddress::socket(*SocketAddress::parse("127.0.0.1:0"))};
  auto listener = *testing::block_on_real(ioc, tcp.listen(local));
  const auto port = listener->local_endpoint().address.get_if<PeerAddress::Socket>()->addr.port();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChildProcess peer({testing::kSystemPython,
                                testing::source_file("tests/interop/hostile_mux_peer.py").string(),
                                std::to_string(port), c.name});
    ASSERT_TRUE(peer.started()) << peer.start_error();
    auto accepted = testing::block_on_real(ioc, listener->accept(), std::chrono::seconds(20));
    ASSERT_TRUE(accepted) << accepted.error().display();
    auto connection = *accepted;
    const auto idle = connection->stats().held_bytes;
    std::vector<TransportStream> kept;
    if (c.open_streams > 0) testing::block_on_real(ioc, open_streams(connection, c.open_streams, kept));
    rt::TaskHandle<void> holder;
    if (c.accept_streams) holder = rt::spawn(ioc.get_executor(), hold_streams(connection, kept));

    // The most the connection held, by its own count, until it ended.
    std::uint64_t peak = 0;
    ASSERT_TRUE(testing::run_until_real(
        ioc,
        [&] {
          peak = std::max(peak, connection->stats().held_bytes);
          return connection->is_closed();
        },
        std::chrono::seconds(30)));
    const auto reason = testing::block_on_real(ioc, connection->closed());
    EXPECT_EQ(reason, c.reason);
    EXPECT_LE(peak, idle + kUnauthenticatedBound + c.open_streams * mux::InboundBuffer::kStreamCost)
        << "held at most; idle " << idle;
    if (holder.valid()) {
      EXPECT_TRUE(testing::run_until_real(ioc, [&] { return holder.is_finished(); }));
    }

    // What the peer saw: our preface, then only what the case expects, then
    // the end of the pipe (our writer sends that while the network thread runs).
    EXPECT_TRUE(testing::run_until_real(
        ioc, [&] { return !peer.running(); }, std::chrono::seconds(30)));
    const auto result = peer.wait(std::chrono::seconds(30));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_TRUE(report.at("preface").get<bool>());
    EXPECT_EQ(report.at("frames").get<std::vector<std::vector<int>>>(), c.frames);
    EXPECT_EQ(report.at("end").get<std::string>(), "eof");
    EXPECT_EQ(report.at("opens").get<std::size_t>(), c.open_streams);
    EXPECT_TRUE(report.at("send_error").is_null()) << report.at("send_error");

    // Once our last handles go, nothing of it is held any more.
    kept.clear();
    EXPECT_TRUE(testing::run_until_real(ioc, [&] { return connection->stats().held_bytes == 0; }))
        << connection->stats().held_bytes;
  }
}

}  // namespace
}  // namespace vhb::interop
