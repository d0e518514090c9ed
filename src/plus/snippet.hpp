#pragma once
// One text snippet of the snippet store; a deleted one stays as a marker so
// that the deletion reaches the other devices.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::plus {

struct Snippet {
  std::string id{};
  std::string title{};
  std::string text{};
  std::uint64_t updated = 0;  // time of the last change, as the store keeps it
  bool deleted = false;
  bool operator==(const Snippet&) const = default;
};

constexpr auto codec_record(codec::tag<Snippet>) {
  return codec::record<Snippet>("Snippet", codec::field("id", &Snippet::id), codec::field("title", &Snippet::title),
                                codec::field("text", &Snippet::text), codec::field("updated", &Snippet::updated),
                                codec::field("deleted", &Snippet::deleted, {.default_if_missing = true}));
}

// The payload of SnippetsSync and of SnippetsMerged: a whole list of snippets.
struct SnippetList {
  std::vector<Snippet> items{};
  bool operator==(const SnippetList&) const = default;
};

constexpr auto codec_record(codec::tag<SnippetList>) {
  return codec::record<SnippetList>("SnippetList", codec::field("items", &SnippetList::items));
}

}  // namespace vhb::plus
