#pragma once
// Turning one path component offered by a peer into a safe file name.
#include <boost/system/result.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "codec/file_name.hpp"
#include "transfer/unsafe_path.hpp"

namespace vhb::transfer {

using codec::kMaxFileNameBytes;
using codec::kMaxKeptExtensionBytes;

// The safe form of one component, by codec::clean_file_name.
// Refused (Traversal, carrying the name unchanged): empty, "." or "..", a
// name holding "/" or "\", or one starting with a drive prefix such as "C:".
boost::system::result<std::string, UnsafePath> sanitize_file_name(std::string_view name);

}  // namespace vhb::transfer
