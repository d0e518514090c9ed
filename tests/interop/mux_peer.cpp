// The far end of the TCP + multiplexer interop test, as a process of its own:
//
//   mux_peer <streams to open> <streams to accept> <bytes per stream>
//
// Listens on 127.0.0.1 (a port the system chooses, printed as "listening
// <port>"), takes one connection, opens and accepts the given numbers of
// streams, and on each sends and checks the traffic of mux_traffic.hpp. When
// all streams are done it prints "verified <streams> bad <count>"; once the
// dialer has closed the connection, "closed <reason>", and it exits 0 when
// every stream was intact.
// It ends itself when its standard input closes first (the test has gone).
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mux_traffic.hpp"
#include "rt/spawn.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace {

using vhb::transport::PeerAddress;
using vhb::transport::PeerEndpoint;
using vhb::transport::SocketAddress;
using vhb::transport::TransportKind;

std::atomic<bool> finished{false};

// The test that started us has gone when our standard input ends.
void watch_parent() {
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    if (!finished.load()) ::_exit(3);
  }).detach();
}

vhb::rt::Task<int> serve(std::size_t to_open, std::size_t to_accept, std::uint64_t size) {
  vhb::transport_tcp::TcpTransport tcp;
  const PeerEndpoint local{TransportKind::Tcp, PeerAddress::socket(*SocketAddress::parse("127.0.0.1:0"))};
  auto listener = co_await tcp.listen(local);
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().display().c_str());
    co_return 2;
  }
  const auto port = (*listener)->local_endpoint().address.get_if<PeerAddress::Socket>()->addr.port();
  std::printf("listening %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  auto accepted = co_await (*listener)->accept();
  if (!accepted) {
    std::fprintf(stderr, "accept: %s\n", accepted.error().display().c_str());
    co_return 2;
  }
  auto connection = *accepted;
  co_await (*listener)->close();
  // No session handshake here: the traffic alone is tested, with full credit on every stream.
  connection->mark_authenticated();

  // Accept while opening: each side's accept queue holds only 64 unaccepted streams.
  auto ex = co_await boost::asio::this_coro::executor;
  auto accepting = vhb::rt::spawn(
      ex, vhb::interop::accept_streams_and_exchange(connection, vhb::interop::Side::acceptor, to_accept, size));
  std::size_t bad =
      co_await vhb::interop::open_streams_and_exchange(connection, vhb::interop::Side::acceptor, to_open, size);
  auto accepted_bad = co_await accepting.join();
  bad += accepted_bad ? *accepted_bad : to_accept;
  // Everything arrived here: the dialer may close once it has this line (a
  // close before then could cut off bytes still on their way to us).
  std::printf("verified %zu bad %zu\n", to_open + to_accept, bad);
  std::fflush(stdout);
  const auto reason = co_await connection->closed();
  finished = true;
  std::printf("closed %s\n", reason.c_str());
  std::fflush(stdout);
  co_return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mux_peer <streams to open> <streams to accept> <bytes per stream>\n");
    return 2;
  }
  watch_parent();
  const auto to_open = std::strtoull(argv[1], nullptr, 10);
  const auto to_accept = std::strtoull(argv[2], nullptr, 10);
  const auto size = std::strtoull(argv[3], nullptr, 10);
  int code = 2;
  {
    boost::asio::io_context ioc;
    boost::asio::co_spawn(ioc, serve(to_open, to_accept, size), [&](std::exception_ptr e, int c) {
      code = e ? 2 : c;
      ioc.stop();
    });
    ioc.run();
  }
  return code;
}
