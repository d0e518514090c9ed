// What a peer that finished TLS but not the session handshake can make us
// hold: a listener's peer one stream with a small window, a dialer's peer a
// few streams with 256 KiB of credit together; once the session layer marks
// it authenticated it gets its full limits. Measured with the connection's
// own byte accounting (ngtcp2's allocations, our streams and buffers).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "quic_test_support.hpp"
#include "rt/spawn.hpp"
#include "transport_quic/quic_transport.hpp"

namespace vhb::transport_quic::test {
namespace {

using transport::Connection;
using transport::TransportStream;
using StreamResult = transport::TransportResult<TransportStream>;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// The most one unauthenticated connection may hold beyond an idle one.
constexpr std::uint64_t kUnauthenticatedBudget = 1 * kMiB;
// Credit an unauthenticated peer gets per stream.
constexpr std::uint64_t kSmallWindow = 32 * kKiB;

// Opens a stream on `c` and hands it `bytes` bytes of the stream number's
// pattern to send (the writer takes them at once: its own buffer is larger);
// the stream stays open in `*keep`.
rt::Task<void> open_and_flood(Connection& c, std::size_t bytes, TransportStream* keep) {
  auto s = co_await c.open_stream();
  EXPECT_TRUE(s) << s.error().display();
  if (!s) co_return;
  auto w = co_await rt::write_all(*s->writer, pattern(s->id, bytes));
  EXPECT_TRUE(w);
  *keep = std::move(*s);
}

// Takes `count` streams from `c` and checks that each carries `bytes` bytes
// of its number's pattern, and that they are numbered 0 to count - 1.
rt::Task<void> accept_and_check(Connection& c, std::size_t count, std::size_t bytes) {
  std::set<std::uint64_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    auto t = co_await c.accept_stream();
    EXPECT_TRUE(t) << t.error().display();
    if (!t) co_return;
    std::vector<std::uint8_t> got(bytes);
    auto r = co_await rt::read_exact(*t->reader, got);
    EXPECT_TRUE(r);
    EXPECT_EQ(got, pattern(t->id, bytes)) << "stream " << t->id;
    ids.insert(t->id);
  }
  EXPECT_EQ(ids.size(), count);
  EXPECT_EQ(ids.empty() ? 0 : *ids.rbegin(), count - 1);
}

class QuicUnauthenticatedTest : public ::testing::Test {
 protected:
  std::size_t finished(const std::vector<rt::TaskHandle<StreamResult>>& opens) {
    return static_cast<std::size_t>(
        std::count_if(opens.begin(), opens.end(), [](const auto& o) { return o.is_finished(); }));
  }
  std::vector<rt::TaskHandle<StreamResult>> start_opens(Connection& c, int n) {
    std::vector<rt::TaskHandle<StreamResult>> opens;
    for (int i = 0; i < n; ++i) opens.push_back(rt::spawn(ioc_.get_executor(), c.open_stream()));
    return opens;
  }
  // One byte each way on a stream pair: everything either side sent before has arrived.
  void round_trip_on(TransportStream& mine, TransportStream& theirs) {
    driver_.run([](TransportStream& a, TransportStream& b) -> rt::Task<void> {
      const std::vector<std::uint8_t> one{1};
      std::vector<std::uint8_t> got(1);
      EXPECT_TRUE(co_await rt::write_all(*b.writer, one));
      EXPECT_TRUE(co_await rt::read_exact(*a.reader, got));
    }(mine, theirs));
  }

  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

TEST_F(QuicUnauthenticatedTest, AListenersPeerGetsOnlyItsFirstStreamWithASmallWindowUntilAuthenticated) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server, Authenticated::neither);
  ASSERT_TRUE(p.dialer && p.acceptor);
  const std::uint64_t idle = p.acceptor->stats().held_bytes;
  EXPECT_GT(idle, 0u);

  // The peer sends 4 MiB on its first stream and wants three streams more.
  constexpr std::size_t kFlood = 4 * kMiB;
  TransportStream first;
  driver_.run(open_and_flood(*p.dialer, kFlood, &first));
  auto more = start_opens(*p.dialer, 3);
  auto taken = driver_.run(p.acceptor->accept_stream());
  ASSERT_TRUE(taken) << taken.error().display();
  ASSERT_TRUE(driver_.until([&] { return p.acceptor->stats().held_bytes >= idle + kSmallWindow; }));
  round_trip_on(first, *taken);

  // Nobody read: the acceptor holds the one window and not much else.
  const std::uint64_t flooded = p.acceptor->stats().held_bytes - idle;
  RecordProperty("held_beyond_idle", std::to_string(flooded));
  EXPECT_LE(flooded, 2 * kSmallWindow);
  EXPECT_LE(flooded, kUnauthenticatedBudget);
  EXPECT_EQ(finished(more), 0u);
  EXPECT_EQ(p.dialer->stats().streams_opened, 1u);

  // Authenticated: the other streams open, and every byte of the first arrives.
  p.acceptor->mark_authenticated();
  p.dialer->mark_authenticated();
  ASSERT_TRUE(driver_.until([&] { return finished(more) == more.size(); }));
  auto rest = driver_.run([](TransportStream& t) -> rt::Task<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> got(kFlood);
    auto r = co_await rt::read_exact(*t.reader, got);
    EXPECT_TRUE(r);
    co_return got;
  }(*taken));
  EXPECT_EQ(rest, pattern(0, kFlood));
}

TEST_F(QuicUnauthenticatedTest, ADialersPeerGetsEightStreamsOfSmallCreditUntilAuthenticated) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server, Authenticated::neither);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // The dialer's own first stream, as the session handshake opens it.
  TransportStream first;
  driver_.run(open_and_flood(*p.dialer, 1, &first));
  auto theirs_first = driver_.run(p.acceptor->accept_stream());
  ASSERT_TRUE(theirs_first);
  // A round trip first: on a slow machine the handshake's own data can still
  // be held here, and freed later, which would make "idle" too high.
  round_trip_on(first, *theirs_first);
  const std::uint64_t idle = p.dialer->stats().held_bytes;

  // The responder authenticated us and opens twelve streams of 1 MiB before
  // the dialer has read its accept.
  p.acceptor->mark_authenticated();
  constexpr int kStreams = 12;
  constexpr std::size_t kEach = 1 * kMiB;
  std::vector<TransportStream> sent(kStreams);
  std::vector<rt::TaskHandle<void>> floods;
  for (int i = 0; i < kStreams; ++i) {
    floods.push_back(
        rt::spawn(ioc_.get_executor(), open_and_flood(*p.acceptor, kEach, &sent[static_cast<std::size_t>(i)])));
  }
  auto opened = [&] {
    return std::count_if(floods.begin(), floods.end(), [](const auto& f) { return f.is_finished(); });
  };
  ASSERT_TRUE(driver_.until([&] { return opened() == 8 && p.dialer->stats().held_bytes >= idle + 8 * kSmallWindow; }));
  round_trip_on(first, *theirs_first);

  const std::uint64_t flooded = p.dialer->stats().held_bytes - idle;
  RecordProperty("held_beyond_idle", std::to_string(flooded));
  EXPECT_LE(flooded, 8 * kSmallWindow + 64 * kKiB);  // 256 KiB of data, and the streams' state
  EXPECT_EQ(opened(), 8);

  // Once the dialer has read the accept, everything opens and arrives.
  p.dialer->mark_authenticated();
  driver_.run(accept_and_check(*p.dialer, kStreams, kEach));
  EXPECT_EQ(opened(), kStreams);
}

TEST_F(QuicUnauthenticatedTest, APeerThatMakesItsConnectionHoldMoreThanItsBudgetIsClosedUntilAuthenticated) {
  for (const bool authenticated : {false, true}) {
    SCOPED_TRACE(authenticated ? "authenticated" : "unauthenticated");
    QuicOptions tight;
    tight.unauthenticated_memory_budget = 8 * kKiB;  // less than one stream's window
    QuicTransport client, server(tight);
    auto p = connect_pair(driver_, client, server, authenticated ? Authenticated::both : Authenticated::neither);
    ASSERT_TRUE(p.dialer && p.acceptor);
    const std::uint64_t idle = p.acceptor->stats().held_bytes;
    auto dialer_saw = rt::spawn(ioc_.get_executor(), p.dialer->closed());
    TransportStream first;
    driver_.run(open_and_flood(*p.dialer, 64 * kKiB, &first));
    if (!authenticated) {
      ASSERT_TRUE(driver_.until([&] { return dialer_saw.is_finished(); }));
      EXPECT_EQ(driver_.run(p.acceptor->closed()), "closed locally: too much held before authentication");
      EXPECT_EQ(*driver_.run(dialer_saw.join()), "closed by peer: too much held before authentication");
      continue;
    }
    auto taken = driver_.run(p.acceptor->accept_stream());
    ASSERT_TRUE(taken);
    ASSERT_TRUE(driver_.until([&] { return p.acceptor->stats().held_bytes >= idle + 32 * kKiB; }));
    round_trip_on(first, *taken);
    EXPECT_FALSE(p.acceptor->is_closed());
  }
}

TEST_F(QuicUnauthenticatedTest, SixteenFloodingPeersHoldLittleAndEverythingGoesWithThem) {
  QuicTransport client, server;
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l);
  transport::Listener& listener = **l;
  constexpr int kPeers = 16;
  std::vector<std::shared_ptr<Connection>> dialers, acceptors;
  for (int i = 0; i < kPeers; ++i) {
    auto d = dial(driver_, client, socket_of(listener.local_endpoint()));
    ASSERT_TRUE(d) << d.error().display();
    dialers.push_back(*d);
    auto a = driver_.run(listener.accept());
    ASSERT_TRUE(a) << a.error().display();
    acceptors.push_back(*a);
  }
  const std::uint64_t idle = held_bytes(listener);

  std::vector<TransportStream> firsts(kPeers), taken(kPeers);
  std::vector<std::vector<rt::TaskHandle<StreamResult>>> more;
  for (std::size_t i = 0; i < kPeers; ++i) {
    driver_.run(open_and_flood(*dialers[i], 4 * kMiB, &firsts[i]));
    more.push_back(start_opens(*dialers[i], 4));
    auto t = driver_.run(acceptors[i]->accept_stream());
    ASSERT_TRUE(t);
    taken[i] = std::move(*t);
  }
  ASSERT_TRUE(driver_.until([&] { return held_bytes(listener) >= idle + kPeers * kSmallWindow; }));
  for (std::size_t i = 0; i < kPeers; ++i) round_trip_on(firsts[i], taken[i]);

  const std::uint64_t flooded = held_bytes(listener) - idle;
  RecordProperty("idle_per_connection", std::to_string(idle / kPeers));
  RecordProperty("held_beyond_idle", std::to_string(flooded));
  EXPECT_LE(flooded, kPeers * 2 * kSmallWindow);
  EXPECT_LE(flooded, kPeers * kUnauthenticatedBudget);
  for (auto& m : more) EXPECT_EQ(finished(m), 0u);

  // They go: once their closing period is over, the listener holds nothing.
  firsts.clear();
  more.clear();
  dialers.clear();
  taken.clear();
  acceptors.clear();
  ASSERT_TRUE(driver_.until([&] { return held_bytes(listener) == 0; }));
}

}  // namespace
}  // namespace vhb::transport_quic::test
