#pragma once
// The error of the identity operations: deriving and parsing ids, creating a
// key pair, and loading or saving this device's identity.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::identity {

class IdentityError {
 public:
  enum class Kind : std::uint8_t { io, corrupt, secure_storage, crypto };

  IdentityError() = default;

  // "key store io: " and the system's text.
  static IdentityError io(std::error_code ec);
  // "corrupt identity data: " and the text.
  static IdentityError corrupt(std::string text);
  // "secure storage failure: " and the text.
  static IdentityError secure_storage(std::string text);
  // "crypto: " and the text.
  static IdentityError crypto(std::string text);

  Kind kind() const { return kind_; }
  // The inner text (for io, the system error's text).
  std::string detail() const;
  std::error_code io_error() const { return io_; }
  std::string display() const;

  bool operator==(const IdentityError&) const = default;

 private:
  IdentityError(Kind kind, std::string text, std::error_code ec) : kind_(kind), text_(std::move(text)), io_(ec) {}
  Kind kind_ = Kind::corrupt;
  std::string text_;
  std::error_code io_;
};

}  // namespace vhb::identity

template <>
struct fmt::formatter<vhb::identity::IdentityError> : fmt::formatter<std::string_view> {
  auto format(const vhb::identity::IdentityError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
