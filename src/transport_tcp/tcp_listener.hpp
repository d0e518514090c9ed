#pragma once
// The TCP transport's listener: an accept loop that admits at most 64 pipes
// at a time into their preface exchange (at most 16 of one source address;
// with all 64 taken, the oldest pipe still in its preface gives way to a
// newcomer), and a queue of 64 connections that passed it, waiting for
// Listener::accept.
#include <chrono>
#include <cstddef>
#include <memory>

#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "transport/transport.hpp"

namespace vhb::transport_tcp {

inline constexpr std::size_t MAX_PENDING_INBOUND = 64;
// The node's own limit on unauthenticated connections per address is the same.
inline constexpr std::size_t MAX_PENDING_INBOUND_PER_ADDRESS = 16;
inline constexpr std::size_t INBOUND_QUEUE_CAPACITY = 64;
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_DELAY{100};
inline constexpr int LISTEN_BACKLOG = 128;

class TcpTransportListener final : public transport::Listener {
 public:
  // Binds exactly `address` (no fall-back; a port left in TIME_WAIT by closed
  // connections is reused, one still listening is not), listens with a
  // backlog of 128 and spawns the accept loop on `ex`. Fails with Io.
  static transport::TransportResult<std::shared_ptr<TcpTransportListener>> bind(
      rt::Executor ex, const transport::SocketAddress& address);

  TcpTransportListener(transport::SocketAddress local, rt::CancellationToken cancel,
                       rt::Receiver<std::shared_ptr<transport::Connection>> inbound);
  // A listener nobody holds any more stops accepting, as after close().
  ~TcpTransportListener() override;

  // {the address actually bound, tcp}.
  transport::PeerEndpoint local_endpoint() const override;
  // One caller at a time; Closed "listener closed" once closed.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> accept() override;
  // Stops the accept loop; pipes already admitted still finish their preface.
  rt::Task<void> close() override;

 private:
  transport::SocketAddress local_;
  rt::CancellationToken cancel_;
  rt::AsyncMutex accept_lock_;
  rt::Receiver<std::shared_ptr<transport::Connection>> inbound_;
};

}  // namespace vhb::transport_tcp
