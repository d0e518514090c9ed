/*
 * Holds the recording opener, whose three actions all pass through record under one mutex, and the
 * text rule that strips the long-form prefix from Windows paths. The rule is plain string work
 * that never asks the file system, so it gives the same answer on every platform.
 */
#include "platform/folder_opener.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace vhb::platform {

FolderOpenResult RecordingFolderOpener::record(std::string action, const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Checked before anything is kept, so a failing call leaves no trace in either list. The failure
  // lasts until fail_with sets an empty text.
  if (!failure_.empty()) return FolderOpenResult(boost::system::in_place_error, failure_);
  if (action == "folder") opened_.push_back(path);
  actions_.push_back(action + " " + path.string());
  return {};
}

FolderOpenResult RecordingFolderOpener::open_folder(const std::filesystem::path& folder) {
  return record("folder", folder);
}
FolderOpenResult RecordingFolderOpener::open_file(const std::filesystem::path& file) { return record("file", file); }
FolderOpenResult RecordingFolderOpener::reveal(const std::filesystem::path& item) { return record("reveal", item); }

std::vector<std::string> RecordingFolderOpener::actions() const {
  std::lock_guard lock(mutex_);
  return actions_;
}

std::vector<std::filesystem::path> RecordingFolderOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingFolderOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

namespace {

constexpr std::string_view kVerbatim = R"(\\?\)";
// The old path limit, without the prefix.
constexpr std::size_t kMaxPlainPath = 259;

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Device names Windows reserves in every folder, whatever the extension.
bool is_reserved_name(std::string_view component) {
  // The stem ends at the first dot, so "con.tar.gz" gives "CON" and is reserved.
  const std::string stem = upper(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> fixed = {"CON", "PRN", "AUX", "NUL"};
  if (std::ranges::find(fixed, stem) != fixed.end()) return true;
  // "COM1" and "lpt9.txt" match; "COM0" and "COM10" do not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

bool is_special(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return true;
  // Without the prefix Windows drops trailing dots and spaces, so the plain path would name
  // another file.
  if (component.back() == '.' || component.back() == ' ') return true;
  if (component.find_first_of("<>:\"|?*/") != std::string_view::npos) return true;
  if (std::ranges::any_of(component, [](unsigned char c) { return c < 0x20; })) return true;
  return is_reserved_name(component);
}

}  // namespace

std::string without_verbatim_prefix(const std::string& path) {
  if (!path.starts_with(kVerbatim)) return path;
  const std::string_view rest = std::string_view(path).substr(kVerbatim.size());
  // A drive letter, a colon and a backslash: "C:\".
  if (rest.size() < 3 || !std::isalpha(static_cast<unsigned char>(rest[0])) || rest[1] != ':' || rest[2] != '\\') {
    // Other long forms, such as a network share's "\\?\UNC\...", have no drive letter here and
    // stay as they are.
    return path;
  }
  if (rest.size() > kMaxPlainPath) return path;
  std::string_view tail = rest.substr(3);
  while (!tail.empty()) {
    const auto cut = tail.find('\\');
    const std::string_view component = tail.substr(0, cut);
    // One special component keeps the prefix for the whole path: "\\?\C:\a\b" becomes "C:\a\b",
    // but "\\?\C:\a\nul.txt" comes back unchanged. A doubled backslash gives an empty component,
    // which is special too, while a single trailing one just ends the loop.
    if (is_special(component)) return path;
    if (cut == std::string_view::npos) break;
    tail = tail.substr(cut + 1);
  }
  return std::string(rest);
}

}  // namespace vhb::platform
