// Two real webrtcbin peer connections in one process, on loopback: the
// descriptions pass between them in-process, as signalling would carry them.
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rt/worker_pool.hpp"
#include "testing/drive.hpp"
#include "testing/result_value.hpp"
#include "transport_webrtc/dial_retry.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "transport_webrtc/offer_answer.hpp"
#include "transport_webrtc/web_rtc_transport.hpp"
#include "log/capture.hpp"
#include "rt/oneshot.hpp"
#include "transport_webrtc/tests/two_way.hpp"
#include "transport_webrtc/web_rtc_connection.hpp"

namespace vhb::transport_webrtc_gst {
namespace {

using namespace transport_webrtc;
using transport::Connection;
using transport::TransportResult;

struct WebrtcbinTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  // The test's namespace has loopback alone.
  GstIceConfig ice{.stun_urls = {}, .turn_urls = {}, .local_addresses = local_ice_addresses(true)};

  NewPeerConnection peers = gst_peer_connections(create_webrtcbin_peer, ice, pool);
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t), std::chrono::seconds(30));
  }
};

struct Link {
  std::shared_ptr<Connection> dialler, answerer;
};

// The dial attempt and the answer, with the descriptions passed in-process
// where the rendezvous service would carry them.
rt::Task<TransportResult<Link>> connect(NewPeerConnection dialler_peers, NewPeerConnection answerer_peers) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [queue, accepted] = rt::channel<std::shared_ptr<Connection>>(16);
  ExchangeOffer exchange = [ex, answerer_peers, queue](std::string offer) -> rt::Task<TransportResult<std::string>> {
    auto [sender, receiver] = rt::oneshot<std::string>();
    auto held = std::make_shared<rt::OneshotSender<std::string>>(std::move(sender));
    SendAnswer send = [held](std::string answer) -> rt::Task<TransportResult<void>> {
      (void)held->send(std::move(answer));
      co_return TransportResult<void>{};
    };
    rt::spawn(ex, run_answer(answerer_peers, std::move(offer), send, endpoint_of(1), queue));
    auto answer = co_await receiver.recv();
    if (!answer) co_return transport::TransportError::other("no answer");
    co_return std::move(*answer);
  };
  auto dialling = dial_attempt(dialler_peers, exchange, endpoint_of(2));
  auto dialled = co_await std::move(dialling);
  if (!dialled) co_return dialled.error();
  auto answered = co_await accepted.recv();
  if (!answered) co_return transport::TransportError::other("the answer failed");
  co_return Link{std::move(*dialled), std::move(*answered)};
}

TEST_F(WebrtcbinTest, TwoPeersCarryStreamsBothWaysAndCloseReachesThePeer) {
  auto link = run(connect(peers, peers));
  ASSERT_TRUE(link) << link.error().display();
  auto [dialler, answerer] = std::move(*link);

  // Larger than the channel's messages and the multiplexer's first window.
  auto ids = run(exchange_both_ways(*dialler, *answerer, 200'000));
  EXPECT_EQ(ids.first, 1u);
  EXPECT_EQ(ids.second, 2u);

  run(dialler->close("shutting down"));
  EXPECT_EQ(run(answerer->closed()), "shutting down");
  dialler.reset();
  answerer.reset();
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(500));
}

// The peer connection's close tells the other side at once (about 1 ms on an
// idle machine); the limit here only keeps a loaded machine from failing it.
TEST_F(WebrtcbinTest, ADroppedConnectionEndsThePeers) {
  auto link = run(connect(peers, peers));
  ASSERT_TRUE(link) << link.error().display();
  auto [dialler, answerer] = std::move(*link);
  EXPECT_FALSE(answerer->is_closed());
  dialler.reset();
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return answerer->is_closed(); }, std::chrono::seconds(10)));
  answerer.reset();
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(300));
}

// The other device's transport, reached in-process.
struct InProcessSignaling final : OfferSignaling {
  PublicKey own{};
  std::weak_ptr<WebRtcTransport> remote;
  rt::Task<TransportResult<std::string>> exchange_offer(const PublicKey&, std::string offer) override {
    auto [sender, receiver] = rt::oneshot<std::string>();
    auto held = std::make_shared<rt::OneshotSender<std::string>>(std::move(sender));
    SendAnswer send = [held](std::string answer) -> rt::Task<TransportResult<void>> {
      (void)held->send(std::move(answer));
      co_return TransportResult<void>{};
    };
    auto other = remote.lock();
    if (!other || !other->accept_offer(own, std::move(offer), send))
      co_return transport::TransportError::other("offer dropped");
    auto answer = co_await receiver.recv();
    if (!answer) co_return transport::TransportError::other("no answer");
    co_return std::move(*answer);
  }
};

TEST_F(WebrtcbinTest, TwoTransportsConnectAndOnlyTrustedDevicesAreAnswered) {
  PublicKey key_a{}, key_b{};
  key_a.fill(1);
  key_b.fill(2);
  auto to_b = std::make_shared<InProcessSignaling>();
  auto to_a = std::make_shared<InProcessSignaling>();
  to_b->own = key_a;
  to_a->own = key_b;
  bool b_trusts_a = true;
  auto a = std::make_shared<WebRtcTransport>(ioc.get_executor(), "https://rv.test", key_a, to_b,
                                             [&] { return std::vector<PublicKey>{key_b}; }, peers);
  auto b = std::make_shared<WebRtcTransport>(ioc.get_executor(), "https://rv.test", key_b, to_a, [&] {
    return b_trusts_a ? std::vector<PublicKey>{key_a} : std::vector<PublicKey>{};
  }, peers);
  to_b->remote = b;
  to_a->remote = a;
  auto listener = testing::ok(run(b->listen(b->own_endpoint())));
  ASSERT_TRUE(listener);

  auto dialled = run(a->connect(b->own_endpoint(), {}));
  ASSERT_TRUE(dialled) << dialled.error().display();
  auto accepted = testing::ok(run(listener->accept()));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->remote_endpoint(), a->own_endpoint());
  EXPECT_EQ(run(exchange_both_ways(**dialled, *accepted, 1000)), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));

  b_trusts_a = false;  // blocked now: its offers are never answered
  auto refused = run(a->connect(b->own_endpoint(), {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "offer dropped");
  run((*dialled)->close("shutting down"));
  EXPECT_EQ(run(accepted->closed()), "shutting down");
  dialled->reset();
  accepted.reset();
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(300));
}

TEST_F(WebrtcbinTest, AnOfferThatIsNoSdpIsNotAnswered) {
  log::CaptureSink capture;
  auto [queue, accepted] = rt::channel<std::shared_ptr<Connection>>(16);
  bool answered = false;
  SendAnswer send = [&](std::string) -> rt::Task<TransportResult<void>> {
    answered = true;
    co_return TransportResult<void>{};
  };
  run(run_answer(peers, "hello", send, endpoint_of(1), queue));
  auto e = capture.find(LOG_TARGET, "incoming webrtc connection failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("error"), "webrtc: could not parse SDP");
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vhb::transport_webrtc_gst
