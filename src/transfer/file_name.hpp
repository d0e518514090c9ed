#pragma once
// Turning one path component offered by a peer into a safe file name.
#include <boost/system/result.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

// Longest component kept, in bytes of UTF-8.
inline constexpr std::size_t kMaxFileNameBytes = 200;
// Longest extension (dot included) kept when a name is shortened.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;

// The safe form of one component: invisible format characters removed,
// control characters and " * : < > ? | replaced by "_", trailing dots and
// spaces and leading white space removed, "_" for nothing left, reserved
// device names prefixed with "_", cut to 200 bytes keeping a short extension.
// Refused (Traversal, carrying the name unchanged): empty, "." or "..", a
// name holding "/" or "\", or one starting with a drive prefix such as "C:".
boost::system::result<std::string, UnsafePath> sanitize_file_name(std::string_view name);

}  // namespace vhb::transfer
