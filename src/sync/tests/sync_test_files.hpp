/*
 * Lets a test lay out files, read them back as the exact bytes stored, and compare a folder's
 * listing.
 */
#pragma once
// Small file helpers of the sync tests.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::sync::test {

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A path that cannot be opened gives an empty string, just like an empty file.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The names directly in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so comparisons need the sort.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vhb::sync::test
