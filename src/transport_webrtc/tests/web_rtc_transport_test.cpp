/*
 * Checks what WebRtcTransport decides before any channel opens: which endpoints it takes, when it
 * asks the signalling, and whose offers it answers. The signalling always fails and counts its
 * calls, so a test can tell a refusal made before it from a failure within it. Peer connections
 * come from the in-memory pair of the fixture.
 */
#include "transport_webrtc/web_rtc_transport.hpp"

#include "testing/result_value.hpp"
#include "transport_webrtc/tests/memory_stack_fixture.hpp"
#include "transport_webrtc/tests/two_way.hpp"

namespace vhb::transport_webrtc {
namespace {

using transport::PeerAddress;
using transport::TransportKind;
using transport::TransportResult;

struct CountingSignaling final : OfferSignaling {
  int calls = 0;
  rt::Task<TransportResult<std::string>> exchange_offer(const PublicKey&, std::string) override {
    ++calls;
    co_return transport::TransportError::other("rendezvous unreachable: test");
  }
};

struct TransportTest : MemoryStackTest {
  std::shared_ptr<CountingSignaling> signaling = std::make_shared<CountingSignaling>();
  PublicKey own{};
  PublicKey trusted{};
  std::shared_ptr<WebRtcTransport> transport;
  void SetUp() override {
    own.fill(1);
    trusted.fill(2);
    // Each request gets the same pair.a, so a test should need one peer connection at most.
    NewPeerConnection peers = [this]() -> rt::Task<TransportResult<std::shared_ptr<PeerConnection>>> {
      co_return std::shared_ptr<PeerConnection>(pair.a);
    };
    transport = std::make_shared<WebRtcTransport>(
        ioc.get_executor(), "https://rv.test", own, signaling, [this] { return std::vector<PublicKey>{trusted}; },
        peers);
  }
};

TEST_F(TransportTest, DescribesItself) {
  EXPECT_EQ(transport->kind(), TransportKind::WebRtc);
  const auto info = transport->info();
  EXPECT_EQ(info.max_streams, 1024u);
  EXPECT_FALSE(info.native_streams || info.over_cable);
  EXPECT_TRUE(info.via_rendezvous && info.transport_encrypted && info.implemented);
  EXPECT_TRUE(transport->handles({TransportKind::WebRtc, PeerAddress::memory("x")})) << "the kind alone decides";
  EXPECT_FALSE(transport->handles({TransportKind::Tcp, PeerAddress::rendezvous("s", std::string(64, 'a'))}));
  // The endpoint passed to listen is of another kind and is not used: the listener reports the
  // transport's own key, 32 times 1.
  auto listener = testing::ok(run(transport->listen({TransportKind::Memory, PeerAddress::memory("anything")})));
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->local_endpoint(), endpoint_of(1));
}

TEST_F(TransportTest, AnEndpointThatIsNoRoomIsRefusedWithoutSignalling) {
  const transport::PeerEndpoint ep{TransportKind::WebRtc, PeerAddress::memory("x")};
  auto r = run(transport->connect(ep, {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "endpoint memory://x cannot be handled by this transport");
  EXPECT_EQ(signaling->calls, 0);
}

TEST_F(TransportTest, ASignallingFailureIsNotRetried) {
  auto r = run(transport->connect(endpoint_of(2), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "rendezvous unreachable: test");
  // One call shows that the error ended the dial at its first attempt.
  EXPECT_EQ(signaling->calls, 1);
}

TEST_F(TransportTest, OffersOnlyFromTrustedDevicesAreAnswered) {
  bool answered = false;
  SendAnswer send = [&](std::string) -> rt::Task<TransportResult<void>> {
    answered = true;
    co_return TransportResult<void>{};
  };
  PublicKey stranger{};
  stranger.fill(3);
  EXPECT_FALSE(transport->accept_offer(stranger, "v=0\r\n", send));
  // Runs what is ready, so an answer wrongly started for the stranger would have a chance to show.
  testing::run_ready(ioc);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(transport->accept_offer(trusted, "v=0\r\n", send));
  // accept_offer returns before the answer is sent, so the loop has to run until `send` is called.
  testing::run_until(
      ioc, clock, [&] { return answered; }, std::chrono::seconds(1));
  EXPECT_TRUE(answered);
  // The condition never holds, so 31 s pass and work begun by accept_offer has time to end while
  // the locals that `send` refers to still exist.
  testing::run_until(
      ioc, clock, [] { return false; }, std::chrono::seconds(31));
}

}  // namespace
}  // namespace vhb::transport_webrtc
