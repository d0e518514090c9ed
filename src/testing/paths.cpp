/*
 * Finds the running executable's folder through the /proc/self/exe link, and throws when that link
 * cannot be read.
 */
#include "testing/paths.hpp"

#include <stdexcept>
#include <system_error>

namespace vhb::testing {

std::filesystem::path test_binary_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the test binary: " + ec.message());
  return exe.parent_path();
}

}  // namespace vhb::testing
