#pragma once
// The session handshake: turns a fresh transport connection into a Session.
// On the connection's first stream: the 5-byte stream preface, a Noise_XX
// handshake with the devices' own X25519 keys whose second and third
// messages carry the two hellos, the trust check of the authenticated peer,
// then SessionAccept (or an Error on refusal) as the first sealed envelope.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "identity/local_identity.hpp"
#include "noise/dh.hpp"
#include "rt/clock.hpp"
#include "session/capabilities.hpp"
#include "session/peer_verifier.hpp"
#include "session/session.hpp"

namespace vhb::session {

// What this device brings to every handshake; built once, shared read-only.
struct HandshakeConfig {
  identity::DeviceInfo info;
  // The identity's private key, prepared once for all handshakes.
  std::shared_ptr<const noise::PrivateKey> static_key;
  CapabilityRanges capabilities;
  // This device's hello as it goes into every handshake, encoded once.
  std::vector<std::uint8_t> hello;

  // Prepares the identity's key; Crypto when it is not a key or not the key
  // whose public half the identity names.
  static SessionResult<std::shared_ptr<const HandshakeConfig>> create(const identity::LocalIdentity& identity,
                                                                      CapabilityRanges capabilities);
};

using SharedHandshakeConfig = std::shared_ptr<const HandshakeConfig>;
using SharedPeerVerifier = std::shared_ptr<PeerVerifier>;

inline constexpr std::string_view kHandshakeFailedReason = "session handshake failed";
// The refusal the responder sends, whatever the cause.
inline constexpr std::string_view kNotTrustedMessage = "device is not trusted";

// 15 s; 30 s on web_rtc and relay connections.
std::chrono::seconds handshake_deadline(transport::TransportKind kind);

// The dialling side: opens the handshake stream itself.
rt::Task<SessionResult<Session>> session_handshake(std::shared_ptr<transport::Connection> connection,
                                                   SharedHandshakeConfig config, SharedPeerVerifier verifier);

// The accepting side, on the stream the peer opened, whose 5-byte preface
// the caller has read already.
rt::Task<SessionResult<Session>> accept_session_handshake(std::shared_ptr<transport::Connection> connection,
                                                          transport::TransportStream stream,
                                                          SharedHandshakeConfig config, SharedPeerVerifier verifier);

// One side of the handshake under its deadline and the caller's token (which
// wins a tie): Transport "operation cancelled" or "operation timed out after
// 15s"; on any failure the unfinished handshake is dropped, then the
// connection closed with "session handshake failed" (after `pause_before_close`,
// which lets a refusal reach the peer first).
rt::Task<SessionResult<Session>> with_handshake_deadline(std::shared_ptr<transport::Connection> connection,
                                                         rt::CancellationToken cancel,
                                                         rt::Task<SessionResult<Session>> handshake,
                                                         rt::Duration pause_before_close = rt::Duration::zero());

// with_handshake_deadline around session_handshake: what dialers call.
rt::Task<SessionResult<Session>> handshake_with_timeout(std::shared_ptr<transport::Connection> connection,
                                                        SharedHandshakeConfig config, SharedPeerVerifier verifier,
                                                        rt::CancellationToken cancel);

}  // namespace vhb::session
