/*
 * Records arriving chunk indexes, folding those waiting in above_ into watermark_ once a gap
 * closes.
 */
#include "transfer/chunk_set.hpp"

namespace vhb::transfer {

bool ChunkSet::insert(std::uint64_t index) {
  if (index < watermark_) return false;
  if (index != watermark_) return above_.insert(index).second;
  ++watermark_;
  // With watermark_ at 3 and above_ {4, 5, 8}, inserting 3 ends at 6 and {8}.
  while (!above_.empty() && *above_.begin() == watermark_) {
    above_.erase(above_.begin());
    ++watermark_;
  }
  return true;
}

}  // namespace vhb::transfer
