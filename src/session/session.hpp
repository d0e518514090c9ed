#pragma once
// Session: the authenticated, encrypted relationship with one trusted device
// over one transport connection. Built by the session handshake on both
// sides; a shared handle (copies refer to one state). Its first stream stays
// open as the control stream (keepalive, close); every further stream is a
// feature stream, opened with open_feature_stream or accepted here. The
// session ends exactly once, with a close reason that every later user reads.
//
// Tasks of a session, all on the executor it was started on and all ending on
// its cancellation: the inbound stream acceptor (and one set-up task per
// inbound stream, at most 32 at once), the control writer with keepalive, the
// control reader, and the transport watcher.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "crypto/secret.hpp"
#include "identity/device_info.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/capabilities.hpp"
#include "protocol/grant.hpp"
#include "session/session_error.hpp"
#include "session/session_stream.hpp"
#include "session/stream_keys.hpp"
#include "transport/transport.hpp"

namespace vhb::session {

struct SessionState;

// Capacities of a session's queues and of its inbound set-ups.
inline constexpr std::size_t kInboundStreamQueue = 32;
inline constexpr std::size_t kInboundSetupLimit = 32;
inline constexpr std::size_t kCloseRequestQueue = 4;
// How long Session::close waits for the control writer to send the Close message.
inline constexpr std::chrono::milliseconds kSessionCloseWait{500};

class Session {
 public:
  // Starts the session's tasks on `ex` and gives the session. Cannot fail.
  // `control` is the stream the handshake ran on; `stream_root` is kept (and
  // wiped when the session's state is released).
  static Session start(rt::Executor ex, std::shared_ptr<transport::Connection> connection, identity::DeviceInfo peer,
                       protocol::Grants grants, NegotiatedCapabilities capabilities, SessionId session_id,
                       crypto::SecretBytes stream_root, SessionStream control);

  Session() = default;

  // Ends the session with `reason`: asks the control writer to send a Close
  // message with it, waits for that at most 500 ms, records the reason (the
  // first recorded one stays) and closes the connection with `reason`.
  // Returns at once when the session is closed already. Never fails.
  rt::Task<void> close(std::string reason) const;
  // Records the reason (first one wins) and ends the session; sends nothing.
  void mark_closed(std::string reason) const;
  // Whether the session has ended; a connection found closed records "transport closed".
  bool is_closed() const;
  // The recorded reason, "closed" when none is recorded.
  std::string close_reason() const;
  // Completes when the session has ended, with its close reason.
  rt::Task<std::string> closed() const;

  // The next feature stream the peer opened and this device accepted; once
  // the session has ended, Closed with the close reason.
  rt::Task<SessionResult<SessionStream>> accept_stream() const;

  // Replaces the peer's grants; streams decided later see the new ones.
  void set_grants(protocol::Grants grants) const;
  protocol::Grants grants() const;

  const identity::DeviceInfo& peer() const;
  const SessionId& session_id() const;
  const NegotiatedCapabilities& capabilities() const;
  std::span<const std::uint8_t> stream_root() const;
  const std::shared_ptr<transport::Connection>& connection() const;
  // The kind of transport the session runs on.
  transport::TransportKind transport_kind() const;
  const rt::CancellationToken& cancel() const;
  const rt::Executor& executor() const;

  bool valid() const { return s_ != nullptr; }
  bool same_as(const Session& other) const { return s_ == other.s_; }

  // The shared state, for the session's own tasks.
  const std::shared_ptr<SessionState>& state() const { return s_; }
  explicit Session(std::shared_ptr<SessionState> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<SessionState> s_;
};

// A reference to a session that does not keep it (and its stream-root
// secret) alive: for records that may outlive the session, such as events.
class WeakSession {
 public:
  WeakSession() = default;
  explicit WeakSession(const Session& session) : s_(session.state()) {}
  // The session while anything else still holds it.
  std::optional<Session> lock() const {
    auto strong = s_.lock();
    if (!strong) return std::nullopt;
    return Session(std::move(strong));
  }

 private:
  std::weak_ptr<SessionState> s_;
};

}  // namespace vhb::session
