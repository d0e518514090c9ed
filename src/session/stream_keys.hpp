#pragma once
// The key material a finished session handshake leaves both devices with,
// and what each feature stream derives from it: the session id, the
// stream-key root, stream ids, stream keys and the stream prologue.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/secret.hpp"
#include "noise/handshake_state.hpp"
#include "protocol/envelope.hpp"
#include "session/session_error.hpp"

namespace vhb::session {

using protocol::SessionId;
using StreamId = std::array<std::uint8_t, 16>;
using StreamKey = crypto::SecretArray<32>;

inline constexpr std::size_t kStreamRootSize = 32;
inline constexpr std::size_t kStreamPrologueSize = 29;
// The handshake that proves a feature stream belongs to its session.
inline constexpr std::string_view kStreamPattern = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";

// The first 16 bytes of derive_key(session-id label, handshake hash).
SessionId derive_session_id(std::span<const std::uint8_t> handshake_hash);

// derive_key(stream-root label, split key 1 || split key 2 || handshake hash),
// from a finished handshake before it is split into transport ciphers.
SessionResult<crypto::SecretBytes> derive_stream_root(const noise::HandshakeState& handshake,
                                                      std::span<const std::uint8_t> handshake_hash);
// The same from the split keys themselves.
crypto::SecretBytes derive_stream_root(const noise::SplitKeys& keys, std::span<const std::uint8_t> handshake_hash);

// derive_key(stream label, root || stream id): the pre-shared key of one feature stream.
StreamKey derive_stream_key(std::span<const std::uint8_t> stream_root, const StreamId& stream_id);

// The stream label followed by the session id: every feature stream's Noise prologue.
std::array<std::uint8_t, kStreamPrologueSize> stream_prologue(const SessionId& session_id);

// 16 bytes from the system's cryptographic generator.
StreamId random_stream_id();

}  // namespace vhb::session
