#include "transport_tcp/tcp_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mux/mux.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transport/registry.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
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

// One admitted pipe: preface, multiplexer, queue. Failures end it silently.
rt::Task<void> handle_inbound_tcp(tcp::socket socket, tcp::endpoint peer, rt::Semaphore::Permit permit,
                                  rt::Sender<std::shared_ptr<Connection>> inbound) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto pipe = split_socket(std::move(socket));
  auto exchanging = exchange_preface(*pipe.reader, *pipe.writer);
  auto exchanged = co_await transport::run_with_deadline(rt::never_cancelled(), PREFACE_TIMEOUT, std::move(exchanging));
  if (!exchanged) co_return;  // the socket closes with the pipe; the permit goes back
  transport::PeerEndpoint remote{transport::TransportKind::Tcp,
                                 transport::PeerAddress::socket(from_asio_endpoint(peer))};
  auto connection = mux::start(ex, std::move(pipe), false, std::move(remote), transport::TransportKind::Tcp);
  // Waits while the queue is full, keeping the permit; a closed queue drops the connection.
  (void)co_await inbound.send(std::move(connection));
  permit.release();
}

rt::Task<void> tcp_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, rt::CancellationToken cancel,
                               std::shared_ptr<rt::Semaphore> admission,
                               rt::Sender<std::shared_ptr<Connection>> inbound) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto accepting = accept_one(acceptor);
    auto accepted = co_await rt::with_cancel(cancel, std::move(accepting));
    if (!accepted) co_return;  // closed: the listening socket goes with this frame
    if (accepted->ec) {
      co_await rt::sleep_for(ACCEPT_RETRY_DELAY);
      continue;
    }
    auto permit = admission->try_acquire();
    if (!permit) {
      // Too many pipes in their preface: refused without a byte exchanged.
      boost::system::error_code ignored;
      accepted->socket.close(ignored);
      continue;
    }
    rt::spawn(ex, handle_inbound_tcp(std::move(accepted->socket), accepted->peer, std::move(*permit), inbound));
  }
}

}  // namespace

TransportResult<std::shared_ptr<TcpTransportListener>> TcpTransportListener::bind(
    rt::Executor ex, const transport::SocketAddress& address) {
  const auto endpoint = to_asio_endpoint(address);
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  // Connections this side closed linger in TIME_WAIT on the port; without
  // address reuse a restart could not bind it again for a minute. A port
  // still listening stays exclusive all the same.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(LISTEN_BACKLOG, ec);
  if (ec) return TransportError::io(ec);
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return TransportError::io(ec);

  auto [tx, rx] = rt::channel<std::shared_ptr<Connection>>(INBOUND_QUEUE_CAPACITY);
  rt::CancellationToken cancel;
  auto admission = std::make_shared<rt::Semaphore>(MAX_PENDING_INBOUND);
  rt::spawn(ex, tcp_accept_loop(std::move(acceptor), cancel, std::move(admission), std::move(tx)));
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
