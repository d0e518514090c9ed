// A 256 MiB print job between two nodes in this process over TCP on
// loopback, into a back end that discards it, against send_files of the same
// file in the same run: the whole print road (reading and hashing the
// document, the submission, PrintData pieces, the receiver's hashing,
// sniffing and spool write) against the transfer road. The goal is at least
// 0.7 of send_files' rate. Each figure comes with the growth of the
// process's peak memory during the run, which holds both devices. Run it in
// a network namespace of its own (scripts/bench does).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_nodes.hpp"
#include "print/print_backend.hpp"
#include "print/print_client.hpp"
#include "same_run_figures.hpp"
#include "transfer/send_item.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vhb;
using bench::BenchNode;
using bench::block_on;

constexpr std::uint64_t kDocumentBytes = std::uint64_t{256} << 20;

// Takes every job and throws it away unread, so that the figure is the
// print road alone.
class DiscardingBackend final : public print::PrintBackend {
 public:
  bool available() const override { return true; }
  rt::Task<print::BackendResult<std::vector<print::Printer>>> list_printers() override {
    co_return std::vector<print::Printer>{{"Discard", std::nullopt, std::nullopt, true, true, true, true, {"A4"}}};
  }
  rt::Task<print::BackendResult<print::PrintOutcome>> print(print::PrintJob) override {
    co_return print::PrintOutcome{"discarded", {}, {}, std::nullopt};
  }
  void release_document(fs::path path) override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// A field of the kernel's view of this process, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Starts a new peak: the high-water mark becomes the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A PDF by its first bytes, the rest varied so that nothing compresses it away.
void write_document(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string head = "%PDF-1.4\n";
  for (std::uint64_t written = 0; written < kDocumentBytes; written += block.size()) {
    block[1000] = static_cast<char>(written >> 20);
    if (written == 0) std::copy(head.begin(), head.end(), block.begin());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (written == 0) block[0] = 'x';  // only the first block starts as a PDF
  }
}

struct Pair {
  bench::ShmDir shm{"vhb-print-bench"};
  boost::asio::io_context ioc;
  BenchNode a{shm.path / "alpha", "alpha"};
  BenchNode b{shm.path / "beta", "beta"};
  fs::path document = shm.path / "files" / "big.pdf";

  explicit Pair(benchmark::State& state) {
    a.trust(b.info);
    b.trust(a.info);
    a.start(ioc);
    b.start(ioc);
    b.node->features.services.print_backend = std::make_shared<DiscardingBackend>();
    if (!a.node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()) ||
        !block_on(ioc, b.node->set_grant(a.info.device_id, protocol::Capability::Print, trust::Grant::Allow)) ||
        !block_on(ioc, b.node->set_grant(a.info.device_id, protocol::Capability::FileTransfer, trust::Grant::Allow)))
      state.SkipWithError("set-up failed");
    write_document(document);
  }
  ~Pair() {
    block_on(ioc, node::shutdown_node(*a.node));
    block_on(ioc, node::shutdown_node(*b.node));
  }
};

// Runs `move_once` (the document's one trip, a failure text when it failed)
// once per iteration; its rate and the growth of the process's peak memory.
template <class MoveOnce>
void measure(benchmark::State& state, MoveOnce move_once) {
  double moved = 0;
  long growth = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    const std::optional<std::string> failure = move_once();
    growth = std::max(growth, status_kib("VmHWM:") - before);
    if (failure) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      continue;
    }
    moved += static_cast<double>(kDocumentBytes);
  }
  state.counters["MB/s"] = benchmark::Counter(moved / 1e6, benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = static_cast<double>(growth) / 1024.0;
}

void BM_PrintFile(benchmark::State& state) {
  Pair pair(state);
  measure(state, [&]() -> std::optional<std::string> {
    auto session =
        block_on(pair.ioc, pair.a.node->connect_for_feature(pair.b.info.device_id, protocol::Capability::Print));
    if (!session) return "connect failed: " + session.error().display();
    const auto printed =
        block_on(pair.ioc, print::send_print_job(*session, pair.document.string(), {}, pair.a.node->workers));
    if (!printed) return "print_file failed: " + printed.error().display();
    if (!printed->ok) return "print_file failed: " + printed->message;
    return std::nullopt;
  });
}
BENCHMARK(BM_PrintFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SendFiles(benchmark::State& state) {
  Pair pair(state);
  measure(state, [&]() -> std::optional<std::string> {
    const auto sent =
        block_on(pair.ioc, pair.a.node->send_files(pair.b.info.device_id, {transfer::SendItem{pair.document.string()}},
                                                   rt::CancellationToken()));
    std::error_code ignored;
    fs::remove_all(pair.b.config.download_dir, ignored);  // within the timing: a discarding back end removes too
    if (!sent) return "send_files failed: " + sent.error().display();
    return std::nullopt;
  });
}
BENCHMARK(BM_SendFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

const bench::AnchoredFigure kAnchoredFigures[] = {
    {{"print_file 256 MiB", "BM_PrintFile", "", "MB/s", 1, "MB/s"},
     {"send_files 256 MiB", "BM_SendFiles", "", "MB/s", 1, "MB/s"},
     ">= 0.7"},
    {{"print_file peak growth", "BM_PrintFile", "", "peak_MiB", 1, "MiB"},
     {"send_files peak growth", "BM_SendFiles", "", "peak_MiB", 1, "MiB"},
     "(both devices in one process)"},
};

}  // namespace

int main(int argc, char** argv) { return bench::run_with_anchored_figures(argc, argv, kAnchoredFigures); }
