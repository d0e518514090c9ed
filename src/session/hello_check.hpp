#pragma once
// Reading a peer's hello and checking it against the key its Noise handshake proved.
#include <cstdint>
#include <span>

#include "protocol/hello.hpp"
#include "session/session_error.hpp"

namespace vhb::session {

// The peer's hello with its device name cleaned; a decoding failure is
// Protocol "decode: " and the decoder's text.
SessionResult<protocol::HelloPayload> decode_peer_hello(std::span<const std::uint8_t> bytes);

// Four checks, the first failure decides (always PeerRejected): the hello
// names the handshake's key, its device id belongs to that key, its protocol
// range reaches version 1, it speaks stream keys of generation 2 or later.
SessionResult<void> verify_device_key(const protocol::HelloPayload& hello,
                                      std::span<const std::uint8_t> remote_static_key);

}  // namespace vhb::session
