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
#include "transport_webrtc/local_description.hpp"
#include "transport_webrtc/tests/two_way.hpp"
#include "transport_webrtc/web_rtc_connection.hpp"

// GLib is built without frame pointers: the fast unwinder stops at g_malloc,
// and only full stacks reach the suppression of GLib's quark table
// (tests/lsan.supp), which GObject introspection makes outgrow its first block.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
#endif

namespace vhb::transport_webrtc_gst {
namespace {

using namespace transport_webrtc;
using transport::Connection;
using transport::TransportResult;

struct WebrtcbinTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  GstIceConfig ice{.stun_urls = {}, .turn_urls = {}, .local_addresses = {"127.0.0.1", "::1"}};

  std::shared_ptr<PeerConnection> new_peer() {
    auto p = create_webrtcbin_peer(ice);
    if (!p) {
      ADD_FAILURE() << p.error();
      return nullptr;
    }
    return gst_peer_connection(std::move(*p), pool);
  }
  template <class T>
  T run(rt::Task<T> t) {
    return testing::block_on_real(ioc, std::move(t), std::chrono::seconds(30));
  }
};

struct Link {
  std::shared_ptr<Connection> dialler, answerer;
};

// Offer, answer and both channel connections, the way the dial attempt and
// the answer side do it.
rt::Task<TransportResult<Link>> connect(std::shared_ptr<PeerConnection> a, std::shared_ptr<PeerConnection> b) {
  auto channel = co_await a->create_data_channel("vhb");
  if (!channel) co_return transport::TransportError::other(channel.error());
  auto arrived = std::make_shared<std::pair<std::mutex, std::shared_ptr<DataChannel>>>();
  auto arrived_event = std::make_shared<rt::Event>();
  b->on_data_channel([arrived, arrived_event](std::shared_ptr<DataChannel> c) {
    std::lock_guard lock(arrived->first);
    arrived->second = std::move(c);
    arrived_event->set();
  });
  auto offer = co_await a->create_offer();
  if (!offer) co_return transport::TransportError::other(offer.error());
  auto offer_op = gather_local_description(*a, *offer);
  auto local_offer = co_await std::move(offer_op);
  if (!local_offer) co_return local_offer.error();
  auto remote_op = b->set_remote_description(*local_offer);
  auto remote = co_await std::move(remote_op);
  if (!remote) co_return transport::TransportError::other(remote.error());
  auto answer = co_await b->create_answer();
  if (!answer) co_return transport::TransportError::other(answer.error());
  auto answer_op = gather_local_description(*b, *answer);
  auto local_answer = co_await std::move(answer_op);
  if (!local_answer) co_return local_answer.error();
  auto set_op = a->set_remote_description(*local_answer);
  auto set = co_await std::move(set_op);
  if (!set) co_return transport::TransportError::other(set.error());

  auto ex = co_await boost::asio::this_coro::executor;
  auto dialling = rt::spawn(ex, open_channel_connection(a, *channel, endpoint_of(2), true));
  co_await arrived_event->wait();
  std::shared_ptr<DataChannel> theirs;
  {
    std::lock_guard lock(arrived->first);
    theirs = arrived->second;
  }
  auto answering = co_await open_channel_connection(b, theirs, endpoint_of(1), false);
  auto dialled = co_await dialling.join();
  if (!dialled) co_return transport::TransportError::other("dial aborted");
  if (!*dialled) co_return dialled->error();
  if (!answering) co_return answering.error();
  co_return Link{std::move(**dialled), std::move(*answering)};
}

TEST_F(WebrtcbinTest, TwoPeersCarryStreamsBothWaysAndCloseReachesThePeer) {
  auto a = new_peer();
  auto b = new_peer();
  ASSERT_TRUE(a && b);
  auto link = run(connect(a, b));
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
  auto link = run(connect(new_peer(), new_peer()));
  ASSERT_TRUE(link) << link.error().display();
  auto [dialler, answerer] = std::move(*link);
  EXPECT_FALSE(answerer->is_closed());
  dialler.reset();
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return answerer->is_closed(); }, std::chrono::seconds(10)));
  answerer.reset();
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(300));
}

TEST_F(WebrtcbinTest, AnUnreadableOfferIsRefused) {
  auto b = new_peer();
  ASSERT_TRUE(b);
  auto refused = run([&]() -> rt::Task<StackResult<SessionDescription>> {
    // g++ 12: a temporary argument of an awaited call is destroyed twice.
    SessionDescription hello{SdpType::Offer, "hello"};
    auto op = b->set_remote_description(hello);
    auto set = co_await std::move(op);
    if (!set) co_return set.error();
    co_return co_await b->create_answer();
  }());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not parse SDP");
  run(b->close());
}

}  // namespace
}  // namespace vhb::transport_webrtc_gst
