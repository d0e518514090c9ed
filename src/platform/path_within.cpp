/*
 * Compares paths component by component, without disk access.
 */
#include "platform/path_within.hpp"

#include <iterator>

namespace vhb::platform {

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // "/a/b/" ends in an empty component, which "/a/b/c" would fail to match.
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace vhb::platform
