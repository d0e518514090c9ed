#pragma once
// The user's text snippets, kept in "snippets.json" in the data directory
// and merged with the other devices' lists. A deleted snippet stays as a
// marker so that the deletion travels instead of the snippet coming back.
// One mutex guards the store, the file write included.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/extended_error.hpp"
#include "plus/snippet.hpp"

namespace vhb::plus {

inline constexpr std::size_t kMaxLiveSnippets = 2000;
inline constexpr std::size_t kMaxSnippetTitleChars = 120;
inline constexpr std::size_t kMaxSnippetTextBytes = 32 * 1024;
inline constexpr std::size_t kMaxSnippetIdBytes = 64;
inline constexpr std::uint64_t kTombstoneKeepMs = 7'776'000'000ULL;  // 90 days
inline constexpr std::string_view kSnippetFileName = "snippets.json";

bool is_valid_snippet(const Snippet& snippet);
// The file's text: pretty JSON, two spaces a level, objects in the given order.
std::string snippets_file_text(const std::vector<Snippet>& snippets);

class SnippetStore {
 public:
  // Never fails: an unreadable or malformed file gives an empty store.
  static std::shared_ptr<SnippetStore> load(const std::filesystem::path& data_dir);

  // Live snippets, newest first; equal times in ascending id order.
  std::vector<Snippet> list() const;
  // Every entry, tombstones included, in ascending id order.
  std::vector<Snippet> snapshot() const;
  session::ExtendedResult<Snippet> save(std::optional<std::string> id, std::string_view title, std::string text);
  // True when the id was stored (live or deleted).
  session::ExtendedResult<bool> remove(std::string_view id);
  // How many entries the incoming list inserted or replaced.
  session::ExtendedResult<std::uint64_t> merge(std::vector<Snippet> incoming);

  const std::filesystem::path& path() const { return path_; }

  // The clock in milliseconds since 1970; tests set their own.
  using Clock = std::uint64_t (*)();
  void set_clock(Clock clock) { clock_ = clock; }

  explicit SnippetStore(std::filesystem::path path);

 private:
  session::ExtendedResult<void> persist();
  std::filesystem::path path_;
  // Saves, removals and merges run in worker-pool jobs while the local API
  // lists on the network thread.
  mutable std::mutex mutex_;
  std::map<std::string, Snippet> snippets_;
  Clock clock_;
};

}  // namespace vhb::plus
