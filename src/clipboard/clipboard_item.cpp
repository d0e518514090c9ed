/*
 * Converts clipboard items to and from CBOR. The item's own fields go through its record
 * description, while the content inside is written and read by the hand-made Codec below. Writing
 * puts the tag first; reading accepts it at any position, so it goes over the map twice.
 */
#include "clipboard/clipboard_item.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "codec/api.hpp"

namespace vhb::clipboard {

namespace {
// The wire tags in variant order.
constexpr std::array<std::string_view, 4> kTags = {"text", "url", "image_png", "html"};
}  // namespace

ClipboardItem ClipboardItem::now(ClipboardContent content) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time: -1
  // would become 18446744073709551615.
  return ClipboardItem{std::move(content), seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0, false};
}

std::vector<std::uint8_t> encode_clipboard_item(const ClipboardItem& item) { return codec::to_cbor(item); }

codec::Result<ClipboardItem> read_clipboard_item(std::span<const std::uint8_t> payload) {
  return codec::from_cbor<ClipboardItem>(payload);
}

}  // namespace vhb::clipboard

namespace vhb::codec {

using clipboard::ClipboardContent;

void Codec<ClipboardContent>::write(ValueWriter& w, const ClipboardContent& v) {
  // kTags is indexed by the variant, so both must keep the same order: an image has index 2 and
  // gets "image_png", not the "image" of kind_name().
  const std::string_view tag = clipboard::kTags[v.value.index()];
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // The map's size is announced before its members and must match the keys written below:
        // type, html and text make 3, type and one field make 2.
        w.begin_map(std::is_same_v<V, ClipboardContent::Html> ? 3 : 2);
        w.key("type");
        w.text(tag);
        if constexpr (std::is_same_v<V, ClipboardContent::Text>) {
          w.key("text");
          w.text(variant.text);
        } else if constexpr (std::is_same_v<V, ClipboardContent::Url>) {
          w.key("url");
          w.text(variant.url);
        } else if constexpr (std::is_same_v<V, ClipboardContent::ImagePng>) {
          w.key("png");
          w.bytes(variant.png);
        } else {
          w.key("html");
          w.text(variant.html);
          w.key("text");
          w.text(variant.text);
        }
      },
      v.value);
  w.end_map();
}

namespace {

template <class V>
Result<void> read_variant(ValueReader& r, ClipboardContent& out) {
  // Read into a local first, so a failed read leaves `out` unchanged.
  V v;
  if (auto res = Codec<V>::read(r, v); !res) return res;
  out.value = std::move(v);
  return {};
}

}  // namespace

Result<void> Codec<ClipboardContent>::read(ValueReader& r, ClipboardContent& out) {
  // First pass: find the tag; second pass: the variant's fields, "type" skipped as unknown.
  const Mark start = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != ItemKind::map) return invalid_type(describe(*head), "internally tagged enum ClipboardContent");
  std::string tag;
  auto found = read_tag_member(r, "type", [&](ValueReader& in) -> Result<void> {
    auto item = in.next();
    if (!item) return item.error();
    if (item->kind != ItemKind::text && item->kind != ItemKind::bytes) return in.wrong_type(*item, Expect::string);
    tag.assign(item->str);
    return {};
  });
  if (!found) return found;
  // Back to before the map's head, because the variant's reader expects to read the whole map
  // itself.
  r.reset(start);
  if (tag == "text") return read_variant<ClipboardContent::Text>(r, out);
  if (tag == "url") return read_variant<ClipboardContent::Url>(r, out);
  if (tag == "image_png") return read_variant<ClipboardContent::ImagePng>(r, out);
  if (tag == "html") return read_variant<ClipboardContent::Html>(r, out);
  // These comparisons repeat the words of kTags; a new kind needs an entry there, a branch here
  // and a matching alternative in the variant.
  return unknown_variant(tag, clipboard::kTags);
}

}  // namespace vhb::codec
