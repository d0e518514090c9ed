#include "platform/key_protector.hpp"

namespace vhb::platform {

KeyProtectorError KeyProtectorError::io(std::error_code ec) { return {Kind::io, {}, ec}; }

KeyProtectorError KeyProtectorError::secure_storage(std::string text) {
  return {Kind::secure_storage, std::move(text), {}};
}

std::string KeyProtectorError::display() const {
  if (kind_ == Kind::io) return "key store io: " + io_.message();
  return "secure storage failure: " + text_;
}

}  // namespace vhb::platform
