// Throughput of the stream multiplexer over loopback TCP, against a plain TCP
// socket copy measured in the same run. Each side of a connection has its own
// network thread, as two devices would. The goal: one multiplexed stream moves
// at least 0.6 of the plain copy.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rt/byte_stream.hpp"
#include "rt/spawn.hpp"
#include "transport/transport.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vhb::rt::Task;
using vhb::transport::Connection;
using vhb::transport::PeerAddress;
using vhb::transport::PeerEndpoint;
using vhb::transport::SocketAddress;
using vhb::transport::TransportKind;

constexpr std::size_t kTotal = 256ull << 20;  // bytes per iteration
constexpr std::size_t kChunk = 64 * 1024;     // one application write
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

template <class T>
T must(vhb::transport::TransportResult<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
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
  asio::io_context& ioc() { return ioc_; }
  // Runs `task` on this thread and waits for its value.
  template <class T>
  T run(Task<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }
  // CPU time this thread has used so far, in user space and in the kernel.
  struct Cpu {
    std::chrono::microseconds user, system;
  };
  Cpu cpu_time() {
    return asio::co_spawn(
               ioc_, []() -> Task<Cpu> {
                 rusage u{};
                 getrusage(RUSAGE_THREAD, &u);
                 auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
                 co_return Cpu{us(u.ru_utime), us(u.ru_stime)};
               }(),
               asio::use_future)
        .get();
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

Task<void> send_bytes(vhb::rt::AsyncWriter& w, std::size_t total) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
    const auto part = std::span(chunk).first(std::min(chunk.size(), total - sent));
    auto r = co_await vhb::rt::write_all(w, part);
    if (!r) throw std::runtime_error("mux write failed");
  }
  co_await w.shutdown();
}

Task<std::size_t> drain(vhb::rt::AsyncReader& r) {
  std::vector<std::uint8_t> buf(kChunk);
  std::size_t got = 0;
  for (;;) {
    auto n = co_await r.read_some(buf);
    if (!n || *n == 0) co_return got;
    got += *n;
  }
}

// The two sides' threads, shared by the links measured against each other.
struct Sides {
  NetworkThread sender, receiver;
};

// A multiplexed connection between the two threads.
struct MuxLink {
  NetworkThread& dialer_side;
  NetworkThread& acceptor_side;
  vhb::transport_tcp::TcpTransport tcp;
  std::shared_ptr<vhb::transport::Listener> listener;
  std::shared_ptr<Connection> dialer, acceptor;

  explicit MuxLink(Sides& sides) : dialer_side(sides.sender), acceptor_side(sides.receiver) {
    PeerEndpoint any{TransportKind::Tcp, PeerAddress::socket(*SocketAddress::parse("127.0.0.1:0"))};
    listener = must(acceptor_side.run(tcp.listen(any)));
    dialer = must(dialer_side.run(tcp.connect(listener->local_endpoint(), {})));
    acceptor = must(acceptor_side.run(listener->accept()));
    // No session handshake here: full credit on every stream.
    dialer->mark_authenticated();
    acceptor->mark_authenticated();
  }
  ~MuxLink() {
    dialer_side.run(dialer->close("done"));
    acceptor_side.run(acceptor->closed());
  }

  // `streams` streams from the dialer, `total` bytes spread over them.
  void move(std::size_t streams, std::size_t total) {
    auto receiving = asio::co_spawn(
        acceptor_side.ioc(),
        [](std::shared_ptr<Connection> c, std::size_t streams) -> Task<std::size_t> {
          std::vector<vhb::transport::TransportStream> accepted;
          for (std::size_t i = 0; i < streams; ++i) {
            auto s = co_await c->accept_stream();
            accepted.push_back(must(std::move(s)));
          }
          auto ex = co_await asio::this_coro::executor;
          std::vector<vhb::rt::TaskHandle<std::size_t>> each;
          for (auto& s : accepted) each.push_back(vhb::rt::spawn(ex, drain(*s.reader)));
          std::size_t got = 0;
          for (auto& h : each) {
            auto n = co_await h.join();
            if (n) got += *n;
          }
          co_return got;
        }(acceptor, streams),
        asio::use_future);
    dialer_side.run([](std::shared_ptr<Connection> c, std::size_t streams, std::size_t total) -> Task<void> {
      std::vector<vhb::transport::TransportStream> opened;
      for (std::size_t i = 0; i < streams; ++i) {
        auto s = co_await c->open_stream();
        opened.push_back(must(std::move(s)));
      }
      auto ex = co_await asio::this_coro::executor;
      std::vector<vhb::rt::TaskHandle<void>> each;
      for (auto& s : opened) each.push_back(vhb::rt::spawn(ex, send_bytes(*s.writer, total / streams)));
      for (auto& h : each) co_await h.join();
    }(dialer, streams, total));
    if (receiving.get() != total) throw std::runtime_error("bytes lost");
  }
};

// A plain TCP connection between the two threads.
struct PlainLink {
  NetworkThread& sender_side;
  NetworkThread& receiver_side;
  tcp::socket sender{sender_side.ioc()}, receiver{receiver_side.ioc()};

  explicit PlainLink(Sides& sides) : sender_side(sides.sender), receiver_side(sides.receiver) {
    tcp::acceptor acceptor(receiver_side.ioc(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto accepted = acceptor.async_accept(asio::use_future);
    sender.connect(acceptor.local_endpoint());
    receiver = accepted.get();
    sender.set_option(tcp::no_delay(true));
    receiver.set_option(tcp::no_delay(true));
  }

  void move(std::size_t total) {
    auto receiving = asio::co_spawn(
        receiver_side.ioc(),
        [](tcp::socket& s, std::size_t total) -> Task<std::size_t> {
          std::vector<std::uint8_t> buf(kChunk);
          std::size_t got = 0;
          while (got < total) {
            const auto b = asio::buffer(buf);
            auto [ec, n] = co_await s.async_read_some(b, kNoThrow);
            if (ec) break;
            got += n;
          }
          co_return got;
        }(receiver, total),
        asio::use_future);
    sender_side.run([](tcp::socket& s, std::size_t total) -> Task<void> {
      std::vector<std::uint8_t> chunk(kChunk, 0x5a);
      for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
        const auto b = asio::buffer(chunk);
        co_await asio::async_write(s, b, kNoThrow);
      }
    }(sender, total));
    if (receiving.get() != total) throw std::runtime_error("bytes lost");
  }
};

// How busy each side's thread was, as a share of the wall time: which side limits.
class CpuShare {
 public:
  CpuShare(NetworkThread& sender, NetworkThread& receiver)
      : sender_(sender), receiver_(receiver), sender_start_(sender.cpu_time()), receiver_start_(receiver.cpu_time()),
        wall_start_(std::chrono::steady_clock::now()) {}
  void report(benchmark::State& state) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
    const auto s = sender_.cpu_time(), r = receiver_.cpu_time();
    auto share = [&](auto now, auto then) { return std::chrono::duration<double>(now - then).count() / wall; };
    state.counters["send_usr"] = share(s.user, sender_start_.user);
    state.counters["send_sys"] = share(s.system, sender_start_.system);
    state.counters["recv_usr"] = share(r.user, receiver_start_.user);
    state.counters["recv_sys"] = share(r.system, receiver_start_.system);
  }

 private:
  NetworkThread& sender_;
  NetworkThread& receiver_;
  NetworkThread::Cpu sender_start_, receiver_start_;
  std::chrono::steady_clock::time_point wall_start_;
};

void BM_PlainTcpCopy(benchmark::State& state) {
  try {
    Sides sides;
    PlainLink link(sides);
    CpuShare share(sides.sender, sides.receiver);
    for (auto _ : state) link.move(kTotal);
    share.report(state);
  } catch (const std::exception& e) {
    // Loopback must be up (in a fresh network namespace: ip link set lo up).
    state.SkipWithError(e.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_MuxOneStream(benchmark::State& state) {
  try {
    Sides sides;
    MuxLink link(sides);
    CpuShare share(sides.sender, sides.receiver);
    for (auto _ : state) link.move(1, kTotal);
    share.report(state);
  } catch (const std::exception& e) {
    // Loopback must be up (in a fresh network namespace: ip link set lo up).
    state.SkipWithError(e.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_MuxOneStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Mux64Streams(benchmark::State& state) {
  try {
    Sides sides;
    MuxLink link(sides);
    CpuShare share(sides.sender, sides.receiver);
    for (auto _ : state) link.move(64, kTotal);
    share.report(state);
  } catch (const std::exception& e) {
    // Loopback must be up (in a fresh network namespace: ip link set lo up).
    state.SkipWithError(e.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Mux64Streams)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The ratio to the plain copy, from rounds that alternate the three transfers
// on the same two threads: a machine whose speed drifts (a shared host) moves
// all three together, so each round's ratios hold even when the rates do not.
struct PairedRatios {
  std::vector<double> one, many;
};

PairedRatios measure_paired(int rounds) {
  Sides sides;
  PlainLink plain(sides);
  MuxLink mux(sides);
  auto seconds = [](auto&& transfer) {
    const auto start = std::chrono::steady_clock::now();
    transfer();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  PairedRatios r;
  mux.move(1, kTotal);  // warm up: windows grown, buffers allocated
  for (int i = 0; i < rounds; ++i) {
    const double t_plain = seconds([&] { plain.move(kTotal); });
    const double t_one = seconds([&] { mux.move(1, kTotal); });
    const double t_many = seconds([&] { mux.move(64, kTotal); });
    r.one.push_back(t_plain / t_one);
    r.many.push_back(t_plain / t_many);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Keeps each benchmark's rate for the summary at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
        rates[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double plain = reporter.rates["BM_PlainTcpCopy"];
  const double one = reporter.rates["BM_MuxOneStream"];
  const double many = reporter.rates["BM_Mux64Streams"];
  std::printf("plain TCP copy:      %8.1f MiB/s\n", plain / (1 << 20));
  std::printf("mux, one stream:     %8.1f MiB/s\n", one / (1 << 20));
  std::printf("mux, 64 streams:     %8.1f MiB/s aggregate\n", many / (1 << 20));
  if (plain > 0) {
    std::printf("one stream / plain:  %8.2f\n", one / plain);
    std::printf("64 streams / plain:  %8.2f\n", many / plain);
  }
  try {
    const auto paired = measure_paired(7);
    std::printf("paired rounds, one stream / plain:  median %.2f  (", median(paired.one));
    for (double x : paired.one) std::printf(" %.2f", x);
    std::printf(" )  goal >= 0.60\n");
    std::printf("paired rounds, 64 streams / plain:  median %.2f  (", median(paired.many));
    for (double x : paired.many) std::printf(" %.2f", x);
    std::printf(" )\n");
  } catch (const std::exception& e) {
    std::printf("paired rounds: %s\n", e.what());
  }
  return 0;
}
