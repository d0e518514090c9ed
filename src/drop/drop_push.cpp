/*
 * Encodes and decodes a push message as a map tagged by "kind", with read_drop_push as the entry
 * for CBOR payloads. Writing takes the tag from the variant's index; reading looks for the tag
 * first, then rewinds and decodes the whole map as the chosen variant.
 */
#include "drop/drop_push.hpp"

#include <array>
#include <string_view>

#include "codec/api.hpp"

namespace vhb::drop {

namespace {
// Must stay in the order of DropPush's variant alternatives, since write picks the tag by index.
constexpr std::array<std::string_view, 3> kPushKinds = {"text", "url", "files"};
}  // namespace

codec::Result<DropPush> read_drop_push(std::span<const std::uint8_t> payload) {
  return codec::from_cbor<DropPush>(payload);
}

}  // namespace vhb::drop

namespace vhb::codec {

using drop::DropPush;

void Codec<DropPush>::write(ValueWriter& w, const DropPush& v) {
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        // Files carries only kind and ttl_secs; Text and Url add a field of their own, hence
        // three. The count must equal the keys written.
        w.begin_map(std::is_same_v<V, DropPush::Files> ? 2 : 3);
        w.key("kind");
        w.text(drop::kPushKinds[v.value.index()]);
        if constexpr (std::is_same_v<V, DropPush::Text>) {
          w.key("text");
          w.text(variant.text);
        } else if constexpr (std::is_same_v<V, DropPush::Url>) {
          w.key("url");
          w.text(variant.url);
        }
        w.key("ttl_secs");
        w.uint(variant.ttl_secs);
      },
      v.value);
  w.end_map();
}

namespace {

template <class V>
Result<void> read_push_variant(ValueReader& r, DropPush& out) {
  // A local takes the fields, so out changes only after the variant has been read whole.
  V v;
  if (auto res = Codec<V>::read(r, v); !res) return res;
  out.value = std::move(v);
  return {};
}

}  // namespace

Result<void> Codec<DropPush>::read(ValueReader& r, DropPush& out) {
  // First pass: find the tag; second pass: the variant's fields, "kind" skipped as unknown.
  const Mark start = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != ItemKind::map) return invalid_type(describe(*head), "internally tagged enum DropPush");
  std::string kind;
  auto found = read_tag_member(r, "kind", [&](ValueReader& in) { return Codec<std::string>::read(in, kind); });
  if (!found) return found;
  r.reset(start);
  if (kind == "text") return read_push_variant<DropPush::Text>(r, out);
  if (kind == "url") return read_push_variant<DropPush::Url>(r, out);
  if (kind == "files") return read_push_variant<DropPush::Files>(r, out);
  // Tags are compared exactly, so "file" ends here although "files" is known.
  return unknown_variant(kind, drop::kPushKinds);
}

}  // namespace vhb::codec
