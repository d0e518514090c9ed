#pragma once
// The transports of a running node, one per kind, and the staggered race that
// turns a peer's endpoints into one connection.
#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "rt/cancellation.hpp"
#include "rt/deadline.hpp"
#include "transport/transport.hpp"

namespace vhb::transport {

class TransportRegistry {
 public:
  // Stores the transport under its own kind; a later one of the same kind replaces it.
  void register_transport(std::shared_ptr<Transport> t);
  // Registered kinds, ascending by number.
  std::vector<TransportKind> kinds() const;
  std::shared_ptr<Transport> get(TransportKind kind) const;

  // The endpoints some registered, implemented transport handles, ordered by
  // rank (stable), with an endpoint equal to the one before it dropped.
  std::vector<PeerEndpoint> dialable_endpoints(std::span<const PeerEndpoint> endpoints) const;

  // One endpoint of a race that did not give a connection, and why.
  struct AttemptFailure {
    PeerEndpoint endpoint;
    TransportError error;
  };

  // Dials the dialable endpoints in a staggered race; the first connection
  // wins, the others are aborted or closed with "lost the race". When the
  // race is lost, the error is the last attempt's; `failures`, when given,
  // gets every failed attempt in the order they ended, so that a caller can
  // say what was tried rather than only what failed last.
  rt::Task<TransportResult<std::shared_ptr<Connection>>> connect_any(
      std::span<const PeerEndpoint> endpoints, const rt::CancellationToken& cancel,
      std::vector<AttemptFailure>* failures = nullptr) const;

 private:
  std::map<TransportKind, std::shared_ptr<Transport>> transports_;
};

// How long one connection attempt to this endpoint may take.
std::chrono::nanoseconds attempt_limit(const PeerEndpoint& endpoint);

// An operation raced against a token and a limit: the token is looked at
// first, then the operation's result, then the deadline.
template <class T>
rt::Task<TransportResult<T>> run_with_deadline(const rt::CancellationToken& cancel, std::chrono::nanoseconds limit,
                                               rt::Task<TransportResult<T>> op) {
  auto r = co_await rt::with_deadline(cancel, limit, std::move(op));
  if (!r) {
    if (r.error() == rt::DeadlineError::cancelled) co_return TransportError::cancelled();
    co_return TransportError::timed_out(limit);
  }
  co_return std::move(*r);
}

}  // namespace vhb::transport
