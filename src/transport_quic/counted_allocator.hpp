#pragma once
// The allocator ngtcp2 uses for one connection: malloc and free as usual, each
// block's size counted into the connection's MemoryGauge. What ngtcp2 holds
// for a peer (stream state, out-of-order data, frames waiting to go) is then
// known in bytes.
#include <ngtcp2/ngtcp2.h>

#include <memory>

#include "transport_quic/memory_gauge.hpp"

namespace vhb::transport_quic {

class CountedAllocator {
 public:
  explicit CountedAllocator(std::shared_ptr<MemoryGauge> gauge);
  CountedAllocator(const CountedAllocator&) = delete;
  CountedAllocator& operator=(const CountedAllocator&) = delete;

  // Valid while this object lives; every block must be freed before it goes.
  const ngtcp2_mem* mem() const { return &mem_; }

 private:
  static void* allocate(std::size_t size, void* self);
  static void release(void* ptr, void* self);
  static void* allocate_zeroed(std::size_t count, std::size_t size, void* self);
  static void* reallocate(void* ptr, std::size_t size, void* self);

  std::shared_ptr<MemoryGauge> gauge_;
  ngtcp2_mem mem_{};
};

}  // namespace vhb::transport_quic
