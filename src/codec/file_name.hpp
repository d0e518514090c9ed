#pragma once
// The one rule for a file name that came from elsewhere and is shown to a
// person or saved under that name: what could disguise it or trip a file
// system is taken out. A received file's name and a shared file's name in a
// browser both follow it.
#include <cstddef>
#include <string>
#include <string_view>

namespace vhb::codec {

// Longest name kept, in bytes of UTF-8.
inline constexpr std::size_t kMaxFileNameBytes = 200;
// Longest extension (dot included) kept when a name is shortened.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;

// Invisible format characters (bidirectional controls among them, so that
// "invoice" U+202E "fdp.exe" is "invoicefdp.exe") removed; control
// characters and / \ " * : < > ? | replaced by "_"; trailing dots and spaces
// and leading white space removed; "_" for nothing left; reserved device
// names prefixed with "_"; cut to 200 bytes keeping a short extension.
// Invalid UTF-8 is decoded lossily first.
std::string clean_file_name(std::string_view name);

}  // namespace vhb::codec
