/*
 * Builds the two kinds of key store error, each carrying its formatted message and the value
 * behind it.
 */
#include "platform/key_protector.hpp"

namespace vhb::platform {

KeyProtectorError KeyProtectorError::io(std::error_code ec) {
  return make<Kind::io>(ec.message()).with(&KeyProtectorError::io_, ec);
}

KeyProtectorError KeyProtectorError::secure_storage(std::string text) {
  return make<Kind::secure_storage>(text).with(&KeyProtectorError::text_, std::move(text));
}

}  // namespace vhb::platform
