#pragma once
// Which chunks of a file are present: every index below a watermark, and
// the indexes above it that arrived out of order. Lanes deliver chunks out of
// order, but mostly close to it, so the set above the watermark stays small.
#include <cstdint>
#include <set>

namespace vhb::transfer {

class ChunkSet {
 public:
  ChunkSet() = default;
  explicit ChunkSet(std::uint64_t watermark) : watermark_(watermark) {}

  // False when `index` was present already; the watermark moves past every
  // index that now follows it without a gap.
  bool insert(std::uint64_t index);
  bool contains(std::uint64_t index) const { return index < watermark_ || above_.contains(index); }

  // Every index below it is present.
  std::uint64_t watermark() const { return watermark_; }
  // Present indexes above the watermark.
  std::size_t scattered() const { return above_.size(); }

  bool operator==(const ChunkSet&) const = default;

 private:
  std::uint64_t watermark_ = 0;
  std::set<std::uint64_t> above_;
};

}  // namespace vhb::transfer
