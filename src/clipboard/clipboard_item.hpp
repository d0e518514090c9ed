#pragma once
// The payload of a Clipboard message: one content, when it was copied on the
// sending device, and whether that device marked it private. The content map
// is tagged by its first key "type": "text", "url", "image_png" or "html".
#include <cstdint>
#include <span>
#include <vector>

#include "clipboard/clipboard_content.hpp"
#include "codec/codec.hpp"

namespace vhb::clipboard {

struct ClipboardItem {
  ClipboardContent content;
  std::uint64_t copied_at = 0;  // Unix seconds on the sending device
  bool sensitive = false;
  bool operator==(const ClipboardItem&) const = default;

  // Made here and now: the current Unix time (0 before 1970), not sensitive.
  static ClipboardItem now(ClipboardContent content);
};

constexpr auto codec_record(codec::tag<ClipboardItem>) {
  return codec::record<ClipboardItem>("ClipboardItem", codec::field("content", &ClipboardItem::content),
                                      codec::field("copied_at", &ClipboardItem::copied_at),
                                      codec::field("sensitive", &ClipboardItem::sensitive));
}

// Reads a Clipboard payload: outer keys in any order, others skipped; the
// tag anywhere in the content map, as text or as bytes.
codec::Result<ClipboardItem> read_clipboard_item(std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_clipboard_item(const ClipboardItem& item);

}  // namespace vhb::clipboard

// An internally tagged union, which the record descriptions cannot express.
template <>
struct vhb::codec::Codec<vhb::clipboard::ClipboardContent> {
  static void write(ValueWriter& w, const vhb::clipboard::ClipboardContent& v);
  static Result<void> read(ValueReader& r, vhb::clipboard::ClipboardContent& out);
};
