#pragma once
// The payload of a UrlOpen message: a link to open on the receiving device,
// with the title of its page when the sender knows it.
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::clipboard {

struct UrlOpen {
  std::string url;
  std::optional<std::string> title{};
  bool operator==(const UrlOpen&) const = default;
};

constexpr auto codec_record(codec::tag<UrlOpen>) {
  return codec::record<UrlOpen>("UrlOpen", codec::field("url", &UrlOpen::url),
                                codec::field("title", &UrlOpen::title, {.omit_if_none = true}));
}

}  // namespace vhb::clipboard
