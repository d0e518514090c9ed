/*
 * Opens TCP sockets through the platform's close-on-exec call and hands the raw descriptors to
 * Asio objects, once for dialling and once for listening. A dial then connects under a deadline
 * and a cancellation token, and moves the connected socket out to the caller. A listener is bound
 * and put to listening before it is returned. Until assign succeeds the descriptor belongs to this
 * code, and from then on to the Asio object.
 */
#include "transport_tcp/tcp_socket_open.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/close_on_exec.hpp"
#include "transport/transport_registry.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
using transport::TransportError;
using transport::TransportResult;

// Reads errno, so it must be called before anything else can overwrite it.
boost::system::error_code last_socket_error() { return {errno, boost::system::system_category()}; }

rt::Task<TransportResult<void>> connect_socket(std::shared_ptr<tcp::socket> socket, tcp::endpoint target) {
  auto [ec] = co_await socket->async_connect(target, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return TransportError::io(ec);
  co_return TransportResult<void>();
}

}  // namespace

rt::Task<TransportResult<tcp::socket>> dial_tcp_socket(tcp::endpoint target, const rt::CancellationToken& cancel,
                                                       std::chrono::nanoseconds limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Shared with connect_socket's coroutine, whose by-value pointer keeps the socket alive for as
  // long as that task exists.
  auto socket = std::make_shared<tcp::socket>(ex);
  const int fd = platform::open_close_on_exec_socket(target.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) co_return TransportError::io(last_socket_error());
  boost::system::error_code assigned;
  socket->assign(target.protocol(), fd, assigned);
  // A failed assign takes no ownership, so the descriptor would leak without this close.
  if (assigned) {
    ::close(fd);
    co_return TransportError::io(assigned);
  }
  auto connecting = connect_socket(socket, target);
  auto connected = co_await transport::run_with_deadline(cancel, limit, std::move(connecting));
  if (!connected) co_return connected.error();  // the socket closes with its last owner
  co_return std::move(*socket);
}

boost::system::result<std::shared_ptr<tcp::acceptor>, boost::system::error_code> open_tcp_acceptor(
    rt::Executor ex, const tcp::endpoint& endpoint, int backlog) {
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  const int fd = platform::open_close_on_exec_socket(endpoint.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return last_socket_error();
  acceptor->assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
#if !defined(_WIN32)
  // Without address reuse a restart could not bind its port again for a
  // minute. (On Windows the same option would let another socket bind a port
  // in use, so it is not set there.)
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  // Each step runs only while ec is clear, so the first failure is the one returned.
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(backlog, ec);
  if (ec) return ec;
  return acceptor;
}

}  // namespace vhb::transport_tcp
