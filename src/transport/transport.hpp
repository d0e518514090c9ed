#pragma once
// The interfaces through which every transport, connection and listener is
// reached, whatever carries the bytes (QUIC, TCP + multiplexer, USB, WebRTC).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rt/byte_stream.hpp"
#include "rt/cancellation.hpp"
#include "transport/peer_endpoint.hpp"
#include "transport/transport_error.hpp"

namespace vhb::transport {

// The longest a connection's peer may leave us without an answer before we
// give it up: a session's keepalive ends it after this much silence, and a
// socket gives up on bytes the peer has not acknowledged after as long.
inline constexpr std::chrono::seconds PEER_SILENCE_LIMIT{40};

struct ConnectionStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t streams_opened = 0;
  std::uint64_t streams_accepted = 0;
  std::optional<std::chrono::nanoseconds> rtt;
  // What the connection keeps in memory by its own count (buffers, streams,
  // received data not read yet); 0 where a transport does not count.
  std::uint64_t held_bytes = 0;
};

// One connection's counters: they only grow, from any task, with atomic additions.
struct StatsCounters {
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> streams_opened{0};
  std::atomic<std::uint64_t> streams_accepted{0};
  ConnectionStats snapshot() const {
    return {bytes_sent.load(), bytes_received.load(), streams_opened.load(), streams_accepted.load(), std::nullopt};
  }
};

// One stream of a connection: its two halves and its number (the multiplexer's
// stream id, or the QUIC stream id shifted right by two).
struct TransportStream {
  std::unique_ptr<rt::AsyncReader> reader;
  std::unique_ptr<rt::AsyncWriter> writer;
  std::uint64_t id = 0;
};

// Wraps both halves so that they count their bytes into the connection's counters.
TransportStream counted(TransportStream s, std::shared_ptr<StatsCounters> counters);

class Connection {
 public:
  virtual ~Connection() = default;
  virtual TransportKind kind() const = 0;
  virtual PeerEndpoint remote_endpoint() const = 0;
  virtual rt::Task<TransportResult<TransportStream>> open_stream() = 0;
  // A stream opened at once, as open_stream would, when that needs no wait
  // (a multiplexer with room in its queue); nothing when it would wait, and
  // then open_stream is the way. Spares a caller its deadline for the wait.
  virtual std::optional<TransportResult<TransportStream>> try_open_stream() { return std::nullopt; }
  virtual rt::Task<TransportResult<TransportStream>> accept_stream() = 0;
  // Ends the connection and every stream on it; the reason reaches the peer. Never fails.
  virtual rt::Task<void> close(std::string reason) = 0;
  // Completes when the connection has ended, with the close reason.
  virtual rt::Task<std::string> closed() = 0;
  virtual bool is_closed() const = 0;
  virtual ConnectionStats stats() const = 0;
  // Until this is called the peer is unauthenticated and may make us hold
  // only what its first stream needs: streams after the first get no credit
  // (on the dialing side, where the responder may open streams as soon as it
  // has accepted the session, they share a small allowance). The session
  // layer calls it once the session handshake has succeeded.
  virtual void mark_authenticated() {}
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual PeerEndpoint local_endpoint() const = 0;
  // The next admitted connection; Closed "listener closed" once closed.
  virtual rt::Task<TransportResult<std::shared_ptr<Connection>>> accept() = 0;
  virtual rt::Task<void> close() = 0;
};

struct TransportInfo {
  std::uint32_t max_streams = 0;
  bool native_streams = false;       // streams of its own, no multiplexer
  bool via_rendezvous = false;       // reached through a signalling service
  bool over_cable = false;           // a local cable
  bool transport_encrypted = false;  // encrypts below the session layer too
  bool implemented = false;          // usable in this process
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransportKind kind() const = 0;
  virtual TransportInfo info() const = 0;
  virtual bool handles(const PeerEndpoint& endpoint) const = 0;
  virtual rt::Task<TransportResult<std::shared_ptr<Connection>>> connect(const PeerEndpoint& endpoint,
                                                                         const rt::CancellationToken& cancel) = 0;
  virtual rt::Task<TransportResult<std::shared_ptr<Listener>>> listen(const PeerEndpoint& local) = 0;
};

}  // namespace vhb::transport
