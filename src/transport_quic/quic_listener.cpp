#include "transport_quic/quic_listener.hpp"

#include <boost/asio/this_coro.hpp>
#include <limits>

#include "log/log.hpp"
#include "log/log_rate_limiter.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "rt/spawn.hpp"
#include "transport/address_admission.hpp"
#include "transport_quic/ngtcp2_connection.hpp"
#include "transport_quic/quic_connection.hpp"
#include "transport_quic/quic_endpoint.hpp"
#include "transport_quic/socket_address.hpp"
#include "transport_quic/tls_config.hpp"
#include "wire/constants.hpp"

namespace vhb::transport_quic {

namespace {

using transport::AddressAdmission;
using transport::Connection;
using transport::TransportError;
using transport::TransportResult;

constexpr std::string_view kLogTarget = "vhb_transport_quic";
constexpr std::string_view kListenerClosed = "listener closed";

using ConnectionQueue = rt::Receiver<std::shared_ptr<Connection>>;

// One admitted attempt: the handshake under its deadline, then the queue.
// `gave_way` is cancelled when a newcomer took its permit before the
// handshake was done.
rt::Task<void> handle_inbound_quic(std::shared_ptr<QuicEndpoint> endpoint, std::shared_ptr<InboundAttempt> attempt,
                                   AddressAdmission::Ticket ticket, rt::CancellationToken gave_way,
                                   rt::Sender<std::shared_ptr<Connection>> queue, QuicOptions options) {
  auto admitted = endpoint->admit(*attempt);
  attempt.reset();
  if (!admitted) {
    VHB_LOG_DEBUG(kLogTarget, "inbound QUIC handshake failed", log::field("error", admitted.error().display()));
    co_return;
  }
  std::shared_ptr<Ngtcp2Connection> conn = std::move(*admitted);
  auto handshake = conn->handshake_finished();
  auto finished = co_await rt::with_deadline(gave_way, options.handshake_timeout, std::move(handshake));
  if (!finished) {
    // One that gave way was logged as it did.
    if (finished.error() == rt::DeadlineError::timed_out) VHB_LOG_DEBUG(kLogTarget, "inbound QUIC handshake timed out");
    conn->close("");
    co_return;
  }
  if (!*finished) {
    VHB_LOG_DEBUG(kLogTarget, "inbound QUIC handshake failed", log::field("error", conn->end_text()));
    co_return;
  }
  // Done: it no longer gives way, but holds its permit while it waits for
  // room; a closed queue (the listener is gone) drops the connection, which closes it.
  ticket.settle();
  auto connection = make_quic_connection(std::move(conn));
  auto sent = co_await queue.send(std::move(connection));
  (void)sent;
  // The permit goes back as the task ends, whichever way it ends.
}

rt::Task<void> quic_accept_loop(std::shared_ptr<QuicEndpoint> endpoint, rt::CancellationToken cancel,
                                std::shared_ptr<AddressAdmission> admission,
                                rt::Sender<std::shared_ptr<Connection>> queue, QuicOptions options) {
  auto attempts = endpoint->take_attempts();
  auto ex = co_await boost::asio::this_coro::executor;
  // A peer can make us refuse as often as it sends: one line a second says how often.
  log::LogRateLimiter refusals;
  log::LogRateLimiter displacements;
  for (;;) {
    auto attempt = co_await attempts.recv(cancel);
    if (!attempt) break;  // cancelled, or the endpoint closed
    // Until its handshake is done an attempt gives way to a newcomer that
    // finds every permit taken, oldest first.
    rt::CancellationToken gave_way;
    auto admitted = admission->admit((*attempt)->remote.address(), [gave_way] { gave_way.cancel(); });
    if (!admitted) {
      if (const auto line = refusals.admit(rt::clock().now()); line.emit) {
        VHB_LOG_WARN(kLogTarget, "too many pending QUIC handshakes; refusing",
                     log::field("suppressed", line.suppressed));
      }
      endpoint->refuse(**attempt);
      continue;
    }
    if (admitted->displaced) {
      admitted->displaced();
      if (const auto line = displacements.admit(rt::clock().now()); line.emit) {
        VHB_LOG_INFO(kLogTarget, "pending QUIC handshake gave way", log::field("suppressed", line.suppressed));
      }
    }
    rt::spawn(ex, handle_inbound_quic(endpoint, std::move(*attempt), std::move(admitted->ticket), std::move(gave_way),
                                      queue, options));
  }
}

class QuicListener final : public transport::Listener {
 public:
  QuicListener(std::shared_ptr<QuicEndpoint> endpoint, std::shared_ptr<AddressAdmission> admission,
               ConnectionQueue inbound, std::size_t max_pending)
      : endpoint_(std::move(endpoint)),
        admission_(std::move(admission)),
        inbound_(std::move(inbound)),
        max_pending_(max_pending),
        local_{transport::TransportKind::Quic, transport::PeerAddress::socket(to_socket_address(endpoint_->local()))} {}

  ~QuicListener() override { shut(); }

  transport::PeerEndpoint local_endpoint() const override { return local_; }

  rt::Task<TransportResult<std::shared_ptr<Connection>>> accept() override {
    if (cancel_.is_cancelled()) co_return TransportError::closed(std::string(kListenerClosed));
    auto guard = co_await accept_lock_.lock(cancel_);
    if (!guard) co_return TransportError::closed(std::string(kListenerClosed));
    auto next = co_await inbound_.recv(cancel_);
    if (!next) co_return TransportError::closed(std::string(kListenerClosed));
    co_return std::move(*next);
  }

  rt::Task<void> close() override {
    shut();
    co_return;
  }

  const rt::CancellationToken& token() const { return cancel_; }
  std::size_t pending() const { return max_pending_ - admission_->available(); }
  std::size_t unfinished() const { return admission_->may_give_way(); }
  std::uint64_t held_bytes() const { return endpoint_->memory()->bytes(); }
  void set_accept_loop(rt::TaskHandle<void> h) { accept_loop_ = std::move(h); }

 private:
  void shut() {
    if (shut_) return;
    shut_ = true;
    cancel_.cancel();
    accept_loop_.abort();
    // Handshake tasks waiting for room drop their connections.
    inbound_.close();
    // Every connection of the endpoint ends too, handed out or not; the peers read the reason.
    endpoint_->close(kListenerClosed);
  }

  std::shared_ptr<QuicEndpoint> endpoint_;
  std::shared_ptr<AddressAdmission> admission_;
  ConnectionQueue inbound_;
  std::size_t max_pending_;
  transport::PeerEndpoint local_;
  rt::CancellationToken cancel_;
  rt::AsyncMutex accept_lock_;
  rt::TaskHandle<void> accept_loop_;
  bool shut_ = false;
};

}  // namespace

rt::Task<TransportResult<std::shared_ptr<transport::Listener>>> open_quic_listener(transport::SocketAddress local,
                                                                                   QuicOptions options) {
  auto tls = TlsServerConfig::create(options.alpn, wire::kQuicServerName, options.sign_with_unrelated_key);
  if (!tls) co_return tls.error();
  auto ex = co_await boost::asio::this_coro::executor;
  auto endpoint = QuicEndpoint::open(ex, to_udp_endpoint(local), options, std::move(*tls));
  if (!endpoint) co_return endpoint.error();

  // No cap of its own per address here: one client may hold every permit,
  // as before; the node's limiter counts addresses once the handshake is done.
  auto admission = AddressAdmission::create(options.max_pending_handshakes, std::numeric_limits<std::size_t>::max());
  // Once half the permits are taken, a new client first proves its address
  // with a Retry: forged source addresses then hold none of the rest.
  (*endpoint)->require_address_validation_when([admission, max = options.max_pending_handshakes](std::size_t waiting) {
    return 2 * (max - admission->available() + waiting) >= max;
  });
  auto [tx, rx] = rt::channel<std::shared_ptr<Connection>>(options.inbound_queue_capacity);
  auto listener = std::make_shared<QuicListener>(*endpoint, admission, std::move(rx), options.max_pending_handshakes);
  listener->set_accept_loop(
      rt::spawn(ex, quic_accept_loop(*endpoint, listener->token(), admission, std::move(tx), options)));
  co_return std::shared_ptr<transport::Listener>(std::move(listener));
}

std::size_t quic_pending_handshakes(const transport::Listener& listener) {
  const auto* q = dynamic_cast<const QuicListener*>(&listener);
  return q != nullptr ? q->pending() : 0;
}

std::size_t quic_unfinished_handshakes(const transport::Listener& listener) {
  const auto* q = dynamic_cast<const QuicListener*>(&listener);
  return q != nullptr ? q->unfinished() : 0;
}

std::uint64_t quic_listener_held_bytes(const transport::Listener& listener) {
  const auto* q = dynamic_cast<const QuicListener*>(&listener);
  return q != nullptr ? q->held_bytes() : 0;
}

}  // namespace vhb::transport_quic
