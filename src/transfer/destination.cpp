/*
 * Turns a peer's path components into a destination under the download folder, then picks a name
 * there that is not taken. resolve_destination sanitizes and joins the components, checks the
 * result textually, then has create_inside make the missing parent folders and resolves links on
 * disk to confirm where they lead. Its resolver keeps the canonical download folder and the
 * parents already confirmed, so later files in the same folder skip the disk work.
 * free_destination_path comes afterwards and creates nothing: it probes numbered names, starting
 * from the number FreeNameMemory holds for that folder, stem and extension.
 */
#include "transfer/destination.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "codec/text.hpp"
#include "platform/private_dir.hpp"
#include "transfer/file_name.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters, so "/d/inbox" does not count as lying in "/d/in". It
// is purely textual: links and ".." are not resolved here, so callers deal with those themselves.
bool starts_with_components(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Leading white space off, then trailing dots and spaces, then lower case.
// Only ASCII letters lower-case to the letters of the reserved name, so ASCII
// lower-casing decides the comparison as full lower-casing would.
std::string normalized_for_reserved(std::string_view component) {
  std::string_view s = component;
  while (!s.empty()) {
    // Four bytes hold the longest UTF-8 sequence, so the first code point is decoded without going
    // through the whole name.
    const auto cps = codec::decode_utf8(codec::utf8_prefix(s, 4));
    if (cps.empty() || !codec::is_white_space(cps.front())) break;
    // Encoding the code point again tells how many bytes to drop, since white space outside ASCII
    // takes more than one.
    std::string first;
    codec::append_utf8(first, cps.front());
    s.remove_prefix(first.size());
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// lstat does not follow links, so a dangling link still counts as an existing name.
bool lstat_fails(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

// Creates the folders from `root` down to `folder` one component at a time,
// refusing to go on through a link whose target lies outside `canonical_root`,
// so that no folder is ever made outside the download folder.
bool create_inside(const fs::path& root, const fs::path& folder, const fs::path& canonical_root) {
  fs::path current = root;
  auto rest = folder.begin();
  // Moves `rest` past the root's components; `folder` must begin with `root`. With root "/d/in/"
  // and folder "/d/in/a/b" it advances three times, the empty last component not counting, and
  // stops at "a".
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (!r->empty()) ++rest;
  }
  for (; rest != folder.end(); ++rest) {
    if (rest->empty()) continue;
    current /= *rest;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      // As private as the folder it is made in (the download folder may lie in the data directory).
      if (::mkdir(current.c_str(), platform::folder_mode_in(current.parent_path())) != 0 && errno != EEXIST)
        return false;
      // Another process may have made the entry first (EEXIST), and it need not be a folder, so
      // `st` is filled from what is there now before its type is tested.
      if (::lstat(current.c_str(), &st) != 0) return false;
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      // Canonical resolution follows the whole chain of links and fails on a dangling one, which
      // is then refused.
      const fs::path target = fs::canonical(current, ec);
      if (ec || !starts_with_components(target, canonical_root) || !fs::is_directory(target, ec)) return false;
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
  }
  return true;
}

struct NameParts {
  std::string stem;
  std::string extension;
};

NameParts split_name(const fs::path& destination) {
  std::string name = destination.filename().string();
  if (!codec::is_valid_utf8(name) || name.empty()) name = "file";
  // Only the last dot splits: "a.tar.gz" gives "a.tar" and ".gz". A leading dot does not, so
  // ".profile" is all stem and its first numbered form is ".profile (1)".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

fs::path numbered(const fs::path& folder, const NameParts& parts, std::uint64_t n) {
  return folder / (parts.stem + " (" + std::to_string(n) + ")" + parts.extension);
}

}  // namespace

boost::system::result<std::vector<std::string>, UnsafePath> sanitize_relative_path(
    const std::vector<std::string>& components) {
  if (components.empty()) return UnsafePath::empty();
  if (components.size() > kMaxPathComponents) return UnsafePath::too_deep();
  std::vector<std::string> out;
  out.reserve(components.size());
  for (const auto& component : components) {
    auto safe = sanitize_file_name(component);
    if (!safe) return UnsafePath::traversal(component);
    out.push_back(std::move(*safe));
  }
  return out;
}

bool is_reserved_partial_name(std::string_view component) {
  static constexpr std::string_view kReserved = ".vhb-partial";
  // The raw name is tested first because a component that sanitize_file_name refuses has no
  // cleaned form to compare.
  if (normalized_for_reserved(component) == kReserved) return true;
  const auto safe = sanitize_file_name(component);
  return safe && normalized_for_reserved(*safe) == kReserved;
}

boost::system::result<fs::path, UnsafePath> resolve_destination(DestinationResolver& resolver,
                                                                const std::vector<std::string>& components) {
  auto safe = sanitize_relative_path(components);
  if (!safe) return safe.error();
  fs::path destination = resolver.download_folder;
  for (const auto& component : *safe) destination /= component;

  // This must accompany the prefix test below, which would accept "/d/in/../x" as lying in
  // "/d/in". It looks at the joined path, so a download folder that itself contains ".." is
  // refused too.
  for (const auto& part : destination)
    if (part == "..") return UnsafePath::escapes();
  if (!starts_with_components(destination, resolver.download_folder)) return UnsafePath::escapes();

  const fs::path parent = destination.parent_path();
  if (parent.empty() || destination == resolver.download_folder) return destination;
  if (resolver.verified_folders.contains(parent)) return destination;

  std::error_code ec;
  // Resolved on first need and stored only on success, so a failed attempt is repeated for the
  // next file.
  if (!resolver.canonical_download_folder) {
    ec = platform::create_directories_like_parent(resolver.download_folder);
    if (ec) return UnsafePath::escapes();
    auto canonical = fs::canonical(resolver.download_folder, ec);
    if (ec) return UnsafePath::escapes();
    resolver.canonical_download_folder = std::move(canonical);
  }
  if (!create_inside(resolver.download_folder, parent, *resolver.canonical_download_folder)) {
    return UnsafePath::escapes();
  }
  // The parent is resolved once more as a whole, now that it exists, because an entry may have
  // changed since create_inside passed it.
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec || !starts_with_components(canonical_parent, *resolver.canonical_download_folder)) {
    return UnsafePath::escapes();
  }
  resolver.verified_folders.insert(parent);
  return destination;
}

std::uint32_t FreeNameMemory::next(const fs::path& folder, const std::string& stem, const std::string& extension) {
  std::lock_guard lock(mutex_);
  const auto it = next_.find(std::make_tuple(folder, stem, extension));
  return it == next_.end() ? 1 : it->second;
}

void FreeNameMemory::taken(const fs::path& folder, const std::string& stem, const std::string& extension,
                           std::uint32_t number) {
  std::lock_guard lock(mutex_);
  // Forgetting costs only repeated probes, never a wrong name, since each remembered number is
  // just a starting point.
  if (next_.size() >= kMaxEntries) next_.clear();
  next_[std::make_tuple(folder, stem, extension)] = number + 1;
}

FreeNameMemory& free_name_memory() {
  static FreeNameMemory memory;
  return memory;
}

fs::path free_destination_path(const fs::path& destination, const ClaimedPaths* claimed) {
  return free_destination_path(destination, claimed, free_name_memory());
}

fs::path free_destination_path(const fs::path& destination, const ClaimedPaths* claimed, FreeNameMemory& memory) {
  const auto is_free = [&](const fs::path& p) { return (!claimed || !claimed->contains(p)) && lstat_fails(p); };
  if (is_free(destination)) return destination;

  const fs::path folder = destination.parent_path();
  const NameParts parts = split_name(destination);
  const std::uint32_t start =
      std::clamp<std::uint32_t>(memory.next(folder, parts.stem, parts.extension), 1, kMaxFreeNameNumber);
  // From the remembered number up, then the numbers below it.
  for (std::uint32_t i = 0; i < kMaxFreeNameNumber; ++i) {
    // Wraps around within 1 to 99999: with start 5, i = 0 gives 5, i = 99994 gives 99999, i =
    // 99995 gives 1 and the last i gives 4.
    const std::uint32_t n = (start - 1 + i) % kMaxFreeNameNumber + 1;
    fs::path candidate = numbered(folder, parts, n);
    if (is_free(candidate)) {
      memory.taken(folder, parts.stem, parts.extension, n);
      return candidate;
    }
  }
  return numbered(folder, parts, static_cast<std::uint64_t>(::getpid()));
}

}  // namespace vhb::transfer
