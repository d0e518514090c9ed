#pragma once
// Cleaning of device names that come from users, peers and discovery.
#include <string>
#include <string_view>

namespace vhb::identity {

inline constexpr std::size_t kMaxDeviceNameBytes = 64;
inline constexpr std::string_view kUnnamedDevice = "Unnamed device";

// Drops control and invisible format characters (keeping U+200D and the
// variation selectors U+FE0E, U+FE0F so emoji sequences survive), trims white
// space, cuts to at most 64 UTF-8 bytes on a character boundary, trims the
// end again; "Unnamed device" when nothing is left. Never fails.
std::string sanitize_device_name(std::string_view name);

}  // namespace vhb::identity
