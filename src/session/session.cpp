#include "session/session.hpp"

#include "rt/clock.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/control_stream.hpp"
#include "session/inbound_streams.hpp"
#include "session/peer_text.hpp"
#include "session/session_state.hpp"

namespace vhb::session {

namespace {

// Waits until `token` is cancelled.
rt::Task<void> until_cancelled(rt::CancellationToken token) {
  rt::Event never_set;
  co_await never_set.wait(token);
}

// Waits for the end of the connection. A session that ends first has its
// connection closed by the control writer, so this wait always ends soon
// after the session does, and then records nothing new.
rt::Task<void> watch_transport(Session session) {
  const std::string text = co_await session.connection()->closed();
  // The connection's close text may be what the peer sent with its close.
  session.mark_closed("transport closed: " + clean_peer_text(text));
}

}  // namespace

Session Session::start(rt::Executor ex, std::shared_ptr<transport::Connection> connection, identity::DeviceInfo peer,
                       protocol::Grants grants, NegotiatedCapabilities capabilities, SessionId session_id,
                       crypto::SecretBytes stream_root, SessionStream control) {
  auto state = std::make_shared<SessionState>();
  auto [inbound_tx, inbound_rx] = rt::channel<SessionStream>(kInboundStreamQueue);
  auto [close_tx, close_rx] = rt::channel<std::string>(kCloseRequestQueue);
  state->ex = ex;
  state->peer = std::move(peer);
  state->stream_root = std::move(stream_root);
  state->connection = std::move(connection);
  state->close_requests = std::move(close_tx);
  state->grants = std::move(grants);
  state->capabilities = std::move(capabilities);
  state->session_id = session_id;
  state->inbound = std::move(inbound_rx);
  state->last_heard = rt::clock().now();  // the handshake was the peer's last word
  Session session(std::move(state));

  rt::spawn(ex, accept_inbound_streams(session, std::move(inbound_tx)));
  rt::spawn(ex, run_keepalive(std::move(control), session, std::move(close_rx)));
  rt::spawn(ex, watch_transport(session));
  return session;
}

void Session::mark_closed(std::string reason) const {
  {
    std::lock_guard lock(s_->close_mutex);
    if (!s_->close_reason) s_->close_reason = std::move(reason);
  }
  s_->cancel.cancel();
}

bool Session::is_closed() const {
  if (s_->cancel.is_cancelled()) return true;
  if (s_->connection->is_closed()) mark_closed("transport closed");
  return s_->cancel.is_cancelled();
}

std::string Session::close_reason() const {
  std::lock_guard lock(s_->close_mutex);
  return s_->close_reason.value_or("closed");
}

// The coroutines below work on a copy of the handle: the caller's may be gone
// by the time they resume.

rt::Task<std::string> Session::closed() const {
  const Session self(s_);
  if (!self.s_->cancel.is_cancelled()) co_await until_cancelled(self.s_->cancel);
  co_return self.close_reason();
}

rt::Task<void> Session::close(std::string reason) const {
  const Session self(s_);
  if (self.is_closed()) co_return;
  std::string request = reason;
  if (self.s_->close_requests.offer(std::move(request))) self.s_->control_wake->set();
  // The control writer records the reason once the Close message is out, which ends this wait.
  const rt::Duration wait = kSessionCloseWait;
  (void)co_await rt::sleep_for(wait, self.s_->cancel);
  self.mark_closed(reason);
  co_await self.s_->connection->close(std::move(reason));
}

rt::Task<SessionResult<SessionStream>> Session::accept_stream() const {
  const Session self(s_);
  auto guard = co_await self.s_->inbound_mutex.lock();
  auto next = co_await self.s_->inbound.recv(self.s_->cancel);
  if (!next) co_return SessionError::closed(self.close_reason());
  co_return std::move(*next);
}

void Session::set_grants(protocol::Grants grants) const {
  std::unique_lock lock(s_->grants_mutex);
  s_->grants.swap(grants);
}

protocol::Grants Session::grants() const {
  std::shared_lock lock(s_->grants_mutex);
  return s_->grants;
}

const identity::DeviceInfo& Session::peer() const { return s_->peer; }
const SessionId& Session::session_id() const { return s_->session_id; }
const NegotiatedCapabilities& Session::capabilities() const { return s_->capabilities; }
std::span<const std::uint8_t> Session::stream_root() const { return s_->stream_root.span(); }
const std::shared_ptr<transport::Connection>& Session::connection() const { return s_->connection; }
transport::TransportKind Session::transport_kind() const { return s_->connection->kind(); }
const rt::CancellationToken& Session::cancel() const { return s_->cancel; }
const rt::Executor& Session::executor() const { return s_->ex; }

}  // namespace vhb::session
