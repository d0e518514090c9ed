/*
 * Converts Ra Ruda items to and from their index JSON, with hand-written codecs for the content
 * union and the file path. Writing visits the variant and puts "kind" first; reading finds "kind"
 * wherever it stands, rewinds and lets the chosen variant's record codec read the same map. A
 * file's path goes through PathTextCodec both ways.
 */
#include "drop/drop_item.hpp"

#include <array>

#include "codec/api.hpp"
#include "codec/path.hpp"

namespace vhb::drop {

namespace {
// Indexed by the variant's position, so the order must match Text, Url, File in DropContent.
constexpr std::array<std::string_view, 3> kKinds = {"text", "url", "file"};
}

std::string_view DropContent::kind() const { return kKinds[value.index()]; }

// The index keeps a stored file's path as its bytes, which the store may be
// given without a text form; everywhere else such a path cannot be written.
void PathTextCodec::write(codec::ValueWriter& w, const std::filesystem::path& p) {
  if (w.audience() == codec::Audience::record) {
    w.text(p.string());
  } else {
    codec::Codec<std::filesystem::path>::write(w, p);
  }
}

// Reads the path as plain text for every audience and does not check that it exists or where it
// lies.
codec::Result<void> PathTextCodec::read(codec::ValueReader& r, std::filesystem::path& out) {
  std::string text;
  if (auto res = codec::Codec<std::string>::read(r, text); !res) return res;
  out = std::filesystem::path(text);
  return {};
}

std::string write_drop_index(const std::vector<DropItem>& items) { return codec::to_json(items, /*pretty=*/true); }

codec::Result<std::vector<DropItem>> read_drop_index(std::string_view text) {
  return codec::from_json<std::vector<DropItem>>(text);
}

}  // namespace vhb::drop

namespace vhb::codec {

using drop::DropContent;

void Codec<DropContent>::write(ValueWriter& w, const DropContent& v) {
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, DropContent::Text>) {
          w.begin_map(2);
          w.key("kind");
          w.text("text");
          w.key("text");
          w.text(variant.text);
        } else if constexpr (std::is_same_v<V, DropContent::Url>) {
          w.begin_map(2);
          w.key("kind");
          w.text("url");
          w.key("url");
          w.text(variant.url);
        } else {
          // The count must match the keys that follow. A 12-byte file at /f/a gives
          // {"kind":"file","path":"/f/a","size":12}.
          w.begin_map(3);
          w.key("kind");
          w.text("file");
          w.key("path");
          drop::PathTextCodec::write(w, variant.path);
          w.key("size");
          w.uint(variant.size);
        }
      },
      v.value);
  w.end_map();
}

Result<void> Codec<DropContent>::read(ValueReader& r, DropContent& out) {
  // First pass: find the tag; second pass: the variant's fields, with "kind" skipped as unknown.
  const Mark start = r.mark();
  auto head = r.next();
  if (!head) return head.error();
  if (head->kind != ItemKind::map) return invalid_type(describe(*head), "internally tagged enum DropContent");
  std::optional<std::string> kind;
  // kind gets its value only inside this callback; returning on failure keeps *kind below from
  // being read while empty.
  auto found =
      read_tag_member(r, "kind", [&](ValueReader& in) { return Codec<std::string>::read(in, kind.emplace()); });
  if (!found) return found;
  r.reset(start);
  if (*kind == "text") {
    DropContent::Text v;
    // Read into a local first, so a failed read leaves out as it was.
    if (auto res = Codec<DropContent::Text>::read(r, v); !res) return res;
    out.value = std::move(v);
  } else if (*kind == "url") {
    DropContent::Url v;
    if (auto res = Codec<DropContent::Url>::read(r, v); !res) return res;
    out.value = std::move(v);
  } else if (*kind == "file") {
    DropContent::File v;
    if (auto res = Codec<DropContent::File>::read(r, v); !res) return res;
    out.value = std::move(v);
  } else {
    return unknown_variant(*kind, drop::kKinds);
  }
  return {};
}

}  // namespace vhb::codec
