#pragma once
// The error of the identity operations: deriving and parsing ids, creating a
// key pair, and loading or saving this device's identity.
#include <cstdint>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::identity {

class IdentityError : public error::Shape<IdentityError> {
 public:
  enum class Kind : std::uint8_t { io, corrupt, secure_storage, crypto };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::corrupt, "corrupt identity data: {}"},
      {Kind::io, "key store io: {}"},  // the system's text
      {Kind::secure_storage, "secure storage failure: {}"},
      {Kind::crypto, "crypto: {}"},
  };

  static IdentityError io(std::error_code ec);
  static IdentityError corrupt(std::string_view text);
  static IdentityError secure_storage(std::string_view text);
  static IdentityError crypto(std::string_view text);
};

}  // namespace vhb::identity
