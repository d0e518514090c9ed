// One dial pass over a trusted device's endpoints.
#include <algorithm>

#include "connection/connection_manager.hpp"
#include "log/log.hpp"
#include "session/control_stream.hpp"
#include "session/session_handshake.hpp"

namespace vhb::connection {

using identity::DeviceId;
using session::Session;
using transport::PeerEndpoint;
using transport::TransportError;

namespace {

// Drops the endpoint a connection came from: the first equal entry, or the
// first entry when the connection reports an address written differently.
void drop_tried(std::vector<PeerEndpoint>& remaining, const PeerEndpoint& reached) {
  auto it = std::find(remaining.begin(), remaining.end(), reached);
  if (it == remaining.end()) it = remaining.begin();
  remaining.erase(it);
}

// A failure in which a device of ours had its say: it refused us, or the
// address belongs to another of our devices. That is the reason a pass
// gives, whatever the endpoints after it did. A stranger at the address (our
// own check refused it) says nothing of the device: that is one more
// endpoint that did not reach it.
bool is_peers_answer(const ConnectionError& error) {
  if (error.kind() == ConnectionError::Kind::WrongDevice) return true;
  const auto* session = error.session_error();
  return session && session->kind() == session::SessionError::Kind::PeerError;
}

}  // namespace

// The tries of one pass, with the device's dial lock held by the caller.
rt::Task<ConnectionResult<Session>> ConnectionManager::dial_endpoints(DeviceId device,
                                                                      std::vector<PeerEndpoint> remaining,
                                                                      rt::CancellationToken cancel) {
  transition(device, ConnectionState::Connecting);
  std::optional<ConnectionError> last_error;
  std::vector<transport::TransportRegistry::AttemptFailure> unanswered;
  for (;;) {
    if (remaining.empty()) {
      transition(device, ConnectionState::Disconnected);
      co_return last_error ? *last_error : ConnectionError::no_address(device);
    }
    // The registry races every endpoint still in the list; its failure means
    // none of them opened, so the pass ends. The reason is that the device
    // did not answer, with every attempt in the details: the error of the
    // attempt that happened to end last (often a rendezvous server) is no
    // reason of its own. A handshake that failed on an endpoint that did
    // answer says more, and stays the reason.
    const std::span<const PeerEndpoint> candidates(remaining);
    auto racing = registry_->connect_any(candidates, cancel, &unanswered);
    auto connected = co_await std::move(racing);
    if (!connected) {
      transition(device, ConnectionState::Disconnected);
      if (connected.error().kind() == TransportError::Kind::Cancelled)
        co_return ConnectionError::transport(connected.error());
      if (last_error && is_peers_answer(*last_error)) co_return *last_error;
      if (unanswered.empty()) co_return ConnectionError::transport(connected.error());
      co_return ConnectionError::unreachable(device, unanswered);
    }
    std::shared_ptr<transport::Connection> connection = std::move(*connected);
    const PeerEndpoint endpoint = connection->remote_endpoint();
    drop_tried(remaining, endpoint);

    transition(device, ConnectionState::Authenticating);
    auto verifier = trust_store_verifier();
    auto handshaking = session::handshake_with_timeout(connection, local_, std::move(verifier), cancel);
    auto handshake = co_await std::move(handshaking);
    if (!handshake) {
      // Closed already by the handshake; a mux-backed connection keeps that first reason.
      std::string reason(kDialHandshakeFailedReason);
      co_await connection->close(std::move(reason));
      if (cancel.is_cancelled()) {
        transition(device, ConnectionState::Disconnected);
        co_return ConnectionError::session(handshake.error());
      }
      VHB_LOG_DEBUG(kLogTarget, "handshake failed, trying next endpoint", log::field("endpoint", endpoint),
                    log::field("error", handshake.error()));
      last_error = ConnectionError::session(handshake.error());
      // Known before the pass ends and the device's state is told.
      if (is_refused_as_untrusted(*last_error)) reachability_.refused_us(device, rt::clock().now());
      unanswered.push_back({endpoint, TransportError::other("session handshake: " + handshake.error().display())});
      continue;
    }

    Session established = std::move(*handshake);
    const DeviceId reached = established.peer().device_id;
    if (reached != device) {
      // The address now belongs to another of our devices; the token is not
      // looked at here, the next race does.
      std::string reason(kUnexpectedDeviceReason);
      co_await established.close(std::move(reason));
      VHB_LOG_DEBUG(kLogTarget, "reached another device, trying next endpoint", log::field("endpoint", endpoint),
                    log::field("got", reached));
      last_error = ConnectionError::wrong_device(device, reached);
      continue;
    }

    // A failed save does not fail the pass.
    auto remembering = trust_.async_remember_endpoint(device, endpoint);
    (void)co_await std::move(remembering);
    note_initiated(established.session_id());
    co_return adopt_session(std::move(established), std::nullopt);
  }
}

// The device's live session, once its peer has shown it is still there; a
// session that the peer no longer answers on is closed, so that the pass
// dials afresh instead of handing out work that would wait for the keepalive
// to give up on it.
rt::Task<std::optional<Session>> ConnectionManager::answering_session(DeviceId device, rt::CancellationToken cancel) {
  auto live = session(device);
  if (!live) co_return std::nullopt;
  auto asking = session::peer_answers(*live, cancel);
  if (co_await std::move(asking)) co_return live;
  if (cancel.is_cancelled()) co_return std::nullopt;
  VHB_LOG_DEBUG(kLogTarget, "live session not answered, dialling afresh", log::field("device", device));
  std::string reason(kPeerSilentReason);
  co_await live->close(std::move(reason));
  co_return std::nullopt;
}

rt::Task<ConnectionResult<Session>> ConnectionManager::dial_device(DeviceId device, rt::CancellationToken cancel) {
  const auto self = shared_from_this();
  auto checking = answering_session(device, cancel);
  if (auto live = co_await std::move(checking)) co_return *live;

  const auto stored = trust_.get(device);
  if (!stored) co_return ConnectionError::not_trusted(device);
  if (stored->blocked) co_return ConnectionError::blocked(device);

  const auto lock = dial_lock(device);
  const auto cancelled = ConnectionError::transport(TransportError::cancelled());
  if (cancel.is_cancelled()) co_return cancelled;
  auto guard = co_await lock->lock(cancel);
  // A cancellation wins over a lock freed at the same moment.
  if (!guard || cancel.is_cancelled()) co_return cancelled;

  // Another pass for the device may have just finished.
  if (auto live = session(device)) co_return *live;

  const auto endpoints = endpoints_for(device);
  auto remaining = registry_->dialable_endpoints(endpoints);
  if (remaining.empty()) co_return ConnectionError::no_address(device);

  auto trying = dial_endpoints(device, std::move(remaining), cancel);
  auto result = co_await std::move(trying);
  guard->release();  // before the result reaches the caller, who may dial again at once
  co_return result;
}

}  // namespace vhb::connection
