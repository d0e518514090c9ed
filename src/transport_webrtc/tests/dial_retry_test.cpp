#include "transport_webrtc/dial_retry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "log/capture.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/result_value.hpp"

namespace vhb::transport_webrtc {
namespace {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportError;
using transport::TransportKind;

TEST(WebRtcEndpoint, RoomIsThePublicKeyInHex) {
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  const auto ep = rendezvous_endpoint("https://rv.example", key);
  EXPECT_EQ(ep.kind, TransportKind::WebRtc);
  const auto* r = ep.address.get_if<PeerAddress::Rendezvous>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->server, "https://rv.example");
  EXPECT_EQ(r->room.substr(0, 6), "a0a1a2");
  EXPECT_EQ(testing::ok(peer_key_of(ep)), key);

  std::string upper = r->room;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(testing::ok(peer_key_of({TransportKind::WebRtc, PeerAddress::rendezvous("s", upper)})), key);
}

TEST(WebRtcEndpoint, RefusesRoomsThatAreNotAKey) {
  const std::string hex64(64, 'a');
  const std::vector<PeerEndpoint> cases = {
      {TransportKind::WebRtc, PeerAddress::rendezvous("s", hex64.substr(1))},
      {TransportKind::WebRtc, PeerAddress::rendezvous("s", hex64 + "a")},
      {TransportKind::WebRtc, PeerAddress::rendezvous("s", "g" + hex64.substr(1))},
      {TransportKind::WebRtc, PeerAddress::memory("x")},
  };
  for (const auto& ep : cases) {
    auto r = peer_key_of(ep);
    ASSERT_FALSE(r) << transport::to_string(ep);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::Unsupported);
    EXPECT_EQ(r.error().display(), "endpoint " + transport::to_string(ep) + " cannot be handled by this transport");
  }
}

struct RetryTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};

  ConnectResult run(DialAttempt attempt, rt::CancellationToken cancel = {}) {
    return testing::block_on(ioc, clock, dial_with_retry(cancel, std::move(attempt)));
  }
};

TEST_F(RetryTest, RepeatsOnlyMarkedFailuresAtMostThreeTimes) {
  struct Case {
    std::vector<std::string> failures;  // one per attempt, in order
    int attempts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"webrtc: retryable: ICE failed", "webrtc: retryable: ICE failed", "webrtc: retryable: ICE failed"},
       3,
       "webrtc: retryable: ICE failed"},
      {{"webrtc: data channel never opened"}, 1, "webrtc: data channel never opened"},
      {{"webrtc: retryable: ICE closed", "rendezvous unreachable: refused"}, 2, "rendezvous unreachable: refused"},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    log::CaptureSink capture;
    auto r = run([&]() -> rt::Task<ConnectResult> {
      co_return TransportError::other(c.failures[static_cast<std::size_t>(attempts++)]);
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(attempts, c.attempts);
    std::vector<log::CapturedEvent> events;
    for (auto& e : capture.events())
      if (e.target == kLogTarget && e.message == "webrtc connect: trying again") events.push_back(e);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(c.attempts - 1));
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].level, log::Level::debug);
      EXPECT_EQ(events[i].value("attempt"), std::to_string(i + 1));
      EXPECT_EQ(events[i].value("error"), c.failures[i]);
    }
  }
}

TEST_F(RetryTest, ThirtySecondsCoverEveryAttemptTogether) {
  int attempts = 0;
  const auto start = clock.now();
  auto r = run([&]() -> rt::Task<ConnectResult> {
    ++attempts;
    co_await rt::sleep_for(std::chrono::seconds(12));
    co_return retryable("ICE failed");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation timed out after 30s");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(30));
}

TEST_F(RetryTest, CancellingDuringTheSecondAttempt) {
  rt::CancellationToken cancel;
  int attempts = 0;
  auto r = run(
      [&]() -> rt::Task<ConnectResult> {
        if (++attempts == 1) co_return retryable("ICE failed");
        cancel.cancel();
        co_await rt::sleep_for(std::chrono::seconds(5));
        co_return retryable("ICE failed");
      },
      cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace vhb::transport_webrtc
