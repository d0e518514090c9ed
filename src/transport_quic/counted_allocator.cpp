/*
 * Gives ngtcp2 malloc-style callbacks that keep a MemoryGauge up to date. The free and realloc
 * callbacks receive no size, so each block carries its own in a header before the caller's part.
 * What is added for a block, header included, is exactly what is taken off when it goes.
 */
#include "transport_quic/counted_allocator.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vhb::transport_quic {

namespace {

// Each block starts with its size; the caller's part follows, aligned as malloc aligns.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

MemoryGauge& gauge_of(void* self) { return *static_cast<MemoryGauge*>(self); }

std::byte* header_of(void* ptr) { return static_cast<std::byte*>(ptr) - kHeader; }

std::size_t size_of(void* ptr) {
  std::size_t size = 0;
  std::memcpy(&size, header_of(ptr), sizeof(size));
  return size;
}

void* user_part(void* block, std::size_t size) {
  std::memcpy(block, &size, sizeof(size));
  return static_cast<std::byte*>(block) + kHeader;
}

}  // namespace

// ngtcp2 passes user_data back as self on each call. It is a raw pointer, kept valid by the
// reference in gauge_.
CountedAllocator::CountedAllocator(std::shared_ptr<MemoryGauge> gauge) : gauge_(std::move(gauge)) {
  mem_.user_data = gauge_.get();
  mem_.malloc = &allocate;
  mem_.free = &release;
  mem_.calloc = &allocate_zeroed;
  mem_.realloc = &reallocate;
}

void* CountedAllocator::allocate(std::size_t size, void* self) {
  // Without this check the sum could wrap round and a tiny block would pass for a huge one.
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  void* block = std::malloc(kHeader + size);
  if (block == nullptr) return nullptr;
  gauge_of(self).add(kHeader + size);
  return user_part(block, size);
}

void CountedAllocator::release(void* ptr, void* self) {
  if (ptr == nullptr) return;
  gauge_of(self).remove(kHeader + size_of(ptr));
  std::free(header_of(ptr));
}

void* CountedAllocator::allocate_zeroed(std::size_t count, std::size_t size, void* self) {
  // Guards the product in the same way; the test for zero comes first because size is the divisor.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* p = allocate(count * size, self);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* CountedAllocator::reallocate(void* ptr, std::size_t size, void* self) {
  if (ptr == nullptr) return allocate(size, self);
  if (size == 0) {
    release(ptr, self);
    return nullptr;
  }
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  // Read before realloc, which may free the old block. The moved header still holds this old size
  // until user_part writes the new one.
  const std::size_t old = size_of(ptr);
  void* block = std::realloc(header_of(ptr), kHeader + size);
  if (block == nullptr) return nullptr;  // the old block stays, still counted
  gauge_of(self).remove(kHeader + old);
  gauge_of(self).add(kHeader + size);
  return user_part(block, size);
}

}  // namespace vhb::transport_quic
