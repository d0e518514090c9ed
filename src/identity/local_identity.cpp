/*
 * Creates an identity in memory and saves nothing; `load_or_create_identity` does that. A failed
 * key generation returns before any field is set.
 */
#include "identity/local_identity.hpp"

#include "identity/device_name.hpp"
#include "identity/unix_time.hpp"

namespace vhb::identity {

boost::system::result<LocalIdentity, IdentityError> generate_identity(std::string_view device_name,
                                                                      DeviceType device_type, Platform platform) {
  auto pair = generate_x25519_key_pair();
  if (!pair) return pair.error();
  LocalIdentity id;
  // Id, public key and secret must come from the same pair, as `load_identity` refuses a stored
  // identity where they disagree.
  id.info.device_id = device_id_from_public_key(pair->public_key);
  id.info.device_type = device_type;
  id.info.platform = platform;
  id.info.device_name = sanitize_device_name(device_name);
  id.info.public_key = pair->public_key;
  id.info.created_at = unix_time();
  id.secret = std::move(pair->secret);
  return id;
}

}  // namespace vhb::identity
