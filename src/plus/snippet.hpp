#pragma once
// One text snippet of the snippet store; a deleted one stays as a marker so
// that the deletion reaches the other devices.
#include <cstdint>
#include <string>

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
                                codec::field("deleted", &Snippet::deleted));
}

}  // namespace vhb::plus
