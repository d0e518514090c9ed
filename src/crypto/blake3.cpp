#include "crypto/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <new>

#include "blake3.h"
#include "crypto/secret.hpp"

namespace vhb::crypto {

static_assert(sizeof(blake3_hasher) == Blake3::state_size, "Blake3::state_size must match blake3_hasher");
static_assert(alignof(blake3_hasher) <= Blake3::state_alignment, "Blake3::state_alignment must cover blake3_hasher");
static_assert(BLAKE3_KEY_LEN == blake3_key_size);
static_assert(BLAKE3_OUT_LEN == blake3_digest_size);

namespace {

blake3_hasher* hasher_in(std::byte* storage) noexcept {
  return std::launder(reinterpret_cast<blake3_hasher*>(storage));
}

const blake3_hasher* hasher_in(const std::byte* storage) noexcept {
  return std::launder(reinterpret_cast<const blake3_hasher*>(storage));
}

blake3_hasher* place_hasher(std::byte* storage) noexcept { return ::new (static_cast<void*>(storage)) blake3_hasher; }

// The part of the hasher that may hold input or key data: everything before the
// CV stack, and the stack entries used so far. Lazy merging never holds more
// than popcount(chunks) + 1 entries, so bit_width(chunks) + 1 bounds every
// entry ever written. Wiping only this part keeps small hashes cheap.
std::size_t used_state_bytes(const blake3_hasher& hasher) noexcept {
  const std::size_t entries =
      std::min<std::size_t>(std::bit_width(hasher.chunk.chunk_counter) + 1, BLAKE3_MAX_DEPTH + 1);
  return offsetof(blake3_hasher, cv_stack) + entries * BLAKE3_OUT_LEN;
}

void wipe_used_state(blake3_hasher* hasher) noexcept { secure_zero(hasher, used_state_bytes(*hasher)); }

}  // namespace

Blake3::Blake3() noexcept { blake3_hasher_init(place_hasher(state_)); }

Blake3 Blake3::keyed(std::span<const std::uint8_t, blake3_key_size> key) noexcept {
  Blake3 result{Uninitialized{}};
  blake3_hasher_init_keyed(place_hasher(result.state_), key.data());
  return result;
}

Blake3 Blake3::derive_key(std::string_view context) noexcept {
  Blake3 result{Uninitialized{}};
  // The raw variant takes a length, so a context need not be NUL-terminated.
  blake3_hasher_init_derive_key_raw(place_hasher(result.state_), context.data(), context.size());
  return result;
}

Blake3::Blake3(const Blake3& other) noexcept {
  ::new (static_cast<void*>(state_)) blake3_hasher(*hasher_in(other.state_));
}

Blake3& Blake3::operator=(const Blake3& other) noexcept {
  if (this != &other) {
    wipe_used_state(hasher_in(state_));
    *hasher_in(state_) = *hasher_in(other.state_);
  }
  return *this;
}

Blake3::~Blake3() { wipe_used_state(hasher_in(state_)); }

Blake3& Blake3::update(std::span<const std::uint8_t> data) noexcept {
  blake3_hasher_update(hasher_in(state_), data.data(), data.size());
  return *this;
}

Blake3& Blake3::update(std::string_view data) noexcept {
  blake3_hasher_update(hasher_in(state_), data.data(), data.size());
  return *this;
}

void Blake3::finalize(std::span<std::uint8_t> out) const noexcept {
  blake3_hasher_finalize(hasher_in(state_), out.data(), out.size());
}

void Blake3::finalize_seek(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept {
  blake3_hasher_finalize_seek(hasher_in(state_), offset, out.data(), out.size());
}

Blake3Digest Blake3::finalize() const noexcept {
  Blake3Digest digest;
  finalize(digest);
  return digest;
}

void Blake3::reset() noexcept {
  // The C reset leaves old stack entries behind; wipe them while the chunk
  // counter still bounds them. It clears the chunk buffer itself.
  blake3_hasher* hasher = hasher_in(state_);
  secure_zero(hasher->cv_stack, used_state_bytes(*hasher) - offsetof(blake3_hasher, cv_stack));
  blake3_hasher_reset(hasher);
}

Blake3Digest blake3_hash(std::span<const std::uint8_t> data) noexcept { return Blake3{}.update(data).finalize(); }

Blake3Digest blake3_hash(std::string_view data) noexcept { return Blake3{}.update(data).finalize(); }

void blake3_hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) noexcept {
  Blake3{}.update(data).finalize(out);
}

Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, blake3_key_size> key,
                               std::span<const std::uint8_t> data) noexcept {
  return Blake3::keyed(key).update(data).finalize();
}

void blake3_keyed_hash(std::span<const std::uint8_t, blake3_key_size> key, std::span<const std::uint8_t> data,
                       std::span<std::uint8_t> out) noexcept {
  Blake3::keyed(key).update(data).finalize(out);
}

Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) noexcept {
  return Blake3::derive_key(context).update(material).finalize();
}

void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out) noexcept {
  Blake3::derive_key(context).update(material).finalize(out);
}

}  // namespace vhb::crypto
