/*
 * Encrypts and decrypts Noise messages with ChaCha20-Poly1305 through OpenSSL. encrypt_with_ad and
 * decrypt_with_ad check lengths, key and nonce, then pass the work to seal and open, and advance
 * the counter only when those succeed. key_ is the master copy and the OpenSSL context holds a
 * second one, so code that changes key_ has to clear ctx_keyed_ or free the context. Each message
 * changes the context and the counter, so two threads must not share one object.
 */
#include "noise/cipher_state.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace vhb::noise {
namespace {

constexpr std::size_t kNonceLength = 12;

// 32 zero bits, then the counter little-endian.
std::array<std::uint8_t, kNonceLength> noise_nonce(std::uint64_t counter) {
  // The zeroed array supplies the four leading bytes. Counter 0x0102 gives iv[4] = 0x02 and iv[5]
  // = 0x01, with the rest 0.
  std::array<std::uint8_t, kNonceLength> iv{};
  for (std::size_t i = 0; i < 8; ++i) {
    iv[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return iv;
}

const EVP_CIPHER* chacha20_poly1305() {
  // Fetched once, on first use, and kept for the life of the process. A failed fetch is kept as
  // well, so later calls get null again.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

NoiseError cipher_failure() {
  // OpenSSL's error queue belongs to the thread; an entry left there could be taken for the
  // failure of a later, unrelated call.
  ERR_clear_error();
  return NoiseError::crypto("chacha20-poly1305: the cipher failed");
}

NoiseError too_long(std::size_t length) {
  return NoiseError::protocol(fmt::format("message too long: {} bytes, the limit is {}", length, kMaxMessageLength));
}

// OpenSSL takes lengths as int, and the associated data has no other limit on its way here.
bool int_fits(std::size_t n) { return n <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

}  // namespace

CipherState::~CipherState() { release_context(); }

CipherState::CipherState(CipherState&& other) noexcept
    : key_(std::move(other.key_)),
      has_key_(other.has_key_),
      nonce_(other.nonce_),
      ctx_(other.ctx_),
      ctx_keyed_(other.ctx_keyed_) {
  // The source must give up the context, or both destructors would free it. It ends up without a
  // key, so encrypting with it would pass plaintext through until it is keyed again.
  other.has_key_ = false;
  other.nonce_ = 0;
  other.ctx_ = nullptr;
  other.ctx_keyed_ = false;
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
  // Without this check, moving an object onto itself would free its context and then forget its
  // key.
  if (this != &other) {
    release_context();
    key_ = std::move(other.key_);
    has_key_ = other.has_key_;
    nonce_ = other.nonce_;
    ctx_ = other.ctx_;
    ctx_keyed_ = other.ctx_keyed_;
    other.has_key_ = false;
    other.nonce_ = 0;
    other.ctx_ = nullptr;
    other.ctx_keyed_ = false;
  }
  return *this;
}

// The copy starts without a context and makes its own on first use. Both objects go on from the
// same key and nonce, so they must not encrypt different messages under the same counter value.
CipherState CipherState::copy() const noexcept {
  CipherState other;
  std::memcpy(other.key_.data(), key_.data(), kKeyLength);
  other.has_key_ = has_key_;
  other.nonce_ = nonce_;
  return other;
}

void CipherState::initialize_key(CipherKey key) noexcept {
  std::memcpy(key_.data(), key.data(), kKeyLength);
  has_key_ = true;
  nonce_ = 0;
  // The context is kept but marked stale, so the next message loads the new key without a fresh
  // allocation.
  ctx_keyed_ = false;
}

void CipherState::clear_key() noexcept {
  key_.wipe();
  has_key_ = false;
  nonce_ = 0;
  // Freed here, not just marked stale, because the context still holds the old key.
  release_context();
}

// Freeing the context wipes the key copy OpenSSL keeps in it.
void CipherState::release_context() noexcept {
  EVP_CIPHER_CTX_free(ctx_);
  ctx_ = nullptr;
  ctx_keyed_ = false;
}

// ctx_keyed_ is set only after the key has been loaded, so a failed call leaves a state from which
// the next call tries again.
NoiseResult<EVP_CIPHER_CTX*> CipherState::keyed_context() {
  if (ctx_ == nullptr) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr) {
      return cipher_failure();
    }
  }
  if (!ctx_keyed_) {
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) {
      ERR_clear_error();
      return NoiseError::crypto("chacha20-poly1305: not available from OpenSSL");
    }
    // No nonce is given here: seal and open set one for each message, along with their own
    // direction, which replaces the 1 passed here.
    if (EVP_CipherInit_ex2(ctx_, cipher, key_.data(), nullptr, 1, nullptr) != 1) {
      return cipher_failure();
    }
    ctx_keyed_ = true;
  }
  return ctx_;
}

// Writes the body and then the tag, so `out` needs kTagLength bytes more than the plaintext: 100
// bytes of plaintext fill out[0..99], and the tag goes to out[100..115].
NoiseResult<void> CipherState::seal(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                    std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  auto ctx = keyed_context();
  if (!ctx) {
    return ctx.error();
  }
  if (!int_fits(ad.size()) || !int_fits(plaintext.size())) {
    return too_long(plaintext.size());
  }
  const auto iv = noise_nonce(nonce);
  int written = 0;
  // Null cipher and key keep those already in the context; only the nonce and direction change.
  if (EVP_CipherInit_ex2(*ctx, nullptr, nullptr, iv.data(), 1, nullptr) != 1) {
    return cipher_failure();
  }
  // A null output tells OpenSSL that these bytes are associated data: authenticated, but not
  // written out.
  if (!ad.empty() && EVP_CipherUpdate(*ctx, nullptr, &written, ad.data(), static_cast<int>(ad.size())) != 1) {
    return cipher_failure();
  }
  int body = 0;
  if (!plaintext.empty() &&
      EVP_CipherUpdate(*ctx, out, &body, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return cipher_failure();
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(*ctx, out + body, &tail) != 1 || static_cast<std::size_t>(body + tail) != plaintext.size()) {
    return cipher_failure();
  }
  if (EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, out + plaintext.size()) != 1) {
    return cipher_failure();
  }
  return {};
}

NoiseResult<void> CipherState::open(std::uint64_t nonce, std::span<const std::uint8_t> ad,
                                    std::span<const std::uint8_t> ciphertext, std::uint8_t* out) {
  auto ctx = keyed_context();
  if (!ctx) {
    return ctx.error();
  }
  // The caller has to make sure the ciphertext holds at least a tag, as decrypt_with_ad does; a
  // shorter one would make this subtraction wrap around.
  const std::size_t body_length = ciphertext.size() - kTagLength;
  if (!int_fits(ad.size()) || !int_fits(ciphertext.size())) {
    return too_long(ciphertext.size());
  }
  // The tag is copied out first: decrypting in place overwrites the body, and
  // the tag follows it in the same buffer.
  std::array<std::uint8_t, kTagLength> tag;
  std::memcpy(tag.data(), ciphertext.data() + body_length, kTagLength);
  const auto iv = noise_nonce(nonce);
  int written = 0;
  if (EVP_CipherInit_ex2(*ctx, nullptr, nullptr, iv.data(), 0, nullptr) != 1) {
    return cipher_failure();
  }
  if (!ad.empty() && EVP_CipherUpdate(*ctx, nullptr, &written, ad.data(), static_cast<int>(ad.size())) != 1) {
    return cipher_failure();
  }
  int body = 0;
  if (body_length != 0 && EVP_CipherUpdate(*ctx, out, &body, ciphertext.data(), static_cast<int>(body_length)) != 1) {
    return cipher_failure();
  }
  // The expected tag has to be set before the final call, which is where it is compared. Until
  // then the bytes in `out` are unverified.
  if (EVP_CIPHER_CTX_ctrl(*ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) != 1) {
    return cipher_failure();
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(*ctx, out + body, &tail) != 1) {
    // Never hand out the bytes of a message that did not authenticate.
    crypto::secure_zero(out, body_length);
    ERR_clear_error();
    return NoiseError::decrypt();
  }
  return {};
}

NoiseResult<std::size_t> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> plaintext,
                                                      std::span<std::uint8_t> out) {
  // Without a key the bytes are passed on as they are: the associated data is ignored and the
  // nonce does not move.
  if (!has_key_) {
    if (plaintext.size() > kMaxMessageLength) {
      return too_long(plaintext.size());
    }
    if (out.size() < plaintext.size()) {
      return NoiseError::buffer_too_small(plaintext.size(), out.size());
    }
    if (!plaintext.empty() && out.data() != plaintext.data()) {
      std::memmove(out.data(), plaintext.data(), plaintext.size());
    }
    return plaintext.size();
  }
  // The tag counts towards the limit: 65519 bytes of plaintext make a message of exactly 65535,
  // and one more byte is refused.
  if (plaintext.size() > kMaxPlaintextLength) {
    return too_long(plaintext.size() + kTagLength);
  }
  const std::size_t length = plaintext.size() + kTagLength;
  if (out.size() < length) {
    return NoiseError::buffer_too_small(length, out.size());
  }
  // Refusing here keeps the counter from wrapping to 0 and reusing nonces. rekey() does not lift
  // this, since it leaves the nonce alone; initialize_key or set_nonce does.
  if (nonce_ == kReservedNonce) {
    return NoiseError::protocol(std::string(kNonceExhaustedText));
  }
  if (auto r = seal(nonce_, ad, plaintext, out.data()); !r) {
    return r.error();
  }
  ++nonce_;
  return length;
}

NoiseResult<std::vector<std::uint8_t>> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                                    std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + (has_key_ ? kTagLength : 0));
  auto length = encrypt_with_ad(ad, plaintext, out);
  if (!length) {
    return length.error();
  }
  out.resize(*length);
  return out;
}

NoiseResult<std::size_t> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                      std::span<const std::uint8_t> ciphertext,
                                                      std::span<std::uint8_t> out) {
  if (ciphertext.size() > kMaxMessageLength) {
    return too_long(ciphertext.size());
  }
  if (!has_key_) {
    if (out.size() < ciphertext.size()) {
      return NoiseError::buffer_too_small(ciphertext.size(), out.size());
    }
    if (!ciphertext.empty() && out.data() != ciphertext.data()) {
      std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    }
    return ciphertext.size();
  }
  // Exactly kTagLength bytes is valid and decrypts to an empty message.
  if (ciphertext.size() < kTagLength) {
    return NoiseError::protocol(fmt::format("message too short: {} bytes, an encrypted message has at least {}",
                                            ciphertext.size(), kTagLength));
  }
  const std::size_t length = ciphertext.size() - kTagLength;
  if (out.size() < length) {
    return NoiseError::buffer_too_small(length, out.size());
  }
  if (nonce_ == kReservedNonce) {
    return NoiseError::protocol(std::string(kNonceExhaustedText));
  }
  // A message that fails leaves the nonce alone, so the genuine message for that counter value can
  // still be decrypted.
  if (auto r = open(nonce_, ad, ciphertext, out.data()); !r) {
    return r.error();
  }
  ++nonce_;
  return length;
}

NoiseResult<std::vector<std::uint8_t>> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                                    std::span<const std::uint8_t> ciphertext) {
  // With a key, 48 bytes give a buffer of 32. A ciphertext shorter than the tag keeps its full
  // size here to avoid wrapping below zero, and the call below then rejects it.
  std::vector<std::uint8_t> out(has_key_ && ciphertext.size() >= kTagLength ? ciphertext.size() - kTagLength
                                                                            : ciphertext.size());
  auto length = decrypt_with_ad(ad, ciphertext, out);
  if (!length) {
    return length.error();
  }
  out.resize(*length);
  return out;
}

NoiseResult<void> CipherState::rekey() {
  if (!has_key_) {
    return NoiseError::protocol("rekey: the cipher has no key");
  }
  static constexpr std::array<std::uint8_t, kKeyLength> zeros{};
  crypto::SecretArray<kKeyLength + kTagLength> sealed;
  // Sealing 32 zero bytes yields 48: the first 32 become the key and the 16 of the tag are
  // dropped. If sealing fails, the old key stays in place.
  if (auto r = seal(kReservedNonce, {}, zeros, sealed.data()); !r) {
    return r;
  }
  std::memcpy(key_.data(), sealed.data(), kKeyLength);
  // The context still holds the old key; without this, the next message would be processed with
  // it.
  ctx_keyed_ = false;
  return {};
}

}  // namespace vhb::noise
