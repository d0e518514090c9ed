// The updater's signature check of a 256 MiB package beside minisign's own
// check of the same file and signature, in the same run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "platform/process_runner.hpp"
#include "same_run_figures.hpp"
#include "updater/minisign.hpp"

namespace vhb {
namespace {

constexpr std::size_t kPackageSize = 256u << 20;

std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(std::vector<std::string> argv) {
  platform::ProcessCommand command{.program = argv[0], .arguments = {argv.begin() + 1, argv.end()}};
  command.time_limit = std::chrono::minutes(5);
  auto r = platform::run_process(command);
  return r && r->succeeded();
}

// A signed package in a folder of its own, made once.
struct Release {
  std::filesystem::path dir, package, pub, sig;
  std::vector<std::uint8_t> bytes;
  std::string key, signature;
  bool ok = false;

  Release() {
    char name[] = "/tmp/vhb-updater-bench-XXXXXX";
    if (!::mkdtemp(name)) return;
    dir = name;
    package = dir / "package";
    pub = dir / "key.pub";
    sig = dir / "package.minisig";
    bytes.resize(kPackageSize);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    ok = run({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir / "key.sec").string()}) &&
         run({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", package.string(), "-x", sig.string(), "-t",
              "version:0.5.17"});
    key = codec::base64_encode(codec::as_bytes(read_whole(pub)));
    signature = codec::base64_encode(codec::as_bytes(read_whole(sig)));
  }
  ~Release() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Release& release() {
  static Release r;
  return r;
}

template <class F>
void timed(benchmark::State& state, F once) {
  if (!release().ok) return state.SkipWithError("minisign could not make the release");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return state.SkipWithError("the signature did not verify");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms"] = 1000 * seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_UpdaterVerify(benchmark::State& state) {
  timed(state, [] {
    Release& r = release();
    return updater::verify_release(r.key, r.signature, r.bytes, "0.5.17", "0.5.16").has_value();
  });
}
BENCHMARK(BM_UpdaterVerify)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MinisignVerify(benchmark::State& state) {
  timed(state, [] {
    Release& r = release();
    return run({"minisign", "-V", "-q", "-p", r.pub.string(), "-m", r.package.string(), "-x", r.sig.string()});
  });
}
BENCHMARK(BM_MinisignVerify)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr bench::AnchoredFigure kAnchoredFigures[] = {
    {{"updater verify 256 MiB", "BM_UpdaterVerify", "", "ms", 1, "ms"},
     {"minisign -V", "BM_MinisignVerify", "", "ms", 1, "ms"},
     "<= 1.2"},
};

}  // namespace
}  // namespace vhb

int main(int argc, char** argv) { return vhb::bench::run_with_anchored_figures(argc, argv, vhb::kAnchoredFigures); }
