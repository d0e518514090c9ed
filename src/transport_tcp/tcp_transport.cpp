/*
 * Dials and listens for multiplexed connections over plain TCP. A dial runs in a fixed order: take
 * the socket address from the endpoint, connect, set the socket options, split the socket into a
 * pipe, exchange the preface, and only then start the multiplexer on that pipe. A failure at one
 * stage returns its error, and the locals that own the socket close it on the way out. Listening
 * checks the address in the same way and leaves the rest to TcpTransportListener.
 */
#include "transport_tcp/tcp_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mux/mux.hpp"
#include "transport/transport_registry.hpp"
#include "transport_tcp/mux_preface.hpp"
#include "transport_tcp/socket_endpoint.hpp"
#include "transport_tcp/tcp_listener.hpp"
#include "transport_tcp/tcp_socket_open.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"

namespace vhb::transport_tcp {

namespace {

using boost::asio::ip::tcp;
using transport::TransportError;
using transport::TransportResult;

// The result points into endpoint and is valid only as long as that is; null means another kind or
// an address that is not a socket's.
const transport::SocketAddress* tcp_socket_address(const transport::PeerEndpoint& endpoint) {
  if (endpoint.kind != transport::TransportKind::Tcp) return nullptr;
  if (auto* socket = endpoint.address.get_if<transport::PeerAddress::Socket>()) return &socket->addr;
  return nullptr;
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

  auto dialling = dial_tcp_socket(to_asio_endpoint(*address), cancel, CONNECT_TIMEOUT);
  auto socket = co_await std::move(dialling);
  if (!socket) co_return socket.error();
  if (const auto ec = configure_socket(*socket)) co_return TransportError::io(ec);

  auto pipe = split_socket(std::move(*socket));
  // The exchange works on references into pipe, which therefore stays in this frame until the
  // exchange or its deadline has ended.
  auto exchanging = exchange_preface(*pipe.reader, *pipe.writer);
  auto exchanged = co_await transport::run_with_deadline(cancel, PREFACE_TIMEOUT, std::move(exchanging));
  if (!exchanged) co_return exchanged.error();

  // The flag true marks this end as the dialling one.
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
