/*
 * Lists the capabilities and looks one up by wire name, given as text or as raw bytes.
 */
#include "protocol/capability.hpp"

#include <array>

#include "codec/text.hpp"

namespace vhb::protocol {

std::span<const Capability> all_capabilities() {
  // Casting the index works because the enumerators count up from 0 without gaps. Static storage
  // keeps the returned span valid after the call.
  static constexpr auto all = [] {
    std::array<Capability, kCapabilityCount> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<Capability>(i);
    return a;
  }();
  return all;
}

codec::Result<Capability> capability_from_name(std::string_view name) {
  return codec::enum_from_name<Capability>(name);
}

codec::Result<Capability> capability_from_bytes(std::span<const std::uint8_t> name) {
  const auto text = codec::as_text(name);
  for (auto c : all_capabilities())
    if (codec::wire_name(c) == text) return c;
  return codec::unknown_variant(codec::utf8_lossy(text), codec::variant_names<Capability>());
}

}  // namespace vhb::protocol
