/*
 * Judges by the name alone, without touching the file: the lower-cased extension is looked up in a
 * fixed list, and whatever is not listed is refused.
 */
#include "platform/safe_to_open.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "codec/text.hpp"

namespace vhb::platform {

namespace {

// Entries must be lower case and have no dot. The size must equal the number of entries: a larger
// one would leave empty strings at the end, and a name like "photo." would match them.
constexpr std::array<std::string_view, 40> kSafeExtensions = {
    "png",  "jpg", "jpeg", "gif", "bmp", "webp", "heic", "heif", "avif", "tif",  "tiff", "mp4",  "m4v", "mov",
    "avi",  "mkv", "webm", "wmv", "mpg", "mpeg", "3gp",  "mp3",  "m4a",  "aac",  "wav",  "flac", "ogg", "oga",
    "opus", "wma", "pdf",  "txt", "md",  "csv",  "log",  "docx", "xlsx", "pptx", "hwp",  "hwpx"};

}  // namespace

bool is_safe_to_open(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  if (!codec::is_valid_utf8(extension)) return false;
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::ranges::find(kSafeExtensions, extension) != kSafeExtensions.end();
}

}  // namespace vhb::platform
