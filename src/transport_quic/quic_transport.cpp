/*
 * Turns peer endpoints into QUIC connections and listeners. A dial goes from connect to the client
 * slot, which reuses or replaces the shared UDP endpoint and starts an Ngtcp2Connection on it;
 * connect then waits for the handshake under a deadline and wraps the established connection for
 * the caller. Listening keeps nothing here: listen passes its own copies of the address and
 * options to open_quic_listener. The slot is the only state that changes after construction.
 */
#include "transport_quic/quic_transport.hpp"

#include <boost/asio/this_coro.hpp>

#include "transport/transport_registry.hpp"
#include "transport_quic/ngtcp2_connection.hpp"
#include "transport_quic/quic_connection.hpp"
#include "transport_quic/quic_endpoint.hpp"
#include "transport_quic/quic_listener.hpp"
#include "transport_quic/socket_address.hpp"
#include "transport_quic/tls_config.hpp"

namespace vhb::transport_quic {

namespace {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportError;
using transport::TransportResult;

// The handshake's outcome: established, or the error its end maps to.
rt::Task<TransportResult<bool>> wait_for_handshake(std::shared_ptr<Ngtcp2Connection> conn) {
  // The by-value shared_ptr keeps the connection alive for as long as this frame waits.
  // ending_error is asked only after a false result, when there is an ending to map.
  const bool established = co_await conn->handshake_finished();
  if (!established) co_return conn->ending_error();
  co_return true;
}

// The result points into `endpoint`, so it must not outlive it. Null means another transport kind
// or an address that is not a socket address.
const transport::SocketAddress* quic_socket_address(const PeerEndpoint& endpoint) {
  const auto* socket = endpoint.address.get_if<PeerAddress::Socket>();
  if (socket == nullptr || endpoint.kind != transport::TransportKind::Quic) return nullptr;
  return &socket->addr;
}

}  // namespace

// The endpoint dials leave from, with the TLS configuration made with it.
// Dials run on the network thread only, as the whole transport does: no lock.
struct QuicTransport::ClientSlot {
  std::shared_ptr<QuicEndpoint> endpoint;
  std::shared_ptr<const TlsClientConfig> tls;
  std::size_t made = 0;

  // A transport that never dialed has no endpoint to retire.
  ~ClientSlot() {
    if (endpoint) endpoint->retire();
  }

  // Uses the stored endpoint when it serves the remote's address family, else makes a new one.
  TransportResult<std::shared_ptr<Ngtcp2Connection>> start_dial(rt::Executor ex, const UdpEndpoint& remote,
                                                                const QuicOptions& options) {
    // An endpoint that is no longer open is replaced too, even for the same family. For example,
    // an IPv6 dial after an IPv4 one finds a different protocol and makes a new endpoint.
    const bool reuse = endpoint && endpoint->is_open() && endpoint->local().protocol() == remote.protocol();
    if (!reuse) {
      // The wildcard address with port 0 leaves the choice of the local port to the system.
      const UdpEndpoint any = remote.address().is_v4() ? UdpEndpoint(boost::asio::ip::address_v4::any(), 0)
                                                       : UdpEndpoint(boost::asio::ip::address_v6::any(), 0);
      // Both new parts are made before the stored ones are touched, so a failure here leaves the
      // slot and its old endpoint as they were.
      auto fresh_tls = TlsClientConfig::create(options.alpn);
      if (!fresh_tls) return fresh_tls.error();
      auto fresh = QuicEndpoint::open(ex, any, options);
      if (!fresh) return fresh.error();
      // The replaced endpoint serves its connections until the last one ends.
      if (endpoint) endpoint->retire();
      endpoint = std::move(*fresh);
      tls = std::move(*fresh_tls);
      // Counted only once the new endpoint is in place; failed attempts to make one do not show.
      ++made;
    }
    return Ngtcp2Connection::dial(endpoint, remote, *tls);
  }
};

QuicTransport::QuicTransport() : QuicTransport(QuicOptions{}) {}

// The slot is made here and not on the first dial, so client_ is never null and the methods use it
// unchecked.
QuicTransport::QuicTransport(QuicOptions options)
    : options_(std::move(options)), client_(std::make_unique<ClientSlot>()) {}

// Defaulted here because unique_ptr needs the complete ClientSlot to delete it, and the header
// only declares that type.
QuicTransport::~QuicTransport() = default;

transport::TransportInfo QuicTransport::info() const {
  transport::TransportInfo i;
  i.max_streams = options_.max_concurrent_bidi_streams;
  i.native_streams = true;
  i.via_rendezvous = false;
  i.over_cable = false;
  i.transport_encrypted = true;
  i.implemented = true;
  return i;
}

bool QuicTransport::handles(const PeerEndpoint& endpoint) const {
  return endpoint.kind == transport::TransportKind::Quic;
}

rt::Task<TransportResult<std::shared_ptr<Connection>>> QuicTransport::connect(const PeerEndpoint& endpoint,
                                                                              const rt::CancellationToken& cancel) {
  if (cancel.is_cancelled()) co_return TransportError::cancelled();
  const auto* address = quic_socket_address(endpoint);
  if (address == nullptr) co_return TransportError::unsupported(transport::to_string(endpoint));
  // Copied out of the caller's endpoint before the handshake wait, so nothing later depends on the
  // pointer.
  const UdpEndpoint remote = to_udp_endpoint(*address);
  auto ex = co_await boost::asio::this_coro::executor;
  auto started = client_->start_dial(ex, remote, options_);
  if (!started) co_return started.error();
  std::shared_ptr<Ngtcp2Connection> conn = std::move(*started);
  // The task gets a copy of conn; the one kept here is needed to close the attempt if the wait
  // fails, or to wrap it if it succeeds.
  auto handshake = wait_for_handshake(conn);
  auto done = co_await transport::run_with_deadline(cancel, options_.connect_timeout, std::move(handshake));
  if (!done) {
    // Abandoned: the attempt ends with code 0 and no reason.
    conn->close("");
    co_return done.error();
  }
  co_return make_quic_connection(std::move(conn));
}

rt::Task<TransportResult<std::shared_ptr<transport::Listener>>> QuicTransport::listen(const PeerEndpoint& local) {
  const auto* address = quic_socket_address(local);
  if (address == nullptr) co_return TransportError::unsupported(transport::to_string(local));
  transport::SocketAddress bind_to = *address;
  QuicOptions options = options_;
  auto opened = co_await open_quic_listener(std::move(bind_to), std::move(options));
  co_return opened;
}

// The endpoint is stored before the connection is started on it, so an address can be reported
// even when that first dial fails.
std::optional<transport::SocketAddress> QuicTransport::client_endpoint_address() const {
  if (!client_->endpoint) return std::nullopt;
  return to_socket_address(client_->endpoint->local());
}

std::size_t QuicTransport::client_endpoints_made() const { return client_->made; }

// This and the two functions below forward to the listener's own counters, so callers need only
// the transport's header.
std::size_t pending_handshakes(const transport::Listener& listener) { return quic_pending_handshakes(listener); }

std::size_t unfinished_handshakes(const transport::Listener& listener) { return quic_unfinished_handshakes(listener); }

std::uint64_t held_bytes(const transport::Listener& listener) { return quic_listener_held_bytes(listener); }

}  // namespace vhb::transport_quic
