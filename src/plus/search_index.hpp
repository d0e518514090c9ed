#pragma once
// The file search of this device's shared folders: an in-memory BM25 index
// over file names and document text, brought up to date before each query.
// Blocking; one mutex guards it, so several searches may run at once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plus/folder_entry.hpp"
#include "plus/search_results.hpp"

namespace vhb::plus {

inline constexpr std::size_t kMaxWalkedFiles = 50'000;
inline constexpr std::uint64_t kMaxIndexedFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::uint32_t kMaxSearchHits = 50;

struct IndexedDoc {
  std::string folder;
  std::string relative_path;
  std::filesystem::path path;
  std::string name;
  std::vector<std::string> name_terms;
  std::unordered_map<std::string, std::uint32_t> term_counts;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  std::uint32_t length = 0;
};

struct RefreshOutcome {
  std::uint64_t indexed = 0;
  bool truncated = false;
};

// Full paths compared component by component ("a/b" before "a-b").
struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

class SearchIndex {
 public:
  RefreshOutcome refresh(const std::vector<plus::SharedFolder>& folders);
  // At most `limit` hits, best first; `now` in seconds since 1970.
  std::vector<Hit> query(std::string_view text, std::uint32_t limit, std::uint64_t now);
  // How many documents were read for their text since the index was made.
  std::uint64_t documents_read() const;

 private:
  // Refreshes and queries run in worker-pool jobs, several searches at once.
  mutable std::mutex mutex_;
  std::map<std::string, IndexedDoc, PathOrder> docs_;
  std::uint64_t documents_read_ = 0;
};

// A refresh then a query of at most 50 hits at the system clock's time.
SearchResults run_search_job(SearchIndex& index, const std::vector<plus::SharedFolder>& folders, std::string_view query,
                             std::uint32_t limit);

// The text around the first match of one of the query's words in `text`;
// none when no word occurs.
std::optional<std::string> search_snippet(std::string_view text, std::string_view query);

}  // namespace vhb::plus
