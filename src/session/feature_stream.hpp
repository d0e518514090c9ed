#pragma once
// Opening a feature stream: a new transport stream on the session's
// connection, proved to belong to the session by a Noise_NNpsk0 handshake
// keyed from the stream-key root, naming the capability it is for.
#include "session/session.hpp"

namespace vhb::session {

inline constexpr std::chrono::seconds kOpenTransportStreamLimit{10};

// The stream for `kind`, with next message id 1. Refused NotSupported when
// the capability was not negotiated, Closed when the session has ended; the
// transport stream must open within 10 s and the set-up finish within 15 s
// (30 s on web_rtc and relay). A refusal by the peer surfaces at the first
// receive on the stream, as the peer's error. A failed open leaves the
// session as it was.
rt::Task<SessionResult<SessionStream>> open_feature_stream(Session session, protocol::Capability kind);

}  // namespace vhb::session
