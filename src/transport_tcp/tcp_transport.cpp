#include "transport_tcp/tcp_transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mux/mux.hpp"
#include "transport/registry.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_listener.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "platform/close_on_exec.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
using transport::TransportError;
using transport::TransportResult;

const transport::SocketAddress* tcp_socket_address(const transport::PeerEndpoint& endpoint) {
  if (endpoint.kind != transport::TransportKind::Tcp) return nullptr;
  if (auto* socket = endpoint.address.get_if<transport::PeerAddress::Socket>()) return &socket->addr;
  return nullptr;
}

rt::Task<TransportResult<void>> connect_socket(std::shared_ptr<tcp::socket> socket, tcp::endpoint target) {
  auto [ec] = co_await socket->async_connect(target, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return TransportError::io(ec);
  co_return TransportResult<void>();
}

}  // namespace

transport::TransportInfo TcpTransport::info() const {
  transport::TransportInfo info;
  info.max_streams = 1024;
  info.implemented = true;
  return info;
}

bool TcpTransport::handles(const transport::PeerEndpoint& endpoint) const {
  return endpoint.kind == transport::TransportKind::Tcp;
}

rt::Task<TransportResult<std::shared_ptr<transport::Connection>>> TcpTransport::connect(
    const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) {
  const auto* address = tcp_socket_address(endpoint);
  if (!address) co_return TransportError::unsupported(transport::to_string(endpoint));
  auto ex = co_await boost::asio::this_coro::executor;

  const tcp::endpoint target = to_asio_endpoint(*address);
  auto socket = std::make_shared<tcp::socket>(ex);
  // Opened close-on-exec from its first moment (Asio would open it without the flag).
  const int fd = platform::open_close_on_exec_socket(target.protocol().family(), SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) co_return TransportError::io(boost::system::error_code(errno, boost::system::system_category()));
  boost::system::error_code assigned;
  socket->assign(target.protocol(), fd, assigned);
  if (assigned) {
    ::close(fd);
    co_return TransportError::io(assigned);
  }
  auto connecting = connect_socket(socket, target);
  auto connected = co_await transport::run_with_deadline(cancel, CONNECT_TIMEOUT, std::move(connecting));
  if (!connected) co_return connected.error();  // the socket closes with its last owner

  if (const auto ec = configure_socket(*socket)) co_return TransportError::io(ec);

  auto pipe = split_socket(std::move(*socket));
  socket.reset();
  auto exchanging = exchange_preface(*pipe.reader, *pipe.writer);
  auto exchanged = co_await transport::run_with_deadline(cancel, PREFACE_TIMEOUT, std::move(exchanging));
  if (!exchanged) co_return exchanged.error();

  co_return mux::start(ex, std::move(pipe), true, endpoint, transport::TransportKind::Tcp);
}

rt::Task<TransportResult<std::shared_ptr<transport::Listener>>> TcpTransport::listen(
    const transport::PeerEndpoint& local) {
  const auto* address = tcp_socket_address(local);
  if (!address) co_return TransportError::unsupported(transport::to_string(local));
  auto ex = co_await boost::asio::this_coro::executor;
  auto listener = TcpTransportListener::bind(ex, *address);
  if (!listener) co_return listener.error();
  co_return std::shared_ptr<transport::Listener>(std::move(*listener));
}

}  // namespace vhb::transport_tcp
