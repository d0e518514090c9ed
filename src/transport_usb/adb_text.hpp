#pragma once
// The few text rules that reading adb's output needs: Unicode white space at
// one end or between words, and ASCII lower-casing.
#include <string>
#include <string_view>
#include <vector>

namespace vhb::transport_usb {

std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
// The words of `text` between runs of white space (tabs and spaces alike).
std::vector<std::string_view> split_white_space(std::string_view text);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lowercase(std::string_view text);

}  // namespace vhb::transport_usb
