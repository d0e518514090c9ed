/*
 * Builds identity errors by kind. `io` keeps the message of the system's error code; the others
 * take the caller's text for their template's placeholder.
 */
#include "identity/identity_error.hpp"

namespace vhb::identity {

IdentityError IdentityError::io(std::error_code ec) { return make<Kind::io>(ec.message()); }
IdentityError IdentityError::corrupt(std::string_view text) { return make<Kind::corrupt>(text); }
IdentityError IdentityError::secure_storage(std::string_view text) { return make<Kind::secure_storage>(text); }
IdentityError IdentityError::crypto(std::string_view text) { return make<Kind::crypto>(text); }

}  // namespace vhb::identity
