#pragma once
// A device's id: the first 16 bytes of a BLAKE3 key derivation over its X25519
// public key, never chosen. Its text form is 26 symbols of
// "ABCDEFGHJKMNPQRSTVWXYZ0123456789" (letters first, no I, L, O or U) in
// groups of five joined by "-": AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A.
#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "identity/identity_error.hpp"

namespace vhb::identity {

inline constexpr std::size_t kDeviceIdSize = 16;
// Length of the text form, dashes included.
inline constexpr std::size_t kDeviceIdTextSize = 31;

struct DeviceId {
  std::array<std::uint8_t, kDeviceIdSize> bytes{};

  // Byte for byte, from the first byte.
  auto operator<=>(const DeviceId&) const = default;
  std::span<const std::uint8_t, kDeviceIdSize> span() const { return bytes; }
};

// The 31-character text form; cannot fail.
std::string encode_device_id(const DeviceId& id);

// Dashes anywhere are skipped and a to z count as A to Z; anything else fails
// with IdentityError::corrupt and "device id too long", "bad device id char X"
// or "device id must encode exactly 16 bytes" (the first problem met decides).
boost::system::result<DeviceId, IdentityError> parse_device_id(std::string_view text);

}  // namespace vhb::identity

// Ids travel as their text form in every record, CBOR and JSON alike.
template <>
struct vhb::codec::Codec<vhb::identity::DeviceId> {
  static void write(ValueWriter& w, const vhb::identity::DeviceId& id);
  static Result<void> read(ValueReader& r, vhb::identity::DeviceId& out);
  static void write_key(ValueWriter& w, const vhb::identity::DeviceId& id);
  static Result<void> read_key(std::string_view key, vhb::identity::DeviceId& out);
};

template <>
struct std::hash<vhb::identity::DeviceId> {
  std::size_t operator()(const vhb::identity::DeviceId& id) const noexcept;
};

// Writes the text form unchanged: a width or fill asked for is ignored.
template <>
struct fmt::formatter<vhb::identity::DeviceId> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  auto format(const vhb::identity::DeviceId& id, fmt::format_context& ctx) const {
    const std::string text = vhb::identity::encode_device_id(id);
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
