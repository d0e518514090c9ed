/*
 * Turns the "/"-separated paths that peers exchange into local paths, and moves replaced or
 * deleted files aside under a dated folder instead of erasing them. A path must first pass the
 * name rules, then a look at the disk for links and files standing in the way. keep_version
 * resolves through the same checks before it moves a file, and apply_deletions runs it path by
 * path. prune_versions relies on version_stamp starting each folder name with a date whose text
 * order is its time order. No state is held between calls.
 */
#include "sync/sync_state.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>

#include "codec/text.hpp"
#include "platform/civil_date.hpp"
#include "platform/file_names.hpp"
#include "platform/rename_noreplace.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

// `upper` must already be upper case, since only letters of `a` are folded. Bytes outside a to z
// are compared as they are.
bool ascii_equal_upper(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The extension does not matter: "con.txt" has the stem "con" and is reserved. "console" passes
// the three-letter test below but is refused by none of the full comparisons, so it stays allowed.
bool is_reserved_device_stem(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  // The trimmed stem begins as the stem does: without one of the names'
  // first three letters there, nothing needs decoding.
  if (stem.size() < 3) return false;
  std::string head(stem.substr(0, 3));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (head != "CON" && head != "PRN" && head != "AUX" && head != "NUL" && head != "COM" && head != "LPT") return false;
  // Trailing Unicode white space goes before the comparison.
  auto cps = codec::decode_utf8(stem);
  while (!cps.empty() && codec::is_white_space(cps.back())) cps.pop_back();
  const std::string trimmed = codec::encode_utf8(cps);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
    if (ascii_equal_upper(trimmed, name)) return true;
  // Only one digit from 1 to 9 makes a port name, so "COM1" is reserved while "COM0" and "COM10"
  // are not.
  if (trimmed.size() == 4 && trimmed[3] >= '1' && trimmed[3] <= '9') {
    const std::string_view head = std::string_view(trimmed).substr(0, 3);
    if (ascii_equal_upper(head, "COM") || ascii_equal_upper(head, "LPT")) return true;
  }
  return false;
}

bool component_allowed(std::string_view c) {
  if (is_ignored_name(c)) return false;
  if (c.find_first_of("<>\"*?|") != std::string_view::npos) return false;
  // back() needs a non-empty component, so the caller must run is_safe_name before this function.
  if (c.back() == ' ' || c.back() == '.') return false;
  return !is_reserved_device_stem(c);
}

enum class Found { Missing, Folder, File, Other };

// lstat reports a link itself and not its target, which is what lets the resolver refuse links. A
// failed lstat counts as Missing, and whatever is neither folder nor link counts as File, so
// keep_version still asks for a regular file.
Found look(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Found::Missing;
  if (S_ISDIR(st.st_mode)) return Found::Folder;
  if (S_ISLNK(st.st_mode)) return Found::Other;
  return Found::File;
}

}  // namespace

std::optional<std::vector<std::string>> split_rel_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxRelPathBytes) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // A doubled or trailing slash yields an empty part here, which goes through is_safe_name like
    // the others: "a/" is tested as "a" and then "".
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!platform::is_safe_name(part)) return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool is_ignored_name(std::string_view c) {
  // Trailing dots and spaces are dropped for the versions folder test only, so ".VHB-Versions. "
  // is ignored too. The tests further down use the name as given and mind its case.
  std::string_view trimmed = c;
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
  if (trimmed.size() >= kVersionsFolder.size()) {
    // An ASCII name is compared as it is; another (some letters lower to ASCII) after lowering.
    const bool ascii =
        std::all_of(trimmed.begin(), trimmed.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii ? codec::ascii_equal_ignoring_case(trimmed, kVersionsFolder)
              : codec::to_lowercase(trimmed) == kVersionsFolder)
      return true;
  }
  if (c.starts_with("~$")) return true;
  if (c.find(kPartialMarker) != std::string_view::npos) return true;
  // A staging file left by a receive that stopped is never a file of the folder.
  if (c.ends_with(kStagingSuffix)) return true;
  if (c == "desktop.ini" || c == ".DS_Store" || c == "Thumbs.db") return true;
  return c.ends_with(".tmp");
}

bool name_allowed_on_this_device(std::string_view path) {
  // split_rel_path's checks, component by component, without copying them.
  if (path.empty() || path.size() > kMaxRelPathBytes) return false;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!platform::is_safe_name(part) || !component_allowed(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

// resolve_sync_path, with `look_at` telling what is at each folder on the way.
template <class LookAt>
std::optional<fs::path> resolve_with(const fs::path& root, std::string_view path, LookAt&& look_at) {
  if (!name_allowed_on_this_device(path)) return std::nullopt;
  // The check above applies the same length and is_safe_name tests as split_rel_path, so the
  // result holds a value.
  const auto parts = *split_rel_path(path);
  fs::path at = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= parts[i];
    const bool last = i + 1 == parts.size();
    // The last component always gets a fresh look; only the folders on the way may come from the
    // caller's cache.
    const Found found = last ? look(at) : look_at(at);
    // Missing is no refusal, because a file about to be received may need folders that do not
    // exist yet: "a/b.txt" under an empty root resolves to root/a/b.txt.
    if (found == Found::Missing) continue;
    if (!last && found != Found::Folder) return std::nullopt;
    if (last && found != Found::File) return std::nullopt;
  }
  return at;
}

}  // namespace

std::optional<fs::path> resolve_sync_path(const fs::path& root, std::string_view path) {
  return resolve_with(root, path, look);
}

std::vector<std::optional<fs::path>> resolve_sync_paths(const fs::path& root, const std::vector<std::string>& paths) {
  // Lives for this call only. For "a/x" and "a/y", root/a is looked at once, and a folder found
  // missing is remembered as missing. The results keep the order and number of `paths`.
  std::map<fs::path, Found> folders;
  const auto look_once = [&](const fs::path& at) {
    const auto known = folders.find(at);
    if (known != folders.end()) return known->second;
    const Found found = look(at);
    folders.emplace(at, found);
    return found;
  };
  std::vector<std::optional<fs::path>> resolved;
  resolved.reserve(paths.size());
  for (const auto& path : paths) resolved.push_back(resolve_with(root, path, look_once));
  return resolved;
}

std::string version_stamp(std::uint64_t seconds) {
  // For 86'399 seconds the parts are 23, 59 and 59, giving "1970-01-01 235959".
  const std::uint64_t of_day = seconds % 86'400;
  return fmt::format("{} {:02}{:02}{:02}", platform::format_civil_date(seconds), of_day / 3600, of_day / 60 % 60,
                     of_day % 60);
}

SyncIoResult<bool> keep_version(const fs::path& root, std::string_view path, std::string_view stamp) {
  auto local = resolve_sync_path(root, path);
  if (!local) return false;
  std::error_code e;
  // A path that resolves may still be missing or not a regular file; that is answered with false,
  // not with an error.
  if (!fs::is_regular_file(*local, e)) return false;
  fs::path destination = root / kVersionsFolder / std::string(stamp);
  const auto parts = split_rel_path(path);
  for (const auto& part : *parts) destination /= part;
  fs::create_directories(destination.parent_path(), e);
  if (e) return SyncIoError{e, {}};
  // Never over another kept copy: a racing keep of the same name takes the next one.
  for (;;) {
    // The free name can be taken between this lookup and the rename. The rename then fails with
    // file_exists and the loop looks again; another error ends the call with the file left where
    // it was.
    const fs::path free = platform::first_free_path(destination);
    const auto moved = platform::rename_noreplace(*local, free);
    if (!moved) return true;
    if (moved != std::errc::file_exists) return SyncIoError{moved, {}};
  }
}

SyncIoResult<void> apply_deletions(const fs::path& root, const std::vector<std::string>& paths, std::string_view stamp,
                                   SyncStats& stats) {
  for (const auto& path : paths) {
    auto kept = keep_version(root, path, stamp);
    // Stops at the first error. Files moved before it stay moved and counted; a path with nothing
    // to move is passed over without being counted.
    if (!kept) return kept.error();
    if (*kept) ++stats.deleted;
  }
  return {};
}

void prune_versions(const fs::path& root, std::uint64_t now) {
  // The guard keeps the unsigned subtraction from wrapping when `now` is under thirty days. At
  // 2'678'400 the cutoff is "1970-01-02": a folder of 1970-01-01 goes, one of the cutoff day
  // itself stays.
  const std::string cutoff = platform::format_civil_date(now < kVersionKeepSeconds ? 0 : now - kVersionKeepSeconds);
  std::error_code e;
  fs::directory_iterator it(root / kVersionsFolder, e);
  if (e) return;
  for (; it != fs::directory_iterator(); it.increment(e)) {
    if (e) return;
    const std::string name = codec::utf8_lossy(it->path().filename().native());
    if (name.size() < 10 || codec::utf8_prefix(name, 10).size() != 10) continue;
    if (name.compare(0, 10, cutoff) < 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

std::optional<std::string> first_refusal(const std::vector<std::string>& paths, const NameCheck& check) {
  for (const auto& path : paths) {
    const auto slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    if (auto refused = check(name)) return refused;
  }
  return std::nullopt;
}

std::optional<std::string> leftover_destination_name(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  // ".a.jpg.vhb-sync-in" gives "a.jpg". The size test asks for at least one character between the
  // leading dot and the suffix.
  if (name.ends_with(kStagingSuffix) && name.size() > 1 + kStagingSuffix.size())
    return std::string(name.substr(1, name.size() - 1 - kStagingSuffix.size()));
  // The last marker counts, so a destination name may hold the marker itself. In
  // ".a.txt.vhb-part-123" it stands at 6, the rest is all digits, and the five characters after
  // the dot give "a.txt".
  const auto marker = name.rfind(kPartialMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const std::string_view pid = name.substr(marker + kPartialMarker.size());
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(name.substr(1, marker - 1));
}

}  // namespace vhb::sync
