#include "transport_quic/quic_endpoint.hpp"

#include <ngtcp2/ngtcp2_crypto.h>

#include "crypto/random.hpp"
#include "rt/spawn.hpp"
#include "transport_quic/ngtcp2_connection.hpp"
#include "transport_quic/tls_config.hpp"
#include "transport_quic/transport_config.hpp"

namespace vhb::transport_quic {

namespace {

using transport::TransportError;
using transport::TransportResult;

// recvmmsg rounds per wake-up before other tasks (the readers) get their turn.
constexpr int kReceiveRoundsPerWake = 4;
// Received datagrams between two write passes of the connections they touched.
constexpr std::size_t kDatagramsPerFlush = 128;
// Packets of one attempt kept until the listener admits or refuses it.
constexpr std::size_t kMaxAttemptDatagrams = 16;
// How long a Retry token stays good: a real client answers within a round trip.
constexpr ngtcp2_duration kRetryTokenLifetime = 10 * NGTCP2_SECONDS;

}  // namespace

TransportResult<std::shared_ptr<QuicEndpoint>> QuicEndpoint::open(rt::Executor ex, const UdpEndpoint& local,
                                                                  QuicOptions options,
                                                                  std::shared_ptr<const TlsServerConfig> server_tls) {
  auto socket = UdpSocket::bind(ex, local);
  if (!socket) return TransportError::io(socket.error());
  std::shared_ptr<QuicEndpoint> ep(new QuicEndpoint(ex, std::move(*socket), std::move(options), std::move(server_tls)));
  rt::spawn(ex, receive_loop(ep));
  return ep;
}

QuicEndpoint::QuicEndpoint(rt::Executor ex, std::unique_ptr<UdpSocket> socket, QuicOptions options,
                           std::shared_ptr<const TlsServerConfig> server_tls)
    : executor_(std::move(ex)),
      socket_(std::move(socket)),
      options_(std::move(options)),
      server_tls_(std::move(server_tls)),
      tx_buffer_(UdpSocket::kMaxTrainBytes + 2 * NGTCP2_MAX_UDP_PAYLOAD_SIZE + 4096) {
  crypto::random_bytes(reset_secret_);
  crypto::random_bytes(token_secret_);
  if (server_tls_) {
    auto [tx, rx] = rt::unbounded_channel<std::shared_ptr<InboundAttempt>>();
    attempts_tx_ = std::move(tx);
    attempts_rx_ = std::move(rx);
  }
}

QuicEndpoint::~QuicEndpoint() { socket_->close(); }

rt::Task<void> QuicEndpoint::receive_loop(std::shared_ptr<QuicEndpoint> self) {
  for (;;) {
    const auto ec = co_await self->socket_->wait_readable();
    if (ec || !self->socket_->is_open()) break;
    for (int round = 0; round < kReceiveRoundsPerWake; ++round) {
      const auto& batch = self->socket_->receive_batch();
      if (batch.empty()) break;
      // Acknowledge as we go: holding a whole batch's ACKs back would stretch
      // the round trip the sender's congestion window is measured against.
      std::size_t since_flush = 0;
      for (const auto& d : batch) {
        self->dispatch(d);
        if (++since_flush == kDatagramsPerFlush) {
          self->flush_touched();
          since_flush = 0;
        }
      }
      self->flush_touched();
    }
  }
}

void QuicEndpoint::dispatch(const UdpSocket::Datagram& d) {
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, d.data.data(), d.data.size(), kConnectionIdLength) != 0) return;
  const std::string_view key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  if (auto it = routes_.find(key); it != routes_.end()) {
    // The packet may end the connection and drop the endpoint's reference.
    auto conn = it->second->shared_from_this();
    conn->on_datagram(d.from, d.data);
    if (!conn->marked_touched) {
      conn->marked_touched = true;
      touched_.push_back(std::move(conn));
    }
    return;
  }
  // Unknown ids: only a listening endpoint takes new connections, from long-header packets.
  if (!server_tls_ || retired_ || d.data.empty() || (d.data[0] & 0x80) == 0) return;
  if (auto it = attempts_.find(key); it != attempts_.end()) {
    if (it->second->datagrams.size() < kMaxAttemptDatagrams)
      it->second->datagrams.emplace_back(d.data.begin(), d.data.end());
    return;
  }
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, d.data.data(), d.data.size()) != 0) return;
  new_client(d, hd, std::string(key));
}

void QuicEndpoint::new_client(const UdpSocket::Datagram& d, const ngtcp2_pkt_hd& hd, std::string key) {
  auto attempt = std::make_shared<InboundAttempt>();
  if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    ngtcp2_cid original{};
    if (ngtcp2_crypto_verify_retry_token(&original, hd.token.base, hd.token.len, token_secret_.data(),
                                         token_secret_.size(), hd.version, d.from.data(),
                                         static_cast<ngtcp2_socklen>(d.from.size()), &hd.dcid, kRetryTokenLifetime,
                                         quic_now()) != 0) {
      return;  // forged, expired or from another address: dropped, and nothing is kept
    }
    attempt->original_dcid = original;
    attempt->token.assign(hd.token.base, hd.token.base + hd.token.len);
  } else if (address_check_ && address_check_(attempts_.size())) {
    // Nothing is kept for the client until it answers from the address it claims.
    send_retry(d.from, hd);
    return;
  }
  attempt->dcid = hd.dcid;
  attempt->scid = hd.scid;
  attempt->version = hd.version;
  attempt->remote = d.from;
  attempt->datagrams.emplace_back(d.data.begin(), d.data.end());
  if (attempts_tx_.valid() && attempts_tx_.offer(std::shared_ptr<InboundAttempt>(attempt))) {
    attempts_.emplace(std::move(key), std::move(attempt));
  }
}

void QuicEndpoint::flush_touched() {
  // after_receive may end a connection and so change touched_: work on a copy.
  auto batch = std::move(touched_);
  touched_.clear();
  for (auto& c : batch) {
    c->marked_touched = false;
    c->after_receive();
  }
}

void QuicEndpoint::send_retry(const UdpEndpoint& to, const ngtcp2_pkt_hd& hd) {
  const ngtcp2_cid retry_scid = random_connection_id(kConnectionIdLength);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
  const ngtcp2_ssize token_len = ngtcp2_crypto_generate_retry_token(
      token.data(), token_secret_.data(), token_secret_.size(), hd.version, to.data(),
      static_cast<ngtcp2_socklen>(to.size()), &retry_scid, &hd.dcid, quic_now());
  if (token_len < 0) return;
  const ngtcp2_ssize n =
      ngtcp2_crypto_write_retry(tx_buffer_.data(), NGTCP2_MAX_UDP_PAYLOAD_SIZE, hd.version, &hd.scid, &retry_scid,
                                &hd.dcid, token.data(), static_cast<std::size_t>(token_len));
  if (n > 0)
    (void)socket_->send(to, std::span(tx_buffer_.data(), static_cast<std::size_t>(n)), static_cast<std::size_t>(n));
}

rt::Receiver<std::shared_ptr<InboundAttempt>> QuicEndpoint::take_attempts() { return std::move(attempts_rx_); }

TransportResult<std::shared_ptr<Ngtcp2Connection>> QuicEndpoint::admit(const InboundAttempt& attempt) {
  attempts_.erase(cid_key(attempt.dcid));
  if (!socket_->is_open() || !server_tls_) return TransportError::closed("listener closed");
  return Ngtcp2Connection::accept(shared_from_this(), attempt, *server_tls_);
}

void QuicEndpoint::refuse(const InboundAttempt& attempt) {
  attempts_.erase(cid_key(attempt.dcid));
  if (!socket_->is_open()) return;
  // An Initial packet with CONNECTION_CLOSE: addressed to the client's own id,
  // protected with the keys its first packet's destination id gives.
  const ngtcp2_ssize n =
      ngtcp2_crypto_write_connection_close(tx_buffer_.data(), NGTCP2_MAX_UDP_PAYLOAD_SIZE, attempt.version,
                                           &attempt.scid, &attempt.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0)
    (void)socket_->send(attempt.remote, std::span(tx_buffer_.data(), static_cast<std::size_t>(n)),
                        static_cast<std::size_t>(n));
}

void QuicEndpoint::close(std::string_view reason) {
  retired_ = true;
  attempts_.clear();
  attempts_tx_.reset();
  auto all = connections_;  // end_with_endpoint removes each from connections_
  for (auto& [raw, conn] : all) conn->end_with_endpoint(reason);
  shut();
}

void QuicEndpoint::retire() {
  retired_ = true;
  attempts_.clear();
  attempts_tx_.reset();
  maybe_shut();
}

void QuicEndpoint::add_connection(const std::shared_ptr<Ngtcp2Connection>& conn) {
  connections_.emplace(conn.get(), conn);
}

void QuicEndpoint::add_route(const std::string& cid, Ngtcp2Connection* conn) { routes_[cid] = conn; }

void QuicEndpoint::remove_route(const std::string& cid) { routes_.erase(cid); }

void QuicEndpoint::forget(Ngtcp2Connection* conn) {
  // The caller keeps the connection alive across this call.
  connections_.erase(conn);
  maybe_shut();
}

void QuicEndpoint::maybe_shut() {
  if (retired_ && connections_.empty()) shut();
}

void QuicEndpoint::shut() {
  // Closing the socket ends the receive loop, which holds the last reference.
  socket_->close();
  want_writable_.clear();
}

void QuicEndpoint::notify_when_writable(const std::shared_ptr<Ngtcp2Connection>& conn) {
  want_writable_.push_back(conn);
  if (writable_wait_running_ || !socket_->is_open()) return;
  writable_wait_running_ = true;
  rt::spawn(executor_, writable_wait(shared_from_this()));
}

rt::Task<void> QuicEndpoint::writable_wait(std::shared_ptr<QuicEndpoint> self) {
  const auto ec = co_await self->socket_->wait_writable();
  self->writable_wait_running_ = false;
  if (ec) co_return;
  auto waiting = std::move(self->want_writable_);
  self->want_writable_.clear();
  for (auto& weak : waiting) {
    if (auto c = weak.lock()) c->on_writable();
  }
}

}  // namespace vhb::transport_quic
