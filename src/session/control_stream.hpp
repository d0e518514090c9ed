#pragma once
// The control stream of a session: both devices send a Ping every 10 s and
// answer each Ping with a Pong, so that each notices within 40 s when the
// other has gone silent; a device that closes the session says why with a
// Close message.
#include <chrono>
#include <cstdint>
#include <string>

#include "rt/mpsc.hpp"
#include "session/session.hpp"
#include "transport/transport.hpp"

namespace vhb::session {

inline constexpr std::chrono::seconds kKeepaliveInterval{10};
// The session ends on the tick after this many silent ones: after the
// transport's peer silence limit (40 s), which sockets use too.
inline constexpr std::uint32_t kMaxMissedTicks =
    static_cast<std::uint32_t>(transport::PEER_SILENCE_LIMIT / kKeepaliveInterval) - 1;
static_assert(kKeepaliveInterval * (kMaxMissedTicks + 1) == transport::PEER_SILENCE_LIMIT);
inline constexpr std::size_t kControlMessageQueue = 16;

// The control writer: owns the sending half and the close requests; starts
// the control reader; ends the session for keepalive reasons; closes the
// connection with the close reason when the session has ended.
rt::Task<void> run_keepalive(SessionStream control, Session session, rt::Receiver<std::string> close_requests);

// A peer heard from this recently counts as there without asking: shorter
// than the program takes to start again, so that a peer killed and started
// at once is asked and not trusted on the session it lost (a second let the
// next send ride a dead session into its 15-s time-out).
inline constexpr std::chrono::milliseconds kRecentlyHeard{250};
// How long a probe waits for the peer's answer to its Ping, and how often it
// looks at the connection's received bytes meanwhile.
inline constexpr std::chrono::seconds kPeerAnswerLimit{3};
inline constexpr std::chrono::milliseconds kPeerAnswerLook{250};

// Whether the peer of a live session is still there, before new work goes
// on it: at once when it was heard on the control stream within the last
// second; otherwise a Ping goes out and anything of the peer's (a control
// message, or bytes on the connection) within 3 s says yes. A session the
// peer has lost (it started again, its link is down) says nothing, where
// the keepalive would take up to 40 s to tell. False too once the session
// has ended or `cancel` fires.
rt::Task<bool> peer_answers(Session session, rt::CancellationToken cancel);

}  // namespace vhb::session
