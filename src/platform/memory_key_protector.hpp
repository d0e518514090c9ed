#pragma once
// A key protector that keeps the document in memory: the stand-in of tests.
// It stores and answers as a real protector does, and can be told to fail
// its next loads or stores the way a real one fails.
#include "platform/key_protector.hpp"

namespace vhb::platform {

class MemoryKeyProtector final : public KeyProtector {
 public:
  boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> load() override;
  boost::system::result<void, KeyProtectorError> store(std::span<const std::uint8_t> document) override;
  std::string describe() const override { return "memory (test stand-in)"; }

  // Puts a document in place as if stored earlier (none: nothing stored).
  void set_document(std::optional<std::span<const std::uint8_t>> document);
  // A copy of the document kept now.
  std::optional<crypto::SecretBytes> document() const;
  std::size_t store_count() const;

  // Every later load or store fails with `error` (none: they succeed again).
  void fail_loads(std::optional<KeyProtectorError> error);
  void fail_stores(std::optional<KeyProtectorError> error);

 private:
  // Keys are loaded and stored where a real protector is used, on the
  // network thread (node start, renaming this device): no lock.
  std::optional<crypto::SecretBytes> document_;
  std::optional<KeyProtectorError> load_error_, store_error_;
  std::size_t stores_ = 0;
};

}  // namespace vhb::platform
