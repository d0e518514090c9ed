// A slow disk stalls no session: while the node saves its trust store (here
// a save held on the disk until the test lets it go), another session's
// keepalive is answered at once. Real time over TCP on loopback; nothing is
// timed, the order of events is what is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "node/tests/node_fixture.hpp"
#include "platform/file_sync.hpp"
#include "session/capabilities.hpp"
#include "session/payloads.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace vhb::node::test {
namespace {

using protocol::MessageType;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportKind;

// The first save of one file waits on the disk until released (or, should
// the network thread itself be the one waiting, until a generous bound lets
// the test end and report it).
class HeldSave {
 public:
  explicit HeldSave(std::filesystem::path file) : file_(std::move(file)) {
    platform::set_file_sync_hook([this](const std::filesystem::path& target) {
      if (target != file_ || taken_.exchange(true)) return;
      writer_ = std::this_thread::get_id();
      entered_.set_value();
      (void)release_.wait_for(std::chrono::seconds(20));
      left_.store(true);
    });
  }
  ~HeldSave() {
    release();
    platform::set_file_sync_hook(nullptr);
  }
  bool writing() const { return entered_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  bool still_held() const { return !left_.load(); }
  std::thread::id writer() const { return writer_; }  // once writing()
  void release() {
    if (!released_) let_go_.set_value();
    released_ = true;
  }

 private:
  std::filesystem::path file_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> left_{false};
  std::thread::id writer_;
  std::promise<void> entered_;
  std::future<void> entered_future_ = entered_.get_future();
  std::promise<void> let_go_;
  std::shared_future<void> release_ = let_go_.get_future().share();
  bool released_ = false;
};

// A trusted device played by the test: a listener and, once the node has
// dialled it, a session driven by hand.
struct HandDrivenPeer {
  session::test::Device device;
  std::shared_ptr<transport::Listener> listener;

  // Accepts the node's dial and completes the handshake as the responder.
  static rt::Task<session::SessionResult<session::test::RawSession>> answer(
      std::shared_ptr<transport::Listener> listener, session::SharedHandshakeConfig config) {
    auto accepting = listener->accept();
    auto connection = co_await std::move(accepting);
    if (!connection) co_return session::SessionError::transport(connection.error());
    auto handshaking = session::test::raw_accept(std::move(*connection), config);
    auto raw = co_await std::move(handshaking);
    if (!raw) co_return raw.error();
    const session::SessionAcceptPayload accept{
        session::negotiate_capabilities(session::local_capabilities(), session::local_capabilities())};
    auto sending = raw->control.send(MessageType::SessionAccept, accept);
    if (auto sent = co_await std::move(sending); !sent) co_return sent.error();
    co_return std::move(*raw);
  }
};

// One keepalive round trip on a hand-driven session: a Ping, then envelopes
// until the Pong (the node's own Pings may come first).
rt::Task<bool> ping_pong(session::SessionStream& control) {
  auto pinging = control.send_empty(MessageType::Ping);
  if (!co_await std::move(pinging)) co_return false;
  for (;;) {
    auto receiving = control.recv_envelope();
    auto envelope = co_await std::move(receiving);
    if (!envelope || !*envelope) co_return false;
    if ((*envelope)->ty == MessageType::Pong) co_return true;
  }
}

class SlowDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* peer : {&kept, &dialled}) {
      auto listener = testing::block_on_real(ioc, transport_tcp::TcpTransport().listen(loopback(0)));
      ASSERT_TRUE(listener);
      peer->listener = std::move(*listener);
    }
    // Where the second peer was seen first refuses: the node's dial reaches it
    // at its other endpoint, which it then saves as the first.
    node.seed_trust(kept.device.info(), {kept.listener->local_endpoint()});
    node.seed_trust(dialled.device.info(), {loopback(1), dialled.listener->local_endpoint()});
    ASSERT_EQ(node.start(ioc), std::nullopt);
  }
  void TearDown() override {
    if (node.node) testing::block_on_real(ioc, shutdown_node(*node.node));
  }

  static PeerEndpoint loopback(std::uint16_t port) {
    return {TransportKind::Tcp, PeerAddress::socket(transport::SocketAddress::v4({127, 0, 0, 1}, port))};
  }
  rt::TaskHandle<connection::ConnectionResult<session::Session>> dial(const HandDrivenPeer& peer) {
    return rt::spawn(ioc.get_executor(),
                     node.node->connections->dial_device(peer.device.info().device_id, rt::CancellationToken()));
  }
  rt::TaskHandle<session::SessionResult<session::test::RawSession>> answer(const HandDrivenPeer& peer) {
    return rt::spawn(ioc.get_executor(), HandDrivenPeer::answer(peer.listener, peer.device.config));
  }

  boost::asio::io_context ioc;
  TestNode node{"desk"};
  HandDrivenPeer kept{session::test::make_device("phone"), nullptr};
  HandDrivenPeer dialled{session::test::make_device("tablet"), nullptr};
};

TEST_F(SlowDisk, AHeldTrustSaveDoesNotDelayAnotherSessionsPong) {
  // A live session with the first peer.
  auto kept_side = answer(kept);
  auto first_dial = dial(kept);
  auto first = testing::block_on_real(ioc, first_dial.join());
  ASSERT_TRUE(first && *first) << (first ? first->error().display() : "aborted");
  auto kept_raw = testing::block_on_real(ioc, kept_side.join());
  ASSERT_TRUE(kept_raw && *kept_raw);
  session::test::RawSession& live = **kept_raw;

  // The second dial ends in a save of the trust store, which the disk holds.
  HeldSave held(node.data_dir() / "trusted-devices.json");
  auto dialled_side = answer(dialled);
  auto second_dial = dial(dialled);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return held.writing(); }));
  EXPECT_NE(held.writer(), std::this_thread::get_id()) << "the save runs on the worker pool";

  // The first session answers its keepalive while the save is still held.
  EXPECT_TRUE(testing::block_on_real(ioc, ping_pong(live.control), std::chrono::seconds(30)));
  EXPECT_TRUE(held.still_held()) << "the Pong came only after the save: the network thread waited for the disk";
  EXPECT_FALSE(second_dial.is_finished()) << "the dial waits for its save";

  held.release();
  auto second = testing::block_on_real(ioc, second_dial.join());
  ASSERT_TRUE(second && *second) << (second ? second->error().display() : "aborted");
  EXPECT_EQ(node.node->trust.get(dialled.device.info().device_id)->endpoints.front(),
            dialled.listener->local_endpoint());
  (void)testing::block_on_real(ioc, dialled_side.join());
  EXPECT_FALSE(node.node->connections->session(kept.device.info().device_id)->is_closed());
}

}  // namespace
}  // namespace vhb::node::test
