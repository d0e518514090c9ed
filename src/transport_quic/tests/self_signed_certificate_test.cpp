// The listener's certificate: self-signed, an ECDSA key, and the fixed server
// name as its one and only subject alternative name.
#include "transport_quic/self_signed_certificate.hpp"

#include <gnutls/abstract.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/constants.hpp"

namespace vhb::transport_quic {
namespace {

// Collects the alternative names by asking for index 0, 1, 2 and so on until GnuTLS reports that
// no data is available. A non-negative result is the name's type and is stored with the text. Any
// other error fails the test and ends the loop, which would otherwise never stop on a lasting
// error.
std::vector<std::pair<int, std::string>> subject_alt_names(gnutls_x509_crt_t crt) {
  std::vector<std::pair<int, std::string>> names;
  for (unsigned i = 0;; ++i) {
    char buf[256];
    // In and out: the call reads the buffer's capacity here and writes back the name's length, so
    // it is set afresh for each index.
    size_t size = sizeof(buf);
    const int type = gnutls_x509_crt_get_subject_alt_name(crt, i, buf, &size, nullptr);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    EXPECT_GE(type, 0) << gnutls_strerror(type);
    if (type < 0) break;
    names.emplace_back(type, std::string(buf, size));
  }
  return names;
}

TEST(SelfSignedCertificateTest, NamesOnlyTheFixedServerNameAndSignsItself) {
  auto cert = SelfSignedCertificate::generate(wire::kQuicServerName);
  ASSERT_TRUE(cert) << cert.error();
  // Read back what a peer receives: the DER form.
  gnutls_datum_t der{};
  ASSERT_EQ(gnutls_x509_crt_export2((*cert)->certificate(), GNUTLS_X509_FMT_DER, &der), 0);
  gnutls_x509_crt_t crt = nullptr;
  ASSERT_EQ(gnutls_x509_crt_init(&crt), 0);
  ASSERT_EQ(gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER), 0);
  // The import has decoded the bytes into crt's own structure, so the exported buffer can go now.
  gnutls_free(der.data);

  const auto names = subject_alt_names(crt);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, GNUTLS_SAN_DNSNAME);
  EXPECT_EQ(names[0].second, wire::kQuicServerName);

  unsigned bits = 0;
  EXPECT_EQ(gnutls_x509_crt_get_pk_algorithm(crt, &bits), GNUTLS_PK_ECDSA);
  EXPECT_NE(gnutls_x509_crt_check_issuer(crt, crt), 0u);
  // Starts nonzero, so the check below passes only if the verification really wrote a clean
  // status. The certificate serves as its own single trusted issuer.
  unsigned status = 1;
  ASSERT_EQ(gnutls_x509_crt_verify(crt, &crt, 1, 0, &status), 0);
  EXPECT_EQ(status, 0u) << "the certificate's signature does not verify with its own key";

  // The key is the certificate's: what it signs verifies with the certificate.
  gnutls_privkey_t priv = nullptr;
  ASSERT_EQ(gnutls_privkey_init(&priv), 0);
  ASSERT_EQ(gnutls_privkey_import_x509(priv, (*cert)->key(), 0), 0);
  const std::string text = "handshake";
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                            static_cast<unsigned>(text.size())};
  gnutls_datum_t sig{};
  ASSERT_EQ(gnutls_privkey_sign_data(priv, GNUTLS_DIG_SHA256, 0, &data, &sig), 0);
  gnutls_pubkey_t pub = nullptr;
  ASSERT_EQ(gnutls_pubkey_init(&pub), 0);
  ASSERT_EQ(gnutls_pubkey_import_x509(pub, crt, 0), 0);
  // Success is any non-negative value here, not just zero; a signature that doesn't match gives a
  // negative error code.
  EXPECT_GE(gnutls_pubkey_verify_data2(pub, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &sig), 0);
  gnutls_free(sig.data);
  gnutls_pubkey_deinit(pub);
  gnutls_privkey_deinit(priv);
  gnutls_x509_crt_deinit(crt);
}

TEST(SelfSignedCertificateTest, EveryListenerGetsAKeyOfItsOwn) {
  auto a = SelfSignedCertificate::generate(wire::kQuicServerName);
  auto b = SelfSignedCertificate::generate(wire::kQuicServerName);
  ASSERT_TRUE(a && b);
  unsigned char ida[64], idb[64];
  size_t na = sizeof(ida), nb = sizeof(idb);
  // The key id is computed from the public key, so two certificates that differ only in other
  // fields would still compare equal. The size is updated to the length written, and only that
  // many bytes are compared below.
  ASSERT_EQ(gnutls_x509_crt_get_key_id((*a)->certificate(), 0, ida, &na), 0);
  ASSERT_EQ(gnutls_x509_crt_get_key_id((*b)->certificate(), 0, idb, &nb), 0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(ida), na), std::string(reinterpret_cast<char*>(idb), nb));
}

}  // namespace
}  // namespace vhb::transport_quic
