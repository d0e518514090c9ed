#pragma once
// This device's identity kept across restarts: one document, sealed by a key
// protector. The document is compact JSON:
//   {"version":1,"info":{<DeviceInfo>},"secret_b64":"<43 characters>"}
// with the private key in base64url without padding.
#include <optional>
#include <string>
#include <string_view>

#include "identity/local_identity.hpp"
#include "platform/key_protector.hpp"

namespace vhb::identity {

inline constexpr std::uint32_t kStoredIdentityVersion = 1;

struct StoredIdentity {
  std::uint32_t version = kStoredIdentityVersion;
  DeviceInfo info;
  std::string secret_b64;
};

constexpr auto codec_record(codec::tag<StoredIdentity>) {
  return codec::record<StoredIdentity>(
      "StoredIdentity", codec::RecordOptions{.positional = true}, codec::field("version", &StoredIdentity::version),
      codec::field("info", &StoredIdentity::info), codec::field("secret_b64", &StoredIdentity::secret_b64));
}

// Key protector errors as identity errors (their texts are the same).
IdentityError identity_error(const platform::KeyProtectorError& e);

// The stored identity, none when nothing is stored, or the error: the
// protector's, or corrupt identity data ("unsupported identity version N",
// "device id does not match public key", "secret must be 32 bytes", "secret
// does not match public key", the reader's or the decoder's message).
boost::system::result<std::optional<LocalIdentity>, IdentityError> load_identity(platform::KeyProtector& protector);

// Seals and keeps the identity through the protector.
boost::system::result<void, IdentityError> save_identity(const LocalIdentity& identity,
                                                         platform::KeyProtector& protector);

// The stored identity unchanged when there is one (the arguments are not
// applied to it); otherwise a new one made from them, saved before it is
// returned. An error leaves whatever is stored untouched.
boost::system::result<LocalIdentity, IdentityError> load_or_create_identity(platform::KeyProtector& protector,
                                                                            std::string_view device_name,
                                                                            DeviceType device_type, Platform platform);

}  // namespace vhb::identity
