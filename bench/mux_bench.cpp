// Throughput of the stream multiplexer over loopback TCP, against a plain TCP
// socket copy measured in the same run. Each side of a connection has its own
// network thread, as two devices would. Streams are written two ways: from a
// buffer the writer may reuse once the call returns (write_some: on a socket
// the multiplexer sends a large write from there and returns once it is on
// the wire), and from shared bytes it keeps by reference until they are on
// the wire (write_some_shared: how the session writes its sealed records). The
// goals: one stream at least 0.9 of the plain copy, 64 streams at least 0.8.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rt/byte_stream.hpp"
#include "rt/bytes.hpp"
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
               ioc_,
               []() -> Task<Cpu> {
                 rusage u{};
                 getrusage(RUSAGE_THREAD, &u);
                 auto us = [](const timeval& t) {
                   return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
                 };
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

// How a stream's writer hands its bytes over.
enum class Writes { copied, shared };

Task<void> send_bytes(vhb::rt::AsyncWriter& w, std::size_t total, Writes writes) {
  std::vector<std::uint8_t> chunk(kChunk, 0x5a);
  const auto shared = vhb::rt::Bytes::copy_from(std::span<const std::uint8_t>(chunk));
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
    const std::size_t size = std::min(chunk.size(), total - sent);
    if (writes == Writes::copied) {
      auto r = co_await vhb::rt::write_all(w, std::span(chunk).first(size));
      if (!r) throw std::runtime_error("mux write failed");
      continue;
    }
    for (std::size_t at = 0; at < size;) {
      auto n = co_await w.write_some_shared(shared.slice(at, size - at));
      if (!n || *n == 0) throw std::runtime_error("mux write failed");
      at += *n;
    }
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
  void move(std::size_t streams, std::size_t total, Writes writes = Writes::copied) {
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
    dialer_side.run(
        [](std::shared_ptr<Connection> c, std::size_t streams, std::size_t total, Writes writes) -> Task<void> {
          std::vector<vhb::transport::TransportStream> opened;
          for (std::size_t i = 0; i < streams; ++i) {
            auto s = co_await c->open_stream();
            opened.push_back(must(std::move(s)));
          }
          auto ex = co_await asio::this_coro::executor;
          std::vector<vhb::rt::TaskHandle<void>> each;
          for (auto& s : opened) each.push_back(vhb::rt::spawn(ex, send_bytes(*s.writer, total / streams, writes)));
          for (auto& h : each) co_await h.join();
        }(dialer, streams, total, writes));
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
      : sender_(sender),
        receiver_(receiver),
        sender_start_(sender.cpu_time()),
        receiver_start_(receiver.cpu_time()),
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

// A multiplexed transfer of kTotal bytes over `streams` streams, written as `writes` says.
void mux_transfer(benchmark::State& state, std::size_t streams, Writes writes) {
  try {
    Sides sides;
    MuxLink link(sides);
    CpuShare share(sides.sender, sides.receiver);
    for (auto _ : state) link.move(streams, kTotal, writes);
    share.report(state);
  } catch (const std::exception& e) {
    // Loopback must be up (in a fresh network namespace: ip link set lo up).
    state.SkipWithError(e.what());
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_MuxOneStream(benchmark::State& state) { mux_transfer(state, 1, Writes::copied); }
BENCHMARK(BM_MuxOneStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Mux64Streams(benchmark::State& state) { mux_transfer(state, 64, Writes::copied); }
BENCHMARK(BM_Mux64Streams)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_MuxOneStreamShared(benchmark::State& state) { mux_transfer(state, 1, Writes::shared); }
BENCHMARK(BM_MuxOneStreamShared)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Mux64StreamsShared(benchmark::State& state) { mux_transfer(state, 64, Writes::shared); }
BENCHMARK(BM_Mux64StreamsShared)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The ratio to the plain copy, from rounds that alternate the transfers on
// the same two threads: a machine whose speed drifts (a shared host) moves
// them all together, so each round's ratios hold even when the rates do
// not. Beside the wall-clock ratio, the one the two threads' processor time
// gives (the plain copy's busier side against the transfer's): what the
// rates would be with a core for each side, which other work on a busy
// machine moves far less than the wall clock.
struct PairedRatio {
  std::vector<double> wall, cpu;
};
struct PairedRatios {
  PairedRatio one, many, one_shared, many_shared;
};

PairedRatios measure_paired(int rounds) {
  Sides sides;
  PlainLink plain(sides);
  MuxLink mux(sides);
  struct Took {
    double wall = 0, busier = 0;  // seconds; the busier thread's processor seconds
  };
  auto measure = [&](auto&& transfer) {
    auto cpu = [&] {
      const auto s = sides.sender.cpu_time(), r = sides.receiver.cpu_time();
      return std::pair(std::chrono::duration<double>(s.user + s.system).count(),
                       std::chrono::duration<double>(r.user + r.system).count());
    };
    const auto before = cpu();
    const auto start = std::chrono::steady_clock::now();
    transfer();
    Took took;
    took.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = cpu();
    took.busier = std::max(after.first - before.first, after.second - before.second);
    return took;
  };
  PairedRatios r;
  mux.move(1, kTotal);  // warm up: windows grown, buffers allocated
  auto add = [](PairedRatio& to, const Took& anchor, const Took& took) {
    to.wall.push_back(anchor.wall / took.wall);
    to.cpu.push_back(anchor.busier / took.busier);
  };
  for (int i = 0; i < rounds; ++i) {
    const Took t_plain = measure([&] { plain.move(kTotal); });
    add(r.one, t_plain, measure([&] { mux.move(1, kTotal); }));
    add(r.many, t_plain, measure([&] { mux.move(64, kTotal); }));
    add(r.one_shared, t_plain, measure([&] { mux.move(1, kTotal, Writes::shared); }));
    add(r.many_shared, t_plain, measure([&] { mux.move(64, kTotal, Writes::shared); }));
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

// The machine's load averages, to be read beside the figures.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read) return "?";
  std::string out(text);
  // The three averages, without the run queue and the last pid.
  std::size_t cut = 0;
  for (int field = 0; field < 3 && cut != std::string::npos; ++field) cut = out.find(' ', cut + 1);
  return out.substr(0, cut);
}

void print_paired(const char* what, const PairedRatio& ratios, const char* goal) {
  std::printf("paired rounds, %-22s median %.2f  (", what, median(ratios.wall));
  for (double x : ratios.wall) std::printf(" %.2f", x);
  std::printf(" )  goal >= %s; by processor time %.2f (", goal, median(ratios.cpu));
  for (double x : ratios.cpu) std::printf(" %.2f", x);
  std::printf(" )\n");
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double plain = reporter.rates["BM_PlainTcpCopy"];
  const struct {
    const char* name;
    const char* label;
  } rows[] = {{"BM_MuxOneStream", "mux, one stream:"},
              {"BM_Mux64Streams", "mux, 64 streams:"},
              {"BM_MuxOneStreamShared", "mux, one stream, shared:"},
              {"BM_Mux64StreamsShared", "mux, 64 streams, shared:"}};
  std::printf("plain TCP copy:           %8.1f MiB/s\n", plain / (1 << 20));
  for (const auto& row : rows) std::printf("%-25s %8.1f MiB/s\n", row.label, reporter.rates[row.name] / (1 << 20));
  if (plain > 0) {
    for (const auto& row : rows)
      std::printf("%-25s %8.2f of the plain copy\n", row.label, reporter.rates[row.name] / plain);
  }
  std::printf("load average before the paired rounds: %s\n", load_average().c_str());
  try {
    const auto paired = measure_paired(7);
    print_paired("one stream / plain:", paired.one, "0.90");
    print_paired("64 streams / plain:", paired.many, "0.80");
    print_paired("one shared / plain:", paired.one_shared, "0.90");
    print_paired("64 shared / plain:", paired.many_shared, "0.80");
  } catch (const std::exception& e) {
    std::printf("paired rounds: %s\n", e.what());
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
