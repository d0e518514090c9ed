#pragma once
// What a local document shows in a preview: its text, an image, or neither.
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::plus {

struct PreviewContent {
  std::optional<std::string> text{};
  std::optional<std::string> image_base64{};
  std::optional<std::string> image_mime{};
  bool operator==(const PreviewContent&) const = default;
};

constexpr auto codec_record(codec::tag<PreviewContent>) {
  return codec::record<PreviewContent>("PreviewContent", codec::field("text", &PreviewContent::text),
                                       codec::field("image_base64", &PreviewContent::image_base64),
                                       codec::field("image_mime", &PreviewContent::image_mime));
}

}  // namespace vhb::plus
