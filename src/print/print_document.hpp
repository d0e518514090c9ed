#pragma once
// The description of a document to print (its bytes travel apart).
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::print {

enum class DocumentKind : std::uint8_t { pdf, image, text, hwp };

constexpr auto codec_enum(codec::tag<DocumentKind>) {
  return codec::enumeration<DocumentKind>("DocumentKind", codec::variant(DocumentKind::pdf, "pdf", "Pdf"),
                                          codec::variant(DocumentKind::image, "image", "Image"),
                                          codec::variant(DocumentKind::text, "text", "Text"),
                                          codec::variant(DocumentKind::hwp, "hwp", "Hwp"));
}

struct PrintDocument {
  std::string name{};  // the cleaned file name; the print job's title
  std::uint64_t size = 0;
  DocumentKind kind = DocumentKind::pdf;
  std::optional<std::uint32_t> pages{};  // when it could be counted or estimated

  bool operator==(const PrintDocument&) const = default;
};

constexpr auto codec_record(codec::tag<PrintDocument>) {
  return codec::record<PrintDocument>(
      "PrintDocument", codec::field("name", &PrintDocument::name), codec::field("size", &PrintDocument::size),
      codec::field("kind", &PrintDocument::kind), codec::field("pages", &PrintDocument::pages));
}

}  // namespace vhb::print
