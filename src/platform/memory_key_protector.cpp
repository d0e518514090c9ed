#include "platform/memory_key_protector.hpp"

namespace vhb::platform {

boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> MemoryKeyProtector::load() {
  std::lock_guard lock(mutex_);
  if (load_error_) return *load_error_;
  if (!document_) return std::optional<crypto::SecretBytes>{};
  return std::optional<crypto::SecretBytes>(document_->clone());
}

boost::system::result<void, KeyProtectorError> MemoryKeyProtector::store(std::span<const std::uint8_t> document) {
  std::lock_guard lock(mutex_);
  if (store_error_) return *store_error_;
  document_.emplace(document);
  ++stores_;
  return {};
}

void MemoryKeyProtector::set_document(std::optional<std::span<const std::uint8_t>> document) {
  std::lock_guard lock(mutex_);
  if (document) {
    document_.emplace(*document);
  } else {
    document_.reset();
  }
}

std::optional<crypto::SecretBytes> MemoryKeyProtector::document() const {
  std::lock_guard lock(mutex_);
  if (!document_) return std::nullopt;
  return document_->clone();
}

std::size_t MemoryKeyProtector::store_count() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

void MemoryKeyProtector::fail_loads(std::optional<KeyProtectorError> error) {
  std::lock_guard lock(mutex_);
  load_error_ = std::move(error);
}

void MemoryKeyProtector::fail_stores(std::optional<KeyProtectorError> error) {
  std::lock_guard lock(mutex_);
  store_error_ = std::move(error);
}

}  // namespace vhb::platform
