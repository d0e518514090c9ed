#include "trust/trust_error.hpp"

namespace vhb::trust {

TrustError TrustError::io(std::error_code ec) { return {Kind::Io, {}, ec, {}}; }
TrustError TrustError::corrupt(std::string text) { return {Kind::Corrupt, std::move(text), {}, {}}; }
TrustError TrustError::unknown_device(const identity::DeviceId& id) { return {Kind::UnknownDevice, {}, {}, id}; }
TrustError TrustError::no_match(std::string selector) { return {Kind::NoMatch, std::move(selector), {}, {}}; }
TrustError TrustError::ambiguous(std::string selector) { return {Kind::Ambiguous, std::move(selector), {}, {}}; }

std::string TrustError::display() const {
  switch (kind_) {
    case Kind::Io: return "io: " + io_.message();
    case Kind::Corrupt: return "corrupt trust store: " + text_;
    case Kind::UnknownDevice: return "unknown device " + identity::encode_device_id(id_);
    case Kind::NoMatch: return "no trusted device matches \"" + text_ + "\"";
    case Kind::Ambiguous: return "\"" + text_ + "\" matches more than one device; use more of the id";
  }
  return text_;
}

}  // namespace vhb::trust
