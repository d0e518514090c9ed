#pragma once
// Key protection: keeps one small document (the identity with its private
// key) sealed for the current user. Implementations: LinuxKeyProtector (the
// document in an owner-only file) and MemoryKeyProtector (a stand-in for
// tests). A protector is shared by its users (std::shared_ptr).
#include <fmt/format.h>

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/secret.hpp"

namespace vhb::platform {

// The identity file's name in the data directory.
inline constexpr std::string_view kIdentityFileName = "identity.key";

class KeyProtectorError {
 public:
  enum class Kind : std::uint8_t { io, secure_storage };

  KeyProtectorError() = default;

  // "key store io: " and the system's text.
  static KeyProtectorError io(std::error_code ec);
  // "secure storage failure: " and the text.
  static KeyProtectorError secure_storage(std::string text);

  Kind kind() const { return kind_; }
  std::error_code io_error() const { return io_; }
  const std::string& text() const { return text_; }
  std::string display() const;

  bool operator==(const KeyProtectorError&) const = default;

 private:
  KeyProtectorError(Kind kind, std::string text, std::error_code ec) : kind_(kind), text_(std::move(text)), io_(ec) {}
  Kind kind_ = Kind::io;
  std::string text_;
  std::error_code io_;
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

template <>
struct fmt::formatter<vhb::platform::KeyProtectorError> : fmt::formatter<std::string_view> {
  auto format(const vhb::platform::KeyProtectorError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
