#pragma once
// Texts that a peer chose (close reasons, error messages, the transport's
// report of the peer's close) go into logs, events and the UI. Before they do,
// they are cleaned: a peer must not be able to forge log lines, steer the
// terminal or the text direction, or flood a screen.
#include <cstddef>
#include <string>
#include <string_view>

namespace vhb::session {

// Longest cleaned reason or message, in UTF-8 bytes.
inline constexpr std::size_t kMaxPeerTextBytes = 256;
// Longest cleaned decoder report about a peer's bytes (it names what it expected too).
inline constexpr std::size_t kMaxDecodeTextBytes = 1024;

// Invalid UTF-8 becomes U+FFFD; tabs, line and paragraph breaks become one
// blank each; other control characters (C0, DEL, C1) and the invisible
// direction controls are dropped; the result is cut to `max_bytes` on a
// character boundary. Printable text passes unchanged.
std::string clean_peer_text(std::string_view text, std::size_t max_bytes = kMaxPeerTextBytes);

}  // namespace vhb::session
