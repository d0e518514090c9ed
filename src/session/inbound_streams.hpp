#pragma once
// Accepting the feature streams a session's peer opens: the stream opening,
// the responder's half of the stream handshake, the replay check on stream
// ids, and the access check of the stream's capability against the
// negotiated set and the peer's grants. Refused streams get an error reply;
// a stream whose grant is ask is delivered marked `ask_first`.
#include <chrono>
#include <optional>

#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "session/session.hpp"

namespace vhb::session {

// How long one inbound stream's set-up may take (a handshake's deadline).
std::chrono::seconds setup_deadline(transport::TransportKind kind);

// The session's acceptor task: takes every transport stream the peer opens
// and sets each up in a task of its own, at most 32 at once.
rt::Task<void> accept_inbound_streams(Session session, rt::Sender<SessionStream> inbound);

// One inbound stream under its deadline; a stream that passes goes into the queue.
rt::Task<void> handle_inbound_stream(rt::Semaphore::Permit permit, transport::TransportStream stream, Session session,
                                     rt::Sender<SessionStream> inbound);

// The set-up itself: the finished stream (marked `ask_first` when the
// access check answered NeedsConfirmation), nothing when it was refused (the
// refusal is sent and the stream closes in the background), or the error.
rt::Task<SessionResult<std::optional<SessionStream>>> establish_inbound_stream(transport::TransportStream stream,
                                                                               Session session);

// The capability must have been negotiated (else NotSupported) and the
// peer's grant for it must be allow (ask: NeedsConfirmation; deny or none:
// NotAllowed). Gives the agreed version.
boost::system::result<std::uint16_t, RefusalReason> check_stream_access(const NegotiatedCapabilities& capabilities,
                                                                        const protocol::Grants& grants,
                                                                        protocol::Capability kind);

}  // namespace vhb::session
