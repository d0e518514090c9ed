/*
 * Decodes a text field that may be null: it looks at one item, then rewinds unless that item was
 * empty.
 */
#include "pairing/pairing_messages.hpp"

namespace vhb::pairing {

codec::Result<void> NullableTextCodec::read(codec::ValueReader& r, std::string& out) {
  const codec::Mark start = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind == codec::ItemKind::null || head->kind == codec::ItemKind::undefined) {
    out.clear();
    return {};
  }
  // Back to the start, so the string codec sees the whole item.
  r.reset(start);
  return codec::Codec<std::string>::read(r, out);
}

}  // namespace vhb::pairing
