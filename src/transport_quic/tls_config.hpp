#pragma once
// TLS 1.3 inside QUIC on GnuTLS: the dialer's and the listener's credentials,
// and the session each connection gets from them.
//
// The dialer accepts any server certificate (no chain, name or date checks):
// the session handshake that runs on the connection authenticates the peer.
// GnuTLS still checks the handshake signature with the presented
// certificate's key, so a peer that cannot sign for its certificate fails.
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <string>

#include "transport/transport_error.hpp"

namespace vhb::transport_quic {

class TlsClientConfig {
 public:
  // Fails with Other "tls: ..." when GnuTLS refuses the settings.
  static transport::TransportResult<std::shared_ptr<const TlsClientConfig>> create(std::string alpn);
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  // A client session for one connection, wired to ngtcp2 through `ref`.
  // Fails with Other "quic tls: ..." or "tls: ...".
  transport::TransportResult<gnutls_session_t> new_session(ngtcp2_crypto_conn_ref* ref,
                                                           std::string_view server_name) const;

 private:
  TlsClientConfig() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_priority_t priority_ = nullptr;
  std::string alpn_;
};

class TlsServerConfig {
 public:
  // A new self-signed certificate for `server_name`. Fails with Other
  // "cert generation: ..." or "tls: ...". With `unrelated_key` the
  // certificate is paired with a key that is not its own (tests only).
  static transport::TransportResult<std::shared_ptr<const TlsServerConfig>> create(std::string alpn,
                                                                                   std::string_view server_name,
                                                                                   bool unrelated_key);
  ~TlsServerConfig();
  TlsServerConfig(const TlsServerConfig&) = delete;
  TlsServerConfig& operator=(const TlsServerConfig&) = delete;

  transport::TransportResult<gnutls_session_t> new_session(ngtcp2_crypto_conn_ref* ref) const;

 private:
  TlsServerConfig() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_priority_t priority_ = nullptr;
  std::string alpn_;
};

// GnuTLS's short name of a TLS alert ("no_application_protocol").
std::string tls_alert_name(std::uint8_t alert);

}  // namespace vhb::transport_quic
