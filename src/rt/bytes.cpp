/*
 * Implements shared byte views and the growable buffer they are split from. Views hold a reference
 * to their storage, so the buffer moves content within a block only when it is the sole owner, and
 * otherwise copies to a new one.
 */
#include "rt/bytes.hpp"

#include <algorithm>
#include <stdexcept>

namespace vhb::rt {

Bytes::Bytes(std::vector<std::uint8_t>&& v) {
  auto holder = std::make_shared<std::vector<std::uint8_t>>(std::move(v));
  ptr_ = holder->data();
  len_ = holder->size();
  // Alias the vector's storage; the shared_ptr keeps the vector alive.
  storage_ = std::shared_ptr<const std::uint8_t[]>(holder, holder->data());
}

Bytes Bytes::copy_from(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  std::shared_ptr<std::uint8_t[]> s(new std::uint8_t[data.size()]);
  std::memcpy(s.get(), data.data(), data.size());
  const std::uint8_t* p = s.get();
  return Bytes(std::move(s), p, data.size());
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  // Written as a subtraction because offset + length could wrap around and pass the check.
  if (offset > len_ || length > len_ - offset) throw std::out_of_range("Bytes::slice out of range");
  return Bytes(storage_, ptr_ + offset, length);
}

void BytesMut::reserve(std::size_t additional) {
  if (cap_ - start_ - len_ >= additional) return;
  // Reuse the front of unshared storage before growing.
  if (storage_ && storage_.use_count() == 1 && cap_ - len_ >= additional) {
    // With 64 bytes of storage, content of 10 at 40 and 30 wanted, only 14 are free behind but 54
    // in all, so the content moves to the front. The ranges may overlap, hence memmove.
    std::memmove(base(), data(), len_);
    start_ = 0;
    return;
  }
  // At least doubling keeps repeated small appends from copying each time.
  const std::size_t want = std::max<std::size_t>({len_ + additional, len_ * 2, 64});
  std::shared_ptr<std::uint8_t[]> fresh(new std::uint8_t[want]);
  if (len_) std::memcpy(fresh.get(), data(), len_);
  storage_ = std::move(fresh);
  cap_ = want;
  start_ = 0;
}

void BytesMut::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(bytes.size());
  std::memcpy(data() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void BytesMut::resize(std::size_t n) {
  if (n > len_) {
    reserve(n - len_);
    // Spare space may hold old bytes, so growth is zeroed.
    std::memset(data() + len_, 0, n - len_);
  }
  len_ = n;
}

void BytesMut::consume(std::size_t n) {
  n = std::min(n, len_);
  start_ += n;
  len_ -= n;
}

Bytes BytesMut::split_to(std::size_t n) {
  if (n > len_) throw std::out_of_range("BytesMut::split_to beyond content");
  if (n == 0) return {};
  Bytes out(std::shared_ptr<const std::uint8_t[]>(storage_), data(), n);
  // Moving the start past the split part keeps later writes out of bytes the view shares.
  start_ += n;
  len_ -= n;
  return out;
}

}  // namespace vhb::rt
