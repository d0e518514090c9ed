#pragma once
// One clipboard content: plain text, a link, a PNG image or rich
// text (an HTML fragment with its plain-text rendering).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::clipboard {

struct ClipboardContent {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Url {
    std::string url;  // in the form the link check returns
    bool operator==(const Url&) const = default;
  };
  struct ImagePng {
    std::vector<std::uint8_t> png;  // one whole PNG file
    bool operator==(const ImagePng&) const = default;
  };
  struct Html {
    std::string html;  // an HTML fragment
    std::string text;  // the plain-text rendering of the same content
    bool operator==(const Html&) const = default;
  };

  std::variant<Text, Url, ImagePng, Html> value;
  bool operator==(const ClipboardContent&) const = default;

  // "text", "url", "image" or "html": the word events and the history use.
  std::string_view kind_name() const;
  // The texts content rules apply to, in order: a text or link gives its
  // text; rich text its plain text, then the text of its markup; an image none.
  std::vector<std::string> scanned_texts() const;
};

constexpr auto codec_record(codec::tag<ClipboardContent::Text>) {
  return codec::record<ClipboardContent::Text>("ClipboardContent::Text",
                                               codec::field("text", &ClipboardContent::Text::text));
}
constexpr auto codec_record(codec::tag<ClipboardContent::Url>) {
  return codec::record<ClipboardContent::Url>("ClipboardContent::Url",
                                              codec::field("url", &ClipboardContent::Url::url));
}
constexpr auto codec_record(codec::tag<ClipboardContent::ImagePng>) {
  return codec::record<ClipboardContent::ImagePng>("ClipboardContent::ImagePng",
                                                   codec::field("png", &ClipboardContent::ImagePng::png));
}
constexpr auto codec_record(codec::tag<ClipboardContent::Html>) {
  return codec::record<ClipboardContent::Html>("ClipboardContent::Html",
                                               codec::field("html", &ClipboardContent::Html::html),
                                               codec::field("text", &ClipboardContent::Html::text));
}

}  // namespace vhb::clipboard
