/*
 * Builds each error from its kind and the one value that fills the braces in that kind's text.
 */
#include "trust/trust_error.hpp"

namespace vhb::trust {

// Only the message is passed on, not the numeric code.
TrustError TrustError::io(std::error_code ec) { return make<Kind::Io>(ec.message()); }
TrustError TrustError::corrupt(std::string_view text) { return make<Kind::Corrupt>(text); }
TrustError TrustError::unknown_device(const identity::DeviceId& id) { return make<Kind::UnknownDevice>(id); }
TrustError TrustError::no_match(std::string_view selector) { return make<Kind::NoMatch>(selector); }
TrustError TrustError::ambiguous(std::string_view selector) { return make<Kind::Ambiguous>(selector); }

}  // namespace vhb::trust
