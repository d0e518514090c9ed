/*
 * Checks names for use as one path component and finds a free name by counting upwards.
 * first_free_path relies on something_at, so both agree on what counts as taken.
 */
#include "platform/file_names.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/text.hpp"

namespace vhb::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSafeNameBytes = 220;

}  // namespace

bool is_safe_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxSafeNameBytes || name == "." || name == "..") return false;
  if (!codec::is_valid_utf8(name)) return false;
  for (const char32_t c : codec::decode_utf8(name)) {
    // Validity is checked first, so the loop sees real code points: C1 controls take two bytes in
    // UTF-8 and a bytewise test would miss them.
    if (c == U'/' || c == U':' || c == U'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

bool something_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path first_free_path(const fs::path& path) {
  if (!something_at(path)) return path;
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // "a.tar.gz" becomes "a.tar (2).gz", while ".profile", whose only dot is at 0, becomes ".profile
  // (2)".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = path.parent_path() / fmt::format("{} ({}){}", stem, n, extension);
    if (!something_at(candidate)) return candidate;
  }
}

}  // namespace vhb::platform
