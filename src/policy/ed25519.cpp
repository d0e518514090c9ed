/*
 * Checks whether a key is a curve point and verifies signatures with OpenSSL. The two functions
 * are independent: verify_ed25519 does not call is_ed25519_point, so a caller that needs both
 * answers must ask for both. Both also return false when OpenSSL cannot allocate or compute.
 */
#include "policy/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace vhb::policy {

namespace {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_from_dec(const char* text) {
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, text);
  return Bn(b);
}

}  // namespace

bool is_ed25519_point(std::span<const std::uint8_t, kEd25519KeySize> key) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  Bn p = bn_from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn d = bn_from_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
  std::array<std::uint8_t, kEd25519KeySize> y_bytes;
  std::copy(key.begin(), key.end(), y_bytes.begin());
  // The key is y in little-endian order with the sign of x in the top bit. That bit must be
  // cleared before y is read as a number, or it would add 2^255.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  Bn y2 = bn(), u = bn(), v = bn(), v_inv = bn(), x2 = bn(), e = bn(), legendre = bn();
  if (!p || !d || !y || !y2 || !u || !v || !v_inv || !x2 || !e || !legendre) return false;
  // The 19 values from p to 2^255 - 1 fit in the remaining bits but repeat smaller ones.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;  // not the canonical encoding
  // Builds u = y^2 - 1 and v = d y^2 + 1, then x^2 as u times the inverse of v; the chain stops at
  // the first step that fails.
  bool ok = BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
            BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) &&
            BN_mod_inverse(v_inv.get(), v.get(), p.get(), ctx.get()) != nullptr &&
            BN_mod_mul(x2.get(), u.get(), v_inv.get(), p.get(), ctx.get());
  if (!ok) return false;
  // For example, y = 1 gives u = 0. This must be settled before the power test, where 0 stays 0
  // and would be refused.
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative
  // Euler's criterion: x^2 has a square root exactly when x2^((p-1)/2) = 1.
  ok = BN_sub(e.get(), p.get(), BN_value_one()) && BN_rshift1(e.get(), e.get()) &&
       BN_mod_exp(legendre.get(), x2.get(), e.get(), p.get(), ctx.get());
  // For a value that is not a square the power is p - 1 instead.
  return ok && BN_is_one(legendre.get());
}

bool verify_ed25519(std::span<const std::uint8_t, kEd25519KeySize> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null and the message goes in with
  // one call. Results are compared with 1 because OpenSSL may return a negative number on error.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL refuses S >= L itself.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace vhb::policy
