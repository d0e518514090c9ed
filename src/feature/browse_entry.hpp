#pragma once
// One entry of a folder listing as the browsed device sends it.
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::feature {

struct BrowseEntry {
  std::string name{};
  bool dir = false;
  std::uint64_t size = 0;                   // as the device reports it
  std::optional<std::uint64_t> modified{};  // as the device reports it
  bool operator==(const BrowseEntry&) const = default;
};

constexpr auto codec_record(codec::tag<BrowseEntry>) {
  return codec::record<BrowseEntry>("BrowseEntry", codec::field("name", &BrowseEntry::name),
                                    codec::field("dir", &BrowseEntry::dir), codec::field("size", &BrowseEntry::size),
                                    codec::field("modified", &BrowseEntry::modified));
}

}  // namespace vhb::feature
