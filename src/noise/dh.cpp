#include "noise/dh.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <fmt/format.h>

#include <utility>

#include "crypto/secret.hpp"

namespace vhb::noise {
namespace {

class PkeyContext {
 public:
  explicit PkeyContext(EVP_PKEY_CTX* ctx) : ctx_(ctx) {}
  ~PkeyContext() { EVP_PKEY_CTX_free(ctx_); }
  PkeyContext(PkeyContext&& other) noexcept : ctx_(other.release()) {}
  PkeyContext& operator=(PkeyContext&& other) noexcept {
    if (this != &other) {
      EVP_PKEY_CTX_free(ctx_);
      ctx_ = other.release();
    }
    return *this;
  }
  EVP_PKEY_CTX* get() const { return ctx_; }
  EVP_PKEY_CTX* release() { return std::exchange(ctx_, nullptr); }

 private:
  EVP_PKEY_CTX* ctx_;
};

class Pkey {
 public:
  explicit Pkey(EVP_PKEY* key) : key_(key) {}
  ~Pkey() { EVP_PKEY_free(key_); }
  Pkey(const Pkey&) = delete;
  Pkey& operator=(const Pkey&) = delete;
  EVP_PKEY* get() const { return key_; }

 private:
  EVP_PKEY* key_;
};

// The error queue would otherwise keep OpenSSL's reasons for our refusals
// around for whoever calls OpenSSL next on this thread.
NoiseError crypto_failure(std::string text) {
  ERR_clear_error();
  return NoiseError::crypto(std::move(text));
}

// An X25519 context made ready by `init` (EVP_PKEY_keygen_init, say), made
// once per thread: creating one looks the key type's methods up again each
// time, and every handshake makes an ephemeral key and reads a remote key
// for each DH.
template <int (*Init)(EVP_PKEY_CTX*)>
EVP_PKEY_CTX* thread_x25519_context() {
  thread_local const PkeyContext ctx([] {
    EVP_PKEY_CTX* made = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
    if (made != nullptr && Init(made) != 1) {
      EVP_PKEY_CTX_free(made);
      ERR_clear_error();
      return static_cast<EVP_PKEY_CTX*>(nullptr);
    }
    return made;
  }());
  return ctx.get();
}

EVP_PKEY* new_remote_public_key(std::span<const std::uint8_t, kDhLength> remote) {
  EVP_PKEY_CTX* maker = thread_x25519_context<EVP_PKEY_fromdata_init>();
  if (maker == nullptr) {
    return nullptr;
  }
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                           const_cast<std::uint8_t*>(remote.data()), remote.size()),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(maker, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  return key;
}

// The remote half of a DH: one public-only key per thread, given each remote
// key's bytes in turn. Making a key object looks its type's names up again
// each time, which cost about a fifth of the DH itself. A derive context
// reads its peer only in the derive that follows its set_peer, on this
// thread; one kept for a later DH holds a reference, never a read.
EVP_PKEY* remote_public_key(std::span<const std::uint8_t, kDhLength> remote) {
  thread_local const Pkey holder(new_remote_public_key(remote));
  if (holder.get() == nullptr) {
    return nullptr;
  }
  if (EVP_PKEY_set1_encoded_public_key(holder.get(), remote.data(), remote.size()) != 1) {
    return nullptr;
  }
  return holder.get();
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  std::uint8_t acc = 0;
  for (const std::uint8_t b : bytes) {
    acc = static_cast<std::uint8_t>(acc | b);
  }
  return acc == 0;
}

}  // namespace

PrivateKey::~PrivateKey() { reset(); }

PrivateKey::PrivateKey(PrivateKey&& other) noexcept
    : key_(other.key_), public_key_(other.public_key_), derive_context_(other.derive_context_.exchange(nullptr)) {
  other.key_ = nullptr;
  other.public_key_ = {};
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  if (this != &other) {
    reset();
    key_ = other.key_;
    public_key_ = other.public_key_;
    derive_context_ = other.derive_context_.exchange(nullptr);
    other.key_ = nullptr;
    other.public_key_ = {};
  }
  return *this;
}

void PrivateKey::reset() noexcept {
  // The context holds a reference on the key: it goes first, so that the key is wiped now.
  EVP_PKEY_CTX_free(derive_context_.exchange(nullptr));
  EVP_PKEY_free(key_);
  key_ = nullptr;
  public_key_ = {};
}

NoiseResult<PrivateKey> PrivateKey::adopt(EVP_PKEY* key) {
  PrivateKey result;
  result.key_ = key;
  std::size_t length = result.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(key, result.public_key_.data(), &length) != 1 || length != kDhLength) {
    return crypto_failure("x25519: cannot read the public key");
  }
  return result;
}

NoiseResult<PrivateKey> PrivateKey::share() const {
  if (key_ == nullptr) {
    return NoiseError::crypto("x25519: no private key");
  }
  if (EVP_PKEY_up_ref(key_) != 1) {
    return crypto_failure("x25519: cannot share the key");
  }
  PrivateKey shared;
  shared.key_ = key_;
  shared.public_key_ = public_key_;
  return shared;
}

NoiseResult<PrivateKey> PrivateKey::generate() {
  EVP_PKEY_CTX* ctx = thread_x25519_context<EVP_PKEY_keygen_init>();
  if (ctx == nullptr) {
    return crypto_failure("x25519: key generation is not available");
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx, &key) != 1 || key == nullptr) {
    return crypto_failure("x25519: key generation failed");
  }
  return adopt(key);
}

NoiseResult<PrivateKey> PrivateKey::from_bytes(std::span<const std::uint8_t> private_bytes) {
  if (private_bytes.size() != kDhLength) {
    return NoiseError::crypto(
        fmt::format("x25519: private key must be {} bytes, got {}", kDhLength, private_bytes.size()));
  }
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_bytes.data(), private_bytes.size());
  if (key == nullptr) {
    return crypto_failure("x25519: private key refused");
  }
  return adopt(key);
}

NoiseResult<void> diffie_hellman(const PrivateKey& local, std::span<const std::uint8_t, kDhLength> remote,
                                 std::span<std::uint8_t, kDhLength> shared_secret) {
  crypto::secure_zero(shared_secret.data(), shared_secret.size());
  if (local.empty()) {
    return NoiseError::crypto("x25519: no private key");
  }
  EVP_PKEY* peer = remote_public_key(remote);
  if (peer == nullptr) {
    return crypto_failure("x25519: public key refused");
  }
  PkeyContext ctx(local.derive_context_.exchange(nullptr));
  if (ctx.get() == nullptr) {
    ctx = PkeyContext(EVP_PKEY_CTX_new_from_pkey(nullptr, local.key_, nullptr));
    if (ctx.get() == nullptr || EVP_PKEY_derive_init(ctx.get()) != 1) {
      return crypto_failure("x25519: public key refused");
    }
  }
  // The peer is not validated here: for X25519 OpenSSL's check only asks
  // whether the key has a public half, which one made from its bytes always
  // has. The check that matters, the low-order point, is the derive's below.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer, 0) != 1) {
    return crypto_failure("x25519: public key refused");
  }
  std::size_t length = shared_secret.size();
  // OpenSSL refuses to derive when the result is all zeros, which is what a
  // low-order remote point gives; that is the only refusal left at this step.
  if (EVP_PKEY_derive(ctx.get(), shared_secret.data(), &length) != 1) {
    crypto::secure_zero(shared_secret.data(), shared_secret.size());
    return crypto_failure(std::string(kLowOrderPointText));
  }
  if (length != kDhLength || all_zero(shared_secret)) {
    crypto::secure_zero(shared_secret.data(), shared_secret.size());
    return crypto_failure(std::string(kLowOrderPointText));
  }
  // Kept for the key's next DH; it holds only the key and this peer's public half.
  EVP_PKEY_CTX* expected = nullptr;
  if (local.derive_context_.compare_exchange_strong(expected, ctx.get())) ctx.release();
  return {};
}

}  // namespace vhb::noise
