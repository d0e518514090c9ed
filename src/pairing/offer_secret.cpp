/*
 * Holds the copying, moving and wiping of an offer's secret, and its reading from CBOR or JSON.
 * Replacing a value goes through wipe() first, so the old bytes are zeroed before their buffer is
 * reused or released.
 */
#include "pairing/offer_secret.hpp"

#include "crypto/secret.hpp"

namespace vhb::pairing {

OfferSecret& OfferSecret::operator=(const OfferSecret& other) {
  // Assigning to itself must be skipped: assign() wipes first and would destroy its own source.
  if (this != &other) assign(other.bytes_);
  return *this;
}

OfferSecret& OfferSecret::operator=(OfferSecret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void OfferSecret::assign(std::span<const std::uint8_t> bytes) {
  wipe();
  bytes_.assign(bytes.begin(), bytes.end());
}

void OfferSecret::wipe() noexcept {
  // clear() alone would leave the bytes in memory.
  if (bytes_.capacity() != 0) crypto::secure_zero(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

}  // namespace vhb::pairing

namespace vhb::codec {

Result<void> Codec<pairing::OfferSecret>::read(ValueReader& r, pairing::OfferSecret& out) {
  if (r.format() == Format::cbor) {
    auto item = r.next();
    if (!item) return item.error();
    if (item->kind != ItemKind::bytes) return r.wrong_type(*item, Expect::bytes);
    // Straight from the input: no intermediate copy of the secret is left behind.
    out.assign({reinterpret_cast<const std::uint8_t*>(item->str.data()), item->str.size()});
    return {};
  }
  std::vector<std::uint8_t> bytes;
  auto read = Codec<std::vector<std::uint8_t>>::read(r, bytes);
  if (read) out.assign(bytes);
  // Runs after a failed read too, since part of the secret may already be in the temporary.
  if (bytes.capacity() != 0) crypto::secure_zero(bytes.data(), bytes.capacity());
  return read;
}

}  // namespace vhb::codec
