// Fetching a shared file from another device beside iperf3, in the same run:
// two nodes in this process over TCP on loopback, each on a network thread of
// its own as two devices are (and, labelled apart, both on one thread, the
// figure this benchmark gave before), a 1 GiB file served from
// tmpfs and saved into tmpfs (the whole road: listing, reading ahead and
// hashing, CBOR, sealing, the session's records, opening, hashing and
// writing behind, the rename), against one iperf3 stream of the same size on
// loopback. The goal is at least 0.4 of iperf3's rate. Run it in a
// network namespace of its own (scripts/bench does).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_nodes.hpp"
#include "feature/file_browser_client.hpp"
#include "node/shared_folders.hpp"
#include "same_run_figures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vhb;
using bench::BenchNode;
using bench::block_on;

constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;

void write_big_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::uint64_t written = 0; written < kFileBytes; written += block.size()) {
    block[0] = static_cast<char>(written >> 20);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The serving device's network thread: its own io_context, run on a thread
// of its own once the node is set up, as another device's program would.
// Set-up and shutdown run here, on the caller's thread, while it is stopped.
class NetworkThread {
 public:
  boost::asio::io_context ioc;

  void run() {
    work_.emplace(ioc.get_executor());
    thread_ = std::thread([this] {
      // Named apart from the fetching side's thread, for a profile's sake.
      ::pthread_setname_np(::pthread_self(), "serving net");
      ioc.run();
    });
  }
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    ioc.stop();
    thread_.join();
  }
  // CPU time this thread has used so far; 0 before it runs.
  double cpu_seconds() {
    if (!thread_.joinable()) return 0;
    clockid_t clock{};
    timespec ts{};
    if (::pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  ~NetworkThread() { stop(); }

 private:
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

double this_thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// range(0) = 1: each device has a network thread of its own, as two
// devices do (the fetching one on this thread, the serving one on another).
// range(0) = 0: both devices share this thread, so the figure carries both
// ends' network work on one core.
void BM_FetchShared(benchmark::State& state) {
  const bool two_threads = state.range(0) != 0;
  bench::ShmDir shm("vhb-feature-bench");
  boost::asio::io_context ioc;
  NetworkThread serving;
  boost::asio::io_context& serving_ioc = two_threads ? serving.ioc : ioc;
  BenchNode a(shm.path / "alpha", "alpha");
  BenchNode b(shm.path / "beta", "beta");
  a.trust(b.info);
  b.trust(a.info);
  a.start(ioc);
  b.start(serving_ioc);
  if (!a.node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()) ||
      !block_on(serving_ioc,
                b.node->set_grant(a.info.device_id, protocol::Capability::FileBrowser, trust::Grant::Allow))) {
    state.SkipWithError("set-up failed");
  }
  write_big_file(shm.path / "share" / "big.bin");
  if (!node::store_shared_folders(b.config.data_dir, {{.name = "Bench", .path = shm.path / "share"}})) {
    state.SkipWithError("share failed");
  }
  if (two_threads) serving.run();
  double fetched = 0;
  double fetching_cpu = 0;
  double serving_cpu = 0;
  for (auto _ : state) {
    const double fetching_start = this_thread_cpu_seconds();
    const double serving_start = serving.cpu_seconds();
    auto session = block_on(ioc, a.node->connect_for_feature(b.info.device_id, protocol::Capability::FileBrowser));
    if (!session) {
      std::fprintf(stderr, "fetch_shared failed: %s\n", session.error().display().c_str());
      continue;
    }
    auto saved = block_on(
        ioc, feature::fetch_remote_file(*session, {"Bench", "big.bin"}, a.node->config.download_dir, a.node->workers));
    fetching_cpu += this_thread_cpu_seconds() - fetching_start;
    serving_cpu += serving.cpu_seconds() - serving_start;
    if (!saved) {
      // A fetch that failed counts as nothing fetched; the reason is printed.
      std::fprintf(stderr, "fetch_shared failed: %s\n", saved.error().display().c_str());
      continue;
    }
    fetched += static_cast<double>(kFileBytes);
    state.PauseTiming();
    fs::remove(*saved);
    state.ResumeTiming();
  }
  state.counters["MB/s"] = benchmark::Counter(fetched / 1e6, benchmark::Counter::kIsRate);
  // Each network thread's CPU per GiB fetched (with one thread, all of it
  // is the fetching side's): the thread near the wall time bounds the fetch.
  const double gibs = std::max(fetched / static_cast<double>(kFileBytes), 1.0);
  state.counters["fetch_net_s/GiB"] = fetching_cpu / gibs;
  if (two_threads) state.counters["serve_net_s/GiB"] = serving_cpu / gibs;
  serving.stop();
  block_on(ioc, node::shutdown_node(*a.node));
  block_on(serving_ioc, node::shutdown_node(*b.node));
}
BENCHMARK(BM_FetchShared)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One iperf3 stream of the same size on loopback; iperf3's own receiving rate.
std::optional<double> iperf3_bytes_per_second() {
  const char* server[] = {"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", "47999", nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, "iperf3", &quiet, nullptr, const_cast<char**>(server), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return std::nullopt;
  std::optional<double> rate;
  for (int attempt = 0; attempt < 50 && !rate; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FILE* client = ::popen("iperf3 -c 127.0.0.1 -p 47999 -n 1G -J 2>/dev/null", "r");
    if (client == nullptr) break;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, client)) > 0;) text.append(buffer, n);
    if (::pclose(client) != 0) continue;
    const auto report = nlohmann::json::parse(text, nullptr, false);
    if (report.is_discarded()) continue;
    const auto& received = report["end"]["sum_received"]["bits_per_second"];
    if (received.is_number()) rate = received.get<double>() / 8;
  }
  int status = 0;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  return rate;
}

void BM_Iperf3(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto rate = iperf3_bytes_per_second();
    if (!rate) {
      state.SkipWithError("iperf3 did not run");
      break;
    }
    total += *rate;
  }
  state.counters["MB/s"] =
      total / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) / 1e6;
}
BENCHMARK(BM_Iperf3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

const bench::AnchoredFigure kAnchoredFigures[] = {
    {{"fetch_shared 1 GiB, tmpfs", "BM_FetchShared", "1", "MB/s", 1, "MB/s"},
     {"iperf3 1 GiB, loopback", "BM_Iperf3", "", "MB/s", 1, "MB/s"},
     ">= 0.4"},
    {{"fetch_shared, 1 net thread", "BM_FetchShared", "0", "MB/s", 1, "MB/s"},
     {"iperf3 1 GiB, loopback", "BM_Iperf3", "", "MB/s", 1, "MB/s"},
     "(both devices on one thread; was the figure before)"},
};

}  // namespace

int main(int argc, char** argv) { return bench::run_with_anchored_figures(argc, argv, kAnchoredFigures); }
