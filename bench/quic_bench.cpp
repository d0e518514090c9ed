// Throughput of one QUIC stream over loopback against one stream of the TCP
// transport (TCP + multiplexer), measured in the same run: 1 GiB each. Each
// side of a connection has its own network thread, as two devices would.
// Both are repeated and interleaved, and QUIC's figure is printed at the end
// beside TCP + mux's with their ratio.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt/byte_stream.hpp"
#include "same_run_figures.hpp"
#include "transport/transport.hpp"
#include "transport_quic/quic_transport.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using vhb::rt::Task;
using vhb::transport::Connection;
using vhb::transport::PeerAddress;
using vhb::transport::PeerEndpoint;
using vhb::transport::SocketAddress;
using vhb::transport::Transport;
using vhb::transport::TransportKind;

constexpr std::uint64_t kTotal = 1ull << 30;  // one stream's payload
constexpr std::size_t kChunk = 256 * 1024;    // one application write or read

template <class T>
T must(vhb::transport::TransportResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// `scripts/bench` runs us in a fresh network namespace whose loopback is down.
bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok && (ifr.ifr_flags & IFF_UP) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(fd);
  return ok;
}

// One side's network thread.
class NetworkThread {
 public:
  NetworkThread() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~NetworkThread() {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  template <class T>
  std::future<T> start(Task<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future);
  }
  template <class T>
  T run(Task<T> task) {
    return start(std::move(task)).get();
  }
  // CPU seconds this thread has used, user and system together.
  double cpu_seconds() {
    return run([]() -> Task<double> {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      co_return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }());
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct Measured {
  double seconds = 0;
  double sender_cpu = 0;
  double receiver_cpu = 0;
};

// Takes one inbound connection and stream and reads it to the end.
Task<std::uint64_t> receive_one_stream(std::shared_ptr<vhb::transport::Listener> listener,
                                       std::shared_ptr<Connection>* keep) {
  auto accepted = co_await listener->accept();
  auto conn = must(std::move(accepted));
  // What the session layer does once the peer has proved who it is: the
  // connection gets its full windows instead of the pre-authentication ones.
  conn->mark_authenticated();
  *keep = conn;
  // No session handshake runs here; the connection is treated as the
  // authenticated one it would be, so its windows are the full ones.
  conn->mark_authenticated();
  auto opened = co_await conn->accept_stream();
  auto stream = must(std::move(opened));
  std::vector<std::uint8_t> buf(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = co_await stream.reader->read_some(buf);
    if (!n) throw std::runtime_error("read: " + n.error().message());
    if (*n == 0) break;
    total += *n;
  }
  co_return total;
}

// Dials, opens one stream, writes kTotal bytes and finishes the stream.
Task<std::shared_ptr<Connection>> send_one_stream(Transport& transport, PeerEndpoint where,
                                                  std::atomic<std::int64_t>* started_ns) {
  vhb::rt::CancellationToken token;
  auto dialed = co_await transport.connect(where, token);
  auto conn = must(std::move(dialed));
  conn->mark_authenticated();
  auto opened = co_await conn->open_stream();
  auto stream = must(std::move(opened));
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  started_ns->store(Clock::now().time_since_epoch().count());
  for (std::uint64_t sent = 0; sent < kTotal; sent += kChunk) {
    auto w = co_await vhb::rt::write_all(*stream.writer, chunk);
    if (!w) throw std::runtime_error("write: " + w.error().message());
  }
  auto shut = co_await stream.writer->shutdown();
  if (!shut) throw std::runtime_error("shutdown: " + shut.error().message());
  co_return conn;
}

Task<void> close_connection(std::shared_ptr<Connection> conn) { co_await conn->close("done"); }
Task<void> close_listener(std::shared_ptr<vhb::transport::Listener> l) { co_await l->close(); }

// One stream of kTotal bytes from `client` to `server`, each on its own thread.
Measured one_stream(Transport& server, Transport& client, PeerEndpoint where) {
  NetworkThread receiver;
  NetworkThread sender;
  auto listener = receiver.run([](Transport& t, PeerEndpoint w) -> Task<std::shared_ptr<vhb::transport::Listener>> {
    auto l = co_await t.listen(w);
    co_return must(std::move(l));
  }(server, where));
  std::shared_ptr<Connection> inbound;
  auto received = receiver.start(receive_one_stream(listener, &inbound));
  const double receiver_cpu0 = receiver.cpu_seconds();
  const double sender_cpu0 = sender.cpu_seconds();
  std::atomic<std::int64_t> started_ns{0};
  auto outbound = sender.start(send_one_stream(client, listener->local_endpoint(), &started_ns));
  const std::uint64_t total = received.get();
  const auto finished = Clock::now();
  auto conn = outbound.get();
  if (total != kTotal) throw std::runtime_error("received " + std::to_string(total) + " bytes");
  Measured m;
  m.seconds = std::chrono::duration<double>(finished - Clock::time_point(Clock::duration(started_ns.load()))).count();
  m.sender_cpu = sender.cpu_seconds() - sender_cpu0;
  m.receiver_cpu = receiver.cpu_seconds() - receiver_cpu0;
  sender.run(close_connection(conn));
  receiver.run(close_connection(inbound));
  receiver.run(close_listener(listener));
  return m;
}

PeerEndpoint loopback(TransportKind kind) { return {kind, PeerAddress::socket(SocketAddress::v4({127, 0, 0, 1}, 0))}; }

void report(benchmark::State& state, const Measured& m) {
  state.SetIterationTime(m.seconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(kTotal));
  state.counters["MB/s"] = static_cast<double>(kTotal) / m.seconds / 1e6;
  state.counters["sender_cpu_s"] = m.sender_cpu;
  state.counters["receiver_cpu_s"] = m.receiver_cpu;
}

void BM_TcpMuxOneStream1GiB(benchmark::State& state) {
  for (auto _ : state) {
    vhb::transport_tcp::TcpTransport server, client;
    report(state, one_stream(server, client, loopback(TransportKind::Tcp)));
  }
}
BENCHMARK(BM_TcpMuxOneStream1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_QuicOneStream1GiB(benchmark::State& state) {
  for (auto _ : state) {
    vhb::transport_quic::QuicTransport server, client;
    report(state, one_stream(server, client, loopback(TransportKind::Quic)));
  }
}
BENCHMARK(BM_QuicOneStream1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr double kMegabytesPerGigabyte = 1e3;

const vhb::bench::AnchoredFigure kAnchoredFigures[] = {
    {{"QUIC one stream 1 GiB", "BM_QuicOneStream1GiB", "", "MB/s", kMegabytesPerGigabyte, "GB/s"},
     {"TCP + mux one stream 1 GiB", "BM_TcpMuxOneStream1GiB", "", "MB/s", kMegabytesPerGigabyte, "GB/s"},
     ">= 0.60"},
};

}  // namespace

int main(int argc, char** argv) {
  if (!bring_loopback_up()) {
    std::fprintf(stderr, "quic_bench: loopback is down and cannot be brought up\n");
    return 1;
  }
  return vhb::bench::run_with_anchored_figures(argc, argv, kAnchoredFigures);
}
