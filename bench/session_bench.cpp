// Session layer: complete session handshakes (XX, hellos, trust check,
// SessionAccept, session start and end) with both sides in one thread,
// sealed-record throughput over the in-memory pipe, and feature-stream opens
// on one session. Each is printed at the end beside plain Noise doing the same
// cryptographic work in the same run: an XX handshake, an NNpsk0 handshake,
// records sealed and opened.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "identity/local_identity.hpp"
#include "mux/mux.hpp"
#include "noise_handshakes.hpp"
#include "rt/pipe.hpp"
#include "rt/spawn.hpp"
#include "same_run_figures.hpp"
#include "session/feature_stream.hpp"
#include "session/session_handshake.hpp"
#include "session/session_stream.hpp"
#include "session/stream_preface.hpp"

namespace {

using namespace vhb;
using session::Session;
using session::SessionResult;

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "session_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Runs `ioc` until `task` has finished and gives its value.
template <class T>
T run_to_end(boost::asio::io_context& ioc, rt::Task<T> task) {
  std::optional<T> out;
  auto h = rt::spawn(ioc.get_executor(), [](rt::Task<T> t, std::optional<T>* out) -> rt::Task<void> {
    out->emplace(co_await std::move(t));
  }(std::move(task), &out));
  while (!h.is_finished()) {
    ioc.restart();
    ioc.run_one();
  }
  if (!out) fail("task did not finish");
  return std::move(*out);
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run_ready(boost::asio::io_context& ioc) {
  ioc.restart();
  ioc.poll();
}

class TrustEveryone final : public session::PeerVerifier {
 public:
  rt::Task<session::VerifyResult> verify(const identity::DeviceInfo&) override {
    protocol::Grants grants;
    for (auto c : protocol::all_capabilities()) grants.emplace(c, protocol::Grant::Allow);
    co_return grants;
  }
};

session::SharedHandshakeConfig device(std::string name) {
  auto identity = identity::generate_identity(name, identity::DeviceType::Desktop, identity::Platform::Linux);
  if (!identity) fail(identity.error().display());
  auto config = session::HandshakeConfig::create(*identity, session::local_capabilities());
  if (!config) fail(config.error().display());
  return *config;
}

std::pair<std::shared_ptr<transport::Connection>, std::shared_ptr<transport::Connection>> mux_pair(
    boost::asio::io_context& ioc) {
  // About what a socket buffers.
  auto [a, b] = rt::duplex_pipe(256 * 1024);
  const transport::PeerEndpoint remote{transport::TransportKind::Memory, transport::PeerAddress::memory("bench")};
  auto dialer = mux::start(ioc.get_executor(), mux::Pipe{std::move(a.reader), std::move(a.writer)}, true, remote,
                           transport::TransportKind::Memory);
  auto acceptor = mux::start(ioc.get_executor(), mux::Pipe{std::move(b.reader), std::move(b.writer)}, false, remote,
                             transport::TransportKind::Memory);
  return {dialer, acceptor};
}

rt::Task<SessionResult<Session>> respond(std::shared_ptr<transport::Connection> connection,
                                         session::SharedHandshakeConfig config,
                                         std::shared_ptr<session::PeerVerifier> verifier) {
  auto first = co_await connection->accept_stream();
  if (!first) co_return session::SessionError::transport(first.error());
  std::array<std::uint8_t, session::kStreamPrefaceSize> preface{};
  const std::span<std::uint8_t> preface_span(preface);
  if (!co_await rt::read_exact(*first->reader, preface_span)) fail("preface");
  auto handshake =
      session::accept_session_handshake(connection, std::move(*first), std::move(config), std::move(verifier));
  auto result = co_await session::with_handshake_deadline(connection, rt::CancellationToken(), std::move(handshake));
  co_return result;
}

std::pair<Session, Session> connect(boost::asio::io_context& ioc, const session::SharedHandshakeConfig& a,
                                    const session::SharedHandshakeConfig& b,
                                    const std::shared_ptr<session::PeerVerifier>& verifier) {
  auto [dialer, acceptor] = mux_pair(ioc);
  auto responder = rt::spawn(ioc.get_executor(), respond(acceptor, b, verifier));
  auto initiator = run_to_end(ioc, session::handshake_with_timeout(dialer, a, verifier, rt::CancellationToken()));
  while (!responder.is_finished()) {
    ioc.restart();
    ioc.run_one();
  }
  auto accepted = run_to_end(ioc, responder.join());
  if (!initiator) fail(initiator.error().display());
  if (!accepted || !*accepted) fail("responder failed");
  return {*initiator, **accepted};
}

void end_sessions(boost::asio::io_context& ioc, const Session& a, const Session& b) {
  a.mark_closed("bench over");
  b.mark_closed("bench over");
  run_ready(ioc);
}

// One complete session handshake per iteration, on a fresh multiplexed
// connection over an in-memory pipe, including the start and end of both sessions.
void BM_SessionHandshake(benchmark::State& state) {
  boost::asio::io_context ioc;
  const auto a = device("a");
  const auto b = device("b");
  const auto verifier = std::make_shared<TrustEveryone>();
  for (auto _ : state) {
    auto [x, y] = connect(ioc, a, b, verifier);
    end_sessions(ioc, x, y);
  }
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionHandshake)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The anchor of the one above: the Noise handshake alone.
void BM_NoiseXXHandshake(benchmark::State& state) { bench::run_noise_handshakes(state, bench::session_xx_shape()); }
BENCHMARK(BM_NoiseXXHandshake)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

struct StreamPair {
  session::SessionStream a;
  session::SessionStream b;
};

StreamPair sealed_pair() {
  auto [a, b] = rt::duplex_pipe(1 << 20);
  noise::TransportCiphers ca, cb;
  std::array<std::uint8_t, 32> k1{}, k2{};
  k1.fill(1);
  k2.fill(2);
  ca.send.initialize_key(k1);
  cb.receive.initialize_key(k1);
  cb.send.initialize_key(k2);
  ca.receive.initialize_key(k2);
  session::SessionId sid{};
  StreamPair p;
  p.a = session::SessionStream::standalone(session::kNoCapabilityKind,
                                           transport::TransportStream{std::move(a.reader), std::move(a.writer), 1},
                                           std::move(ca), sid);
  p.b = session::SessionStream::standalone(session::kNoCapabilityKind,
                                           transport::TransportStream{std::move(b.reader), std::move(b.writer), 1},
                                           std::move(cb), sid);
  return p;
}

rt::Task<void> write_messages(session::SessionStream& s, const std::vector<std::uint8_t>& message, int count) {
  for (int i = 0; i < count; ++i) {
    if (!co_await s.write_record(message)) fail("write_record");
  }
}

rt::Task<std::size_t> read_messages(session::SessionStream& s, int count) {
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    auto m = co_await s.read_record();
    if (!m || !*m) fail("read_record");
    bytes += (*m)->size();
  }
  co_return bytes;
}

// Messages of state.range(0) bytes through the record layer: sealed on one
// thread, opened on another (each side has a core, as a sender and a
// receiver on two devices do); range(1) = 0 puts both sides on one thread.
void BM_SealedRecordThroughput(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool two_threads = state.range(1) != 0;
  const int count = static_cast<int>(std::max<std::size_t>(1, (64u << 20) / size));
  const std::vector<std::uint8_t> message(size, 0x5A);
  auto pair = sealed_pair();
  std::size_t total = 0;
  double writer_cpu = 0, reader_cpu = 0;
  for (auto _ : state) {
    boost::asio::io_context reader_ioc, writer_ioc;
    if (two_threads) {
      std::thread writer([&] {
        const double start = thread_cpu_seconds();
        run_to_end(writer_ioc, [](auto& s, auto& m, int n) -> rt::Task<bool> {
          co_await write_messages(s, m, n);
          co_return true;
        }(pair.a, message, count));
        writer_cpu += thread_cpu_seconds() - start;
      });
      const double start = thread_cpu_seconds();
      total += run_to_end(reader_ioc, read_messages(pair.b, count));
      reader_cpu += thread_cpu_seconds() - start;
      writer.join();
    } else {
      auto w = rt::spawn(reader_ioc.get_executor(), write_messages(pair.a, message, count));
      total += run_to_end(reader_ioc, read_messages(pair.b, count));
      while (!w.is_finished()) run_ready(reader_ioc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  if (two_threads) {
    // How much of the time each side had a core: on a busy machine the two
    // sides take turns and the figure says so.
    state.counters["writer_cpu"] = benchmark::Counter(writer_cpu, benchmark::Counter::kIsRate);
    state.counters["reader_cpu"] = benchmark::Counter(reader_cpu, benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_SealedRecordThroughput)
    ->Args({65515, 1})
    ->Args({1 << 20, 1})
    ->Args({1 << 20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Feature streams opened (and accepted by the peer) one after another on one session.
void BM_FeatureStreamOpens(benchmark::State& state) {
  boost::asio::io_context ioc;
  const auto verifier = std::make_shared<TrustEveryone>();
  auto [a, b] = connect(ioc, device("a"), device("b"), verifier);
  for (auto _ : state) {
    auto opened = run_to_end(ioc, session::open_feature_stream(a, protocol::Capability::Clipboard));
    if (!opened) fail(opened.error().display());
    auto accepted = run_to_end(ioc, b.accept_stream());
    if (!accepted) fail(accepted.error().display());
    benchmark::DoNotOptimize(accepted->kind());
  }
  state.counters["opens/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  end_sessions(ioc, a, b);
}
BENCHMARK(BM_FeatureStreamOpens)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The anchor of the one above: a stream's Noise handshake alone.
void BM_NoiseNNpsk0Handshake(benchmark::State& state) {
  bench::run_noise_handshakes(state, bench::stream_nnpsk0_shape());
}
BENCHMARK(BM_NoiseNNpsk0Handshake)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The anchor of the sealed-record figures: the same bytes sealed and opened
// in records of the same size, in one thread, with no stream around them.
void BM_NoiseSealAndOpen(benchmark::State& state) {
  bench::run_seal_and_open(state, static_cast<std::size_t>(state.range(0)), session::kMaxRecordPlaintext);
}
BENCHMARK(BM_NoiseSealAndOpen)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

constexpr double kGigabyte = 1e9;

const bench::AnchoredFigure kAnchoredFigures[] = {
    {{"session handshakes", "BM_SessionHandshake", "", "handshakes/s", 1, "/s"},
     {"plain Noise XX", "BM_NoiseXXHandshake", "", "handshakes/s", 1, "/s"},
     ">= 0.90, and >= 3,000/s on a quiet core"},
    {{"feature-stream opens", "BM_FeatureStreamOpens", "", "opens/s", 1, "/s"},
     {"plain Noise NNpsk0", "BM_NoiseNNpsk0Handshake", "", "handshakes/s", 1, "/s"},
     ">= 5,000 opens/s"},
    {{"sealed records 1 MiB, 1 thread", "BM_SealedRecordThroughput", "1048576/0", "bytes_per_second", kGigabyte,
      "GB/s"},
     {"plain seal and open, 1 thread", "BM_NoiseSealAndOpen", "1048576", "bytes_per_second", kGigabyte, "GB/s"},
     "keep >= 2 GB/s"},
    {{"sealed records 1 MiB, 2 threads", "BM_SealedRecordThroughput", "1048576/1", "bytes_per_second", kGigabyte,
      "GB/s"},
     {"plain seal and open, 1 thread", "BM_NoiseSealAndOpen", "1048576", "bytes_per_second", kGigabyte, "GB/s"},
     "keep >= 2 GB/s (each side needs its own core)"},
};

}  // namespace

// Repeated and interleaved unless the command line says otherwise, so that
// each figure and its anchor take turns under the same load.
int main(int argc, char** argv) { return bench::run_with_anchored_figures(argc, argv, kAnchoredFigures); }
