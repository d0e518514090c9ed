#pragma once
// Device-to-device connections over plain TCP: each pipe exchanges the mux
// preface and then carries a stream multiplexer. Security comes later, from
// the session handshake on one of its streams.
#include <chrono>

#include "transport/transport.hpp"

namespace vhb::transport_tcp {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};

// Holds no state: every operation works from its arguments.
class TcpTransport final : public transport::Transport {
 public:
  transport::TransportKind kind() const override { return transport::TransportKind::Tcp; }
  // 1024 streams (the multiplexer's table), no flags, implemented.
  transport::TransportInfo info() const override;
  // Any endpoint of kind tcp; connect and listen refuse non-socket addresses.
  bool handles(const transport::PeerEndpoint& endpoint) const override;
  // Connects (10 s), switches off Nagle, exchanges the preface (15 s) and
  // starts the multiplexer as the dialer; both stages end on `cancel`.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  // Binds exactly the given socket address and starts accepting.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;
};

}  // namespace vhb::transport_tcp
