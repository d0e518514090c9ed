// The QUIC transport's front door: which endpoints it takes, the TLS checks
// of the handshake (application protocol, the server's signature), the
// listener's limit of pending handshakes, and the one client endpoint per
// address family.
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

// Fixture for tests in real time; the driver is given no test clock, so waits for the listener's
// side take as long as loopback needs.
class QuicHandshakeTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

TEST_F(QuicHandshakeTest, InfoAndKindDescribeQuic) {
  QuicTransport t;
  EXPECT_EQ(t.kind(), TransportKind::Quic);
  const auto i = t.info();
  EXPECT_EQ(i.max_streams, 256u);
  EXPECT_TRUE(i.native_streams);
  EXPECT_FALSE(i.via_rendezvous);
  EXPECT_FALSE(i.over_cable);
  EXPECT_TRUE(i.transport_encrypted);
  EXPECT_TRUE(i.implemented);
}

// One endpoint that must be refused. Whether the transport claims it and whether it can use it are
// separate: handles() goes by the kind alone, so a memory address of kind Quic is handled and
// still refused.
struct EndpointCase {
  const char* name;
  PeerEndpoint endpoint;
  bool handled;
  const char* refusal;  // what connect and listen say
};

class QuicEndpointTest : public ::testing::TestWithParam<EndpointCase> {
 protected:
  boost::asio::io_context ioc_;
  Driver driver_{ioc_};
};

TEST_P(QuicEndpointTest, OnlySocketAddressesOfKindQuicAreDialledOrBound) {
  const auto& c = GetParam();
  QuicTransport t;
  EXPECT_EQ(t.handles(c.endpoint), c.handled);
  auto dialed = driver_.run(
      [](QuicTransport& t, PeerEndpoint e) -> rt::Task<transport::TransportResult<std::shared_ptr<Connection>>> {
        // The coroutine frame holds the token and its own copy of the endpoint for as long as
        // connect runs. Nobody cancels the token, so the refusal comes from the endpoint.
        rt::CancellationToken token;
        auto r = co_await t.connect(e, token);
        co_return r;
      }(t, c.endpoint));
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().kind(), TransportError::Kind::Unsupported);
  EXPECT_EQ(dialed.error().display(), c.refusal);
  // Listening must refuse with the same text as dialing.
  auto bound = driver_.run(t.listen(c.endpoint));
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().display(), c.refusal);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, QuicEndpointTest,
    ::testing::Values(EndpointCase{"memory_address",
                                   {TransportKind::Quic, PeerAddress::memory("peer-a")},
                                   true,
                                   "endpoint memory://peer-a cannot be handled by this transport"},
                      EndpointCase{"usb_address",
                                   {TransportKind::Quic, PeerAddress::usb("adb:1234")},
                                   true,
                                   "endpoint usb://adb:1234 cannot be handled by this transport"},
                      EndpointCase{"tcp_kind",
                                   {TransportKind::Tcp, PeerAddress::socket(SocketAddress::v4({127, 0, 0, 1}, 47822))},
                                   false,
                                   "endpoint tcp://127.0.0.1:47822 cannot be handled by this transport"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuicHandshakeTest, AClientOfferingAnotherProtocolIsRefusedAndNothingIsDelivered) {
  QuicOptions other;
  other.alpn = "h3";
  QuicTransport client(other), server;
  // Installed before the listener starts and at debug level, because the failed handshake is
  // logged at debug.
  log::CaptureSink capture(log::Level::debug);
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l);
  // Already waiting when the dial arrives, so a connection delivered by mistake would finish it;
  // further down it must still be pending.
  auto waiting = rt::spawn(ioc_.get_executor(), (*l)->accept());
  auto r = dial(driver_, client, socket_of((*l)->local_endpoint()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Closed);
  EXPECT_EQ(r.error().display(), "connection closed: aborted by peer: TLS alert no_application_protocol");
  // The dial can return before the listener has dealt with its own side, so the loop is driven on
  // until the event appears.
  ASSERT_TRUE(driver_.until([&] { return capture.count(kQuicLogTarget, "inbound QUIC handshake failed") == 1; }));
  const auto event = capture.find(kQuicLogTarget, "inbound QUIC handshake failed");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->level, log::Level::debug);
  // The same alert seen from the other end: the listener raised it and reports it as local, while
  // the dialer reports it as the peer's.
  EXPECT_EQ(event->value("error"), "aborted locally: TLS handshake failed: no_application_protocol");
  EXPECT_FALSE(waiting.is_finished());
  // A failed handshake must give its permit back, or failures would use up the listener's limit.
  EXPECT_EQ(pending_handshakes(**l), 0u);
}

TEST_F(QuicHandshakeTest, AListenerRequiringAnotherProtocolFailsTheDial) {
  QuicOptions other;
  // The mirror of the previous test: now the listener has the unusual protocol and the dialer the
  // default one.
  other.alpn = "other/1";
  QuicTransport client, server(other);
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l);
  auto r = dial(driver_, client, socket_of((*l)->local_endpoint()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Closed);
}

TEST_F(QuicHandshakeTest, AServerThatCannotSignForItsCertificateIsRefused) {
  QuicOptions forger;
  // The server presents its certificate but signs the handshake with a key that does not belong to
  // it.
  forger.sign_with_unrelated_key = true;
  QuicTransport client, server(forger);
  log::CaptureSink capture(log::Level::debug);
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l) << l.error().display();
  auto r = dial(driver_, client, socket_of((*l)->local_endpoint()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Closed);
  // The dialer checked the handshake signature against the certificate's key.
  EXPECT_EQ(r.error().display(), "connection closed: aborted locally: TLS handshake failed: decrypt_error");
  // The listener is told and logs the failure.
  ASSERT_TRUE(driver_.until([&] { return capture.count(kQuicLogTarget, "inbound QUIC handshake failed") == 1; }));
}

TEST_F(QuicHandshakeTest, AnySelfSignedServerThatSignsProperlyIsAccepted) {
  // The counterpart of the test before: the client was told nothing about the server's certificate
  // in advance, and a matching signature is enough.
  QuicTransport client, server;
  auto p = connect_pair(driver_, client, server);
  ASSERT_TRUE(p.dialer && p.acceptor);
}

TEST_F(QuicHandshakeTest, OneClientEndpointPerAddressFamilyAndReplacedOnesKeepServing) {
  boost::asio::ip::udp::socket probe(ioc_);
  boost::system::error_code ec;
  probe.open(boost::asio::ip::udp::v6(), ec);
  // Binding is tried only if opening worked, and a failure of either skips the test, since some
  // machines have IPv6 sockets but no IPv6 loopback address.
  if (!ec) probe.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  probe.close();

  QuicTransport client, server;
  auto v4 = connect_pair(driver_, client, server);
  ASSERT_TRUE(v4.dialer && v4.acceptor);
  const auto first = client.client_endpoint_address();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->family(), SocketAddress::Family::V4);
  // rfind with position 0 looks only at the start of the string, so this is a prefix test; the
  // port after it is not known in advance.
  EXPECT_EQ(first->to_string().rfind("0.0.0.0:", 0), 0u);  // bound to the unspecified address
  EXPECT_EQ(client.client_endpoints_made(), 1u);

  // A second IPv4 dial reuses the socket.
  auto again = dial(driver_, client, socket_of(v4.listener->local_endpoint()));
  ASSERT_TRUE(again);
  EXPECT_EQ(client.client_endpoints_made(), 1u);
  // The whole address is compared, port included, so a new socket on another port would not pass.
  EXPECT_EQ(client.client_endpoint_address(), first);

  // The sixteen bytes are ::1, the IPv6 loopback address. The same server transport now has two
  // listeners, and the IPv4 one stays open for the dials further down.
  auto l6 = driver_.run(server.listen(quic_at(SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0))));
  ASSERT_TRUE(l6) << l6.error().display();
  auto d6 = dial(driver_, client, socket_of((*l6)->local_endpoint()));
  ASSERT_TRUE(d6) << d6.error().display();
  EXPECT_EQ(client.client_endpoints_made(), 2u);
  EXPECT_EQ(client.client_endpoint_address()->family(), SocketAddress::Family::V6);
  EXPECT_EQ(client.client_endpoint_address()->to_string().rfind("[::]:", 0), 0u);

  // The connection of the replaced IPv4 endpoint still carries streams.
  EXPECT_EQ(round_trip(driver_, *v4.dialer, *v4.acceptor, pattern(5, 1000), pattern(6, 2000)), pattern(6, 2000));

  auto back = dial(driver_, client, socket_of(v4.listener->local_endpoint()));
  ASSERT_TRUE(back) << back.error().display();
  // Three, not two: going back to IPv4 makes a new endpoint, although the first IPv4 one still
  // serves its connection. New dials look only at the current endpoint, and its family no longer
  // matched.
  EXPECT_EQ(client.client_endpoints_made(), 3u);
  EXPECT_EQ(client.client_endpoint_address()->family(), SocketAddress::Family::V4);
}

TEST_F(QuicHandshakeTest, WithNobodyAcceptingTheQueueAndThenThePermitsFillAndAttemptsAreRefused) {
  QuicOptions tight;
  tight.max_pending_handshakes = 3;
  // With room for 2 in the queue and 3 permits, five connections can finish unaccepted, and the
  // sixth is the first to be refused.
  tight.inbound_queue_capacity = 2;
  QuicTransport server(tight), client;
  auto l = driver_.run(server.listen(loopback_any()));
  ASSERT_TRUE(l);
  const auto at = socket_of((*l)->local_endpoint());
  // Two wait in the queue; three more finish their handshake and keep their permits.
  std::vector<std::shared_ptr<Connection>> dialled;
  for (int i = 0; i < 5; ++i) {
    auto d = dial(driver_, client, at);
    ASSERT_TRUE(d) << i << ": " << d.error().display();
    // Kept so that the connections stay open; one that closed could change the counts checked
    // below.
    dialled.push_back(*d);
    // The first two go straight into the queue and give their permits back, so 0 are held. From i
    // = 2 on the queue is full and each keeps its permit: 1, 2 and 3 held for i = 2, 3 and 4.
    ASSERT_TRUE(
        driver_.until([&] { return pending_handshakes(**l) == (i < 2 ? 0u : static_cast<std::size_t>(i - 1)); }));
  }
  // Done on the listener's side too, they no longer give way to a newcomer.
  ASSERT_TRUE(driver_.until([&] { return unfinished_handshakes(**l) == 0; }));
  auto refused = dial(driver_, client, at);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "connection closed: aborted by peer: CONNECTION_REFUSED");
  // Taking one makes room: a waiting one moves into the queue and gives its permit back.
  auto first = driver_.run((*l)->accept());
  ASSERT_TRUE(first);
  // Of the three permits held, one is freed as its connection takes the place in the queue. That
  // fills the queue again, so the other two go on waiting with theirs.
  ASSERT_TRUE(driver_.until([&] { return pending_handshakes(**l) == 2; }));
}

}  // namespace
}  // namespace vhb::transport_quic::test
