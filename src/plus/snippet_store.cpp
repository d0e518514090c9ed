/*
 * Keeps snippets in a map by id and writes the list to its file after each change. Loaded, saved
 * and merged entries pass one validity check, and a local edit or deletion gets a time above the
 * entry's previous one, so that it wins when versions are compared. Listing, saving, removing and
 * merging take the mutex themselves; the private write step relies on its caller holding it.
 */
#include "plus/snippet_store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"

namespace vhb::plus {
namespace {

constexpr std::string_view kTextRefusal = "a snippet needs 1 byte to 32 KiB of text";
constexpr std::string_view kTooMany = "too many snippets";
constexpr std::string_view kInvalid = "invalid snippet";
// Twelve bytes become 24 hex digits, which fits the 64-byte id limit and uses only characters that
// is_id_char accepts.
constexpr std::size_t kIdDigestBytes = 12;

std::uint64_t system_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Keeps seeds apart when two ids are made at the same clock reading.
std::atomic<std::uint64_t> id_counter{0};

std::string new_snippet_id() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto seed =
      fmt::format("{}-{}-{:#x}", ns, id_counter.fetch_add(1), reinterpret_cast<std::uintptr_t>(&id_counter));
  const auto digest = crypto::Blake3().update(seed).finalize();
  return codec::lower_hex(std::span(digest).first(kIdDigestBytes));
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::size_t char_count(std::string_view text) { return codec::decode_utf8(text).size(); }

// Which of two versions of one snippet wins: the newer, then a deletion,
// then the longer text.
bool wins_over(const Snippet& a, const Snippet& b) {
  // At equal times a deletion beats a live version, as true orders above false. Full equality is
  // no win, so merging the same list twice changes nothing the second time.
  return std::tuple(a.updated, a.deleted, a.text.size()) > std::tuple(b.updated, b.deleted, b.text.size());
}

}  // namespace

// Empty text passes here because remove() clears the text of a deleted entry, which must still
// load and merge.
bool is_valid_snippet(const Snippet& snippet) {
  return !snippet.id.empty() && snippet.id.size() <= kMaxSnippetIdBytes &&
         std::all_of(snippet.id.begin(), snippet.id.end(), is_id_char) &&
         char_count(snippet.title) <= kMaxSnippetTitleChars && snippet.text.size() <= kMaxSnippetTextBytes;
}

std::string snippets_file_text(const std::vector<Snippet>& snippets) { return codec::to_json(snippets, true); }

SnippetStore::SnippetStore(std::filesystem::path path) : path_(std::move(path)), clock_(system_ms) {}

std::shared_ptr<SnippetStore> SnippetStore::load(const std::filesystem::path& data_dir) {
  auto store = std::make_shared<SnippetStore>(data_dir / kSnippetFileName);
  auto text = platform::read_file_contents(store->path_);
  if (!text) return store;
  auto parsed = codec::from_json<std::vector<Snippet>>(*text);
  if (!parsed) return store;
  // An invalid entry is dropped alone, and of two valid entries with one id the later in the file
  // stays.
  for (auto& snippet : *parsed)
    if (is_valid_snippet(snippet)) store->snippets_.insert_or_assign(snippet.id, std::move(snippet));
  return store;
}

std::vector<Snippet> SnippetStore::list() const {
  std::vector<Snippet> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, snippet] : snippets_)
      if (!snippet.deleted) live.push_back(snippet);
  }
  // Entries arrive in id order from the map, and the stable sort keeps that order among equal
  // times.
  std::stable_sort(live.begin(), live.end(), [](const Snippet& a, const Snippet& b) { return a.updated > b.updated; });
  return live;
}

std::vector<Snippet> SnippetStore::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<Snippet> all;
  all.reserve(snippets_.size());
  for (const auto& [_, snippet] : snippets_) all.push_back(snippet);
  return all;
}

session::ExtendedResult<Snippet> SnippetStore::save(std::optional<std::string> id, std::string_view title,
                                                    std::string text) {
  const auto clean_title = codec::without_controls(title, kMaxSnippetTitleChars, /*keep_line_feed=*/false);
  if (text.size() > kMaxSnippetTextBytes || codec::trim_white_space(text).empty())
    return session::ExtendedError::failed(std::string(kTextRefusal));
  std::lock_guard lock(mutex_);
  // Tombstones do not count towards the limit, and a save with an id skips it, so a full store can
  // still be edited.
  if (!id) {
    const auto live =
        std::count_if(snippets_.begin(), snippets_.end(), [](const auto& e) { return !e.second.deleted; });
    if (static_cast<std::size_t>(live) >= kMaxLiveSnippets)
      return session::ExtendedError::failed(std::string(kTooMany));
    id = new_snippet_id();
  }
  const auto found = snippets_.find(*id);
  // With a stored time of 1000 and a clock at 900 the new time is 1001, so the edit still beats
  // the version it replaces.
  const std::uint64_t floor = found == snippets_.end() ? 1 : found->second.updated + 1;
  Snippet snippet{*id, clean_title, std::move(text), std::max(clock_(), floor), false};
  if (!is_valid_snippet(snippet)) return session::ExtendedError::failed(std::string(kInvalid));
  snippets_.insert_or_assign(snippet.id, snippet);
  if (auto written = persist(); !written) return written.error();
  return snippet;
}

session::ExtendedResult<bool> SnippetStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = snippets_.find(std::string(id));
  if (found == snippets_.end()) return false;
  auto& snippet = found->second;
  snippet.deleted = true;
  snippet.text.clear();
  snippet.updated = std::max(clock_(), snippet.updated + 1);
  if (auto written = persist(); !written) return written.error();
  return true;
}

session::ExtendedResult<std::uint64_t> SnippetStore::merge(std::vector<Snippet> incoming) {
  std::lock_guard lock(mutex_);
  std::uint64_t changed = 0;
  for (auto& snippet : incoming) {
    if (!is_valid_snippet(snippet)) continue;
    const auto found = snippets_.find(snippet.id);
    if (found != snippets_.end() && !wins_over(snippet, found->second)) continue;
    snippets_.insert_or_assign(snippet.id, std::move(snippet));
    ++changed;
  }
  if (changed > 0) {
    if (auto written = persist(); !written) return written.error();
  }
  return changed;
}

// Call with mutex_ held: std::mutex is not recursive, so this must not lock it again.
session::ExtendedResult<void> SnippetStore::persist() {
  const auto now = clock_();
  // Guards the unsigned subtraction: a clock below 90 days gives cutoff 0, which keeps every
  // tombstone, instead of wrapping to a huge value.
  const auto cutoff = now > kTombstoneKeepMs ? now - kTombstoneKeepMs : 0;
  std::vector<Snippet> kept;
  // Expired tombstones are left out of the file only; this does not remove them from the map.
  for (const auto& [_, snippet] : snippets_)
    if (!snippet.deleted || snippet.updated >= cutoff) kept.push_back(snippet);
  // A write replaces the file whole and flushed, so a crash leaves the old
  // list or the new one, never neither.
  const auto text = snippets_file_text(kept);
  if (auto written = platform::atomic_write(path_, codec::as_bytes(text)); !written)
    return session::ExtendedError::io(written.error());
  return {};
}

}  // namespace vhb::plus
