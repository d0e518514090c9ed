/*
 * Builds the shared text block behind a path list and finds names in it by offset. The Builder
 * gathers names and their ends, and done() freezes both into one block that copies of the list
 * share.
 */
#include "transfer/path_list.hpp"

#include <algorithm>
#include <utility>

#include "codec/path.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

PathList::PathList(std::initializer_list<fs::path> paths) {
  Builder b;
  for (const auto& p : paths) b.add(p.native());
  *this = std::move(b).done();
}

PathList::PathList(const std::vector<fs::path>& paths) {
  Builder b;
  for (const auto& p : paths) b.add(p.native());
  *this = std::move(b).done();
}

// Adds one byte a name for its null.
void PathList::Builder::reserve(std::size_t count, std::size_t bytes) {
  ends_.reserve(count);
  names_.reserve(bytes + count);
}

// The end is noted before the null goes in: "a" then "bc" gives ends 1 and 4.
void PathList::Builder::add(std::string_view name) {
  names_.append(name);
  ends_.push_back(names_.size());
  names_.push_back('\0');
}

PathList PathList::Builder::done() && {
  PathList out;
  // An empty list has no block, just like a default one.
  if (ends_.empty()) return out;
  names_.shrink_to_fit();
  ends_.shrink_to_fit();
  out.texts_ = std::make_shared<const Texts>(Texts{std::move(names_), std::move(ends_)});
  return out;
}

// `i` must be below size(). For "a", "bc" and i = 1, the start is 1 + 1 = 2 and the length 4 - 2 =
// 2.
std::string_view PathList::operator[](std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : texts_->ends[i - 1] + 1;
  return std::string_view(texts_->names).substr(start, texts_->ends[i] - start);
}

std::vector<fs::path> PathList::paths() const {
  std::vector<fs::path> out;
  out.reserve(size());
  for (std::string_view name : *this) out.emplace_back(name);
  return out;
}

bool PathList::operator==(const PathList& other) const {
  if (texts_ == other.texts_) return true;
  if (size() != other.size()) return false;
  return std::equal(begin(), end(), other.begin());
}

}  // namespace vhb::transfer

namespace vhb::codec {

void Codec<transfer::PathList>::write(ValueWriter& w, const transfer::PathList& paths) {
  w.begin_array(paths.size());
  for (std::string_view name : paths) write_path_text(w, name);
  w.end_array();
}

// `out` changes only when the whole list was read.
Result<void> Codec<transfer::PathList>::read(ValueReader& r, transfer::PathList& out) {
  std::vector<std::filesystem::path> paths;
  if (auto res = Codec<std::vector<std::filesystem::path>>::read(r, paths); !res) return res;
  out = transfer::PathList(paths);
  return {};
}

}  // namespace vhb::codec
