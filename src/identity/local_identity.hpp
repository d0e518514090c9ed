#pragma once
// This device's own identity: its public description and its X25519 private
// key. Move-only; the key is wiped when the identity is released.
#include <string_view>

#include "identity/device_info.hpp"
#include "identity/x25519.hpp"

namespace vhb::identity {

struct LocalIdentity {
  DeviceInfo info;
  SecretKey secret;  // its public key is info.public_key

  LocalIdentity clone() const { return {info, secret.clone()}; }
};

// A fresh key pair, its device id, the cleaned name and the current time.
boost::system::result<LocalIdentity, IdentityError> generate_identity(std::string_view device_name,
                                                                      DeviceType device_type, Platform platform);

}  // namespace vhb::identity
