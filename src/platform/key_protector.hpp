#pragma once
// Key protection: keeps one small document (the identity with its private
// key) sealed for the current user. Implementations: LinuxKeyProtector (the
// document in an owner-only file) and MemoryKeyProtector (a stand-in for
// tests). A protector is shared by its users (std::shared_ptr).
#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/secret.hpp"
#include "error/shape.hpp"

namespace vhb::platform {

// The identity file's name in the data directory.
inline constexpr std::string_view kIdentityFileName = "identity.key";

class KeyProtectorError : public error::Shape<KeyProtectorError> {
 public:
  enum class Kind : std::uint8_t { io, secure_storage };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::io, "key store io: {}"},  // the system's text
      {Kind::secure_storage, "secure storage failure: {}"},
  };

  static KeyProtectorError io(std::error_code ec);
  static KeyProtectorError secure_storage(std::string text);

  std::error_code io_error() const { return io_; }
  // The text of secure_storage.
  const std::string& text() const { return text_; }

  bool operator==(const KeyProtectorError&) const = default;

 private:
  std::error_code io_;
  std::string text_;
};

class KeyProtector {
 public:
  virtual ~KeyProtector() = default;

  // The unsealed document, or none when nothing is stored (only a missing
  // store means that; an empty one is unsealed like any other).
  virtual boost::system::result<std::optional<crypto::SecretBytes>, KeyProtectorError> load() = 0;
  // Seals `document` and keeps it, replacing what was kept, as a whole.
  virtual boost::system::result<void, KeyProtectorError> store(std::span<const std::uint8_t> document) = 0;
  // One line naming where and how the document is held.
  virtual std::string describe() const = 0;
};

}  // namespace vhb::platform
