/*
 * Decodes a peer's hello and holds it against the static key from the handshake and the local
 * protocol limits.
 */
#include "session/hello_check.hpp"

#include <algorithm>

#include "identity/public_key.hpp"

namespace vhb::session {

SessionResult<protocol::HelloPayload> decode_peer_hello(std::span<const std::uint8_t> bytes) {
  auto hello = protocol::decode_hello(bytes);
  if (!hello) return SessionError::from_protocol(hello.error());
  return std::move(*hello);
}

SessionResult<void> verify_device_key(const protocol::HelloPayload& hello,
                                      std::span<const std::uint8_t> remote_static_key) {
  const auto& key = hello.device.public_key;
  // The sizes are compared first because std::equal reads key.size() bytes from the remote key
  // whatever its length.
  if (remote_static_key.size() != key.size() || !std::equal(key.begin(), key.end(), remote_static_key.begin()))
    return SessionError::peer_rejected("hello key does not match handshake key");
  if (identity::device_id_from_public_key(key) != hello.device.device_id)
    return SessionError::peer_rejected("device id does not match key");
  // The two version ranges must overlap. With a local range of 1..1, a peer offering 2..3 fails
  // the second test, while one offering 1..3 passes both.
  if (hello.protocol_version < protocol::kMinProtocolVersion ||
      hello.min_protocol_version > protocol::kProtocolVersion) {
    return SessionError::peer_rejected(fmt::format("incompatible protocol: peer {}..{}, local {}..{}",
                                                   hello.min_protocol_version, hello.protocol_version,
                                                   protocol::kMinProtocolVersion, protocol::kProtocolVersion));
  }
  if (hello.stream_keys < protocol::kStreamKeys)
    return SessionError::peer_rejected("the other device runs a version older than 0.4.3; update it to connect");
  return {};
}

}  // namespace vhb::session
