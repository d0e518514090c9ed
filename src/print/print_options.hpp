#pragma once
// How a document is to be printed. Every field has a default, taken when its
// key is absent and for the whole record when no options are given.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::print {

enum class ColorMode : std::uint8_t { auto_, color, mono };
enum class DuplexMode : std::uint8_t { off, long_edge, short_edge };
enum class PaperSize : std::uint8_t { a4, a3, a5, letter, legal };
enum class Orientation : std::uint8_t { portrait, landscape };

// The names the local API and the node use for the same enums.
using PrintColor = ColorMode;
using PrintDuplex = DuplexMode;
using PrintOrientation = Orientation;

constexpr auto codec_enum(codec::tag<ColorMode>) {
  return codec::enumeration<ColorMode>("ColorMode", codec::variant(ColorMode::auto_, "auto", "Auto"),
                                       codec::variant(ColorMode::color, "color", "Color"),
                                       codec::variant(ColorMode::mono, "mono", "Mono"));
}
constexpr auto codec_enum(codec::tag<DuplexMode>) {
  return codec::enumeration<DuplexMode>("DuplexMode", codec::variant(DuplexMode::off, "off", "Off"),
                                        codec::variant(DuplexMode::long_edge, "long_edge", "LongEdge"),
                                        codec::variant(DuplexMode::short_edge, "short_edge", "ShortEdge"));
}
constexpr auto codec_enum(codec::tag<PaperSize>) {
  return codec::enumeration<PaperSize>(
      "PaperSize", codec::variant(PaperSize::a4, "a4", "A4"), codec::variant(PaperSize::a3, "a3", "A3"),
      codec::variant(PaperSize::a5, "a5", "A5"), codec::variant(PaperSize::letter, "letter", "Letter"),
      codec::variant(PaperSize::legal, "legal", "Legal"));
}
constexpr auto codec_enum(codec::tag<Orientation>) {
  return codec::enumeration<Orientation>("Orientation", codec::variant(Orientation::portrait, "portrait", "Portrait"),
                                         codec::variant(Orientation::landscape, "landscape", "Landscape"));
}

struct PrintOptions {
  std::optional<std::string> printer{};  // none lets the printing device choose
  std::uint16_t copies = 1;
  ColorMode color = ColorMode::auto_;
  DuplexMode duplex = DuplexMode::off;
  std::optional<std::string> pages{};  // page ranges such as "1-3,5,8-"; none = all
  std::optional<PaperSize> paper{};
  std::optional<Orientation> orientation{};
  std::uint8_t pages_per_sheet = 1;
  bool fit = true;  // scale each page to its place on the sheet

  bool operator==(const PrintOptions&) const = default;
};

constexpr auto codec_record(codec::tag<PrintOptions>) {
  constexpr codec::FieldOptions d{.default_if_missing = true};
  return codec::record<PrintOptions>(
      "PrintOptions", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("printer", &PrintOptions::printer, d), codec::field("copies", &PrintOptions::copies, d),
      codec::field("color", &PrintOptions::color, d), codec::field("duplex", &PrintOptions::duplex, d),
      codec::field("pages", &PrintOptions::pages, d), codec::field("paper", &PrintOptions::paper, d),
      codec::field("orientation", &PrintOptions::orientation, d),
      codec::field("pages_per_sheet", &PrintOptions::pages_per_sheet, d), codec::field("fit", &PrintOptions::fit, d));
}

}  // namespace vhb::print
