#pragma once
// Where a test finds the source tree and the programs built beside it. Paths
// are taken relative to the running test binary, so that no absolute path is
// compiled in and a clean clone in another folder hits the compiler cache.
#include <filesystem>
#include <string_view>

namespace vhb::testing {

// The folder that holds the running test binary.
std::filesystem::path test_binary_dir();

#ifdef VHB_SOURCE_FROM_TEST_BINARY
// The project's source root.
inline std::filesystem::path source_dir() {
  return (test_binary_dir() / VHB_SOURCE_FROM_TEST_BINARY).lexically_normal();
}
// A file of the source tree, by its path from the project root.
inline std::filesystem::path source_file(std::string_view relative) { return source_dir() / relative; }
// The public test vectors kept in the repository.
inline std::filesystem::path testdata_dir() { return source_dir() / "testdata"; }
#endif

}  // namespace vhb::testing
