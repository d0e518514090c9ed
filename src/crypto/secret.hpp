#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vhb::crypto {

// Zeroes memory in a way the compiler may not optimise away.
void secure_zero(void* data, std::size_t size) noexcept;

// Compares in time that depends only on the length; different lengths are unequal.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

// Fixed-size secret bytes (keys, nonces of keys, seeds). Zero-initialised,
// wiped on destruction and when moved from; copies are explicit with clone().
template <std::size_t N>
class SecretArray {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  SecretArray() noexcept = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) noexcept { std::memcpy(bytes_.data(), bytes.data(), N); }

  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;

  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }

  ~SecretArray() { wipe(); }

  SecretArray clone() const noexcept { return SecretArray{std::span<const std::uint8_t, N>{bytes_}}; }

  void wipe() noexcept { secure_zero(bytes_.data(), N); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }

  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  iterator begin() noexcept { return bytes_.data(); }
  iterator end() noexcept { return bytes_.data() + N; }
  const_iterator begin() const noexcept { return bytes_.data(); }
  const_iterator end() const noexcept { return bytes_.data() + N; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Growable secret bytes (passphrases, decrypted key material). Every buffer it
// lets go of is wiped first: on destruction, clear, shrink and reallocation.
// Copies are explicit with clone(); a moved-from SecretBytes is empty.
class SecretBytes {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  SecretBytes() noexcept = default;
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(std::span<const std::uint8_t> bytes);

  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  SecretBytes clone() const;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }

  // Growing adds zero bytes; shrinking wipes the bytes cut off.
  void resize(std::size_t size);
  void reserve(std::size_t capacity);
  // `bytes` may point into this object.
  void append(std::span<const std::uint8_t> bytes);
  void push_back(std::uint8_t byte);
  // Wipes the contents and keeps the capacity.
  void clear() noexcept;

 private:
  // Moves the contents to a buffer of `capacity` bytes, then wipes and frees the old one.
  void reallocate(std::size_t capacity);
  std::size_t grown_capacity(std::size_t needed) const noexcept;
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vhb::crypto
