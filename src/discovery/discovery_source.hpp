#pragma once
// Which announcement path a sighting came by.
#include <cstdint>
#include <string_view>

#include "codec/codec.hpp"
#include "error/shape.hpp"

namespace vhb::discovery {

enum class DiscoverySource : std::uint8_t { Mdns = 0, Beacon = 1 };

// The text forms are also what the local API shows.
constexpr auto codec_enum(codec::tag<DiscoverySource>) {
  using S = DiscoverySource;
  return codec::enumeration<S>("DiscoverySource", codec::variant(S::Mdns, "Mdns", "Mdns"),
                               codec::variant(S::Beacon, "Beacon", "Beacon"));
}

constexpr std::string_view source_text(DiscoverySource source) { return codec::wire_name(source); }

}  // namespace vhb::discovery

template <>
struct fmt::formatter<vhb::discovery::DiscoverySource> : vhb::error::TextFormatter<vhb::discovery::source_text> {};
