#pragma once
// What the user is looking at, handed to another device so that they can go on
// there: a web page, a page of a PDF, a document or a media position.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"

namespace vhb::clipboard {

enum class ContinueKind : std::uint8_t { browser, pdf, document, media };

constexpr auto codec_enum(codec::tag<ContinueKind>) {
  return codec::enumeration<ContinueKind>("ContinueKind", codec::variant(ContinueKind::browser, "browser", "Browser"),
                                          codec::variant(ContinueKind::pdf, "pdf", "Pdf"),
                                          codec::variant(ContinueKind::document, "document", "Document"),
                                          codec::variant(ContinueKind::media, "media", "Media"));
}

struct ContinueContext {
  ContinueKind type = ContinueKind::browser;
  identity::DeviceId source_device{};  // must be the peer of the session it arrives on
  std::optional<std::string> url{};
  std::optional<std::string> document_id{};  // for a PDF, its name
  std::optional<std::string> title{};
  std::optional<std::uint32_t> page{};  // counted from 1
  std::optional<double> position{};     // scroll fraction 0..1; for media any non-negative number
  std::optional<std::string> selection{};
  std::uint64_t timestamp = 0;  // Unix seconds when the context was made

  bool operator==(const ContinueContext&) const = default;
};

// type, source_device and timestamp are required; the others may be missing or
// null, both meaning none.
constexpr auto codec_record(codec::tag<ContinueContext>) {
  return codec::record<ContinueContext>(
      "ContinueContext", codec::field("type", &ContinueContext::type),
      codec::field("source_device", &ContinueContext::source_device), codec::field("url", &ContinueContext::url),
      codec::field("document_id", &ContinueContext::document_id), codec::field("title", &ContinueContext::title),
      codec::field("page", &ContinueContext::page), codec::field("position", &ContinueContext::position),
      codec::field("selection", &ContinueContext::selection), codec::field("timestamp", &ContinueContext::timestamp));
}

}  // namespace vhb::clipboard
