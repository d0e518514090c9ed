#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vhb::crypto {

inline constexpr std::size_t blake3_key_size = 32;
inline constexpr std::size_t blake3_digest_size = 32;

using Blake3Digest = std::array<std::uint8_t, blake3_digest_size>;

// Incremental BLAKE3 in any of its three modes. The hasher state lives inside
// the object (no heap), is copyable so a prefix can be hashed once and forked,
// and is wiped on destruction because keyed and key-derivation state is secret.
class Blake3 {
 public:
  // Plain hash mode.
  Blake3() noexcept;
  static Blake3 keyed(std::span<const std::uint8_t, blake3_key_size> key) noexcept;
  // The context should be a hardcoded, globally unique, application-specific string.
  static Blake3 derive_key(std::string_view context) noexcept;

  Blake3(const Blake3& other) noexcept;
  Blake3& operator=(const Blake3& other) noexcept;
  ~Blake3();

  Blake3& update(std::span<const std::uint8_t> data) noexcept;
  Blake3& update(std::string_view data) noexcept;

  // Finalizing does not consume the state: more input may follow.
  void finalize(std::span<std::uint8_t> out) const noexcept;
  void finalize_seek(std::uint64_t offset, std::span<std::uint8_t> out) const noexcept;
  Blake3Digest finalize() const noexcept;

  // Back to the empty input, keeping the mode and key.
  void reset() noexcept;

  // Size and alignment of the C hasher; checked against the real struct in blake3.cpp.
  static constexpr std::size_t state_size = 1912;
  static constexpr std::size_t state_alignment = 8;

 private:
  struct Uninitialized {};
  explicit Blake3(Uninitialized) noexcept {}

  alignas(state_alignment) std::byte state_[state_size];
};

Blake3Digest blake3_hash(std::span<const std::uint8_t> data) noexcept;
Blake3Digest blake3_hash(std::string_view data) noexcept;
void blake3_hash(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) noexcept;

Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, blake3_key_size> key,
                               std::span<const std::uint8_t> data) noexcept;
void blake3_keyed_hash(std::span<const std::uint8_t, blake3_key_size> key, std::span<const std::uint8_t> data,
                       std::span<std::uint8_t> out) noexcept;

Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) noexcept;
void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out) noexcept;

}  // namespace vhb::crypto
