// How QUIC connections end: a close with a reason both sides read, the
// listener's close, the idle time-out when the peer goes silent, keep-alives
// while it does not, dials that time out or are cancelled, and a listener
// that comes back on its port.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "quic_test_support.hpp"
#include "rt/spawn.hpp"
#include "testing/descriptors.hpp"
#include "transport_quic/quic_transport.hpp"

namespace vhb::transport_quic::test {
namespace {

using namespace std::chrono_literals;
using transport::Connection;
using transport::TransportError;

// One run of the close test; `name` becomes the suffix of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct CloseCase {
  const char* name;
  bool dialer_closes;
};

// Runs the same checks with either end closing, so a close is shown to work the same way from the
// dialling and the accepting side.
class QuicCloseTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  boost::asio::io_context ioc_;
  // Holds a reference to ioc_, so it must stay declared after it.
  Driver driver_{ioc_};
};

TEST_P(QuicCloseTest, BothSidesSeeTheReason) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // Plain references into `p`, which keeps both connections alive until the test ends.
  Connection& closer = GetParam().dialer_closes ? *p.dialer : *p.acceptor;
  Connection& peer = GetParam().dialer_closes ? *p.acceptor : *p.dialer;

  // Spawned rather than run, because this wait can only end after the close below, and driver_.run
  // would block on it.
  auto peer_saw = rt::spawn(ioc_.get_executor(), peer.closed());
  driver_.run(closer.close("shutting down"));
  EXPECT_TRUE(closer.is_closed());
  EXPECT_EQ(driver_.run(closer.closed()), "closed locally: shutting down");
  // The closer's close() returning does not show that the peer has read the packet yet, so the
  // loop runs on until the peer's wait ends.
  ASSERT_TRUE(driver_.until([&] { return peer_saw.is_finished(); }));
  // join() wraps the task's own result, so it is checked before the text inside is read.
  auto text = driver_.run(peer_saw.join());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "closed by peer: shutting down");
  EXPECT_TRUE(peer.is_closed());

  // Ended: opening and accepting give the connection's end.
  auto opened = driver_.run(closer.open_stream());
  // The error text is "connection closed: " followed by the same text that closed() gives on that
  // side, so the two ends differ only in "locally" and "by peer".
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), TransportError::Kind::Closed);
  EXPECT_EQ(opened.error().display(), "connection closed: closed locally: shutting down");
  auto accepted = driver_.run(peer.accept_stream());
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().display(), "connection closed: closed by peer: shutting down");
  // A second close changes nothing.
  driver_.run(closer.close("again"));
  // The first reason is kept: "again" must not replace "shutting down".
  EXPECT_EQ(driver_.run(closer.closed()), "closed locally: shutting down");
  // The counters still answer.
  EXPECT_EQ(closer.stats().streams_opened, 0u);
}

INSTANTIATE_TEST_SUITE_P(EitherSide, QuicCloseTest,
                         ::testing::Values(CloseCase{"dialer", true}, CloseCase{"acceptor", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class QuicLifecycleTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

// A stream's two halves must both report the connection's end: the read already started when the
// close comes, and a write begun afterwards.
TEST_F(QuicLifecycleTest, AStreamInUseFailsOnceTheConnectionCloses) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  auto stream = driver_.run(p.dialer->open_stream());
  ASSERT_TRUE(stream);
  // Nobody writes to this stream, so the read has no data to return and can finish only through
  // the close.
  auto reading = rt::spawn(ioc_.get_executor(), read_to_end(*stream->reader));
  driver_.run(p.dialer->close("bye"));
  ASSERT_TRUE(driver_.until([&] { return reading.is_finished(); }));
  auto r = driver_.run(reading.join());
  // Two layers: the outer result says the task ran to its end, the inner one is the read's own. A
  // clean end of stream would give an empty vector, so the inner one must be an error.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  const std::vector<std::uint8_t> one{1};
  auto w = driver_.run(rt::write_all(*stream->writer, one));
  EXPECT_FALSE(w);
}

TEST_F(QuicLifecycleTest, ReleasingTheLastReferenceClosesTheConnection) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  auto peer_saw = rt::spawn(ioc_.get_executor(), p.acceptor->closed());
  // The test holds no other reference to this connection. As no close() is called there is no
  // reason to send, and the peer's text is "closed by peer" with nothing after it.
  p.dialer.reset();
  ASSERT_TRUE(driver_.until([&] { return peer_saw.is_finished(); }));
  auto text = driver_.run(peer_saw.join());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "closed by peer");
}

// No program the node starts may inherit a socket: the listener's UDP
// socket and the dialler's are close-on-exec.
TEST_F(QuicLifecycleTest, EverySocketIsCloseOnExec) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  const auto sockets = testing::held_sockets();
  // One socket for the listener and one for the dialler, both held by this process. The lower
  // bound also keeps the next check from passing on an empty list.
  EXPECT_GE(sockets.count, 2);
  // front() is evaluated only when the check fails, which is when the list has an element.
  EXPECT_TRUE(sockets.inheritable.empty()) << sockets.inheritable.front();
}

// Closing the listener must reach three places: an accept already waiting, later accepts, and the
// connections it had accepted, on both of their ends.
TEST_F(QuicLifecycleTest, ClosingTheListenerEndsItsConnectionsAndAccepts) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // The pair's own connection has already been accepted, so this second accept has nothing to take
  // and stays pending until the listener closes.
  auto waiting = rt::spawn(ioc_.get_executor(), p.listener->accept());
  auto dialer_saw = rt::spawn(ioc_.get_executor(), p.dialer->closed());
  driver_.run(p.listener->close());
  ASSERT_TRUE(driver_.until([&] { return waiting.is_finished() && dialer_saw.is_finished(); }));
  auto accepted = driver_.run(waiting.join());
  ASSERT_TRUE(accepted);
  ASSERT_FALSE(*accepted);
  EXPECT_EQ(accepted->error().display(), "connection closed: listener closed");
  auto later = driver_.run(p.listener->accept());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "connection closed: listener closed");
  EXPECT_TRUE(p.acceptor->is_closed());
  // The accepted connection reports a local close that carries the listener's reason, while the
  // dialler below sees the same reason as coming from its peer.
  EXPECT_EQ(driver_.run(p.acceptor->closed()), "closed locally: listener closed");
  auto text = driver_.run(dialer_saw.join());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "closed by peer: listener closed");
  // Closing again is harmless.
  driver_.run(p.listener->close());
}

TEST_F(QuicLifecycleTest, EndsClosingAtOnceAnswerEachOthersCloseOnlyAFewTimes) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server, Authenticated::both, Route::through_relay);
  ASSERT_TRUE(p.dialer && p.acceptor);
  // Taken after the handshake, so that the difference below counts only what is sent from the
  // closes on, in both directions.
  const std::size_t before = p.relay->forwarded();
  // Both close in one turn: each one's CONNECTION_CLOSE reaches a peer that is closing too.
  driver_.run([](Connection& a, Connection& b) -> rt::Task<void> {
    co_await a.close("one");
    co_await b.close("two");
  }(*p.dialer, *p.acceptor));
  // Both let go once their closing period is over, having said little.
  ASSERT_TRUE(driver_.until([&] { return held_bytes(*p.listener) == 0; }));
  EXPECT_LE(p.relay->forwarded() - before, 32u);  // without the doubling: thousands
}

TEST_F(QuicLifecycleTest, ListeningTwiceOnOnePortIsAnIoError) {
  QuicTransport server;
  auto first = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(first);
  // `first` still holds the open listener. Its local endpoint carries the port actually bound,
  // whereas loopback_any() asks for port 0 and would get another free one.
  auto second = driver_.run(server.listen((*first)->local_endpoint()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), TransportError::Kind::Io);
}

// ---- a restart on the same port ----------------------------------------------------

enum class Ending : std::uint8_t { dialer_closes, acceptor_closes, listener_closes, refused };

// One way for the first connection to end before the port is used again; `name` is the test's
// suffix.
struct RestartCase {
  const char* name;
  Ending ending;
};

class QuicRestartTest : public ::testing::TestWithParam<RestartCase> {
 protected:
  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

// UDP keeps nothing of a closed socket: however the last connection ended,
// the port is free once the listener is closed, and taken while it is open.
TEST_P(QuicRestartTest, AfterAClosedConnectionTheSamePortCanBeListenedOnAgain) {
  const Ending ending = GetParam().ending;
  QuicOptions options;
  if (ending == Ending::refused) options.max_pending_handshakes = 0;  // every client is refused
  QuicTransport before(options), client;
  // Stays without a dialer and acceptor in the refused case, where no connection comes about; only
  // the listener is filled in.
  ConnectedPair p;
  if (ending == Ending::refused) {
    auto l = driver_.run(before.listen(loopback_any()));
    ASSERT_TRUE(l);
    p.listener = *l;
    auto refused = dial(driver_, client, socket_of(p.listener->local_endpoint()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "connection closed: aborted by peer: CONNECTION_REFUSED");
  } else {
    p = connect_pair(driver_, client, before);
    ASSERT_TRUE(p.dialer && p.acceptor);
    EXPECT_EQ(round_trip(driver_, *p.dialer, *p.acceptor, pattern(1, 3000), pattern(2, 3000)), pattern(2, 3000));
    // listener_closes needs no line here: the connection is left open, and the listener's close
    // further down ends it.
    if (ending == Ending::dialer_closes) driver_.run(p.dialer->close("bye"));
    if (ending == Ending::acceptor_closes) driver_.run(p.acceptor->close("bye"));
  }
  // Copied while the listener is open; the new listener must get exactly this port.
  const PeerEndpoint port = p.listener->local_endpoint();
  driver_.run(p.listener->close());

  // `before` and its closed listener still exist here, so the port has to be freed by close()
  // itself and not by a destructor.
  QuicTransport after;
  auto again = driver_.run(after.listen(port));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ((*again)->local_endpoint(), port);
  // The port must be taken again now that `again` holds it, even for the same transport.
  auto twice = driver_.run(after.listen(port));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), TransportError::Kind::Io);
  auto accepting = rt::spawn(ioc_.get_executor(), (*again)->accept());
  // Dialled with the client used before the restart, so nothing it kept from the earlier
  // connection or refusal may get in the way.
  auto fresh = dial(driver_, client, socket_of(port));
  ASSERT_TRUE(fresh) << fresh.error().display();
  ASSERT_TRUE(driver_.until([&] { return accepting.is_finished(); }));
}

INSTANTIATE_TEST_SUITE_P(Endings, QuicRestartTest,
                         ::testing::Values(RestartCase{"dialer_closed", Ending::dialer_closes},
                                           RestartCase{"acceptor_closed", Ending::acceptor_closes},
                                           RestartCase{"listener_closed_it", Ending::listener_closes},
                                           RestartCase{"busy_refusal", Ending::refused}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuicLifecycleTest, CancellingWhileTheHandshakeIsInFlightEndsTheDial) {
  // A UDP socket that never answers.
  boost::asio::ip::udp::socket silent(ioc_, {boost::asio::ip::address_v4::loopback(), 0});
  const auto at = SocketAddress::v4({127, 0, 0, 1}, silent.local_endpoint().port());
  QuicTransport client;
  rt::CancellationToken token;
  // The lambda captures nothing on purpose. The closure is a temporary that is gone after this
  // statement, while the coroutine runs on; parameters are stored in its frame, captures would
  // dangle. The client is passed by reference and must outlive the task.
  auto dialing =
      rt::spawn(ioc_.get_executor(),
                [](QuicTransport& c, SocketAddress to,
                   rt::CancellationToken t) -> rt::Task<transport::TransportResult<std::shared_ptr<Connection>>> {
                  const auto where = quic_at(to);
                  auto r = co_await c.connect(where, t);
                  co_return r;
                }(client, at, token));
  // A datagram waiting in the silent socket proves that the dial has started sending. Cancelling
  // sooner could test a dial that never began, which is the next test's case.
  ASSERT_TRUE(driver_.until([&] { return silent.available() > 0; }));
  token.cancel();
  ASSERT_TRUE(driver_.until([&] { return dialing.is_finished(); }));
  auto r = driver_.run(dialing.join());
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "operation cancelled");
}

// A token that is already cancelled must stop the dial before any client endpoint is made, not
// merely make it fail.
TEST_F(QuicLifecycleTest, ATokenCancelledBeforeTheDialCreatesNothing) {
  QuicTransport client;
  rt::CancellationToken token;
  token.cancel();
  auto r =
      driver_.run([](QuicTransport& c,
                     rt::CancellationToken t) -> rt::Task<transport::TransportResult<std::shared_ptr<Connection>>> {
        const auto where = quic_at(SocketAddress::v4({127, 0, 0, 1}, 9));
        auto r = co_await c.connect(where, t);
        co_return r;
      }(client, token));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
  // Empty means that no client endpoint was created.
  EXPECT_FALSE(client.client_endpoint_address().has_value());
}

// ---- under the test clock ------------------------------------------------------

class QuicTimeTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc_;
  rt::TestClock clock_;
  // Built from clock_, and so declared after it; members are destroyed in reverse order, so it
  // also goes while the clock still exists.
  rt::ScopedClock scoped_{clock_};
  Driver driver_{ioc_, &clock_};
};

TEST_F(QuicTimeTest, APeerThatGoesSilentEndsTheConnectionByIdleTimeout) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server, Authenticated::both, Route::through_relay);
  ASSERT_TRUE(p.dialer && p.acceptor);
  auto dialer = p.dialer;
  auto acceptor = p.acceptor;
  // Shows that the relayed path carries data both ways before it is cut, so the later time-out can
  // be put down to the silence.
  EXPECT_EQ(round_trip(driver_, *dialer, *acceptor, pattern(1, 100), pattern(2, 100)), pattern(2, 100));

  // From now on nothing gets through, as if the peer's process had gone.
  p.relay->drop_all(true);
  const auto silent_from = clock_.now();
  const auto text = driver_.run(dialer->closed());
  EXPECT_EQ(text, "timed out");
  // 30 s after the last packet: the keep-alive sent into the silence (after
  // 5 s) restarts the idle timer, as QUIC says an ack-eliciting send does.
  const auto waited = clock_.now() - silent_from;
  // With a keep-alive leaving 5 s into the silence, the end comes at 5 + 30 = 35 s, the upper
  // bound.
  EXPECT_GE(waited, 30s);
  EXPECT_LE(waited, 35s);
  auto opened = driver_.run(dialer->open_stream());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), TransportError::Kind::TimedOut);
  // The text names the idle limit of 30 s, not the time that really passed, which may be up to 35
  // s.
  EXPECT_EQ(opened.error().display(), "operation timed out after 30s");
  // The other side heard nothing either.
  EXPECT_EQ(driver_.run(acceptor->closed()), "timed out");
}

TEST_F(QuicTimeTest, AQuietConnectionStaysOpenOnKeepAlives) {
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
  const auto start = clock_.now();
  // The condition looks only at the clock, so this lets two virtual minutes pass without any
  // traffic from the test. That is four times the 30 s idle limit, so without keep-alives both
  // ends would have timed out.
  ASSERT_TRUE(driver_.until([&] { return clock_.now() - start >= 2min; }));
  EXPECT_FALSE(p.dialer->is_closed());
  EXPECT_FALSE(p.acceptor->is_closed());
  // is_closed() being false is not enough; the connection must still carry data.
  EXPECT_EQ(round_trip(driver_, *p.dialer, *p.acceptor, pattern(3, 10), pattern(4, 10)), pattern(4, 10));
}

TEST_F(QuicTimeTest, APeerThatNeverAnswersTimesTheDialOutAfterTenSeconds) {
  // Bound but never read, so the client's packets arrive and no reply comes back.
  boost::asio::ip::udp::socket silent(ioc_, {boost::asio::ip::address_v4::loopback(), 0});
  QuicTransport client;
  const auto start = clock_.now();
  auto r = dial(driver_, client, SocketAddress::v4({127, 0, 0, 1}, silent.local_endpoint().port()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::TimedOut);
  EXPECT_EQ(r.error().display(), "operation timed out after 10s");
  // Exact equality is possible because the clock is virtual: the dial ends at its deadline, with
  // no scheduling delay added.
  EXPECT_EQ(clock_.now() - start, 10s);
}

}  // namespace
}  // namespace vhb::transport_quic::test
