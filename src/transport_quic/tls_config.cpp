/*
 * Builds the GnuTLS state for QUIC connections in two stages. A config object is created once per
 * role and owns the credentials and the parsed priority string; each connection then gets its own
 * session from it. Both roles prepare the session for ngtcp2 first and then go through the same
 * shared setup, after which the client adds the server name and the server adds its handshake
 * checks. A session refers to the config's credentials, so the config must outlive the sessions
 * made from it. GnuTLS failures come back as transport errors, with partly built objects released.
 */
#include "transport_quic/tls_config.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cctype>

#include "transport_quic/self_signed_certificate.hpp"

namespace vhb::transport_quic {

namespace {

using transport::TransportError;
using transport::TransportResult;

// TLS 1.3 only; the AEADs QUIC allows (no CCM_8); the signature schemes in our
// order of preference. QUIC has no middlebox compatibility mode, and GnuTLS
// must be told so.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:+SIGN-EdDSA-Ed25519:"
    "+SIGN-RSA-PSS-RSAE-SHA512:+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:"
    "+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:+SIGN-RSA-SHA256:"
    "%DISABLE_TLS13_COMPAT_MODE";

TransportError tls_error(int rv) { return TransportError::other(std::string("tls: ") + gnutls_strerror(rv)); }

// Accepts every server certificate: who the peer is gets decided by the
// session handshake. Only the protocol version is checked here.
int accept_any_certificate(gnutls_session_t session) {
  if (gnutls_protocol_get_version(session) != GNUTLS_TLS1_3) return GNUTLS_E_CERTIFICATE_ERROR;
  return 0;
}

// A client that offered no application protocol, or only others, is refused.
int require_alpn(gnutls_session_t session, unsigned /*htype*/, unsigned /*when*/, unsigned /*incoming*/,
                 const gnutls_datum_t* /*msg*/) {
  gnutls_datum_t selected{};
  // Nonzero means that no protocol was agreed on. This catches the client that sent no protocol
  // extension at all, and the returned error ends the handshake.
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  return 0;
}

TransportResult<gnutls_priority_t> make_priority() {
  gnutls_priority_t p = nullptr;
  const int rv = gnutls_priority_init(&p, kPriority, nullptr);
  if (rv < 0) return tls_error(rv);
  return p;
}

// What both directions do to a fresh session.
TransportResult<void> configure_session(gnutls_session_t s, gnutls_priority_t priority,
                                        gnutls_certificate_credentials_t cred, ngtcp2_crypto_conn_ref* ref,
                                        const std::string& alpn) {
  // The session keeps only a pointer to the credentials and to the connection reference, so both
  // have to stay alive as long as it does. ngtcp2's GnuTLS callbacks find their connection through
  // the session pointer, so that slot must hold the reference and nothing else.
  int rv = gnutls_priority_set(s, priority);
  if (rv < 0) return tls_error(rv);
  rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
  if (rv < 0) return tls_error(rv);
  gnutls_session_set_ptr(s, ref);
  const gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                             static_cast<unsigned>(alpn.size())};
  // With the mandatory flag, a list of offered protocols that doesn't include ours is an error
  // instead of being ignored.
  rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return tls_error(rv);
  return {};
}

}  // namespace

TransportResult<std::shared_ptr<const TlsClientConfig>> TlsClientConfig::create(std::string alpn) {
  // The constructor is private, so make_shared can't be used. From here on the shared pointer owns
  // whatever has been filled in, and each early return below frees it through the destructor.
  std::shared_ptr<TlsClientConfig> c(new TlsClientConfig());
  c->alpn_ = std::move(alpn);
  int rv = gnutls_certificate_allocate_credentials(&c->cred_);
  if (rv < 0) return tls_error(rv);
  gnutls_certificate_set_verify_function(c->cred_, accept_any_certificate);
  auto prio = make_priority();
  if (!prio) return prio.error();
  c->priority_ = *prio;
  return std::shared_ptr<const TlsClientConfig>(std::move(c));
}

TlsClientConfig::~TlsClientConfig() {
  // Either handle can still be null when creation stopped halfway.
  if (priority_) gnutls_priority_deinit(priority_);
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

// On success the caller owns the session and has to deinitialize it. Once gnutls_init has
// succeeded, each failure path does that itself before returning.
TransportResult<gnutls_session_t> TlsClientConfig::new_session(ngtcp2_crypto_conn_ref* ref,
                                                               std::string_view server_name) const {
  gnutls_session_t s = nullptr;
  int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_TICKETS);
  if (rv < 0) return tls_error(rv);
  if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) {
    gnutls_deinit(s);
    return TransportError::other("quic tls: cannot prepare the client session");
  }
  if (auto r = configure_session(s, priority_, cred_, ref, alpn_); !r) {
    gnutls_deinit(s);
    return r.error();
  }
  rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
  if (rv < 0) {
    gnutls_deinit(s);
    return tls_error(rv);
  }
  return s;
}

TransportResult<std::shared_ptr<const TlsServerConfig>> TlsServerConfig::create(std::string alpn,
                                                                                std::string_view server_name,
                                                                                bool unrelated_key) {
  // The certificate object lives until this function returns, so the raw handle taken from it
  // below stays valid through both branches.
  auto cert = SelfSignedCertificate::generate(server_name);
  if (!cert) return TransportError::other("cert generation: " + cert.error());

  std::shared_ptr<TlsServerConfig> c(new TlsServerConfig());
  c->alpn_ = std::move(alpn);
  int rv = gnutls_certificate_allocate_credentials(&c->cred_);
  if (rv < 0) return tls_error(rv);
  gnutls_x509_crt_t crt = (*cert)->certificate();
  if (unrelated_key) {
    auto other = SelfSignedCertificate::generate_key();
    if (!other) return TransportError::other("cert generation: " + other.error());
    // Without this flag GnuTLS compares the key with the certificate and refuses the mismatched
    // pair, so it must be set before the key is added.
    gnutls_certificate_set_flags(c->cred_, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
    rv = gnutls_certificate_set_x509_key(c->cred_, &crt, 1, *other);
    // The credentials hold their own copy of the key. Releasing ours before looking at rv covers
    // success and failure alike.
    gnutls_x509_privkey_deinit(*other);
  } else {
    rv = gnutls_certificate_set_x509_key(c->cred_, &crt, 1, (*cert)->key());
  }
  if (rv < 0) return tls_error(rv);
  auto prio = make_priority();
  if (!prio) return prio.error();
  c->priority_ = *prio;
  return std::shared_ptr<const TlsServerConfig>(std::move(c));
}

TlsServerConfig::~TlsServerConfig() {
  if (priority_) gnutls_priority_deinit(priority_);
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

TransportResult<gnutls_session_t> TlsServerConfig::new_session(ngtcp2_crypto_conn_ref* ref) const {
  gnutls_session_t s = nullptr;
  int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_TICKETS);
  if (rv < 0) return tls_error(rv);
  if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) {
    gnutls_deinit(s);
    return TransportError::other("quic tls: cannot prepare the server session");
  }
  if (auto r = configure_session(s, priority_, cred_, ref, alpn_); !r) {
    gnutls_deinit(s);
    return r.error();
  }
  // The server doesn't ask the client for a certificate.
  gnutls_certificate_server_set_request(s, GNUTLS_CERT_IGNORE);
  // The hook runs after the client hello has been processed, because only then is the outcome of
  // the protocol selection known.
  gnutls_handshake_set_hook_function(s, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
  return s;
}

std::string tls_alert_name(std::uint8_t alert) {
  const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
  // Alert numbers unknown to GnuTLS have no name, so they are shown as a number: 200 would become
  // "alert 200".
  if (name == nullptr) return "alert " + std::to_string(alert);
  // "GNUTLS_A_NO_APPLICATION_PROTOCOL" -> "no_application_protocol"
  std::string s(name);
  // The prefix is nine characters long and is removed only when it stands at the very start.
  // Taking each character as unsigned below keeps tolower within its defined range.
  if (s.rfind("GNUTLS_A_", 0) == 0) s.erase(0, 9);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

}  // namespace vhb::transport_quic
