#pragma once
// One Noise handshake message as one frame (2-byte big-endian length, then
// the message) on a raw transport stream. Every handshake between devices
// (sessions, feature streams, pairing) carries its messages this way.
#include <cstdint>
#include <span>
#include <vector>

#include "noise/handshake_state.hpp"
#include "rt/byte_stream.hpp"
#include "session/session_error.hpp"

namespace vhb::session {

// The buffer a handshake message is written into or read into; also the largest frame body.
inline constexpr std::size_t kHandshakeMessageMax = 65535;

// Writes the next handshake message carrying `payload`. A refusal of the
// Noise library is Crypto with its text; a failed write Transport (I/O).
rt::Task<SessionResult<void>> send_handshake_message(rt::AsyncWriter& writer, noise::HandshakeState& handshake,
                                                     std::span<const std::uint8_t> payload);

// Reads the next handshake message and gives its payload. The stream ending
// before a frame is Truncated; ending inside one, or a read failure,
// Transport (I/O); a message the Noise library refuses Crypto "handshake
// message rejected".
rt::Task<SessionResult<std::vector<std::uint8_t>>> recv_handshake_message(rt::AsyncReader& reader,
                                                                          noise::HandshakeState& handshake);

}  // namespace vhb::session
