#include "identity/identity_error.hpp"

namespace vhb::identity {

IdentityError IdentityError::io(std::error_code ec) { return {Kind::io, {}, ec}; }
IdentityError IdentityError::corrupt(std::string text) { return {Kind::corrupt, std::move(text), {}}; }
IdentityError IdentityError::secure_storage(std::string text) { return {Kind::secure_storage, std::move(text), {}}; }
IdentityError IdentityError::crypto(std::string text) { return {Kind::crypto, std::move(text), {}}; }

std::string IdentityError::detail() const { return kind_ == Kind::io ? io_.message() : text_; }

std::string IdentityError::display() const {
  switch (kind_) {
    case Kind::io: return "key store io: " + io_.message();
    case Kind::corrupt: return "corrupt identity data: " + text_;
    case Kind::secure_storage: return "secure storage failure: " + text_;
    case Kind::crypto: return "crypto: " + text_;
  }
  return text_;
}

}  // namespace vhb::identity
