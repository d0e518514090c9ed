/*
 * Makes a key and a certificate signed with that same key through GnuTLS's C interface. generate
 * first obtains the key from generate_key, then creates the certificate, fills in its fields and
 * signs it. Each handle is stored in the object as soon as it exists, so the destructor releases
 * whatever was made when a later step fails. GnuTLS reports failure as a negative code, which is
 * returned as text.
 */
#include "transport_quic/self_signed_certificate.hpp"

#include <gnutls/gnutls.h>

#include <array>
#include <ctime>

#include "crypto/random.hpp"

namespace vhb::transport_quic {

namespace {

constexpr std::time_t kBackdate = 60 * 60;                    // tolerate clocks a little behind
constexpr std::time_t kValidity = 10ll * 365 * 24 * 60 * 60;  // nobody checks it; long enough

std::string gnutls_text(int rv) { return gnutls_strerror(rv); }

}  // namespace

// The caller owns the returned handle and must release it with gnutls_x509_privkey_deinit;
// generate does so by storing it in key_.
boost::system::result<gnutls_x509_privkey_t, std::string> SelfSignedCertificate::generate_key() {
  gnutls_x509_privkey_t key = nullptr;
  int rv = gnutls_x509_privkey_init(&key);
  if (rv < 0) return gnutls_text(rv);
  // P-256, the size GnuTLS picks for its default security level.
  rv = gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv < 0) {
    gnutls_x509_privkey_deinit(key);
    return gnutls_text(rv);
  }
  return key;
}

boost::system::result<std::unique_ptr<SelfSignedCertificate>, std::string> SelfSignedCertificate::generate(
    std::string_view dns_name) {
  std::unique_ptr<SelfSignedCertificate> c(new SelfSignedCertificate());
  auto key = generate_key();
  if (!key) return key.error();
  c->key_ = *key;

  int rv = gnutls_x509_crt_init(&c->crt_);
  if (rv < 0) return gnutls_text(rv);
  gnutls_x509_crt_t crt = c->crt_;

  // A positive 16-byte serial: the top bit clear.
  auto serial = crypto::random_array<16>();
  serial[0] &= 0x7f;
  // Keeps the first byte from being zero, so the serial has its full 16 bytes: 0x80 becomes 0x00
  // above and 0x01 here.
  serial[0] |= 0x01;
  // One clock reading serves both dates, so the validity window spans exactly kBackdate +
  // kValidity, 315,363,600 seconds.
  const std::time_t now = std::time(nullptr);
  const std::string name(dns_name);

  // The chain stops at the first failure. Signing has to stay last because the signature covers
  // the fields set before it; passing crt as its own issuer makes it self-signed.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial.data(), serial.size())) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - kBackdate)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + kValidity)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                          static_cast<unsigned>(name.size()))) < 0 ||
      (rv = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, name.data(),
                                                 static_cast<unsigned>(name.size()), GNUTLS_FSAN_SET)) < 0 ||
      (rv = gnutls_x509_crt_set_basic_constraints(crt, 0, -1)) < 0 ||
      (rv = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, c->key_)) < 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, c->key_, GNUTLS_DIG_SHA256, 0)) < 0) {
    return gnutls_text(rv);
  }
  return c;
}

SelfSignedCertificate::~SelfSignedCertificate() {
  // Either handle is still null when generate failed early.
  if (crt_) gnutls_x509_crt_deinit(crt_);
  if (key_) gnutls_x509_privkey_deinit(key_);
}

}  // namespace vhb::transport_quic
