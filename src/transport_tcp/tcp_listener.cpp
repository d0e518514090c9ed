#include "transport_tcp/tcp_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "log/log_rate_limiter.hpp"
#include "mux/mux.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transport/transport_registry.hpp"
#include "transport/address_admission.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "transport_tcp/tcp_socket_open.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
using transport::AddressAdmission;
using transport::Connection;
using transport::TransportError;
using transport::TransportResult;

struct Accepted {
  boost::system::error_code ec;
  tcp::socket socket;
  tcp::endpoint peer;
};

rt::Task<Accepted> accept_one(std::shared_ptr<tcp::acceptor> acceptor) {
  tcp::endpoint peer;
  auto [ec, socket] = co_await acceptor->async_accept(peer, boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return Accepted{ec, std::move(socket), peer};
}

constexpr std::string_view kLogTarget = "vhb_transport_tcp";

// What the accept loop and its pipes share: who may start a preface, and the
// log lines a flood of peers could otherwise repeat without end.
struct InboundShared {
  std::shared_ptr<AddressAdmission> admission =
      AddressAdmission::create(MAX_PENDING_INBOUND, MAX_PENDING_INBOUND_PER_ADDRESS);
  log::LogRateLimiter refusals;
  log::LogRateLimiter displacements;
  log::LogRateLimiter preface_failures;
};

std::string peer_text(const tcp::endpoint& peer) { return from_asio_endpoint(peer).to_string(); }

// One admitted pipe: preface, multiplexer, queue. Failures end it with (at
// most one per second) a log line.
// `gave_way` is cancelled when a newcomer took the pipe's permit before its
// preface was done.
rt::Task<void> handle_inbound_tcp(tcp::socket socket, tcp::endpoint peer, AddressAdmission::Ticket ticket,
                                  rt::CancellationToken gave_way, std::shared_ptr<InboundShared> shared,
                                  rt::Sender<std::shared_ptr<Connection>> inbound) {
  auto ex = co_await boost::asio::this_coro::executor;
  (void)configure_socket(socket);
  auto pipe = split_socket(std::move(socket));
  auto exchanging = exchange_preface(*pipe.reader, *pipe.writer);
  auto exchanged = co_await transport::run_with_deadline(gave_way, PREFACE_TIMEOUT, std::move(exchanging));
  if (!exchanged) {
    // The socket closes with the pipe; the ticket goes back. One that gave
    // way was logged as it did.
    if (gave_way.is_cancelled()) co_return;
    if (const auto verdict = shared->preface_failures.admit(rt::clock().now()); verdict.emit) {
      VHB_LOG_INFO(kLogTarget, "inbound tcp preface failed", log::field("peer", peer_text(peer)),
                   log::field("error", exchanged.error().display()), log::field("suppressed", verdict.suppressed));
    }
    co_return;
  }
  ticket.release_slot();
  transport::PeerEndpoint remote{transport::TransportKind::Tcp,
                                 transport::PeerAddress::socket(from_asio_endpoint(peer))};
  auto connection = mux::start(ex, std::move(pipe), false, std::move(remote), transport::TransportKind::Tcp);
  // Waits while the queue is full, keeping the permit; a closed queue drops the connection.
  (void)co_await inbound.send(std::move(connection));
  ticket.release();
}

rt::Task<void> tcp_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, rt::CancellationToken cancel,
                               std::shared_ptr<InboundShared> shared, rt::Sender<std::shared_ptr<Connection>> inbound) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto accepting = accept_one(acceptor);
    auto accepted = co_await rt::with_cancel(cancel, std::move(accepting));
    if (!accepted) co_return;  // closed: the listening socket goes with this frame
    if (accepted->ec) {
      co_await rt::sleep_for(ACCEPT_RETRY_DELAY);
      continue;
    }
    // Until its preface is done a pipe gives way to a newcomer that finds
    // every permit taken, oldest first.
    rt::CancellationToken gave_way;
    auto admitted = shared->admission->admit(accepted->peer.address(), [gave_way] { gave_way.cancel(); });
    if (!admitted) {
      // Too many pipes of this address in their preface: refused without a byte exchanged.
      boost::system::error_code ignored;
      accepted->socket.close(ignored);
      if (const auto verdict = shared->refusals.admit(rt::clock().now()); verdict.emit) {
        VHB_LOG_WARN(kLogTarget, "inbound tcp connection refused", log::field("peer", peer_text(accepted->peer)),
                     log::field("reason", refusal_text(admitted.error())),
                     log::field("suppressed", verdict.suppressed));
      }
      continue;
    }
    if (admitted->displaced) {
      admitted->displaced();
      if (const auto verdict = shared->displacements.admit(rt::clock().now()); verdict.emit) {
        VHB_LOG_INFO(kLogTarget, "pending tcp connection gave way", log::field("to", peer_text(accepted->peer)),
                     log::field("suppressed", verdict.suppressed));
      }
    }
    rt::spawn(ex, handle_inbound_tcp(std::move(accepted->socket), accepted->peer, std::move(admitted->ticket),
                                     std::move(gave_way), shared, inbound));
  }
}

}  // namespace

TransportResult<std::shared_ptr<TcpTransportListener>> TcpTransportListener::bind(
    rt::Executor ex, const transport::SocketAddress& address) {
  const auto endpoint = to_asio_endpoint(address);
  auto opened = open_tcp_acceptor(ex, endpoint, LISTEN_BACKLOG);
  if (!opened) return TransportError::io(opened.error());
  auto acceptor = std::move(*opened);
  boost::system::error_code ec;
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return TransportError::io(ec);

  auto [tx, rx] = rt::channel<std::shared_ptr<Connection>>(INBOUND_QUEUE_CAPACITY);
  rt::CancellationToken cancel;
  rt::spawn(ex, tcp_accept_loop(std::move(acceptor), cancel, std::make_shared<InboundShared>(), std::move(tx)));
  return std::make_shared<TcpTransportListener>(from_asio_endpoint(bound), cancel, std::move(rx));
}

TcpTransportListener::TcpTransportListener(transport::SocketAddress local, rt::CancellationToken cancel,
                                           rt::Receiver<std::shared_ptr<Connection>> inbound)
    : local_(local), cancel_(std::move(cancel)), inbound_(std::move(inbound)) {}

TcpTransportListener::~TcpTransportListener() { cancel_.cancel(); }

transport::PeerEndpoint TcpTransportListener::local_endpoint() const {
  return {transport::TransportKind::Tcp, transport::PeerAddress::socket(local_)};
}

rt::Task<TransportResult<std::shared_ptr<Connection>>> TcpTransportListener::accept() {
  auto guard = co_await accept_lock_.lock();
  if (cancel_.is_cancelled()) co_return TransportError::closed("listener closed");
  auto next = co_await inbound_.recv(cancel_);
  if (!next) co_return TransportError::closed("listener closed");
  co_return std::move(*next);
}

rt::Task<void> TcpTransportListener::close() {
  cancel_.cancel();
  co_return;
}

}  // namespace vhb::transport_tcp
