#include "transport_webrtc/dial_retry.hpp"

#include <fmt/format.h>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "transport/transport_registry.hpp"

namespace vhb::transport_webrtc {

using transport::TransportError;

bool is_retryable(const TransportError& error) {
  return error.kind() == TransportError::Kind::Other && error.text().starts_with(kRetryablePrefix);
}

TransportError retryable(std::string_view detail) {
  return TransportError::other(fmt::format("{}{}", kRetryablePrefix, detail));
}

transport::TransportResult<PublicKey> peer_key_of(const transport::PeerEndpoint& endpoint) {
  const auto* r = endpoint.address.get_if<transport::PeerAddress::Rendezvous>();
  if (!r || r->room.size() != 64) return TransportError::unsupported(transport::to_string(endpoint));
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = codec::hex_digit_value(r->room[2 * i]);
    const int lo = codec::hex_digit_value(r->room[2 * i + 1]);
    if (hi < 0 || lo < 0) return TransportError::unsupported(transport::to_string(endpoint));
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

namespace {
rt::Task<ConnectResult> run_attempts(DialAttempt attempt) {
  for (int n = 1;; ++n) {
    auto op = attempt();
    auto r = co_await std::move(op);
    if (r || n >= kMaxDialAttempts || !is_retryable(r.error())) co_return r;
    VHB_LOG_DEBUG(kLogTarget, "webrtc connect: trying again", log::field("attempt", n),
                  log::field("error", r.error().text()));
  }
}
}  // namespace

rt::Task<ConnectResult> dial_with_retry(const rt::CancellationToken& cancel, DialAttempt attempt) {
  auto op = transport::run_with_deadline(cancel, kConnectLimit, run_attempts(std::move(attempt)));
  co_return co_await std::move(op);
}

}  // namespace vhb::transport_webrtc
