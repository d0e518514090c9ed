/*
 * Cleans and caps a decoder's text before it becomes a protocol error.
 */
#include "session/payloads.hpp"

#include "session/peer_text.hpp"

namespace vhb::session {

SessionError decode_failure(std::string_view reader_text) {
  return SessionError::protocol("decode: " + clean_peer_text(reader_text, kMaxDecodeTextBytes));
}

}  // namespace vhb::session
