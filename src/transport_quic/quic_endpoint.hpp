#pragma once
// A UDP socket carrying QUIC connections. It routes each datagram to its
// connection by destination connection id, turns the first packets of
// unknown ids into inbound attempts (listening side), and sends what its
// connections write. Everything runs on the executor it was opened on.
//
// Lifetime: the receive loop keeps the endpoint alive while its socket is
// open; the socket closes when the endpoint is closed, or when it was
// retired (no new connections) and its last connection is gone.
#include <ngtcp2/ngtcp2.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rt/mpsc.hpp"
#include "transport/transport.hpp"
#include "transport_quic/memory_gauge.hpp"
#include "transport_quic/quic_options.hpp"
#include "transport_quic/udp_socket.hpp"

namespace vhb::transport_quic {

class Ngtcp2Connection;
class TlsClientConfig;
class TlsServerConfig;

// The first packets of a connection nobody knows yet, waiting to be admitted or refused.
struct InboundAttempt {
  ngtcp2_cid dcid{};  // chosen by the client (or by our Retry); routes its first packets
  ngtcp2_cid scid{};  // the client's own id
  std::uint32_t version = 0;
  UdpEndpoint remote;
  std::vector<std::vector<std::uint8_t>> datagrams;
  // Set when the client answered our Retry with a valid token: its address
  // is proven. The id its very first Initial was sent to, and the token.
  std::optional<ngtcp2_cid> original_dcid;
  std::vector<std::uint8_t> token;
};

class QuicEndpoint : public std::enable_shared_from_this<QuicEndpoint> {
 public:
  // Binds `local` and starts receiving. A listening endpoint needs `server_tls`.
  static transport::TransportResult<std::shared_ptr<QuicEndpoint>> open(
      rt::Executor ex, const UdpEndpoint& local, QuicOptions options,
      std::shared_ptr<const TlsServerConfig> server_tls = nullptr);
  ~QuicEndpoint();
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;

  const UdpEndpoint& local() const { return socket_->local(); }
  const rt::Executor& executor() const { return executor_; }
  const QuicOptions& options() const { return options_; }
  bool is_open() const { return socket_->is_open(); }

  // ---- listening side
  // Attempts in arrival order; the queue closes with the endpoint. Once only.
  rt::Receiver<std::shared_ptr<InboundAttempt>> take_attempts();
  transport::TransportResult<std::shared_ptr<Ngtcp2Connection>> admit(const InboundAttempt& attempt);
  // Answers the attempt with CONNECTION_CLOSE (CONNECTION_REFUSED).
  void refuse(const InboundAttempt& attempt);
  // Asked for each new client whose address is not proven yet, with the
  // attempts waiting to be admitted or refused: true sends it a Retry
  // instead, which a client at a forged address never answers. Unset, no
  // client is asked to prove its address.
  using AddressCheck = std::function<bool(std::size_t waiting_attempts)>;
  void require_address_validation_when(AddressCheck check) { address_check_ = std::move(check); }

  // Ends every connection with an application close carrying `reason`, then the socket.
  void close(std::string_view reason);
  // Takes no new connections; the socket closes with the last one.
  void retire();

  // ---- for connections
  void add_connection(const std::shared_ptr<Ngtcp2Connection>& conn);
  void add_route(const std::string& cid, Ngtcp2Connection* conn);
  void remove_route(const std::string& cid);
  // The connection is gone: its routes must already be removed.
  void forget(Ngtcp2Connection* conn);
  UdpSocket::SendStatus send(const UdpEndpoint& to, std::span<const std::uint8_t> train, std::size_t segment) {
    return socket_->send(to, train, segment);
  }
  // Calls conn->on_writable() once the socket has room.
  void notify_when_writable(const std::shared_ptr<Ngtcp2Connection>& conn);
  // Scratch space for one outgoing train, shared by the connections.
  std::span<std::uint8_t> tx_buffer() { return tx_buffer_; }
  // The key our stateless reset tokens are derived from.
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }
  // What all connections of this endpoint hold (see Ngtcp2Connection::held_bytes).
  const std::shared_ptr<MemoryGauge>& memory() const { return memory_; }
  // How many of its connections send at once (see Ngtcp2Connection::send_window).
  const std::shared_ptr<SendShare>& send_share() const { return send_share_; }

 private:
  QuicEndpoint(rt::Executor ex, std::unique_ptr<UdpSocket> socket, QuicOptions options,
               std::shared_ptr<const TlsServerConfig> server_tls);
  static rt::Task<void> receive_loop(std::shared_ptr<QuicEndpoint> self);
  static rt::Task<void> writable_wait(std::shared_ptr<QuicEndpoint> self);
  void dispatch(const UdpSocket::Datagram& d);
  // A new client's first datagram, decoded as `hd`.
  void new_client(const UdpSocket::Datagram& d, const ngtcp2_pkt_hd& hd, std::string key);
  void send_retry(const UdpEndpoint& to, const ngtcp2_pkt_hd& hd);
  void flush_touched();
  void maybe_shut();
  void shut();

  rt::Executor executor_;
  std::unique_ptr<UdpSocket> socket_;
  QuicOptions options_;
  std::shared_ptr<const TlsServerConfig> server_tls_;
  std::array<std::uint8_t, 32> reset_secret_{};
  std::array<std::uint8_t, 32> token_secret_{};  // seals our Retry tokens
  AddressCheck address_check_;
  std::shared_ptr<MemoryGauge> memory_ = std::make_shared<MemoryGauge>();
  std::shared_ptr<SendShare> send_share_ = std::make_shared<SendShare>();
  std::vector<std::uint8_t> tx_buffer_;

  std::unordered_map<Ngtcp2Connection*, std::shared_ptr<Ngtcp2Connection>> connections_;
  // Looked up once per datagram, by a view of the packet's own bytes: no key
  // is made for the lookup.
  struct CidKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  template <class T>
  using CidMap = std::unordered_map<std::string, T, CidKeyHash, std::equal_to<>>;

  CidMap<Ngtcp2Connection*> routes_;
  std::vector<std::shared_ptr<Ngtcp2Connection>> touched_;

  CidMap<std::shared_ptr<InboundAttempt>> attempts_;
  rt::Sender<std::shared_ptr<InboundAttempt>> attempts_tx_;
  rt::Receiver<std::shared_ptr<InboundAttempt>> attempts_rx_;

  std::vector<std::weak_ptr<Ngtcp2Connection>> want_writable_;
  bool writable_wait_running_ = false;
  bool retired_ = false;
};

// CID bytes as a routing key.
inline std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}
inline std::string cid_key(const ngtcp2_cid& cid) { return cid_key(cid.data, cid.datalen); }

}  // namespace vhb::transport_quic
