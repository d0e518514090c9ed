#pragma once
// A listener's TLS identity: a fresh ECDSA key and a self-signed certificate
// whose only subject alternative name is the fixed server name. It proves
// nothing about the device; the session handshake does that.
#include <gnutls/x509.h>

#include <boost/system/result.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace vhb::transport_quic {

class SelfSignedCertificate {
 public:
  // Errors carry GnuTLS's text.
  static boost::system::result<std::unique_ptr<SelfSignedCertificate>, std::string> generate(std::string_view dns_name);
  // A key unrelated to any certificate (to play a peer that cannot sign for its certificate).
  static boost::system::result<gnutls_x509_privkey_t, std::string> generate_key();
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  gnutls_x509_crt_t certificate() const { return crt_; }
  gnutls_x509_privkey_t key() const { return key_; }

 private:
  SelfSignedCertificate() = default;
  gnutls_x509_crt_t crt_ = nullptr;
  gnutls_x509_privkey_t key_ = nullptr;
};

}  // namespace vhb::transport_quic
