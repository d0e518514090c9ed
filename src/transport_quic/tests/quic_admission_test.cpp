// Who gets a handshake permit of a listener: below half of them anyone; past
// half only clients that answered a Retry from the address they claim; with
// all of them taken by unfinished handshakes, a newcomer in place of the
// oldest; with all of them held by finished ones waiting for room, nobody,
// and the refusals are logged once a second with a count. Under the test
// clock, with real packets on loopback.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "log/capture.hpp"
#include "quic_test_support.hpp"
#include "rt/spawn.hpp"
#include "transport_quic/quic_transport.hpp"

namespace vhb::transport_quic::test {
namespace {

using namespace std::chrono_literals;
using transport::Connection;
using transport::TransportError;
using DialResult = transport::TransportResult<std::shared_ptr<Connection>>;

constexpr std::string_view kRefusing = "too many pending QUIC handshakes; refusing";

class QuicAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = driver_.run(server_.listen(loopback_any()));
    ASSERT_TRUE(l) << l.error().display();
    listener_ = *l;
  }
  // Starts `n` dials to `at` at once; they give up when `give_up` is cancelled.
  std::vector<rt::TaskHandle<DialResult>> start_dials(QuicTransport& client, SocketAddress at, int n,
                                                      const rt::CancellationToken& give_up) {
    std::vector<rt::TaskHandle<DialResult>> dials;
    for (int i = 0; i < n; ++i) {
      dials.push_back(rt::spawn(
          ioc_.get_executor(), [](QuicTransport& c, SocketAddress to, rt::CancellationToken t) -> rt::Task<DialResult> {
            const auto where = quic_at(to);
            auto r = co_await c.connect(where, t);
            co_return r;
          }(client, at, give_up)));
    }
    return dials;
  }
  bool all_finished(const std::vector<rt::TaskHandle<DialResult>>& dials) {
    return std::all_of(dials.begin(), dials.end(), [](const auto& d) { return d.is_finished(); });
  }
  // 64 handshakes that hold every permit: the listener's answers reach the
  // clients only as far as its Retry packets, then the clients fall silent.
  void fill_every_permit(transport::Listener& listener, QuicTransport& stuck_client) {
    UdpRelay relay(ioc_, socket_of(listener.local_endpoint()));
    relay.only_retries_from_server(true);
    rt::CancellationToken give_up;
    auto dials = start_dials(stuck_client, relay.address(), 64, give_up);
    ASSERT_TRUE(driver_.until([&] { return pending_handshakes(listener) == 64; }));
    EXPECT_EQ(relay.retries_seen(), 32u);  // the second half proved their address first
    // Nothing more gets through for them, not even their giving up.
    relay.drop_all(true);
    give_up.cancel();
    ASSERT_TRUE(driver_.until([&] { return all_finished(dials); }));
    EXPECT_EQ(pending_handshakes(listener), 64u);
  }
  // Refusals the log accounts for: each line stands for itself and those it says it left out.
  std::uint64_t refusals_logged() const {
    std::uint64_t n = 0;
    for (const auto& e : capture_.events()) {
      if (e.target == kQuicLogTarget && e.message == kRefusing) n += 1 + std::stoull(e.value("suppressed").value());
    }
    return n;
  }

  boost::asio::io_context ioc_;
  rt::TestClock clock_;
  rt::ScopedClock scoped_{clock_};
  Driver driver_{ioc_, &clock_};
  log::CaptureSink capture_{log::Level::debug};
  QuicTransport server_;
  std::shared_ptr<transport::Listener> listener_;
};

TEST_F(QuicAdmissionTest, ForgedSourceAddressesHoldOnlyHalfThePermitsAndRealClientsStillGetIn) {
  QuicTransport forging_client, client;
  transport::Listener& listener = *listener_;
  // Whatever the listener sends these 64 clients goes nowhere, as it would to a forged address.
  UdpRelay forged(ioc_, socket_of(listener.local_endpoint()));
  forged.drop_from_server(true);
  rt::CancellationToken give_up;
  auto dials = start_dials(forging_client, forged.address(), 64, give_up);
  ASSERT_TRUE(driver_.until([&] { return pending_handshakes(listener) == 32 && forged.retries_seen() >= 32; }));
  forged.drop_all(true);
  give_up.cancel();
  ASSERT_TRUE(driver_.until([&] { return all_finished(dials); }));
  EXPECT_EQ(pending_handshakes(listener), 32u);

  // A client at a real address answers its Retry and gets in.
  UdpRelay watched(ioc_, socket_of(listener.local_endpoint()));
  auto accepting = rt::spawn(ioc_.get_executor(), listener.accept());
  auto ok = dial(driver_, client, watched.address());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(watched.retries_seen(), 1u);
  ASSERT_TRUE(driver_.until([&] { return accepting.is_finished(); }));
  EXPECT_EQ(pending_handshakes(listener), 32u);
  EXPECT_EQ(capture_.count(kQuicLogTarget, kRefusing), 0u);

  // The deadline frees the 32; below half, nobody is asked for a Retry.
  ASSERT_TRUE(driver_.until([&] { return pending_handshakes(listener) == 0; }));
  EXPECT_EQ(capture_.count(kQuicLogTarget, "inbound QUIC handshake timed out"), 32u);
  auto again = dial(driver_, client, watched.address());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(watched.retries_seen(), 1u);
}

TEST_F(QuicAdmissionTest, WithEveryPermitTakenTheOldestUnfinishedHandshakeGivesWay) {
  QuicTransport stuck_client, client;
  transport::Listener& listener = *listener_;
  fill_every_permit(listener, stuck_client);
  if (HasFatalFailure()) return;
  const auto at = socket_of(listener.local_endpoint());

  // The 65th gets in at once; one stuck handshake made room and is dropped.
  const auto came_at = clock_.now();
  auto accepting = rt::spawn(ioc_.get_executor(), listener.accept());
  auto ok = dial(driver_, client, at);
  ASSERT_TRUE(ok) << ok.error().display();
  ASSERT_TRUE(driver_.until([&] { return accepting.is_finished(); }));
  EXPECT_LT(clock_.now() - came_at, 1s);
  EXPECT_EQ(capture_.count(kQuicLogTarget, kRefusing), 0u);
  const auto gave_way = capture_.find(kQuicLogTarget, "pending QUIC handshake gave way");
  ASSERT_TRUE(gave_way);
  EXPECT_EQ(gave_way->level, log::Level::info);
  EXPECT_EQ(pending_handshakes(listener), 63u);

  // A burst of newcomers: each takes an older one's place; one line a second says so.
  constexpr int kBurst = 20;
  rt::CancellationToken never;
  auto burst = start_dials(client, at, kBurst, never);
  std::vector<rt::TaskHandle<transport::TransportResult<std::shared_ptr<Connection>>>> accepts;
  for (int i = 0; i < kBurst; ++i) accepts.push_back(rt::spawn(ioc_.get_executor(), listener.accept()));
  ASSERT_TRUE(driver_.until([&] { return all_finished(burst); }));
  std::vector<std::shared_ptr<Connection>> kept;  // a dropped one would end before the listener is done with it
  for (auto& d : burst) {
    auto result = driver_.run(d.join());
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error().display();
    kept.push_back(**result);
  }
  EXPECT_LE(capture_.count(kQuicLogTarget, "pending QUIC handshake gave way"),
            1 + static_cast<std::size_t>((clock_.now() - came_at) / 1s));
  // However they met, none of the newcomers' permits is left, and no stuck one came back.
  ASSERT_TRUE(driver_.until(
      [&] { return std::all_of(accepts.begin(), accepts.end(), [](const auto& a) { return a.is_finished(); }); }));
  EXPECT_LE(pending_handshakes(listener), 63u);
  EXPECT_GE(pending_handshakes(listener), 63u - kBurst);
}

TEST_F(QuicAdmissionTest, FinishedHandshakesWaitingForRoomDoNotGiveWayAndRefusalsAreLoggedOnceASecond) {
  QuicOptions tight;
  tight.max_pending_handshakes = 2;
  tight.inbound_queue_capacity = 1;
  QuicTransport server(tight), client;
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l);
  transport::Listener& listener = **l;
  const auto at = socket_of(listener.local_endpoint());
  // One waits in the queue, two more finished and hold both permits.
  std::vector<std::shared_ptr<Connection>> dialled;
  for (int i = 0; i < 3; ++i) {
    auto d = dial(driver_, client, at);
    ASSERT_TRUE(d) << i << ": " << d.error().display();
    dialled.push_back(*d);
    // Done on the listener's side too before the next comes.
    ASSERT_TRUE(driver_.until([&] { return unfinished_handshakes(listener) == 0; })) << i;
  }
  ASSERT_TRUE(driver_.until([&] { return pending_handshakes(listener) == 2 && unfinished_handshakes(listener) == 0; }));

  // The next is refused at once, with a warning.
  const auto refused_at = clock_.now();
  auto r = dial(driver_, client, at);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Closed);
  EXPECT_EQ(r.error().display(), "connection closed: aborted by peer: CONNECTION_REFUSED");
  EXPECT_LT(clock_.now() - refused_at, 1s);
  const auto warning = capture_.find(kQuicLogTarget, kRefusing);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, log::Level::warn);
  EXPECT_EQ(warning->value("suppressed"), "0");

  // A burst of refusals: every one answered, hardly any of them logged.
  constexpr int kBurst = 40;
  rt::CancellationToken never;
  auto burst = start_dials(client, at, kBurst, never);
  ASSERT_TRUE(driver_.until([&] { return all_finished(burst); }));
  for (auto& d : burst) {
    auto result = driver_.run(d.join());
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().display(), "connection closed: aborted by peer: CONNECTION_REFUSED");
  }
  const std::size_t lines = capture_.count(kQuicLogTarget, kRefusing);
  EXPECT_LE(lines, 1 + static_cast<std::size_t>((clock_.now() - refused_at) / 1s));
  EXPECT_LT(lines, 1u + kBurst);

  // A second later the next refusal's line carries the count of those left out.
  const auto later = clock_.now() + 1s;
  ASSERT_TRUE(driver_.until([&] { return clock_.now() >= later; }));
  auto last = dial(driver_, client, at);
  ASSERT_FALSE(last);
  EXPECT_EQ(capture_.count(kQuicLogTarget, kRefusing), lines + 1);
  EXPECT_EQ(refusals_logged(), 1u + kBurst + 1);

  // Taking one from the queue lets a waiting one in and frees its permit.
  ASSERT_TRUE(driver_.run(listener.accept()));
  ASSERT_TRUE(driver_.until([&] { return pending_handshakes(listener) == 1; }));
  auto accepting = rt::spawn(ioc_.get_executor(), listener.accept());
  auto ok = dial(driver_, client, at);
  ASSERT_TRUE(ok) << ok.error().display();
}

TEST_F(QuicAdmissionTest, GarbageInitialsAndForgedTokensHoldNothing) {
  QuicTransport client;
  transport::Listener& listener = *listener_;
  const auto at = socket_of(listener.local_endpoint());
  const boost::asio::ip::udp::endpoint target(boost::asio::ip::address_v4::loopback(), at.port());
  boost::asio::ip::udp::socket raw(ioc_, {boost::asio::ip::address_v4::loopback(), 0});
  auto replies = [&] {
    std::size_t retries = 0, others = 0;
    std::vector<std::uint8_t> buf(2048);
    boost::system::error_code ec;
    while (raw.available(ec) > 0 && !ec) {
      boost::asio::ip::udp::endpoint from;
      const std::size_t n = raw.receive_from(boost::asio::buffer(buf), from, 0, ec);
      if (ec) break;
      ++(is_retry_packet(std::span(buf.data(), n)) ? retries : others);
    }
    return std::pair{retries, others};
  };
  // What gets through is settled once a real client after them is through.
  auto settle = [&] {
    auto accepting = rt::spawn(ioc_.get_executor(), listener.accept());
    auto ok = dial(driver_, client, at);
    ASSERT_TRUE(ok) << ok.error().display();
    ASSERT_TRUE(driver_.until([&] { return accepting.is_finished() && pending_handshakes(listener) == 0; }));
  };

  // Noise behind a plausible header: whatever takes a permit gives it back at once.
  const auto started = clock_.now();
  constexpr int kGarbage = 200;
  for (int i = 0; i < kGarbage; ++i) raw.send_to(boost::asio::buffer(garbage_initial(i)), target);
  settle();
  if (HasFatalFailure()) return;
  EXPECT_LT(clock_.now() - started, 1s);
  const auto [retries, others] = replies();
  EXPECT_LE(retries, static_cast<std::size_t>(kGarbage));
  EXPECT_EQ(others, 0u);

  // A token that looks like ours but is not: dropped without an answer or an attempt.
  std::vector<std::uint8_t> forged = pattern(99, 40);
  forged[0] = 0xb6;  // the first byte of our Retry tokens
  const std::size_t failures = capture_.count(kQuicLogTarget, "inbound QUIC handshake failed");
  for (int i = 0; i < 50; ++i) raw.send_to(boost::asio::buffer(garbage_initial(1000 + i, forged)), target);
  settle();
  if (HasFatalFailure()) return;
  EXPECT_EQ(replies(), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(capture_.count(kQuicLogTarget, "inbound QUIC handshake failed"), failures);
}

}  // namespace
}  // namespace vhb::transport_quic::test
