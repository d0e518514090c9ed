/*
 * Maps request paths onto shared folders and lists what lies there. resolve_shared_path checks the
 * requested names first, then lets the disk resolve every link and checks the result again, since
 * a harmless-looking name can be a link leading elsewhere. describe_entry does the stat for both
 * listings, and listed_before is the one ordering rule behind compare_browse_entries and the sort
 * in list_shared_directory. Nothing here keeps state between calls.
 */
#include "feature/shared_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "codec/text.hpp"

namespace vhb::feature {

namespace fs = std::filesystem;

namespace {

// The path with every link resolved; it must exist.
std::optional<fs::path> real_path(const fs::path& path) {
  // realpath allocates its answer with malloc when given no buffer, so the owner must release it
  // with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

// The components of `path` below `folder`, or none when it does not lie inside.
std::optional<std::vector<fs::path>> components_below(const fs::path& folder, const fs::path& path) {
  // Compared component by component, not as text: with the folder /srv/a, the path /srv/ab/x fails
  // at "ab" although its text starts the same.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return std::nullopt;
  }
  std::vector<fs::path> below;
  for (; p != path.end(); ++p) {
    if (!p->empty()) below.push_back(*p);
  }
  return below;
}

// Directories first, then the lower-cased names byte by byte, a prefix first
// (std::string compares as unsigned bytes).
bool listed_before(bool a_dir, const std::string& a_key, bool b_dir, const std::string& b_key) {
  if (a_dir != b_dir) return a_dir;
  return a_key < b_key;
}

std::optional<std::uint64_t> modified_seconds(const struct stat& st) {
  // A time before 1970 is negative and would wrap to a huge value in the cast.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

bool is_valid_component(std::string_view component) {
  if (component.empty() || component.size() > kMaxComponentBytes) return false;
  if (component == "." || component == "..") return false;
  // Tested on decoded characters, since bytes 0x80 to 0x9F also occur inside ordinary letters: "À"
  // is C3 80.
  for (const char32_t cp : codec::decode_utf8(component)) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == U'/' || cp == U':' || cp == U'\\') return false;
  }
  return true;
}

std::optional<fs::path> resolve_shared_path(const std::vector<plus::SharedFolder>& folders,
                                            const std::vector<std::string>& components) {
  if (components.empty() || folders.empty()) return std::nullopt;
  const auto folder = std::ranges::find_if(folders, [&](const auto& f) { return f.name == components.front(); });
  if (folder == folders.end()) return std::nullopt;
  if (components.size() > kMaxRequestComponents) return std::nullopt;
  // Starts at 1 because the first component was matched against the configured names and is not a
  // name on disk.
  for (std::size_t i = 1; i < components.size(); ++i) {
    if (!is_valid_component(components[i]) || is_hidden(components[i])) return std::nullopt;
  }
  // The root is resolved too; were it reached through a link, no resolved result would share its
  // prefix.
  const auto root = real_path(folder->path);
  if (!root) return std::nullopt;
  fs::path joined = *root;
  for (std::size_t i = 1; i < components.size(); ++i) joined /= components[i];
  const auto result = real_path(joined);
  if (!result) return std::nullopt;
  const auto below = components_below(*root, *result);
  if (!below) return std::nullopt;
  // A link may lead into a hidden folder of the share even though no
  // requested name was hidden.
  for (const auto& c : *below) {
    if (is_hidden(c.native())) return std::nullopt;
  }
  return result;
}

bool compare_browse_entries(const BrowseEntry& a, const BrowseEntry& b) {
  return listed_before(a.dir, codec::to_lowercase(a.name), b.dir, codec::to_lowercase(b.name));
}

std::optional<BrowseEntry> describe_entry(std::string name, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const bool dir = S_ISDIR(st.st_mode);
  return BrowseEntry{.name = std::move(name),
                     .dir = dir,
                     .size = dir ? 0 : static_cast<std::uint64_t>(st.st_size),
                     .modified = modified_seconds(st)};
}

boost::system::result<std::vector<BrowseEntry>, std::error_code> list_shared_directory(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec;
  std::vector<BrowseEntry> entries;
  // The cap counts kept entries and applies before sorting, so directory order decides which ones
  // a larger folder loses.
  while (it != fs::directory_iterator() && entries.size() < kMaxListingEntries) {
    std::string name = codec::utf8_lossy(it->path().filename().native());
    if (!is_hidden(name)) {
      if (auto entry = describe_entry(std::move(name), it->path())) entries.push_back(std::move(*entry));
    }
    it.increment(ec);
    // A read that fails midway gives up the entries gathered so far instead of passing off a
    // partial listing as whole.
    if (ec) return ec;
  }
  // Sorted by keys computed once: lower-casing is not cheap for 10,000 names.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(codec::to_lowercase(entries[i].name), i);
  // Stable, so names with equal keys, such as "A.txt" and "a.txt", stay in the order they were
  // read.
  std::ranges::stable_sort(keys, [&](const auto& x, const auto& y) {
    return listed_before(entries[x.second].dir, x.first, entries[y.second].dir, y.first);
  });
  std::vector<BrowseEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  return sorted;
}

std::vector<BrowseEntry> list_shared_roots(const std::vector<plus::SharedFolder>& folders) {
  std::vector<BrowseEntry> roots;
  for (const auto& folder : folders) {
    // Carries the configured name, which is what resolve_shared_path expects back as the first
    // component.
    auto entry = describe_entry(folder.name, folder.path);
    if (entry && entry->dir) roots.push_back(std::move(*entry));
  }
  return roots;
}

}  // namespace vhb::feature
