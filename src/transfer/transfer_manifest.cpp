#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {

std::string FileEntry::joined_path() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += path[i];
  }
  return out;
}

std::string FileEntry::file_name() const { return path.empty() ? std::string() : path.back(); }

}  // namespace vhb::transfer
