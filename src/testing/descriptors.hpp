#pragma once
// The sockets this process holds, to check that none would pass to a child.
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vhb::testing {

struct HeldSockets {
  int count = 0;
  std::vector<std::string> inheritable;  // "socket:[inode]" of those without close-on-exec
};

inline HeldSockets held_sockets() {
  HeldSockets out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    ++out.count;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) out.inheritable.push_back(target.string());
  }
  return out;
}

}  // namespace vhb::testing
