#pragma once
// The secret of a pairing offer or code entry: bytes that are overwritten
// with zeros whenever a copy of the record lets go of them. Unlike
// crypto::SecretBytes it copies, because the pending table keeps one copy of
// each record and hands out another.
#include <cstdint>
#include <span>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::pairing {

class OfferSecret {
 public:
  OfferSecret() = default;
  explicit OfferSecret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  OfferSecret(const OfferSecret& other) : bytes_(other.bytes_) {}
  OfferSecret(OfferSecret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  OfferSecret& operator=(const OfferSecret& other);
  OfferSecret& operator=(OfferSecret&& other) noexcept;
  ~OfferSecret() { wipe(); }

  std::span<const std::uint8_t> span() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  // Replaces the bytes, wiping the old ones first.
  void assign(std::span<const std::uint8_t> bytes);
  // Zeros over the whole buffer, then empty.
  void wipe() noexcept;

  bool operator==(const OfferSecret& other) const { return bytes_ == other.bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vhb::pairing

// A byte string in CBOR; in JSON an array of numbers, like other bytes.
template <>
struct vhb::codec::Codec<vhb::pairing::OfferSecret> {
  static void write(ValueWriter& w, const vhb::pairing::OfferSecret& s) { w.bytes(s.span()); }
  static Result<void> read(ValueReader& r, vhb::pairing::OfferSecret& out);
};
