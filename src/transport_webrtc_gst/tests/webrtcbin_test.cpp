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
#include "transport_webrtc/rendezvous_offers.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/sleep.hpp"
#include "testing/rendezvous_server.hpp"
#include "transport_webrtc/local_description.hpp"
#include "transport_webrtc/tests/stun_stand_in.hpp"

namespace vhb::transport_webrtc_gst {
namespace {

using namespace transport_webrtc;
using transport::Connection;
using transport::TransportResult;

// Tasks on `ioc` move on only while a test drives it, through run() or run_until_real, so anything
// left in the background needs a further drive before the fixture goes.
struct WebrtcbinTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  // The test's namespace has loopback alone.
  GstIceConfig ice{.stun_urls = {}, .turn_urls = {}, .local_addresses = local_ice_addresses(true)};

  // Must stay below `ice` and `pool`: members are initialised in declaration order, and this
  // initialiser reads both.
  NewPeerConnection peers = gst_peer_connections(create_webrtcbin_peer, ice, pool);
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t), std::chrono::seconds(30));
  }

  struct Met {
    std::shared_ptr<transport::Listener> listener;
    std::shared_ptr<Connection> dialled, accepted;  // none when they did not meet
  };
  // b listens, a dials it; the link carries `bytes` each way on the first streams (ids 1 and 2).
  Met meet(WebRtcTransport& a, WebRtcTransport& b, std::size_t bytes) {
    // b listens before a dials, so that its offer watch is already spawned when the offer is sent.
    Met met{testing::ok(run(b.listen(b.own_endpoint()))), {}, {}};
    if (!met.listener) return met;
    auto dialled = run(a.connect(b.own_endpoint(), {}));
    EXPECT_TRUE(dialled) << dialled.error().display();
    if (!dialled) return met;
    met.dialled = std::move(*dialled);
    // Waits on b's queue, so it does not matter which side finishes connecting first.
    met.accepted = testing::ok(run(met.listener->accept()));
    if (!met.accepted) return met;
    // Both endpoints are built from a server address and a's key, so they are equal only when the
    // two transports were given the same server.
    EXPECT_EQ(met.accepted->remote_endpoint(), a.own_endpoint());
    // The dialling side opens odd stream ids and the accepting side even ones, so the first
    // streams are 1 and 2.
    EXPECT_EQ(run(exchange_both_ways(*met.dialled, *met.accepted, bytes)),
              (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
    return met;
  }
};

// Unpacked by position in the tests: the dialling end comes first.
struct Link {
  std::shared_ptr<Connection> dialler, answerer;
};

// The dial attempt and the answer, with the descriptions passed in-process
// where the rendezvous service would carry them.
rt::Task<TransportResult<Link>> connect(NewPeerConnection dialler_peers, NewPeerConnection answerer_peers) {
  auto ex = co_await boost::asio::this_coro::executor;
  // The answering side's connection comes out here, since run_answer returns nothing to its
  // caller.
  auto [queue, accepted] = rt::channel<std::shared_ptr<Connection>>(16);
  ExchangeOffer exchange = [ex, answerer_peers, queue](std::string offer) -> rt::Task<TransportResult<std::string>> {
    auto [sender, receiver] = rt::oneshot<std::string>();
    // Shared, so that copies of `send` all refer to the one sender.
    auto held = std::make_shared<rt::OneshotSender<std::string>>(std::move(sender));
    SendAnswer send = [held](std::string answer) -> rt::Task<TransportResult<void>> {
      (void)held->send(std::move(answer));
      co_return TransportResult<void>{};
    };
    // Spawned, not awaited: the channel cannot open until the dialler has the answer, so waiting
    // here for the answering to end would stall both sides.
    rt::spawn(ex, run_answer(answerer_peers, std::move(offer), send, endpoint_of(1), queue));
    auto answer = co_await receiver.recv();
    if (!answer) co_return transport::TransportError::other("no answer");
    co_return std::move(*answer);
  };
  auto dialling = dial_attempt(dialler_peers, exchange, endpoint_of(2));
  auto dialled = co_await std::move(dialling);
  if (!dialled) co_return dialled.error();
  // The dial gives one end only; the other arrives through the queue, possibly a little later.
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

  // The reason travels in the multiplexer's close, so reading the same text at the other end shows
  // that the close crossed the channel before the peer connection went.
  run(dialler->close("shutting down"));
  EXPECT_EQ(run(answerer->closed()), "shutting down");
  // Dropping the connections leaves their peer connections to close in detached tasks. The
  // condition below is never true, so the context runs for the full 500 ms and those tasks get
  // their turn.
  dialler.reset();
  answerer.reset();
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(500));
}

// The peer connection's close tells the other side at once (about 1 ms on an
// idle machine); the limit here only keeps a loaded machine from failing it.
TEST_F(WebrtcbinTest, ADroppedConnectionEndsThePeers) {
  auto link = run(connect(peers, peers));
  ASSERT_TRUE(link) << link.error().display();
  auto [dialler, answerer] = std::move(*link);
  // Shows the link was still up, so the end seen below comes from the drop and not from an earlier
  // failure.
  EXPECT_FALSE(answerer->is_closed());
  // No close() first: the destructor alone has to end the link, and the other side must notice
  // without being given a reason.
  dialler.reset();
  EXPECT_TRUE(testing::run_until_real(
      ioc, [&] { return answerer->is_closed(); }, std::chrono::seconds(10)));
  answerer.reset();
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(300));
}

// The other device's transport, reached in-process.
struct InProcessSignaling final : OfferSignaling {
  // The dialling device's key, which the other side checks for trust.
  PublicKey own{};
  // Weak because each transport owns its signalling: two strong pointers would form a ring, a to
  // `to_b` to b to `to_a` and back to a, and neither transport would be freed.
  std::weak_ptr<WebRtcTransport> remote;
  rt::Task<TransportResult<std::string>> exchange_offer(const PublicKey&, std::string offer) override {
    auto [sender, receiver] = rt::oneshot<std::string>();
    auto held = std::make_shared<rt::OneshotSender<std::string>>(std::move(sender));
    SendAnswer send = [held](std::string answer) -> rt::Task<TransportResult<void>> {
      (void)held->send(std::move(answer));
      co_return TransportResult<void>{};
    };
    auto other = remote.lock();
    // A dropped offer will get no answer, so it fails at once instead of waiting on the receiver.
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
  // `to_b` carries a's offers to b, so it presents a's key; `to_a` is the reverse.
  to_b->own = key_a;
  to_a->own = key_b;
  bool b_trusts_a = true;
  auto a = std::make_shared<WebRtcTransport>(
      ioc.get_executor(), "https://rv.test", key_a, to_b, [&] { return std::vector<PublicKey>{key_b}; }, peers);
  auto b = std::make_shared<WebRtcTransport>(
      ioc.get_executor(), "https://rv.test", key_b, to_a,
      [&] { return b_trusts_a ? std::vector<PublicKey>{key_a} : std::vector<PublicKey>{}; }, peers);
  // Set once both transports exist, since each constructor already needs its signalling object.
  to_b->remote = b;
  to_a->remote = a;
  auto [listener, dialled, accepted] = meet(*a, *b, 1000);
  ASSERT_TRUE(accepted);

  b_trusts_a = false;  // blocked now: its offers are never answered
  // Trust is checked when an offer comes in, so the link made above stays up while this new dial
  // fails; the close below still travels over it.
  auto refused = run(a->connect(b->own_endpoint(), {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "offer dropped");
  run(dialled->close("shutting down"));
  EXPECT_EQ(run(accepted->closed()), "shutting down");
  dialled.reset();
  accepted.reset();
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(300));
}

// Two devices' transports whose offers and answers go through the rendezvous
// test server, sealed and long-polled as between two machines.
struct ThroughRendezvous : testing::WithRendezvousServer<WebrtcbinTest> {};

TEST_F(ThroughRendezvous, TwoTransportsMeetThroughTheServiceAndABlockedDeviceIsNeverAnswered) {
  auto made = rendezvous::check_rendezvous_url(ioc.get_executor(), server_->http_url());
  ASSERT_TRUE(made) << made.error();
  std::shared_ptr<rendezvous::Signaling> client = *made;
  auto key_a = *noise::PrivateKey::generate();
  auto key_b = *noise::PrivateKey::generate();
  // Copied out before the private keys are moved into the transports; the trust lists and the
  // count of trusted devices rest on these.
  const PublicKey pub_a = key_a.public_key(), pub_b = key_b.public_key();
  // Loopback is the one interface here, so leaving it out would leave no host candidates.
  rendezvous::WebRtcConfig config{.stun_urls = {}, .turn_servers = {}, .include_loopback = true};
  bool b_trusts_a = true;
  auto transport_of = [&](noise::PrivateKey key, TrustedKeySource trusted) {
    // Read before `key` is moved into the offers object on the next line.
    const PublicKey own = key.public_key();
    auto offers = std::make_shared<RendezvousOffers>(client, std::move(key));
    return std::make_shared<WebRtcTransport>(
        ioc.get_executor(), server_->http_url(), own, offers, std::move(trusted),
        resolving_gst_peer_connections(create_webrtcbin_peer, config, client, pool));
  };
  auto a = transport_of(std::move(key_a), [&] { return std::vector<PublicKey>{pub_b}; });
  auto b = transport_of(std::move(key_b),
                        [&] { return b_trusts_a ? std::vector<PublicKey>{pub_a} : std::vector<PublicKey>{}; });
  auto [listener, dialled, accepted] = meet(*a, *b, 100'000);
  ASSERT_TRUE(accepted);
  run(dialled->close("shutting down"));
  EXPECT_EQ(run(accepted->closed()), "shutting down");
  dialled.reset();
  accepted.reset();

  // Blocked now: its offer waits in the mailbox unread until the dialler gives up.
  b_trusts_a = false;
  // Empties the server's record, so that the count below covers the second dial and not the offer
  // and answer of the first.
  server_->control(R"({"clear_requests":true})");
  rt::CancellationToken give_up;
  auto giving_up = [](rt::CancellationToken token) -> rt::Task<void> {
    // Ends the dial well inside both connect's own 30 s and the 30 s limit of run(), so the error
    // seen is the cancellation and not a timeout.
    co_await rt::sleep_for(std::chrono::seconds(8));
    token.cancel();
  };
  // Copies of a token share one state, so cancelling the copy in this task also ends the dial
  // below.
  rt::spawn(ioc.get_executor(), giving_up(give_up));
  auto refused = run(a->connect(b->own_endpoint(), give_up));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "operation cancelled");
  const std::string seen = server_->requests();
  std::size_t sends = 0;
  // Counts the matches, searching on from one past the last. An answer from b would also be a send
  // and make it 2; a repeated offer from a would too.
  for (auto at = seen.find("/v1/send"); at != std::string::npos; at = seen.find("/v1/send", at + 1)) ++sends;
  EXPECT_EQ(sends, 1u) << "the offer alone, never an answer: " << seen;
  // Ends b's offer watch, which otherwise would still be polling the server when the test
  // finishes.
  run(listener->close());
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(300));
}

// The local offer of a peer connection made for `servers`, gathered, and how
// long the gathering took.
std::pair<std::string, std::chrono::milliseconds> gathered_offer(boost::asio::io_context& ioc, rt::WorkerPool& pool,
                                                                 rendezvous::IceServers servers) {
  auto peers = gst_peer_connections_for(create_webrtcbin_peer, pool);
  auto offering = [&]() -> rt::Task<std::pair<std::string, std::chrono::milliseconds>> {
    // Started before the peer connection is made, so time its factory spends on the servers counts
    // as well.
    const auto started = std::chrono::steady_clock::now();
    auto creating = peers(servers);
    auto peer = testing::ok(co_await std::move(creating));
    if (!peer) co_return std::pair<std::string, std::chrono::milliseconds>{};
    // Gives the offer a section to gather candidates for; an offer with no channel and no media
    // has none.
    auto making = peer->create_data_channel("x");
    (void)co_await std::move(making);
    auto creating_offer = peer->create_offer();
    auto offer = co_await std::move(creating_offer);
    auto gathering = gather_local_description(*peer, *offer);
    auto local = co_await std::move(gathering);
    // Taken before the close, so that tearing the peer connection down does not lengthen the
    // result.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto closing = peer->close();
    co_await std::move(closing);
    // A failed gathering gives an empty text, which the callers' searches for a candidate then
    // report.
    co_return std::pair{local ? local->sdp : std::string(), took};
  };
  return testing::block_on_real(ioc, offering(), std::chrono::seconds(30));
}

// Both configured STUN servers are asked; the one that answers gives the
// server-reflexive candidate, though it is the second.
TEST_F(WebrtcbinTest, EveryStunServerIsAskedAndTheAnsweringOneGivesACandidate) {
  test::StunStandIn silent(test::StunStandIn::Mode::silent);
  test::StunStandIn answering(test::StunStandIn::Mode::answer);
  auto [sdp, took] = gathered_offer(ioc, pool, {{silent.url(), answering.url()}, {}, true});
  // A lower bound, because STUN repeats a request that gets no answer.
  EXPECT_GE(silent.requests(), 1);
  // The probe's request and the stack's own.
  EXPECT_EQ(answering.requests(), 2);
  // The space ends the address field in the candidate line, so a mapped address ending in 7 would
  // not match one ending in 70.
  EXPECT_NE(sdp.find(std::string(test::kStandInMappedAddress) + " "), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("typ srflx"), std::string::npos) << sdp;
}

// Names that do not resolve (the built-in ones) and a server that never
// answers count as done: the description goes with the host candidates,
// long before the gathering limit.
TEST_F(WebrtcbinTest, StunServersThatCannotAnswerDoNotHoldTheDescription) {
  test::StunStandIn silent(test::StunStandIn::Mode::silent);
  // Names under .invalid are reserved and never resolve, so two of the servers fail at lookup and
  // the third by silence.
  auto [sdp, took] = gathered_offer(
      ioc, pool, {{"stun:stun1.vhb.invalid:3478", "stun:stun2.vhb.invalid:19302", silent.url()}, {}, true});
  EXPECT_NE(sdp.find("typ host"), std::string::npos) << sdp;
  // A server-reflexive candidate needs a server's reply, and none of the three gives one.
  EXPECT_EQ(sdp.find("typ srflx"), std::string::npos) << sdp;
  // Half the limit keeps a clear gap between gathering that ended by itself and gathering that was
  // cut off.
  EXPECT_LT(took, kGatheringLimit / 2);
}

TEST_F(WebrtcbinTest, AnOfferThatIsNoSdpIsNotAnswered) {
  // In place before the answer runs, because run_answer returns nothing and its failure shows only
  // in the log.
  log::CaptureSink capture;
  auto [queue, accepted] = rt::channel<std::shared_ptr<Connection>>(16);
  bool answered = false;
  SendAnswer send = [&](std::string) -> rt::Task<TransportResult<void>> {
    answered = true;
    co_return TransportResult<void>{};
  };
  // The text is refused when it is set as the remote description, before there is an answer to
  // send, so `answered` must stay false.
  run(run_answer(peers, "hello", send, endpoint_of(1), queue));
  auto e = capture.find(kLogTarget, "incoming webrtc connection failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("error"), "webrtc: could not parse SDP");
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vhb::transport_webrtc_gst
