/*
 * Keeps an in-memory full-text index of the shared folders and ranks files against a query. A
 * search job first refreshes the index, which walks the folders and merges the result with the
 * stored documents, and then queries it. Scoring uses term counts and file names held in the
 * index, while snippets are cut from the file's text, extracted anew for each returned hit. The
 * document map and the read counter are guarded by one mutex, which refresh and query each take
 * for themselves.
 */
#include "plus/search_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "codec/text.hpp"
#include "plus/document_text.hpp"
#include "plus/tokenize.hpp"

namespace vhb::plus {
namespace {

// The usual BM25 parameters: the first controls how fast repeated terms stop adding to the score,
// the second how strongly long documents are marked down.
constexpr float kK1 = 1.2F;
constexpr float kB = 0.75F;
constexpr float kNameBonus = 3.0F;
constexpr std::size_t kSnippetBefore = 35;
constexpr std::size_t kSnippetAfter = 70;
constexpr std::string_view kEllipsis = "\u2026";

struct WalkedFile {
  std::string folder;
  std::string relative_path;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

using WalkMap = std::map<std::string, WalkedFile, PathOrder>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct PendingDir {
  std::string path;
  std::string relative;
};

// Times before 1970 become 0, since a negative value would turn into a huge unsigned one.
std::uint64_t seconds_since_epoch(const struct timespec& t) {
  return t.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(t.tv_sec);
}

// Walks the folders depth first, most recently found directory first; true
// when it stopped at the file limit.
bool walk(const std::vector<plus::SharedFolder>& folders, WalkMap& files) {
  std::size_t counted = 0;
  for (const auto& folder : folders) {
    std::vector<PendingDir> stack{{folder.path.string(), ""}};
    while (!stack.empty()) {
      const auto dir_entry = std::move(stack.back());
      stack.pop_back();
      const int fd = ::open(dir_entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      // On success the directory stream owns the descriptor and closes it, so the explicit close
      // belongs to the failure branch alone.
      std::unique_ptr<DIR, DirCloser> dir{fdopendir(fd)};
      if (!dir) {
        ::close(fd);
        continue;
      }
      while (const auto* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // Skips hidden entries and also "." and "..", which would otherwise send the walk round in
        // circles.
        if (name.starts_with('.')) continue;
        struct stat st {};
        // Looks the name up relative to the open directory and does not follow links, so symbolic
        // links are recognised and left out below.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        const auto full = dir_entry.path + "/" + std::string(name);
        auto relative = dir_entry.relative.empty() ? std::string(name) : dir_entry.relative + "/" + std::string(name);
        if (S_ISDIR(st.st_mode)) {
          stack.push_back({full, std::move(relative)});
          continue;
        }
        WalkedFile file{folder.name, std::move(relative), codec::utf8_lossy(name),
                        static_cast<std::uint64_t>(st.st_size), seconds_since_epoch(st.st_mtim)};
        // The full path is the key, so a file reached through two overlapping folders is stored
        // once, under the folder walked last, and is counted once towards the limit.
        const bool fresh = files.insert_or_assign(full, std::move(file)).second;
        if (fresh && ++counted == kMaxWalkedFiles) return true;
      }
    }
  }
  return false;
}

IndexedDoc make_doc(const std::string& full, const WalkedFile& file, bool& read_text) {
  IndexedDoc doc{file.folder, file.relative_path, full,          file.name, tokenize(file.name),
                 {},          file.size,          file.modified, 0};
  read_text = false;
  // A file above the size limit is still indexed and can be found by its name; it just has no term
  // counts and a length of 0.
  if (file.size <= kMaxIndexedFileBytes) {
    read_text = true;
    if (auto text = extract_text(full)) {
      const auto terms = tokenize(*text);
      for (const auto& term : terms) ++doc.term_counts[term];
      // The length counts every occurrence, repeats included, as the length correction in the
      // ranking needs.
      doc.length = static_cast<std::uint32_t>(terms.size());
    }
  }
  return doc;
}

// Each character of `text` lower-cased on its own, with the index in `text`
// of the character that each lower-case character came from.
struct LoweredText {
  std::string lower;
  std::vector<std::size_t> origin;  // per code point of `lower`
};

LoweredText lower_with_origin(const std::vector<char32_t>& chars) {
  LoweredText out;
  std::string one;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    one.clear();
    codec::append_utf8(one, chars[i]);
    const auto lowered = codec::to_lowercase(one);
    out.lower += lowered;
    // One character may lower-case to several code points; each of them gets the index of the same
    // source character, which keeps the two sequences aligned.
    for (std::size_t k = 0, n = codec::decode_utf8(lowered).size(); k < n; ++k) out.origin.push_back(i);
  }
  return out;
}

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  for (const auto cp : codec::decode_utf8(query)) {
    if (codec::is_white_space(cp)) {
      if (!word.empty()) words.push_back(codec::to_lowercase(word));
      word.clear();
    } else {
      codec::append_utf8(word, cp);
    }
  }
  if (!word.empty()) words.push_back(codec::to_lowercase(word));
  return words;
}

}  // namespace

bool PathOrder::operator()(const std::string& a, const std::string& b) const {
  // A separator sorts below every other byte, which orders by components.
  const auto [in_a, in_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Tested first so that equal strings compare as not less, which a map's ordering requires. A
  // string that is a prefix of the other sorts before it.
  if (in_b == b.end()) return false;
  if (in_a == a.end()) return true;
  // With the separator as 0 and other bytes moved up by one, "a/b" sorts before "a.txt", although
  // "." is the smaller byte.
  const auto key = [](char c) { return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)) + 1; };
  return key(*in_a) < key(*in_b);
}

std::optional<std::string> search_snippet(std::string_view text, std::string_view query) {
  const auto chars = codec::decode_utf8(text);
  const auto lowered = lower_with_origin(chars);
  std::optional<std::size_t> at;
  for (const auto& word : query_words(query)) {
    // Words are tried in query order and the first one found sets the window. A word that is
    // missing as a whole is tried again by its first two characters, so an inflected form can
    // still give a snippet.
    auto hit = lowered.lower.find(word);
    if (hit == std::string::npos && codec::decode_utf8(word).size() >= 2)
      hit = lowered.lower.find(codec::utf8_first_chars(word, 2));
    if (hit != std::string::npos) {
      at = hit;
      break;
    }
  }
  if (!at) return std::nullopt;
  // The match's place in the text itself: lower-casing may change a
  // character's length, which would move the window off the match.
  const auto lower_index = codec::utf8_char_count(std::string_view(lowered.lower).substr(0, *at));
  const auto p = lower_index < lowered.origin.size() ? lowered.origin[lower_index] : chars.size();
  // For a match at character 100 of a long text the window runs from 65 up to but not including
  // 170. The test guards the unsigned subtraction near the start.
  const auto start = p < kSnippetBefore ? 0 : p - kSnippetBefore;
  const auto end = std::min(p + kSnippetAfter, chars.size());
  std::string snippet;
  if (p > kSnippetBefore) snippet += kEllipsis;
  bool pending_space = false;
  bool any = false;
  for (std::size_t i = start; i < end; ++i) {
    if (codec::is_white_space(chars[i])) {
      // A run of white space becomes one space, written only when another character follows, so
      // the snippet neither starts nor ends with one because of the window's edges.
      pending_space = any;
      continue;
    }
    if (pending_space) snippet += ' ';
    pending_space = false;
    any = true;
    codec::append_utf8(snippet, chars[i]);
  }
  if (end < chars.size()) snippet += kEllipsis;
  return snippet;
}

RefreshOutcome SearchIndex::refresh(const std::vector<plus::SharedFolder>& folders) {
  WalkMap walked;
  // The walk runs before the lock is taken, so queries are not held up by it. Reading new and
  // changed documents below does happen under the lock.
  const bool truncated = walk(folders, walked);
  std::lock_guard lock(mutex_);
  // Both maps are in the same order: one pass drops the files that are
  // gone, keeps the unchanged ones and reads the new and changed ones.
  const PathOrder less;
  auto doc = docs_.begin();
  for (const auto& [full, file] : walked) {
    while (doc != docs_.end() && less(doc->first, full)) doc = docs_.erase(doc);
    if (doc != docs_.end() && doc->first == full) {
      if (doc->second.size == file.size && doc->second.modified == file.modified && doc->second.folder == file.folder) {
        ++doc;
        continue;
      }
      // Erasing returns the next entry, which is then the insertion hint for the replacement.
      // Inserting into a map leaves that iterator valid, so the merge goes on from it.
      doc = docs_.erase(doc);
    }
    bool read_text = false;
    auto made = make_doc(full, file, read_text);
    if (read_text) ++documents_read_;
    docs_.emplace_hint(doc, full, std::move(made));
  }
  // Entries left after the last walked path were not found by this walk.
  docs_.erase(doc, docs_.end());
  return {docs_.size(), truncated};
}

std::uint64_t SearchIndex::documents_read() const {
  std::lock_guard lock(mutex_);
  return documents_read_;
}

std::vector<Hit> SearchIndex::query(std::string_view text, std::uint32_t limit, std::uint64_t now) {
  auto terms = tokenize(text);
  std::sort(terms.begin(), terms.end());
  // Repeated query words must count once, or they would distort the share of matched terms used in
  // the score.
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  if (terms.empty()) return {};

  std::lock_guard lock(mutex_);
  // At least 1, so an empty index does not divide by zero; the average length below has the same
  // floor.
  const float n = static_cast<float>(std::max<std::size_t>(docs_.size(), 1));
  std::uint64_t total_length = 0;
  for (const auto& [_, doc] : docs_) total_length += doc.length;
  const float avgdl = std::max(static_cast<float>(total_length) / n, 1.0F);

  const auto has_name_term = [](const IndexedDoc& doc, const std::string& term) {
    return std::find(doc.name_terms.begin(), doc.name_terms.end(), term) != doc.name_terms.end();
  };
  std::vector<float> idf;
  for (const auto& term : terms) {
    std::size_t df = 0;
    for (const auto& [_, doc] : docs_)
      if (doc.term_counts.contains(term) || has_name_term(doc, term)) ++df;
    const float d = static_cast<float>(df);
    // Rare terms weigh more. With 10 documents, a term found in one gives ln(9.5 / 1.5 + 1), about
    // 1.99, and one found in all gives about 0.05. The added 1 keeps the weight above zero.
    idf.push_back(std::log((n - d + 0.5F) / (d + 0.5F) + 1.0F));
  }

  struct Scored {
    // Points into the document map, which is valid because the lock is held until the hits are
    // built.
    const IndexedDoc* doc;
    float score;
  };
  std::vector<Scored> scored;
  for (const auto& [_, doc] : docs_) {
    float total = 0.0F;
    std::size_t matched = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto count = doc.term_counts.find(terms[t]);
      const float tf = count == doc.term_counts.end() ? 0.0F : static_cast<float>(count->second);
      float score = 0.0F;
      // In a document of average length, one occurrence gives exactly the term's weight (2.2 /
      // 2.2) and three give about 1.57 times it (6.6 / 4.2).
      if (tf > 0.0F)
        score = idf[t] * tf * (kK1 + 1.0F) / (tf + kK1 * (1.0F - kB + kB * static_cast<float>(doc.length) / avgdl));
      if (has_name_term(doc, terms[t])) score += kNameBonus * idf[t];
      if (score > 0.0F) ++matched;
      total += score;
    }
    if (matched == 0) continue;
    // A modification time in the future counts as age 0 instead of wrapping around.
    const float age = static_cast<float>(now > doc.modified ? now - doc.modified : 0);
    // A file changed just now gets a factor of 1.2, one 30 days old 1.1, and the factor falls
    // towards 1 with age.
    const float recency = 1.0F + 0.2F / (1.0F + age / 86400.0F / 30.0F);
    // The share of matched terms scales the sum, so a file with one of two terms keeps half of its
    // score.
    scored.push_back({&doc, static_cast<float>(matched) / static_cast<float>(terms.size()) * total * recency});
  }
  // Highest first by the scores' total order; ties keep the path order.
  const auto order_key = [](float f) {
    std::int32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    // For a negative float the magnitude bits are flipped, so comparing the integers follows the
    // numeric order. Every bit pattern has a place, which gives the sort a consistent comparison
    // even for values that are not numbers.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  std::stable_sort(scored.begin(), scored.end(),
                   [&](const Scored& a, const Scored& b) { return order_key(a.score) > order_key(b.score); });

  std::vector<Hit> hits;
  for (std::size_t i = 0; i < scored.size() && i < limit; ++i) {
    const auto& doc = *scored[i].doc;
    std::optional<std::string> snippet;
    // The index stores counts, not text, so the file is read again. If that fails, the hit is
    // still returned, without a snippet.
    if (auto body = extract_text(doc.path)) snippet = search_snippet(*body, text);
    hits.push_back(
        {doc.folder, doc.relative_path, doc.name, doc.size, doc.modified, std::move(snippet), scored[i].score});
  }
  return hits;
}

SearchResults run_search_job(SearchIndex& index, const std::vector<plus::SharedFolder>& folders, std::string_view query,
                             std::uint32_t limit) {
  // Refreshing first lets the query see the current files. The count and the truncation flag in
  // the answer come from this refresh.
  const auto refreshed = index.refresh(folders);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto hits =
      index.query(query, std::min(limit, kMaxSearchHits), seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
  return {std::move(hits), refreshed.indexed, refreshed.truncated};
}

}  // namespace vhb::plus
