#pragma once
// The QUIC transport: device-to-device connections over UDP, with QUIC's own
// streams, flow control and TLS 1.3 encryption, used directly as
// transport::Connection objects (no preface, no multiplexer).
//
// Dials leave from one client UDP endpoint at a time, made on first use; a
// dial to the other address family replaces it, and connections of the
// replaced endpoint keep working until they end. Each listener has its own
// server endpoint and self-signed certificate.
//
// All of it runs on the executor of the task that dials or listens (the
// network thread); call it from that thread.
#include <memory>
#include <optional>

#include "transport/transport.hpp"
#include "transport_quic/quic_options.hpp"

namespace vhb::transport_quic {

class QuicTransport final : public transport::Transport {
 public:
  QuicTransport();
  explicit QuicTransport(QuicOptions options);
  ~QuicTransport() override;
  QuicTransport(const QuicTransport&) = delete;
  QuicTransport& operator=(const QuicTransport&) = delete;

  transport::TransportKind kind() const override { return transport::TransportKind::Quic; }
  transport::TransportInfo info() const override;
  // Decides by kind alone; connect and listen refuse non-socket addresses.
  bool handles(const transport::PeerEndpoint& endpoint) const override;
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;

  // Where dials leave from now; none before the first dial.
  std::optional<transport::SocketAddress> client_endpoint_address() const;
  // Client endpoints made so far (one more each time the address family changes).
  std::size_t client_endpoints_made() const;

  const QuicOptions& options() const { return options_; }

 private:
  struct ClientSlot;
  QuicOptions options_;
  std::unique_ptr<ClientSlot> client_;
};

// Admitted inbound handshakes of a QUIC listener that still hold one of its
// permits (in the handshake, or finished and waiting for room in its queue).
std::size_t pending_handshakes(const transport::Listener& listener);
// Those of them whose handshake is not done yet: they give way to a
// newcomer that finds every permit taken.
std::size_t unfinished_handshakes(const transport::Listener& listener);

// What every connection of a QUIC listener holds, handed out or not, as long
// as anything of them is alive (each connection's ConnectionStats::held_bytes:
// ngtcp2's state, our streams and the storage of their buffers). 0 for any
// other listener.
std::uint64_t held_bytes(const transport::Listener& listener);

}  // namespace vhb::transport_quic
