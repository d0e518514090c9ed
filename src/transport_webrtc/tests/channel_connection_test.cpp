#include "transport_webrtc/tests/memory_stack_fixture.hpp"

#include <boost/asio/io_context.hpp>

#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/result_value.hpp"
#include "transport_webrtc/dial_retry.hpp"
#include "transport_webrtc/tests/two_way.hpp"
#include "transport_webrtc/web_rtc_connection.hpp"

namespace vhb::transport_webrtc {
namespace {

using namespace std::chrono_literals;
using transport::Connection;
using transport::TransportError;
using Ice = IceConnectionState;

struct ChannelTest : MemoryStackTest {
  rt::TaskHandle<ConnectResult> open_side(const std::shared_ptr<MemoryPeerConnection>& pc, bool initiator) {
    return rt::spawn(ioc.get_executor(),
                     open_channel_connection(pc, pc->channel(), endpoint_of(initiator ? 2 : 1), initiator));
  }
  // Both sides up, the channel open.
  std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> connect_both() {
    auto a = open_side(pair.a, true);
    auto b = open_side(pair.b, false);
    pair.open_channel();
    auto ra = run(a.join());
    auto rb = run(b.join());
    if (!ra || !rb) return {};
    return {testing::ok(std::move(*ra)), testing::ok(std::move(*rb))};
  }
};

TEST_F(ChannelTest, WaitsForTheChannelWhileWatchingIce) {
  using Step = std::pair<rt::Duration, std::function<void(MemoryPeerPair&)>>;
  auto ice = [](Ice s) { return [s](MemoryPeerPair& p) { p.a->set_ice_state(s); }; };
  auto open = [](MemoryPeerPair& p) { p.open_channel(); };
  auto close = [this](MemoryPeerPair& p) { rt::spawn(ioc.get_executor(), p.a->close()); };
  struct Case {
    std::string name;
    std::vector<Step> steps;          // at these times after the start
    std::vector<std::string> errors;  // empty: connected
    rt::Duration ends_at;
  };
  const std::string eight = "webrtc: retryable: data channel not open 8s after ICE connected";
  const std::vector<Case> cases = {
      {"opens 1 s after ICE connected", {{0s, ice(Ice::Checking)}, {1s, ice(Ice::Connected)}, {2s, open}}, {}, 2s},
      {"connected before the start", {{-1s, ice(Ice::Connected)}}, {eight}, 8s},
      {"a disconnect does not stop the timer", {{1s, ice(Ice::Connected)}, {2s, ice(Ice::Disconnected)}}, {eight}, 9s},
      {"failed after connected is not an ICE failure",
       {{1s, ice(Ice::Completed)}, {3s, ice(Ice::Failed)}},
       {eight},
       9s},
      {"checking then failed",
       {{0s, ice(Ice::Checking)}, {1s, ice(Ice::Failed)}},
       {"webrtc: retryable: ICE failed"},
       1s},
      {"closed while waiting",
       {{1s, close}},
       {"webrtc: retryable: ICE closed", "webrtc: data channel never opened"},
       1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pair = make_memory_peer_pair();
    for (const auto& [at, step] : c.steps)
      if (at < 0s) step(pair);
    const auto start = clock.now();
    auto h = open_side(pair.a, true);
    for (const auto& [at, step] : c.steps) {
      if (at < 0s) continue;
      testing::run_ready(ioc);
      if (clock.now() < start + at) clock.advance(start + at - clock.now());
      testing::run_ready(ioc);
      step(pair);
    }
    auto joined = run(h.join());
    ASSERT_TRUE(joined);
    auto r = std::move(*joined);
    EXPECT_EQ(clock.now() - start, c.ends_at);
    if (c.errors.empty()) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), r.error().display()), c.errors.end())
          << r.error().display();
    }
    testing::run_until(
        ioc, clock, [] { return false; }, 1s);
  }
}

TEST_F(ChannelTest, DataFlowsBothWaysAndTheDiallerOpensOddStreams) {
  auto [a, b] = connect_both();
  EXPECT_EQ(a->kind(), transport::TransportKind::WebRtc);
  EXPECT_EQ(b->remote_endpoint(), endpoint_of(1));
  auto ids = run(exchange_both_ways(*a, *b, 5));
  EXPECT_EQ(ids.first, 1u);
  EXPECT_EQ(ids.second, 2u);
}

TEST_F(ChannelTest, CloseReachesThePeerBeforeThePeerConnectionGoes) {
  auto [a, b] = connect_both();
  // The peer connection goes once the close frame is in the channel, so the
  // other side reads the reason rather than a bare end.
  run(a->close("shutting down"));
  EXPECT_EQ(run(b->closed()), "shutting down");
  testing::run_until(
      ioc, clock, [&] { return pair.a->close_calls() > 0; }, kPeerCloseLimit);
  EXPECT_EQ(pair.a->close_calls(), 1u);
}

TEST_F(ChannelTest, APeerConnectionGoingDownClosesTheLink) {
  auto [a, b] = connect_both();
  pair.b->set_connection_state(PeerConnectionState::Connected);
  EXPECT_FALSE(b->is_closed());
  pair.b->set_connection_state(PeerConnectionState::Failed);
  pair.b->set_connection_state(PeerConnectionState::Closed);
  EXPECT_EQ(run(b->closed()), "webrtc failed");
}

TEST_F(ChannelTest, DroppingAConnectionClosesItsPeerConnectionAndEndsTheOtherSide) {
  auto [a, b] = connect_both();
  a.reset();
  testing::run_until(
      ioc, clock, [&] { return pair.a->close_calls() > 0; }, 1ms);
  EXPECT_EQ(pair.a->close_calls(), 1u) << "closed as soon as the close frame has left, not after a delay";
  EXPECT_TRUE(testing::run_until(
      ioc, clock, [&] { return b->is_closed(); }, 1s));
  EXPECT_EQ(run(b->closed()), "closed");
}

TEST_F(ChannelTest, AnArmedGuardClosesItsPeerConnection) {
  { PeerConnectionGuard armed(ioc.get_executor(), pair.a); }
  {
    PeerConnectionGuard disarmed(ioc.get_executor(), pair.b);
    disarmed.disarm();
  }
  testing::run_ready(ioc);
  EXPECT_EQ(pair.a->close_calls(), 1u);
  EXPECT_EQ(pair.b->close_calls(), 0u);
}

}  // namespace
}  // namespace vhb::transport_webrtc
