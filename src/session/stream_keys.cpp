/*
 * Turns one handshake's outcome into a session id and a root secret, then combines that root with
 * a stream id to key a single stream. The session id depends on the handshake hash alone, while
 * the root also takes in both split keys. No state is kept between calls, so two devices agree
 * only if they feed in equal bytes in equal order.
 */
#include "session/stream_keys.hpp"

#include <algorithm>

#include "crypto/blake3.hpp"
#include "crypto/random.hpp"
#include "wire/constants.hpp"

namespace vhb::session {

// With 16 bytes for the session id, the 29-byte prologue leaves exactly 13 for the label; another
// label length stops the build.
static_assert(wire::kStreamLabel.size() + 16 == kStreamPrologueSize);

SessionId derive_session_id(std::span<const std::uint8_t> handshake_hash) {
  const auto full = crypto::blake3_derive_key(wire::kSessionIdLabel, handshake_hash);
  SessionId id{};
  std::copy_n(full.begin(), id.size(), id.begin());
  return id;
}

SessionResult<crypto::SecretBytes> derive_stream_root(const noise::HandshakeState& handshake,
                                                      std::span<const std::uint8_t> handshake_hash) {
  auto keys = handshake.split_keys();
  if (!keys) return crypto_error(keys.error());
  return derive_stream_root(*keys, handshake_hash);
}

crypto::SecretBytes derive_stream_root(const noise::SplitKeys& keys, std::span<const std::uint8_t> handshake_hash) {
  // The material is built in a buffer that wipes itself, as do the split keys.
  crypto::SecretBytes material;
  material.reserve(2 * noise::kKeyLength + handshake_hash.size());
  // Ordered by handshake role, not by sending and receiving, so both ends build the same material.
  material.append(keys.initiator_to_responder.span());
  material.append(keys.responder_to_initiator.span());
  material.append(handshake_hash);
  crypto::SecretBytes root(kStreamRootSize);
  crypto::blake3_derive_key(wire::kStreamRootLabel, material.span(), root.span());
  return root;
}

StreamKey derive_stream_key(std::span<const std::uint8_t> stream_root, const StreamId& stream_id) {
  crypto::SecretBytes material;
  material.reserve(stream_root.size() + stream_id.size());
  material.append(stream_root);
  // The id has a fixed 16 bytes and comes last, so root and id cannot run into each other
  // ambiguously.
  material.append(stream_id);
  StreamKey key;
  crypto::blake3_derive_key(wire::kStreamLabel, material.span(), key.span());
  return key;
}

std::array<std::uint8_t, kStreamPrologueSize> stream_prologue(const SessionId& session_id) {
  std::array<std::uint8_t, kStreamPrologueSize> out{};
  const auto label = wire::kStreamLabel;
  std::copy(label.begin(), label.end(), out.begin());
  std::copy(session_id.begin(), session_id.end(), out.begin() + static_cast<std::ptrdiff_t>(label.size()));
  return out;
}

StreamId random_stream_id() { return crypto::random_array<16>(); }

}  // namespace vhb::session
