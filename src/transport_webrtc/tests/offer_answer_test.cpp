#include "transport_webrtc/offer_answer.hpp"

#include "log/capture.hpp"
#include "rt/sleep.hpp"
#include "testing/result_value.hpp"
#include "transport_webrtc/tests/memory_stack_fixture.hpp"
#include "transport_webrtc/tests/two_way.hpp"

namespace vhb::transport_webrtc {
namespace {

using transport::Connection;
using transport::TransportResult;

NewPeerConnection giving(std::shared_ptr<PeerConnection> peer) {
  return [peer]() -> rt::Task<TransportResult<std::shared_ptr<PeerConnection>>> { co_return peer; };
}

struct OfferAnswerTest : MemoryStackTest {
  std::pair<rt::Sender<std::shared_ptr<Connection>>, rt::Receiver<std::shared_ptr<Connection>>> queue =
      rt::channel<std::shared_ptr<Connection>>(16);
  log::CaptureSink capture;
  std::optional<std::string> answer_sent;
  bool open_on_answer = true;

  SendAnswer send_answer() {
    return [this](std::string sdp) -> rt::Task<TransportResult<void>> {
      answer_sent = sdp;
      if (open_on_answer) pair.open_channel();
      co_return TransportResult<void>{};
    };
  }
  void answer(std::string offer) {
    rt::spawn(ioc.get_executor(),
              run_answer(giving(pair.b), std::move(offer), send_answer(), endpoint_of(1), queue.first));
  }
  std::size_t events(std::string_view message) const { return capture.count(kLogTarget, message); }
};

TEST_F(OfferAnswerTest, DiallerAndAnswererMeetOverTheirDescriptions) {
  ExchangeOffer exchange = [this](std::string offer) -> rt::Task<TransportResult<std::string>> {
    answer(std::move(offer));
    while (!answer_sent) co_await rt::sleep_for(std::chrono::milliseconds(1));
    co_return *answer_sent;
  };
  auto dialled = run(dial_attempt(giving(pair.a), exchange, endpoint_of(2)));
  ASSERT_TRUE(dialled) << dialled.error().display();
  auto answered = run(queue.second.recv());
  ASSERT_TRUE(answered);
  EXPECT_EQ((*answered)->remote_endpoint(), endpoint_of(1));
  auto ids = run(exchange_both_ways(**dialled, **answered, 40'000));
  EXPECT_EQ(ids, (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
  EXPECT_EQ(events("incoming webrtc connection failed") + events("incoming webrtc connection timed out"), 0u);
}

TEST_F(OfferAnswerTest, AnOfferThatIsNoSdpIsNotAnswered) {
  answer("hello");
  testing::run_until(ioc, clock, [&] { return events("incoming webrtc connection failed") > 0; });
  auto e = capture.find(kLogTarget, "incoming webrtc connection failed");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value("error"), "webrtc: could not parse SDP");
  EXPECT_FALSE(answer_sent);
  EXPECT_EQ(pair.b->close_calls(), 1u);
}

TEST_F(OfferAnswerTest, AnAnswerAbandonedAtThirtySecondsClosesItsPeerConnection) {
  open_on_answer = false;  // the dialler's channel never comes
  const auto start = clock.now();
  answer(testing::ok(run(pair.a->create_offer())).sdp);
  testing::run_until(ioc, clock, [&] { return events("incoming webrtc connection timed out") > 0; });
  EXPECT_EQ(clock.now() - start, kAnswerLimit);
  EXPECT_TRUE(answer_sent);
  testing::run_ready(ioc);
  EXPECT_EQ(pair.b->close_calls(), 1u);
  EXPECT_EQ(events("incoming webrtc connection failed"), 0u);
}

TEST_F(OfferAnswerTest, AFailedDialClosesItsPeerConnection) {
  ExchangeOffer refused = [](std::string) -> rt::Task<TransportResult<std::string>> {
    co_return transport::TransportError::other("rendezvous unreachable: refused");
  };
  auto r = run(dial_attempt(giving(pair.a), refused, endpoint_of(2)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "rendezvous unreachable: refused");
  testing::run_ready(ioc);
  EXPECT_EQ(pair.a->close_calls(), 1u);
}

}  // namespace
}  // namespace vhb::transport_webrtc
