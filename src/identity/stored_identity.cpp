#include "identity/stored_identity.hpp"

#include <algorithm>
#include <vector>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "codec/text.hpp"

namespace vhb::identity {

namespace {

// Overwrites a text that held secret material, its spare capacity included.
void wipe(std::string& s) {
  crypto::secure_zero(s.data(), s.capacity());
  s.clear();
}

void wipe(std::vector<std::uint8_t>& v) {
  crypto::secure_zero(v.data(), v.capacity());
  v.clear();
}

// Wipes its text however the scope is left.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text); }
  std::string text;
};

// The document's size for an identity: the name may grow sixfold when escaped.
std::size_t document_capacity(const LocalIdentity& identity) { return 256 + 6 * identity.info.device_name.size(); }

}  // namespace

IdentityError identity_error(const platform::KeyProtectorError& e) {
  if (e.kind() == platform::KeyProtectorError::Kind::io) return IdentityError::io(e.io_error());
  return IdentityError::secure_storage(e.text());
}

boost::system::result<void, IdentityError> save_identity(const LocalIdentity& identity,
                                                         platform::KeyProtector& protector) {
  StoredIdentity stored;
  stored.info = identity.info;
  stored.secret_b64 = codec::base64url_encode_nopad(identity.secret.span());

  SecretText document;
  // Reserved once, so that no copy of the secret is left in a released buffer.
  document.text.reserve(document_capacity(identity));
  {
    codec::JsonWriter writer(document.text);
    codec::Codec<StoredIdentity>::write(writer, stored);
  }
  wipe(stored.secret_b64);

  auto stored_ok = protector.store(codec::as_bytes(document.text));
  if (!stored_ok) return identity_error(stored_ok.error());
  return {};
}

boost::system::result<std::optional<LocalIdentity>, IdentityError> load_identity(platform::KeyProtector& protector) {
  auto loaded = protector.load();
  if (!loaded) return identity_error(loaded.error());
  if (!*loaded) return std::optional<LocalIdentity>{};
  const crypto::SecretBytes& document = **loaded;

  auto read =
      codec::from_json<StoredIdentity>(codec::as_text(document.span()), codec::JsonLimits{.wipe_strings = true});
  if (!read) return IdentityError::corrupt(read.error().message);
  StoredIdentity& stored = *read;
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { wipe(s); }
  } wipe_secret_text{stored.secret_b64};

  if (stored.version != kStoredIdentityVersion)
    return IdentityError::corrupt(fmt::format("unsupported identity version {}", stored.version));
  if (device_id_from_public_key(stored.info.public_key) != stored.info.device_id)
    return IdentityError::corrupt("device id does not match public key");

  auto decoded = codec::base64url_decode_nopad(stored.secret_b64);
  if (!decoded) return IdentityError::corrupt(decoded.error().message);
  std::vector<std::uint8_t>& bytes = *decoded;
  if (bytes.size() != kSecretKeySize) {
    wipe(bytes);
    return IdentityError::corrupt("secret must be 32 bytes");
  }
  LocalIdentity identity{stored.info,
                         SecretKey(std::span<const std::uint8_t, kSecretKeySize>(bytes.data(), kSecretKeySize))};
  wipe(bytes);

  // A secret that does not give the stored public key would make the device
  // claim an id it cannot prove in any handshake.
  auto public_key = x25519_public_key(identity.secret);
  if (!public_key) return public_key.error();
  if (*public_key != identity.info.public_key) return IdentityError::corrupt("secret does not match public key");

  return std::optional<LocalIdentity>(std::move(identity));
}

boost::system::result<LocalIdentity, IdentityError> load_or_create_identity(platform::KeyProtector& protector,
                                                                            std::string_view device_name,
                                                                            DeviceType device_type, Platform platform) {
  auto loaded = load_identity(protector);
  if (!loaded) return loaded.error();
  if (*loaded) return std::move(**loaded);

  auto created = generate_identity(device_name, device_type, platform);
  if (!created) return created.error();
  // On failure the new identity is dropped, and its secret wiped with it.
  if (auto saved = save_identity(*created, protector); !saved) return saved.error();
  return std::move(*created);
}

}  // namespace vhb::identity
