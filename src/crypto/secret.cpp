/*
 * Implements wiping, constant-time comparison and the growable secret buffer. The buffer keeps one
 * rule: bytes between its size and its capacity hold no secret data. Shrinking and clearing wipe
 * what they cut off, and every replaced buffer goes through release, which wipes before freeing.
 * Growth therefore always copies into a fresh allocation instead of using realloc, which could
 * leave an unwiped copy behind.
 */
#include "crypto/secret.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <openssl/crypto.h>

namespace vhb::crypto {

void secure_zero(void* data, std::size_t size) noexcept {
  if (size != 0) {
    OPENSSL_cleanse(data, size);
  }
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  // This early return reveals only that the lengths differ, not anything about the contents.
  if (a.size() != b.size()) {
    return false;
  }
  if (a.empty()) {
    return true;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// The smallest buffer worth allocating; most secrets are keys of 32 or 64 bytes.
constexpr std::size_t minimum_capacity = 32;

std::uint8_t* allocate_bytes(std::size_t capacity) { return static_cast<std::uint8_t*>(::operator new(capacity)); }

}  // namespace

SecretBytes::SecretBytes(std::size_t size) { resize(size); }

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // Emptying the source leaves a single owner; otherwise both destructors would free the same
  // buffer.
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old contents must be wiped and freed before the pointer is overwritten, or they would
    // leak unwiped.
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes SecretBytes::clone() const { return SecretBytes{span()}; }

void SecretBytes::resize(std::size_t size) {
  if (size < size_) {
    // Wipes the tail while size_ still covers it, since release later wipes only up to size_.
    secure_zero(data_ + size, size_ - size);
    size_ = size;
    return;
  }
  if (size > capacity_) {
    reallocate(grown_capacity(size));
  }
  if (size > size_) {
    // Fresh memory from operator new is uninitialised, so the added range is zeroed explicitly.
    std::memset(data_ + size_, 0, size - size_);
  }
  size_ = size;
}

void SecretBytes::reserve(std::size_t capacity) {
  // Allocates exactly the requested capacity, without doubling, and never shrinks.
  if (capacity > capacity_) {
    reallocate(capacity);
  }
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  // Guards the addition below, which would otherwise wrap to a small size and let the copy overrun
  // the buffer.
  if (bytes.size() > SIZE_MAX - size_) {
    throw std::length_error("SecretBytes::append: size overflow");
  }
  const std::size_t new_size = size_ + bytes.size();
  if (new_size <= capacity_) {
    // Source and destination cannot overlap: the destination lies past size().
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ = new_size;
    return;
  }
  // Copy into the new buffer before the old one goes, so `bytes` may alias it.
  const std::size_t capacity = grown_capacity(new_size);
  std::uint8_t* fresh = allocate_bytes(capacity);
  if (size_ != 0) {
    std::memcpy(fresh, data_, size_);
  }
  std::memcpy(fresh + size_, bytes.data(), bytes.size());
  release();
  data_ = fresh;
  size_ = new_size;
  capacity_ = capacity;
}

void SecretBytes::push_back(std::uint8_t byte) { append(std::span<const std::uint8_t>{&byte, 1}); }

void SecretBytes::clear() noexcept {
  secure_zero(data_, size_);
  size_ = 0;
}

void SecretBytes::reallocate(std::size_t capacity) {
  // Allocating first means that a throwing operator new leaves the object unchanged.
  std::uint8_t* fresh = allocate_bytes(capacity);
  // release sets size_ to zero, so the count is saved beforehand.
  const std::size_t kept = size_;
  if (kept != 0) {
    std::memcpy(fresh, data_, kept);
  }
  release();
  data_ = fresh;
  size_ = kept;
  capacity_ = capacity;
}

std::size_t SecretBytes::grown_capacity(std::size_t needed) const noexcept {
  // Doubling keeps appends amortised constant; each growth wipes one old buffer.
  const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  // From empty, a need of 5 gives 32; from 32, a need of 33 gives 64, and a need of 100 gives 100.
  return std::max({needed, doubled, minimum_capacity});
}

// Bytes past size() never hold secrets (shrinking and clear wipe them), so
// wiping size() bytes is enough.
void SecretBytes::release() noexcept {
  if (data_ != nullptr) {
    secure_zero(data_, size_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace vhb::crypto
