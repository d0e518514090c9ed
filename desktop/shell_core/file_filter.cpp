/*
 * Builds a glob pattern that matches a file extension in either letter case, keeping "*" as the
 * pattern for everything.
 */
#include "shell_core/file_filter.hpp"

namespace vhb::shell {

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    if (c >= 'a' && c <= 'z') {
      // "png" becomes "*.[pP][nN][gG]".
      out += {'[', c, static_cast<char>(c - 'a' + 'A'), ']'};
    } else if (c >= 'A' && c <= 'Z') {
      out += {'[', static_cast<char>(c - 'A' + 'a'), c, ']'};
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // The backslash makes glob characters match literally.
      out += {'\\', c};
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vhb::shell
