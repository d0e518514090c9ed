/*
 * Keeps the document in an optional, where no value means nothing was stored. The errors set by
 * fail_loads and fail_stores are checked first and copied out, so they stay until replaced.
 */
#include "platform/memory_key_protector.hpp"

namespace vhb::platform {

boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> MemoryKeyProtector::load() {
  if (load_error_) return *load_error_;
  if (!document_) return std::optional<crypto::SecretBytes>{};
  // A clone, so the kept document survives for later loads.
  return std::optional<crypto::SecretBytes>(document_->clone());
}

boost::system::result<void, KeyProtectorError> MemoryKeyProtector::store(std::span<const std::uint8_t> document) {
  if (store_error_) return *store_error_;
  document_.emplace(document);
  // Counts successful stores only; set_document leaves the count alone.
  ++stores_;
  return {};
}

void MemoryKeyProtector::set_document(std::optional<std::span<const std::uint8_t>> document) {
  // An empty span still counts as a stored document; only an absent one clears it.
  if (document) {
    document_.emplace(*document);
  } else {
    document_.reset();
  }
}

std::optional<crypto::SecretBytes> MemoryKeyProtector::document() const {
  if (!document_) return std::nullopt;
  return document_->clone();
}

std::size_t MemoryKeyProtector::store_count() const { return stores_; }

void MemoryKeyProtector::fail_loads(std::optional<KeyProtectorError> error) { load_error_ = std::move(error); }

void MemoryKeyProtector::fail_stores(std::optional<KeyProtectorError> error) { store_error_ = std::move(error); }

}  // namespace vhb::platform
