#include "session/peer_text.hpp"

#include <algorithm>

#include "codec/text.hpp"

namespace vhb::session {

namespace {

bool is_break(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

bool is_dropped(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  // Marks and embeddings that reorder what follows them, and the invisible
  // characters that make one text look like another.
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string clean_peer_text(std::string_view text, std::size_t max_bytes) {
  // Only the first four times the cap are looked at: cleaning costs little whatever a peer sends.
  const std::string_view head = codec::utf8_prefix(text, max_bytes * 4);
  std::string out;
  out.reserve(std::min(head.size(), max_bytes));
  for (char32_t c : codec::decode_utf8(head)) {
    if (is_break(c)) {
      out.push_back(' ');
    } else if (!is_dropped(c)) {
      codec::append_utf8(out, c);
    }
    if (out.size() > max_bytes) break;
  }
  if (out.size() > max_bytes) out.resize(codec::utf8_prefix(out, max_bytes).size());
  return out;
}

}  // namespace vhb::session
