#pragma once
// The payload of a DropPush message: one item for the Ra Ruda box, tagged by
// its first key "kind". A "files" push carries only the lifetime; its files
// follow on the same stream as a transfer.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "codec/codec.hpp"

namespace vhb::drop {

// The variants stand outside DropPush so that their default member
// initializers are known where the variant is default-constructed.
struct DropPushText {
  std::string text;
  std::uint64_t ttl_secs = 0;
  bool operator==(const DropPushText&) const = default;
};
struct DropPushUrl {
  std::string url;
  std::uint64_t ttl_secs = 0;
  bool operator==(const DropPushUrl&) const = default;
};
struct DropPushFiles {
  std::uint64_t ttl_secs = 0;
  bool operator==(const DropPushFiles&) const = default;
};

struct DropPush {
  using Text = DropPushText;
  using Url = DropPushUrl;
  using Files = DropPushFiles;

  std::variant<Text, Url, Files> value;
  bool operator==(const DropPush&) const = default;
};

constexpr auto codec_record(codec::tag<DropPush::Text>) {
  return codec::record<DropPush::Text>("DropPush::Text", codec::field("text", &DropPush::Text::text),
                                       codec::field("ttl_secs", &DropPush::Text::ttl_secs));
}
constexpr auto codec_record(codec::tag<DropPush::Url>) {
  return codec::record<DropPush::Url>("DropPush::Url", codec::field("url", &DropPush::Url::url),
                                      codec::field("ttl_secs", &DropPush::Url::ttl_secs));
}
constexpr auto codec_record(codec::tag<DropPush::Files>) {
  return codec::record<DropPush::Files>("DropPush::Files", codec::field("ttl_secs", &DropPush::Files::ttl_secs));
}

codec::Result<DropPush> read_drop_push(std::span<const std::uint8_t> payload);

}  // namespace vhb::drop

// An internally tagged union, which the record descriptions cannot express:
// "kind" first when written, anywhere when read.
template <>
struct vhb::codec::Codec<vhb::drop::DropPush> {
  static void write(ValueWriter& w, const vhb::drop::DropPush& v);
  static Result<void> read(ValueReader& r, vhb::drop::DropPush& out);
};
