#pragma once
// Storage blocks of one size, kept per thread for reuse. A bulk transfer
// allocates a block per unit received and frees one per unit read; handed
// back to malloc each time, blocks make glibc trim its heap and grow it
// again over and over, each regrowth faulting the pages in anew. Blocks
// kept here are nobody's held bytes; at most `MaxKept` are kept per thread.
// Each thread has its own list: no lock is needed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vhb::rt {

template <std::size_t BlockSize, std::size_t MaxKept>
class ThreadBlockPool {
 public:
  static constexpr std::size_t kBlockSize = BlockSize;

  // A block of kBlockSize bytes, left unfilled.
  static std::unique_ptr<std::uint8_t[]> take() {
    auto& free = kept();
    if (free.empty()) return std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
    auto block = std::move(free.back());
    free.pop_back();
    return block;
  }

  // `block` must have come from take(), on any thread.
  static void give_back(std::unique_ptr<std::uint8_t[]> block) {
    auto& free = kept();
    if (block && free.size() < MaxKept) free.push_back(std::move(block));
  }

 private:
  static std::vector<std::unique_ptr<std::uint8_t[]>>& kept() {
    thread_local std::vector<std::unique_ptr<std::uint8_t[]>> free;
    return free;
  }
};

}  // namespace vhb::rt
