/*
 * Refuses a component that could lead out of its folder and leaves the cleaning of the others to
 * codec::clean_file_name.
 */
#include "transfer/file_name.hpp"

#include "codec/file_name.hpp"

namespace vhb::transfer {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

boost::system::result<std::string, UnsafePath> sanitize_file_name(std::string_view name) {
  // Any ASCII letter before the colon counts, so "c:x" is refused while "1:x" goes on to cleaning.
  const bool drive_prefix = name.size() >= 2 && name[1] == ':' && is_ascii_letter(name[0]);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      drive_prefix) {
    return UnsafePath::traversal(std::string(name));
  }
  return codec::clean_file_name(name);
}

}  // namespace vhb::transfer
