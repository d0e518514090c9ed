#pragma once
// An item of the Ra Ruda box and its index form: "index.json" is a JSON array
// of items in list order, each {"id","name","content","from_device",
// "created_at","expires_at"}, the content tagged by its first key "kind".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"

namespace vhb::drop {

struct DropContent {
  struct Text {
    std::string text;  // 1 to 262,144 bytes of UTF-8
    bool operator==(const Text&) const = default;
  };
  struct Url {
    std::string url;  // as the link check returned it
    bool operator==(const Url&) const = default;
  };
  struct File {
    std::filesystem::path path;  // canonical, inside the store's "files" folder
    std::uint64_t size = 0;      // bytes, when it was added
    bool operator==(const File&) const = default;
  };

  std::variant<Text, Url, File> value;
  bool operator==(const DropContent&) const = default;

  // "text", "url" or "file".
  std::string_view kind() const;
};

struct DropItem {
  std::string id;  // 16 lower-case hexadecimal digits
  std::string name;
  DropContent content;
  std::optional<identity::DeviceId> from_device;
  std::uint64_t created_at = 0;  // seconds since 1970 UTC
  std::uint64_t expires_at = 0;
  bool operator==(const DropItem&) const = default;
};

// A path travels as its text; in the index file as its bytes (see drop_item.cpp).
struct PathTextCodec {
  static void write(codec::ValueWriter& w, const std::filesystem::path& p);
  static codec::Result<void> read(codec::ValueReader& r, std::filesystem::path& out);
};

constexpr auto codec_record(codec::tag<DropContent::Text>) {
  return codec::record<DropContent::Text>("DropContent::Text", codec::field("text", &DropContent::Text::text));
}
constexpr auto codec_record(codec::tag<DropContent::Url>) {
  return codec::record<DropContent::Url>("DropContent::Url", codec::field("url", &DropContent::Url::url));
}
constexpr auto codec_record(codec::tag<DropContent::File>) {
  return codec::record<DropContent::File>("DropContent::File",
                                          codec::field<PathTextCodec>("path", &DropContent::File::path),
                                          codec::field("size", &DropContent::File::size));
}

constexpr auto codec_record(codec::tag<DropItem>) {
  return codec::record<DropItem>(
      "DropItem", codec::RecordOptions{.positional = true}, codec::field("id", &DropItem::id),
      codec::field("name", &DropItem::name), codec::field("content", &DropItem::content),
      codec::field("from_device", &DropItem::from_device), codec::field("created_at", &DropItem::created_at),
      codec::field("expires_at", &DropItem::expires_at));
}

// The index file's text: pretty JSON (two spaces a level), "[]" when empty, no final line feed.
std::string write_drop_index(const std::vector<DropItem>& items);
// The items of an index; the error is the JSON reader's text with its position.
codec::Result<std::vector<DropItem>> read_drop_index(std::string_view text);

}  // namespace vhb::drop

// An internally tagged union, which the record descriptions cannot express:
// "kind" first when written, anywhere when read, the variant's fields beside it.
template <>
struct vhb::codec::Codec<vhb::drop::DropContent> {
  static void write(ValueWriter& w, const vhb::drop::DropContent& v);
  static Result<void> read(ValueReader& r, vhb::drop::DropContent& out);
};
