#pragma once
// Bytes: a shared, immutable view of bytes; copies share the storage.
// BytesMut: a growable buffer from which filled prefixes are split off as
// Bytes without copying (the split part is never written again).
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vhb::rt {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t>&& v);
  static Bytes copy_from(std::span<const std::uint8_t> data);
  // `view`, kept valid by `owner` (say, the buffer a message was read into), without a copy.
  static Bytes sharing(const std::shared_ptr<const void>& owner, std::span<const std::uint8_t> view) {
    return Bytes(std::shared_ptr<const std::uint8_t[]>(owner, view.data()), view.data(), view.size());
  }
  static Bytes copy_from(std::string_view s) {
    return copy_from(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  const std::uint8_t* data() const { return ptr_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> span() const { return {ptr_, len_}; }
  operator std::span<const std::uint8_t>() const { return span(); }
  const std::uint8_t* begin() const { return ptr_; }
  const std::uint8_t* end() const { return ptr_ + len_; }
  std::uint8_t operator[](std::size_t i) const { return ptr_[i]; }

  // A view of [offset, offset + length) sharing this storage.
  Bytes slice(std::size_t offset, std::size_t length) const;
  Bytes slice(std::size_t offset) const { return slice(offset, len_ - offset); }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const Bytes& a, const Bytes& b) {
    return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.ptr_, b.ptr_, a.len_) == 0);
  }

 private:
  friend class BytesMut;
  Bytes(std::shared_ptr<const std::uint8_t[]> storage, const std::uint8_t* p, std::size_t n)
      : storage_(std::move(storage)), ptr_(p), len_(n) {}
  std::shared_ptr<const std::uint8_t[]> storage_;
  const std::uint8_t* ptr_ = nullptr;
  std::size_t len_ = 0;
};

class BytesMut {
 public:
  BytesMut() = default;
  explicit BytesMut(std::size_t capacity) { reserve(capacity); }

  std::uint8_t* data() { return base() + start_; }
  const std::uint8_t* data() const { return base() + start_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::size_t capacity() const { return cap_ - start_; }
  std::span<std::uint8_t> span() { return {data(), len_}; }
  std::span<const std::uint8_t> span() const { return {data(), len_}; }

  // Makes room for `additional` more bytes after the current content.
  void reserve(std::size_t additional);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view s) { append(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())); }
  void push_back(std::uint8_t b) { append(std::span(&b, 1)); }
  // The writable space after the content; commit() what was written there.
  std::span<std::uint8_t> spare() { return {data() + len_, capacity() - len_}; }
  void commit(std::size_t n) { len_ += n; }
  void resize(std::size_t n);
  void clear() { len_ = 0; }
  // Drops the first n bytes of content.
  void consume(std::size_t n);

  // Gives the first n bytes as Bytes, without copying; this buffer keeps the rest.
  Bytes split_to(std::size_t n);
  // Gives all the content as Bytes; this buffer is left empty.
  Bytes freeze() { return split_to(len_); }

 private:
  std::uint8_t* base() const { return storage_.get(); }
  std::shared_ptr<std::uint8_t[]> storage_;
  std::size_t cap_ = 0;    // size of storage_
  std::size_t start_ = 0;  // content begins here; bytes before it may be shared
  std::size_t len_ = 0;
};

}  // namespace vhb::rt
