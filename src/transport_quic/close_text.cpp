/*
 * Puts the end of a QUIC connection into words. peer_close_text sorts a received close by its type
 * and, for transport errors, lets transport_error_name name the code, while reason_of makes the
 * peer's reason bytes printable. The two local functions set a fixed prefix before the caller's
 * text. Nothing here keeps state.
 */
#include "transport_quic/close_text.hpp"

#include <fmt/format.h>

#include "codec/text.hpp"
#include "transport_quic/tls_config.hpp"

namespace vhb::transport_quic {

namespace {

// The reason is raw bytes from the peer with a length and no terminator, and it need not be valid
// UTF-8, hence the lossy conversion. A null or empty reason gives an empty string.
std::string reason_of(const ngtcp2_connection_close_error& e) {
  if (e.reason == nullptr || e.reasonlen == 0) return {};
  return codec::utf8_lossy(std::string_view(reinterpret_cast<const char*>(e.reason), e.reasonlen));
}

}  // namespace

std::string transport_error_name(std::uint64_t code) {
  // The crypto range is 256 codes wide and carries the TLS alert in its low byte: 0x178 masks to
  // 0x100, and 0x78 is alert 120, no_application_protocol.
  if ((code & ~std::uint64_t{0xff}) == NGTCP2_CRYPTO_ERROR) {
    return "TLS alert " + tls_alert_name(static_cast<std::uint8_t>(code & 0xff));
  }
  switch (code) {
    case NGTCP2_NO_ERROR: return "NO_ERROR";
    case NGTCP2_INTERNAL_ERROR: return "INTERNAL_ERROR";
    case NGTCP2_CONNECTION_REFUSED: return "CONNECTION_REFUSED";
    case NGTCP2_FLOW_CONTROL_ERROR: return "FLOW_CONTROL_ERROR";
    case NGTCP2_STREAM_LIMIT_ERROR: return "STREAM_LIMIT_ERROR";
    case NGTCP2_STREAM_STATE_ERROR: return "STREAM_STATE_ERROR";
    case NGTCP2_FINAL_SIZE_ERROR: return "FINAL_SIZE_ERROR";
    case NGTCP2_FRAME_ENCODING_ERROR: return "FRAME_ENCODING_ERROR";
    case NGTCP2_TRANSPORT_PARAMETER_ERROR: return "TRANSPORT_PARAMETER_ERROR";
    case NGTCP2_CONNECTION_ID_LIMIT_ERROR: return "CONNECTION_ID_LIMIT_ERROR";
    case NGTCP2_PROTOCOL_VIOLATION: return "PROTOCOL_VIOLATION";
    case NGTCP2_INVALID_TOKEN: return "INVALID_TOKEN";
    case NGTCP2_APPLICATION_ERROR: return "APPLICATION_ERROR";
    case NGTCP2_CRYPTO_BUFFER_EXCEEDED: return "CRYPTO_BUFFER_EXCEEDED";
    case NGTCP2_KEY_UPDATE_ERROR: return "KEY_UPDATE_ERROR";
    case NGTCP2_AEAD_LIMIT_REACHED: return "AEAD_LIMIT_REACHED";
    case NGTCP2_NO_VIABLE_PATH: return "NO_VIABLE_PATH";
    default: return fmt::format("transport error 0x{:x}", code);
  }
}

std::string peer_close_text(const ngtcp2_connection_close_error& e) {
  const std::string reason = reason_of(e);
  switch (e.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
      // A non-zero code is shown even when the reason is empty. Code 7 with reason bye reads
      // "closed by peer: bye (code 7)"; with code 0 the number is left out.
      if (e.error_code != 0) return fmt::format("closed by peer: {} (code {})", reason, e.error_code);
      return reason.empty() ? std::string("closed by peer") : "closed by peer: " + reason;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
      return "peer does not support QUIC version 1";
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE: return std::string(kIdleTimeoutText);
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
    default: {
      std::string text = "aborted by peer: " + transport_error_name(e.error_code);
      if (!reason.empty()) text += ": " + reason;
      return text;
    }
  }
}

std::string local_close_text(std::string_view reason) {
  return reason.empty() ? std::string("closed locally") : "closed locally: " + std::string(reason);
}

std::string local_error_text(std::string_view what) { return "aborted locally: " + std::string(what); }

}  // namespace vhb::transport_quic
