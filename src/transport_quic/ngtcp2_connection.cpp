/*
 * Runs one QUIC connection, dialed or accepted, on ngtcp2 and GnuTLS. Datagrams enter through
 * on_datagram, where ngtcp2's callbacks update the streams, and after_receive then sends what
 * became due. Writers fill a stream's buffer, queue the stream and post a pass of write_packets,
 * which packs queued streams into trains of packets. Endings go through end(), which wakes the
 * waiters, while remove() frees the native state and leaves the endpoint. ngtcp2 holds raw
 * pointers to this object and its streams, so both must outlive their use there.
 */
#include "transport_quic/ngtcp2_connection.hpp"

#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <bit>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <utility>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "transport_quic/close_text.hpp"
#include "transport_quic/quic_endpoint.hpp"
#include "transport_quic/tls_config.hpp"
#include "transport_quic/transport_config.hpp"
#include "wire/constants.hpp"

namespace vhb::transport_quic {

namespace {

using transport::TransportError;
using transport::TransportResult;

// The client's first destination id (random, at least 8 bytes).
constexpr std::size_t kInitialDcidLength = 18;
// How many buffer pieces a stream can offer in one write call; the rest is offered in a later
// round.
constexpr std::size_t kMaxVecs = 16;
// Packets written in one pass before other tasks get their turn.
constexpr std::size_t kMaxPacketsPerPass = 256;
// The CONNECTION_CLOSE must fit one packet; the peer keeps at most 1024 bytes anyway.
constexpr std::size_t kMaxCloseReason = 1000;
// A closing connection answers stray packets, a draining one ignores them, this many PTOs long.
constexpr std::uint64_t kClosingPeriodPtos = 3;
// TLS internal_error, when GnuTLS failed without naming an alert.
constexpr std::uint8_t kInternalErrorAlert = 80;
// The reason an unauthenticated peer that made us hold too much is given.
constexpr std::string_view kTooMuchBeforeAuthentication = "too much held before authentication";

Ngtcp2Connection* conn_of(void* user_data) { return static_cast<Ngtcp2Connection*>(user_data); }
StreamState* stream_of(void* stream_user_data) { return static_cast<StreamState*>(stream_user_data); }

// A zero length, as in a path storage nobody filled, gives the fallback. The upper limit keeps the
// copy within the size of a sockaddr_storage.
UdpEndpoint to_udp(const ngtcp2_addr& a, const UdpEndpoint& fallback) {
  if (a.addrlen == 0 || a.addrlen > sizeof(sockaddr_storage)) return fallback;
  UdpEndpoint e;
  std::memcpy(e.data(), a.addr, a.addrlen);
  e.resize(a.addrlen);
  return e;
}

}  // namespace

// ngtcp2's callbacks, forwarded to the connection named by the user data.
struct ConnCallbacks {
  // The crypto helpers call this to get from a TLS session back to its ngtcp2 connection; dial and
  // accept pass conn_ref_ to the session for that purpose.
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return conn_of(ref->user_data)->conn_; }

  static int handshake_completed(ngtcp2_conn*, void* ud) {
    conn_of(ud)->handshake_completed();
    return 0;
  }
  static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
    conn_of(ud)->remote_stream_opened(id);
    return 0;
  }
  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t /*offset*/,
                              const std::uint8_t* data, std::size_t len, void* ud, void* sud) {
    Ngtcp2Connection* c = conn_of(ud);
    StreamState* s = stream_of(sud);
    std::shared_ptr<StreamState> opened;
    // No state is attached to the stream yet, so it is looked up or created by id. opened holds a
    // reference for the rest of the call, and a null result, as for a unidirectional stream, means
    // the data is ignored.
    if (s == nullptr) {
      opened = c->remote_stream_opened(id);
      s = opened.get();
    }
    if (s != nullptr) c->stream_data(*s, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0, std::span(data, len));
    return 0;
  }
  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t, std::uint64_t offset, std::uint64_t len, void* ud,
                                      void* sud) {
    // The buffer wants the end of the acknowledged range as an absolute position: offset 1000 with
    // length 200 acknowledges up to 1200.
    if (sud != nullptr) conn_of(ud)->stream_acked(*stream_of(sud), offset + len);
    return 0;
  }
  static int stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* ud, void*) {
    conn_of(ud)->stream_closed(id);
    return 0;
  }
  static int stream_reset(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t, void* ud, void* sud) {
    if (sud != nullptr) conn_of(ud)->stream_reset(*stream_of(sud));
    return 0;
  }
  static int extend_max_local_streams_bidi(ngtcp2_conn*, std::uint64_t, void* ud) {
    // More than one stream may have become possible, so all waiters wake; open_stream checks the
    // limit again and waits on if none is left.
    conn_of(ud)->open_waiters_.wake_all();
    return 0;
  }
  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t, std::uint64_t, void* ud, void* sud) {
    if (sud != nullptr) conn_of(ud)->stream_credit_grew(*stream_of(sud));
    return 0;
  }
  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    crypto::random_bytes(std::span(dest, len));
  }
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
    return conn_of(ud)->new_connection_id(cid, token, cidlen);
  }
  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    conn_of(ud)->connection_id_retired(cid);
    return 0;
  }
  static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
    // Only a mark: the read in progress ends in enter_draining, which chooses the closing text by
    // it.
    conn_of(ud)->stateless_reset_ = true;
    return 0;
  }

  // The sides differ only in how the handshake starts: a server reacts to the client's Initial,
  // while a client sends the first one itself and may be answered with a Retry.
  static ngtcp2_callbacks make(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.handshake_completed = &handshake_completed;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_stream_data = &recv_stream_data;
    cb.acked_stream_data_offset = &acked_stream_data_offset;
    cb.stream_open = &stream_open;
    cb.stream_close = &stream_close;
    cb.recv_stateless_reset = &recv_stateless_reset;
    cb.extend_max_local_streams_bidi = &extend_max_local_streams_bidi;
    cb.rand = &rand;
    cb.get_new_connection_id = &get_new_connection_id;
    cb.remove_connection_id = &remove_connection_id;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.stream_reset = &stream_reset;
    cb.extend_max_stream_data = &extend_max_stream_data;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    return cb;
  }
  // Each table is built on first use and then shared by the connections of that side, which works
  // because a callback finds its connection through the user data.
  static const ngtcp2_callbacks& table(bool server) {
    static const ngtcp2_callbacks client_table = make(false);
    static const ngtcp2_callbacks server_table = make(true);
    return server ? server_table : client_table;
  }
};

// ---- making one ---------------------------------------------------------------------

Ngtcp2Connection::Ngtcp2Connection(const std::shared_ptr<QuicEndpoint>& endpoint, const UdpEndpoint& remote,
                                   bool listening)
    : endpoint_(endpoint),
      executor_(endpoint->executor()),
      options_(endpoint->options()),
      listening_(listening),
      memory_(std::make_shared<MemoryGauge>(endpoint->memory())),
      send_memory_(std::make_shared<MemoryGauge>(memory_)),
      send_share_(endpoint->send_share()),
      allocator_(memory_),
      local_(endpoint->local()),
      remote_(remote) {
  conn_ref_.get_conn = &ConnCallbacks::get_conn;
  conn_ref_.user_data = this;
}

// Frees the native objects if remove() has not done so, in the same order: the connection first,
// then the TLS session whose handle it was given. This must happen in the body, since the members,
// among them the allocator that takes ngtcp2's blocks back, are destroyed after it.
Ngtcp2Connection::~Ngtcp2Connection() {
  // Timers still set only hold a weak reference: they fire into nothing. (No
  // cancel here: this may run while the io_context itself is being torn down.)
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

// The path points into local_ and remote_addr without copying either, so it may be used only while
// both are alive and unchanged.
ngtcp2_path Ngtcp2Connection::path_for(const UdpEndpoint& remote_addr) {
  ngtcp2_path path{};
  path.local.addr = const_cast<ngtcp2_sockaddr*>(local_.data());
  path.local.addrlen = static_cast<ngtcp2_socklen>(local_.size());
  path.remote.addr = const_cast<ngtcp2_sockaddr*>(remote_addr.data());
  path.remote.addrlen = static_cast<ngtcp2_socklen>(remote_addr.size());
  return path;
}

// Failures return before add_connection, so the endpoint does not learn of a half-built
// connection, and dropping c frees whatever had been made.
TransportResult<std::shared_ptr<Ngtcp2Connection>> Ngtcp2Connection::dial(const std::shared_ptr<QuicEndpoint>& endpoint,
                                                                          const UdpEndpoint& remote,
                                                                          const TlsClientConfig& tls) {
  if (remote.port() == 0 || remote.address().is_unspecified() || remote.address().is_multicast()) {
    return TransportError::other("connect: invalid remote address " + remote.address().to_string());
  }
  if (remote.protocol() != endpoint->local().protocol())
    return TransportError::other("connect: address family mismatch");

  std::shared_ptr<Ngtcp2Connection> c(new Ngtcp2Connection(endpoint, remote, false));
  const ngtcp2_cid dcid = random_connection_id(kInitialDcidLength);
  const ngtcp2_cid scid = random_connection_id(kConnectionIdLength);
  ngtcp2_settings settings;
  build_settings(settings);
  ngtcp2_transport_params params;
  build_transport_params(c->options_, false, params);
  const ngtcp2_path path = c->path_for(remote);
  const int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                        &ConnCallbacks::table(false), &settings, &params, c->allocator_.mem(), c.get());
  if (rv != 0) {
    // The destructor deletes any non-null conn_, so a failed creation has to leave null behind.
    c->conn_ = nullptr;
    return TransportError::other(std::string("connect: ") + ngtcp2_strerror(rv));
  }
  auto session = tls.new_session(&c->conn_ref_, wire::kQuicServerName);
  if (!session) return session.error();
  c->tls_ = *session;
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_);
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, static_cast<ngtcp2_duration>(c->options_.keep_alive_interval.count()));

  // write_packets calls shared_from_this, which works only once a shared_ptr owns the object. That
  // is why the first flight is sent from here and not from the constructor.
  endpoint->add_connection(c);
  c->routes_.push_back(cid_key(scid));
  endpoint->add_route(c->routes_.back(), c.get());
  c->write_packets();
  return c;
}

TransportResult<std::shared_ptr<Ngtcp2Connection>> Ngtcp2Connection::accept(
    const std::shared_ptr<QuicEndpoint>& endpoint, const InboundAttempt& attempt, const TlsServerConfig& tls) {
  std::shared_ptr<Ngtcp2Connection> c(new Ngtcp2Connection(endpoint, attempt.remote, true));
  const ngtcp2_cid scid = random_connection_id(kConnectionIdLength);
  ngtcp2_settings settings;
  build_settings(settings);
  ngtcp2_transport_params params;
  build_transport_params(c->options_, true, params);
  if (attempt.original_dcid) {
    // The client answered our Retry: its address is proven, and it must see
    // both ids of the exchange in our parameters.
    params.original_dcid = *attempt.original_dcid;
    params.retry_scid = attempt.dcid;
    params.retry_scid_present = 1;
    settings.token.base = const_cast<std::uint8_t*>(attempt.token.data());
    settings.token.len = attempt.token.size();
  } else {
    // Without a Retry, the id the client is using now is still the one it first chose.
    params.original_dcid = attempt.dcid;
  }
  const auto& secret = endpoint->reset_secret();
  // The token is derived from the endpoint's secret and the id, so the same pair gives the same
  // token again. If the derivation fails, the flag is not set here and the accept goes on.
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, secret.data(), secret.size(), &scid) ==
      0) {
    params.stateless_reset_token_present = 1;
  }
  const ngtcp2_path path = c->path_for(attempt.remote);
  const int rv = ngtcp2_conn_server_new(&c->conn_, &attempt.scid, &scid, &path, attempt.version,
                                        &ConnCallbacks::table(true), &settings, &params, c->allocator_.mem(), c.get());
  if (rv != 0) {
    c->conn_ = nullptr;
    return TransportError::other(std::string("accept: ") + ngtcp2_strerror(rv));
  }
  auto session = tls.new_session(&c->conn_ref_);
  if (!session) return session.error();
  c->tls_ = *session;
  ngtcp2_conn_set_tls_native_handle(c->conn_, c->tls_);
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, static_cast<ngtcp2_duration>(c->options_.keep_alive_interval.count()));

  endpoint->add_connection(c);
  // Our own id, and the client's first destination id that its Initial packets still carry.
  c->routes_.push_back(cid_key(scid));
  endpoint->add_route(c->routes_.back(), c.get());
  // Two routes lead to this connection from the start, and both are noted in routes_ so that
  // remove() can take them back.
  c->routes_.push_back(cid_key(attempt.dcid));
  endpoint->add_route(c->routes_.back(), c.get());
  // The datagrams kept with the attempt are read only now, since the handshake needs the TLS
  // session set above. after_receive runs once behind them, so a single pass answers them all.
  for (const auto& d : attempt.datagrams) c->on_datagram(attempt.remote, d);
  c->after_receive();
  return c;
}

// ---- packets in -----------------------------------------------------------------------

void Ngtcp2Connection::on_datagram(const UdpEndpoint& from, std::span<const std::uint8_t> data) {
  if (phase_ == Phase::closing) {
    // The peer has not seen our CONNECTION_CLOSE yet. Answered at the 1st,
    // 2nd, 4th, 8th... packet only: two ends closing at once would otherwise
    // answer each other's close for as long as both are closing.
    auto ep = endpoint_.lock();
    // has_single_bit is true for powers of two, so of 100 stray packets seven are answered: number
    // 1, 2, 4 and so on up to 64.
    if (ep && !close_packet_.empty() && std::has_single_bit(++received_while_closing_)) {
      (void)ep->send(remote_, close_packet_, close_packet_.size());
    }
    return;
  }
  if (conn_ == nullptr || phase_ == Phase::draining || phase_ == Phase::gone) return;
  const ngtcp2_path path = path_for(from);
  ngtcp2_pkt_info pi{};
  // The callbacks run inside this call, and ngtcp2 must not be asked to write packets from within
  // one. That is why consumed() and its like post a write pass instead of calling write_packets.
  const int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data.data(), data.size(), quic_now());
  if (rv != 0) on_read_error(rv);
}

void Ngtcp2Connection::after_receive() {
  // Acknowledgements only set the flag while packets are read; the writers are woken here once,
  // however many acknowledgements came in.
  if (wake_senders_) {
    wake_senders_ = false;
    send_room_waiters_.wake_all();
  }
  if (conn_ == nullptr || (phase_ != Phase::handshaking && phase_ != Phase::established)) return;
  // The budget counts from what was held when the handshake completed: with 50 kB held then and a
  // budget of 100 kB, the close comes above 150 kB. mark_authenticated ends this check.
  if (!authenticated_ && phase_ == Phase::established &&
      held_for_peer() > held_at_handshake_ + options_.unauthenticated_memory_budget) {
    // Whatever way a peer found past flow control (ngtcp2's own state for
    // scattered fragments, say), it may not make us hold more than this.
    close(kTooMuchBeforeAuthentication);
    return;
  }
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  // Before the first sample the smoothed value is just a starting guess, so it is not stored, and
  // rtt() reports nothing while rtt_ns_ is negative.
  if (stat.first_rtt_sample_ts != UINT64_MAX) rtt_ns_.store(static_cast<std::int64_t>(stat.smoothed_rtt));
  // A peer can move to another address during the connection; remote_ follows the path ngtcp2
  // currently uses.
  remote_ = to_udp(ngtcp2_conn_get_path(conn_)->remote, remote_);
  write_packets();
}

void Ngtcp2Connection::on_read_error(int rv) {
  switch (rv) {
    case NGTCP2_ERR_DISCARD_PKT: return;
    case NGTCP2_ERR_DRAINING: enter_draining(); return;
    // These two end the connection without a CONNECTION_CLOSE and without a closing period: it
    // leaves the endpoint at once.
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      end(local_error_text(ngtcp2_strerror(rv)));
      remove();
      return;
    case NGTCP2_ERR_CRYPTO: {
      std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
      if (alert == 0) alert = kInternalErrorAlert;
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
      close_with(ccerr, local_error_text("TLS handshake failed: " + tls_alert_name(alert)));
      return;
    }
    default: close_with_liberr(rv); return;
  }
}

// ---- packets out ----------------------------------------------------------------------

bool Ngtcp2Connection::send_train(QuicEndpoint& ep, const UdpEndpoint& to, std::span<const std::uint8_t> train,
                                  std::size_t segment) {
  // Every status but would_block counts as sent. A datagram that failed to leave is like one lost
  // on the way, and QUIC's loss recovery covers it. On false the caller has to stop writing, since
  // only one blocked train can be kept.
  if (ep.send(to, train, segment) != UdpSocket::SendStatus::would_block) return true;
  // The socket buffer is full: keep the train and go on once there is room.
  blocked_train_.assign(train.begin(), train.end());
  blocked_to_ = to;
  blocked_segment_ = segment;
  ep.notify_when_writable(shared_from_this());
  return false;
}

void Ngtcp2Connection::on_writable() {
  auto ep = endpoint_.lock();
  if (blocked_train_.empty() || !ep) return;
  if (ep->send(blocked_to_, blocked_train_, blocked_segment_) == UdpSocket::SendStatus::would_block) {
    ep->notify_when_writable(shared_from_this());
    return;
  }
  // write_packets does nothing while a blocked train is kept, so it has to be cleared before the
  // call.
  blocked_train_.clear();
  write_packets();
}

void Ngtcp2Connection::write_packets() {
  // Each round of the loop below makes one ngtcp2 call, which finishes a packet, asks for more
  // data for the same packet, or reports a stream that cannot send. Finished packets lie end to
  // end in tx and leave as one train. drained means that another pass now would achieve nothing; a
  // timer, an incoming packet, a new write or on_writable then starts the next one.
  if (conn_ == nullptr || (phase_ != Phase::handshaking && phase_ != Phase::established)) return;
  if (!blocked_train_.empty()) return;
  auto keep = shared_from_this();
  auto ep = endpoint_.lock();
  if (!ep) return;

  const ngtcp2_tstamp ts = quic_now();
  const std::size_t max_payload = std::max<std::size_t>(ngtcp2_conn_get_max_tx_udp_payload_size(conn_), 1200);
  const std::size_t packet_room =
      std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), max_payload);
  // The send quantum is what pacing allows in one burst: 12000 bytes at 1200 per packet make 10
  // packets. The train takes the smallest of this and the two socket limits, but at least one
  // packet.
  const std::size_t quantum_packets = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_payload);
  const std::size_t train_limit = std::max<std::size_t>(
      1, std::min({UdpSocket::kMaxTrainSegments, UdpSocket::kMaxTrainBytes / packet_room, quantum_packets}));

  std::span<std::uint8_t> tx = ep->tx_buffer();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t used = 0;     // bytes of the train being built
  std::size_t count = 0;    // packets in it
  std::size_t segment = 0;  // size of its packets (all but the last)
  std::size_t written = 0;
  std::array<ngtcp2_vec, kMaxVecs> vecs{};

  // Sends the train built so far; true also when there is none. The counters go back to zero even
  // if the socket was full, because send_train has then kept its own copy.
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    const UdpEndpoint to = to_udp(ps.path.remote, remote_);
    const bool sent = send_train(*ep, to, tx.first(used), segment);
    used = count = 0;
    return sent;
  };

  bool drained = false;  // ngtcp2 had nothing more to write now
  // Rounds that finish no packet count too, hence a bound of 4 * 256 = 1024 rounds beside the
  // limit of 256 packets. It ends the pass even if streams keep offering data without completing a
  // packet.
  for (std::size_t round = 0; round < 4 * kMaxPacketsPerPass; ++round) {
    // The next stream with something to send; the others leave the queue.
    std::shared_ptr<StreamState> s;
    while (!send_queue_.empty()) {
      auto& front = send_queue_.front();
      if (!front->closed && !front->send_closed && !front->flow_blocked && front->has_send_work()) {
        s = front;
        break;
      }
      // Clearing the mark lets queue_for_send add the stream again once it has new data or new
      // credit.
      front->queued = false;
      send_queue_.pop_front();
    }
    std::int64_t sid = -1;
    std::size_t nvec = 0;
    // This flag lets ngtcp2 hold a packet open for the next stream's data. Without a stream, sid
    // stays -1, and the call writes ngtcp2's own frames or completes the open packet.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    // Without connection credit only a bare FIN may go.
    if (s && s->send.unsent() > 0 && ngtcp2_conn_get_max_data_left(conn_) == 0) s.reset();
    if (s) {
      std::uint64_t covered = 0;
      sid = s->id;
      nvec = s->send.unsent_vecs(vecs.data(), vecs.size(), covered);
      // FIN goes only with the last byte. If the pieces cover 40000 of 50000 unsent bytes, it
      // waits for a later round.
      if (s->fin_wanted && covered == s->send.unsent()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }

    ngtcp2_ssize ndatalen = -1;
    const ngtcp2_ssize nwrite =
        ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, tx.data() + used, packet_room, &ndatalen, flags, sid,
                                  nvec ? vecs.data() : nullptr, nvec, ts);
    if (nwrite < 0) {
      if (nwrite == NGTCP2_ERR_WRITE_MORE) {
        // The packet has room for more: the next stream's data joins it.
        s->send.mark_sent(static_cast<std::uint64_t>(ndatalen));
        // ngtcp2 may take fewer bytes than offered and then leaves the FIN out, so it counts as
        // sent only when nothing is left unsent.
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->send.unsent() == 0) s->fin_sent = true;
        // A stream that gave no bytes goes to the back, so the next round does not just repeat the
        // same offer.
        if (ndatalen == 0 && !send_queue_.empty() && send_queue_.front() == s) {
          send_queue_.pop_front();
          send_queue_.push_back(s);
        }
        continue;
      }
      if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // The scan at the top of the loop now drops the stream from the queue; stream_credit_grew
        // clears the mark and queues it again.
        s->flow_blocked = true;
        continue;
      }
      if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // Reset, or stopped by the peer: the writer learns it at its next write.
        s->send_closed = true;
        send_room_waiters_.wake_all();
        continue;
      }
      close_with_liberr(static_cast<int>(nwrite));
      return;
    }
    // ndatalen stays -1 when the packet carries nothing of this stream, only acknowledgements or
    // repeated frames for instance. Nothing may be marked as sent then.
    if (s && ndatalen >= 0) {
      s->send.mark_sent(static_cast<std::uint64_t>(ndatalen));
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->send.unsent() == 0) s->fin_sent = true;
    }
    if (nwrite == 0) {  // congestion window, pacing, or nothing left
      drained = true;
      break;
    }

    const auto n = static_cast<std::size_t>(nwrite);
    // The new packet already lies behind the train in tx. After two packets of 1200 bytes, one of
    // 1350 makes the train of 2400 leave first; then its bytes move from offset 2400 to 0 and
    // begin the next train.
    if (count > 0 && n > segment) {
      // A train has equal packets and a shorter last one: this one starts the next train.
      const std::size_t fresh_at = used;
      const bool sent = flush();
      std::memmove(tx.data(), tx.data() + fresh_at, n);
      if (!sent) {
        drained = true;  // the socket is full (this packet counts as lost); on_writable resumes
        break;
      }
    }
    if (count == 0) segment = n;
    used += n;
    ++count;
    ++written;
    // One packet per stream in turn.
    if (s && send_queue_.size() > 1 && send_queue_.front() == s) {
      send_queue_.pop_front();
      send_queue_.push_back(s);
    }
    // A train ends when it is full, when a shorter packet has closed it, or when tx has no room
    // for another packet of full size.
    if (count >= train_limit || n < segment || used + packet_room > tx.size()) {
      if (!flush()) {
        drained = true;  // on_writable resumes
        break;
      }
    }
    if (written >= kMaxPacketsPerPass) break;
  }
  (void)flush();
  // Stopped early to let other tasks run: the rest follows in another pass.
  if (!drained) schedule_write();
  // The time of this burst feeds ngtcp2's pacing and so the next expiry, which arm_timer reads;
  // the two calls must stay in this order.
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  arm_timer();
}

void Ngtcp2Connection::schedule_write() {
  // write_posted_ folds requests together: ten small writes before the task runs cause one pass.
  // The task holds a weak reference, so a posted pass does not keep the connection alive.
  if (write_posted_ || phase_ == Phase::gone) return;
  write_posted_ = true;
  boost::asio::post(executor_, [weak = weak_from_this()] {
    auto c = weak.lock();
    if (!c) return;
    c->write_posted_ = false;
    // Writers are told here of bytes released since after_receive last looked at the flag.
    if (c->wake_senders_) {
      c->wake_senders_ = false;
      c->send_room_waiters_.wake_all();
    }
    c->write_packets();
  });
}

// ---- the timer ----------------------------------------------------------------------------

void Ngtcp2Connection::arm_timer() {
  if (conn_ == nullptr || (phase_ != Phase::handshaking && phase_ != Phase::established)) return;
  const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX) return;
  // An earlier timer already set fires first; it arms the next one then.
  if (timer_ && timer_at_ <= expiry) return;
  if (timer_) timer_->cancel();
  timer_at_ = expiry;
  // Cancelling can come too late for a handler that is already on its way. Such a handler carries
  // an older number, and on_timer ignores it.
  const std::uint64_t generation = ++timer_generation_;
  timer_ = rt::clock().schedule(executor_, instant_of(expiry), [weak = weak_from_this(), generation] {
    if (auto c = weak.lock()) c->on_timer(generation);
  });
}

void Ngtcp2Connection::on_timer(std::uint64_t generation) {
  if (generation != timer_generation_) return;
  timer_.reset();
  timer_at_ = UINT64_MAX;
  if (conn_ == nullptr || (phase_ != Phase::handshaking && phase_ != Phase::established)) return;
  auto keep = shared_from_this();
  const int rv = ngtcp2_conn_handle_expiry(conn_, quic_now());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    // Nothing heard for the idle timeout: gone without a word, as QUIC says.
    idle_timed_out_ = true;
    end(std::string(kIdleTimeoutText));
    remove();
    return;
  }
  if (rv != 0) {
    close_with_liberr(rv);
    return;
  }
  write_packets();
}

// ---- ending ---------------------------------------------------------------------------------

void Ngtcp2Connection::close(std::string_view reason) {
  if (has_ended()) return;
  // The peer gets at most kMaxCloseReason bytes of the reason, while the local text below keeps it
  // whole.
  const std::string_view sent = codec::utf8_prefix(reason, kMaxCloseReason);
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, 0, reinterpret_cast<const std::uint8_t*>(sent.data()),
                                                      sent.size());
  close_with(ccerr, local_close_text(reason));
}

// close() alone would leave the removal to a timer; here remove() follows at once, without a
// closing period. It also runs when the connection had already ended and close() did nothing.
void Ngtcp2Connection::end_with_endpoint(std::string_view reason) {
  auto keep = shared_from_this();
  close(reason);
  remove();
}

void Ngtcp2Connection::close_with_liberr(int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
  close_with(ccerr, local_error_text(ngtcp2_strerror(liberr)));
}

void Ngtcp2Connection::close_with(const ngtcp2_connection_close_error& ccerr, std::string text) {
  // The first ending wins, and later calls change neither the text nor the packet.
  if (has_ended()) return;
  auto keep = shared_from_this();
  auto ep = endpoint_.lock();
  if (conn_ != nullptr && phase_ != Phase::gone && ep) {
    std::span<std::uint8_t> tx = ep->tx_buffer();
    const std::size_t room =
        std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), NGTCP2_MAX_UDP_PAYLOAD_SIZE);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, tx.data(), room, &ccerr, quic_now());
    if (n > 0) {
      // Kept because on_datagram repeats this packet to a peer that goes on sending.
      close_packet_.assign(tx.data(), tx.data() + n);
      (void)ep->send(to_udp(ps.path.remote, remote_), close_packet_, close_packet_.size());
    }
  }
  // With a PTO of 100 ms the connection stays for another 300 ms. Without conn_, one second is
  // assumed.
  const auto pto = conn_ != nullptr ? ngtcp2_conn_get_pto(conn_) : NGTCP2_SECONDS;
  phase_ = Phase::closing;
  end(std::move(text));
  schedule_removal(std::chrono::nanoseconds(kClosingPeriodPtos * pto));
}

void Ngtcp2Connection::enter_draining() {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
  // A stateless reset carries neither code nor reason, so it has a text of its own. No packet is
  // sent on this route, as the peer has already finished with the connection.
  std::string text = stateless_reset_ ? std::string(kStatelessResetText) : peer_close_text(ccerr);
  const auto pto = ngtcp2_conn_get_pto(conn_);
  phase_ = Phase::draining;
  end(std::move(text));
  schedule_removal(std::chrono::nanoseconds(kClosingPeriodPtos * pto));
}

void Ngtcp2Connection::end(std::string text) {
  if (has_ended()) return;
  // The text is stored before the release store of ended_, so a thread that sees the flag with an
  // acquire load sees the text as well. It does not change afterwards, because a second end()
  // returns above.
  end_text_ = std::move(text);
  ended_.store(true, std::memory_order_release);
  if (timer_) timer_->cancel();
  timer_.reset();
  timer_at_ = UINT64_MAX;
  ++timer_generation_;
  for (auto& s : send_queue_) s->queued = false;
  send_queue_.clear();
  // Bytes already received stay in the streams' buffers; the streams leave the map only in
  // remove().
  for (auto& [id, s] : streams_) {
    s->send_closed = true;
    s->wake_reader();
  }
  accept_waiters_.wake_all();
  open_waiters_.wake_all();
  send_room_waiters_.wake_all();
  // Set on failure too, or handshake_finished() would wait for ever. It tells the two outcomes
  // apart by looking at has_ended() and the phase.
  handshake_done_.set();
  ended_event_.set();
}

void Ngtcp2Connection::schedule_removal(std::chrono::nanoseconds after) {
  if (removal_timer_) removal_timer_->cancel();
  removal_timer_ = rt::clock().schedule(executor_, rt::clock().now() + after, [weak = weak_from_this()] {
    if (auto c = weak.lock()) c->remove();
  });
}

void Ngtcp2Connection::remove() {
  if (phase_ == Phase::gone) return;
  // The endpoint or a task may hold the last other reference; this one keeps the object alive
  // until the function returns.
  auto keep = shared_from_this();
  if (!has_ended()) end("closed");
  phase_ = Phase::gone;
  if (removal_timer_) removal_timer_->cancel();
  removal_timer_.reset();
  for (auto& [id, s] : streams_) {
    s->closed = true;
    s->send.clear();
  }
  streams_.clear();
  accept_queue_.clear();
  // The connection counts as one sender while held_send_bytes_ is above zero, so the shared count
  // drops by one however many bytes were left.
  if (held_send_bytes_ > 0) --send_share_->sending;
  held_send_bytes_ = 0;
  blocked_train_.clear();
  close_packet_.clear();
  // The pointer is taken out before endpoint_ is cleared, since the routes and forget() below
  // still need the endpoint.
  auto endpoint = endpoint_.lock();
  endpoint_.reset();
  if (endpoint) {
    for (const auto& r : routes_) endpoint->remove_route(r);
  }
  routes_.clear();
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  conn_ = nullptr;
  if (tls_ != nullptr) gnutls_deinit(tls_);
  tls_ = nullptr;
  if (endpoint) endpoint->forget(this);
}

// ---- what the owner sees ------------------------------------------------------------------

rt::Task<bool> Ngtcp2Connection::handshake_finished() {
  // The coroutine frame owns this reference across the wait, so the connection cannot be destroyed
  // under a waiting caller.
  auto keep = shared_from_this();
  co_await handshake_done_.wait();
  co_return !has_ended() && phase_ == Phase::established;
}

rt::Task<void> Ngtcp2Connection::wait_ended() {
  auto keep = shared_from_this();
  co_await ended_event_.wait();
}

TransportError Ngtcp2Connection::ending_error() const {
  if (idle_timed_out_) return TransportError::timed_out(options_.idle_timeout);
  return TransportError::closed(end_text_);
}

boost::system::error_code Ngtcp2Connection::stream_error() const {
  return idle_timed_out_ ? boost::asio::error::timed_out : boost::asio::error::connection_aborted;
}

std::optional<std::chrono::nanoseconds> Ngtcp2Connection::rtt() const {
  const std::int64_t ns = rtt_ns_.load(std::memory_order_relaxed);
  if (ns < 0) return std::nullopt;
  return std::chrono::nanoseconds(ns);
}

void Ngtcp2Connection::handshake_completed() {
  phase_ = Phase::established;
  // The baseline for the memory check in after_receive: what the handshake itself cost is not held
  // against the peer.
  held_at_handshake_ = held_for_peer();
  handshake_done_.set();
}

// ---- streams --------------------------------------------------------------------------------

rt::Task<TransportResult<std::shared_ptr<StreamState>>> Ngtcp2Connection::open_stream() {
  auto keep = shared_from_this();
  // Everything is checked again after a wait. If three callers wait and the peer allows one more
  // stream, all three wake, one opens it and two wait on.
  for (;;) {
    if (has_ended() || conn_ == nullptr) co_return ending_error();
    if (ngtcp2_conn_get_streams_bidi_left(conn_) > 0) {
      std::int64_t id = -1;
      // No user data is given yet, because the state does not exist; new_stream attaches it once
      // the id is known.
      const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
      if (rv == 0) {
        auto state = new_stream(id);
        state->taken = true;
        handed_out(*state);
        if (authenticated_) widen_window(*state);
        counters_->streams_opened.fetch_add(1, std::memory_order_relaxed);
        co_return state;
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return TransportError::closed(ngtcp2_strerror(rv));
    }
    // The peer's limit of concurrent streams is reached: wait for it to allow another.
    co_await open_waiters_.wait();
  }
}

rt::Task<TransportResult<std::shared_ptr<StreamState>>> Ngtcp2Connection::accept_stream() {
  auto keep = shared_from_this();
  for (;;) {
    if (has_ended()) co_return ending_error();
    if (!accept_queue_.empty()) {
      auto s = std::move(accept_queue_.front());
      accept_queue_.pop_front();
      s->taken = true;
      handed_out(*s);
      // The stream may have closed while it sat in the queue. stream_closed could not return its
      // credit then, as taken was still false.
      return_stream_credit(*s);
      counters_->streams_accepted.fetch_add(1, std::memory_order_relaxed);
      co_return s;
    }
    co_await accept_waiters_.wait();
  }
}

std::shared_ptr<StreamState> Ngtcp2Connection::remote_stream_opened(std::int64_t id) {
  if (!ngtcp2_is_bidi_stream(id)) return nullptr;
  // Both the open callback and the first data can report the same stream. The lookup makes the
  // second report harmless, so the stream enters accept_queue_ once.
  if (auto it = streams_.find(id); it != streams_.end()) return it->second;
  auto s = new_stream(id);
  if (authenticated_) widen_window(*s);
  accept_queue_.push_back(s);
  accept_waiters_.wake_one();
  return s;
}

std::uint64_t Ngtcp2Connection::send_window() const {
  // This connection counts among the senders as soon as it holds anything.
  const std::size_t sending = send_share_->sending + (held_send_bytes_ == 0 ? 1 : 0);
  // A budget of 64 MB among 4 senders gives a share of 16 MB, which is then held between
  // least_send_window and send_window. Where the lower bound applies, the senders together may
  // hold more than the budget.
  const std::uint64_t share = options_.endpoint_send_budget / std::max<std::size_t>(1, sending);
  return std::min(options_.send_window, std::max(options_.least_send_window, share));
}

std::uint64_t Ngtcp2Connection::send_queue_limit() const {
  if (conn_ == nullptr) return options_.least_send_queue;
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  // Room for one congestion window in flight and another ready behind it: a window of 100000 bytes
  // gives a limit of 200000, unless the configured least is higher.
  return std::max(options_.least_send_queue, 2 * stat.cwnd);
}

std::uint64_t Ngtcp2Connection::ready_to_leave(const StreamState& s) const {
  const std::uint64_t unsent = s.send.unsent();
  const std::uint64_t credit = conn_ == nullptr ? 0
                                                : std::min(ngtcp2_conn_get_max_stream_data_left(conn_, s.id),
                                                           ngtcp2_conn_get_max_data_left(conn_));
  // Bytes in flight plus the unsent ones the peer's credit lets go. With 100 held, 60 of them
  // unsent, and a credit of 20, this gives 40 + 20 = 60.
  return s.send.held() - unsent + std::min(unsent, credit);
}

std::uint64_t Ngtcp2Connection::send_room(const StreamState& s) const {
  const std::uint64_t window = send_window();
  // This return and the two like it below also keep the unsigned subtractions in the result from
  // wrapping. With 500 left in the window, 300 under the stream cap and 200 in the queue, the room
  // is 200.
  if (held_send_bytes_ >= window) return 0;
  const std::uint64_t stream_cap = options_.stream_receive_window;
  const std::uint64_t held = s.send.held();
  if (held >= stream_cap) return 0;
  // Bytes beyond the peer's credit still wait for it within the caps above,
  // as they always did; only those nothing but the congestion window holds
  // back are kept to about that window.
  const std::uint64_t queue = send_queue_limit();
  const std::uint64_t ready = ready_to_leave(s);
  if (ready >= queue) return 0;
  return std::min({window - held_send_bytes_, stream_cap - held, queue - ready});
}

void Ngtcp2Connection::add_send_bytes(StreamState& s, std::span<const std::uint8_t> data) {
  s.send.append(data);
  // The connection joins the senders on the step from zero to some bytes, and release_send_bytes
  // or remove() takes it out on the way back. An empty write must not count, since no release
  // would follow it.
  if (held_send_bytes_ == 0 && !data.empty()) ++send_share_->sending;
  held_send_bytes_ += data.size();
  queue_for_send(s);
  schedule_write();
}

void Ngtcp2Connection::add_send_shared(StreamState& s, rt::Bytes data) {
  // The size is read here and in the next line, before the move gives the data away.
  if (held_send_bytes_ == 0 && data.size() > 0) ++send_share_->sending;
  held_send_bytes_ += data.size();
  s.send.append_shared(std::move(data));
  queue_for_send(s);
  schedule_write();
}

void Ngtcp2Connection::finish_sending(StreamState& s) {
  if (s.send_closed || s.fin_sent || s.fin_wanted || has_ended()) return;
  // Only a wish: write_packets attaches the FIN to the last unsent byte, or sends it alone if
  // there is none.
  s.fin_wanted = true;
  queue_for_send(s);
  schedule_write();
}

void Ngtcp2Connection::queue_for_send(StreamState& s) {
  // The mark keeps a stream in the queue at most once. The queue needs the shared pointer from the
  // map, so a stream that has left the map is not queued.
  if (s.queued || has_ended()) return;
  auto it = streams_.find(s.id);
  if (it == streams_.end()) return;
  s.queued = true;
  send_queue_.push_back(it->second);
}

void Ngtcp2Connection::consumed(StreamState& s, std::size_t n) {
  if (n == 0 || conn_ == nullptr || has_ended()) return;
  if (!s.closed) credit_stream(s, n);
  // Connection credit comes back even for a closed stream. Otherwise bytes read after the close
  // would shrink the window that all streams share for good.
  ngtcp2_conn_extend_max_offset(conn_, n);
  schedule_write();
}

void Ngtcp2Connection::reader_dropped(StreamState& s) {
  s.reader_gone = true;
  // The unread bytes will never reach consumed(), so their connection credit is returned here.
  // Stream credit is not, as nobody is reading this stream any more.
  const std::size_t dropped = s.recv.clear();
  if (conn_ == nullptr || has_ended()) return;
  if (dropped > 0) ngtcp2_conn_extend_max_offset(conn_, dropped);
  stop_peer_once_released(s);
  schedule_write();
}

void Ngtcp2Connection::writer_dropped(StreamState& s) {
  s.writer_gone = true;
  if (conn_ == nullptr || has_ended()) return;
  stop_peer_once_released(s);
  schedule_write();
}

void Ngtcp2Connection::stop_peer_once_released(StreamState& s) {
  // STOP_SENDING makes the peer reset its sending side. While our writer
  // lives the exchange may not be over (the peer may still have its end to
  // write), so the peer is stopped only once nobody holds the stream.
  if (!s.reader_gone || !s.writer_gone) return;
  // There is nothing to stop when the peer's side has already finished, been reset or closed.
  if (!s.closed && !s.fin_received && !s.reset_received) ngtcp2_conn_shutdown_stream_read(conn_, s.id, 0);
}

void Ngtcp2Connection::stream_data(StreamState& s, bool fin, std::span<const std::uint8_t> data) {
  if (s.reader_gone) {
    // Nobody reads: the bytes are dropped and credited back at once.
    if (!data.empty()) {
      credit_stream(s, data.size());
      ngtcp2_conn_extend_max_offset(conn_, data.size());
    }
  } else {
    // Data may go straight to a waiting reader only if nothing older is stored, or it would
    // overtake those bytes. If the reader takes 400 of 1000 bytes, these are credited at once, and
    // the other 600 are stored until they are consumed.
    if (s.recv.empty()) {
      const std::size_t direct = s.hand_to_reader(data);
      if (direct > 0) {
        consumed(s, direct);
        data = data.subspan(direct);
      }
    }
    s.recv.push(data);
  }
  if (fin) s.fin_received = true;
  s.wake_reader();
}

void Ngtcp2Connection::stream_acked(StreamState& s, std::uint64_t offset) {
  release_send_bytes(s.send.acknowledge_to(offset));
}

void Ngtcp2Connection::release_send_bytes(std::uint64_t n) {
  if (n == 0) return;
  if (held_send_bytes_ > 0) {
    // The min keeps the unsigned counter from wrapping below zero.
    held_send_bytes_ -= std::min(n, held_send_bytes_);
    if (held_send_bytes_ == 0) --send_share_->sending;
  }
  wake_senders_ = true;
}

void Ngtcp2Connection::stream_closed(std::int64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // Taken out of the map before the erase, so the state stays alive for the steps below.
  auto s = std::move(it->second);
  streams_.erase(it);
  s->closed = true;
  s->send_closed = true;
  // Bytes the peer had not acknowledged are given up here, so they must leave the shared count
  // too.
  release_send_bytes(s->send.clear());
  s->wake_reader();
  send_room_waiters_.wake_all();
  // Only streams the peer opened use up the limit we grant it; for our own streams the peer does
  // the granting.
  if (!ngtcp2_conn_is_local_stream(conn_, id)) return_stream_credit(*s);
}

void Ngtcp2Connection::return_stream_credit(StreamState& s) {
  // A peer's stream counts against its limit until it has ended and we took it.
  if (s.credit_returned || !s.closed || !s.taken || conn_ == nullptr) return;
  s.credit_returned = true;
  // An unauthenticated peer gets no new stream in return for a finished one. The debt is counted,
  // and mark_authenticated pays it.
  if (!authenticated_) {
    ++owed_stream_credit_;
    return;
  }
  ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  schedule_write();
}

std::shared_ptr<StreamState> Ngtcp2Connection::new_stream(std::int64_t id) {
  auto s = std::make_shared<StreamState>(id, memory_, send_memory_);
  // ngtcp2 keeps this raw pointer and hands it to the stream callbacks; the entry in streams_
  // keeps the state alive for as long. Bytes counted in send_memory_ also count in memory_ and,
  // through it, in the endpoint's gauge.
  ngtcp2_conn_set_stream_user_data(conn_, id, s.get());
  streams_.emplace(id, s);
  return s;
}

void Ngtcp2Connection::handed_out(StreamState& s) {
  if (first_stream_ < 0) first_stream_ = s.id;
}

void Ngtcp2Connection::credit_stream(StreamState& s, std::uint64_t n) {
  // Before authentication only the first stream handed out has its window refilled as it is read.
  // For the others the consumed bytes are noted, and widen_window grants them later.
  if (authenticated_ || s.id == first_stream_) {
    ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  } else {
    s.uncredited += n;
  }
}

void Ngtcp2Connection::widen_window(StreamState& s) {
  if (s.window_widened || conn_ == nullptr) return;
  s.window_widened = true;
  // With a full window of 1000, an unauthenticated one of 200 and 50 bytes owed, the peer is
  // granted 800 + 50 = 850 more. exchange clears the debt so that it is paid once.
  const std::uint64_t rest = options_.stream_receive_window - unauthenticated_stream_window(options_);
  const std::uint64_t more = rest + std::exchange(s.uncredited, 0);
  if (more > 0 && !s.closed && !s.fin_received && !s.reset_received) {
    ngtcp2_conn_extend_max_stream_offset(conn_, s.id, more);
  }
}

void Ngtcp2Connection::mark_authenticated() {
  if (authenticated_) return;
  authenticated_ = true;
  if (conn_ == nullptr || has_ended()) return;
  // With 100 streams allowed in full, 4 before authentication and 2 owed for finished ones, the
  // peer gets 96 + 2 = 98 more. Existing streams are widened below, later ones as soon as they are
  // made.
  const std::uint64_t more_streams = options_.max_concurrent_bidi_streams -
                                     unauthenticated_peer_streams(options_, listening_) +
                                     std::exchange(owed_stream_credit_, 0);
  if (more_streams > 0) ngtcp2_conn_extend_max_streams_bidi(conn_, more_streams);
  for (auto& [id, s] : streams_) widen_window(*s);
  schedule_write();
}

void Ngtcp2Connection::stream_reset(StreamState& s) {
  s.reset_received = true;
  const std::size_t dropped = s.recv.clear();
  // The dropped bytes will not be consumed any more, so the connection window gets them back here.
  if (dropped > 0) ngtcp2_conn_extend_max_offset(conn_, dropped);
  s.wake_reader();
}

void Ngtcp2Connection::stream_credit_grew(StreamState& s) {
  s.flow_blocked = false;
  if (s.has_send_work()) queue_for_send(s);
}

int Ngtcp2Connection::new_connection_id(ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen) {
  // The peer may address packets to this id at any later time, so it needs a route as well as a
  // reset token made from the same secret as in accept(). The route is added last; a failure
  // before that leaves nothing to undo.
  crypto::random_bytes(std::span(cid->data, cidlen));
  cid->datalen = cidlen;
  auto ep = endpoint_.lock();
  if (!ep) return NGTCP2_ERR_CALLBACK_FAILURE;
  const auto& secret = ep->reset_secret();
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  routes_.push_back(cid_key(*cid));
  ep->add_route(routes_.back(), this);
  return 0;
}

void Ngtcp2Connection::connection_id_retired(const ngtcp2_cid* cid) {
  const std::string key = cid_key(*cid);
  if (auto ep = endpoint_.lock()) ep->remove_route(key);
  // Forgotten here as well, so that remove() does not take the same route off a second time.
  std::erase(routes_, key);
}

}  // namespace vhb::transport_quic
