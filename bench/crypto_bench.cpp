// BLAKE3 throughput, with b3sum on the same data as a yardstick.
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that b3sum inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vhb::crypto::Blake3;

// 67,108,864 bytes. BM_Blake3Hash takes slices of this input, so no Arg there may be larger.
constexpr std::size_t large_input_size = 64u << 20;
constexpr int timing_runs = 3;
constexpr const char* b3sum_path = "/usr/bin/b3sum";

// Filled with random bytes on the first call and kept, so the comparison with b3sum and the
// throughput benchmarks hash the same data.
const std::vector<std::uint8_t>& large_input() {
  static const std::vector<std::uint8_t> input = [] {
    std::vector<std::uint8_t> bytes(large_input_size);
    vhb::crypto::random_bytes(bytes);
    return bytes;
  }();
  return input;
}

// Two lowercase digits for each byte, high half first: 0xa7 gives "a7". The case matters, as the
// text is compared with what b3sum prints.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xf]);
  }
  return hex;
}

// Counts a gigabyte as 1e9 bytes: 67,108,864 bytes in 0.05 s give about 1.34 GB/s.
double gigabytes_per_second(std::size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / std::chrono::duration<double>(elapsed).count() / 1e9;
}

// Runs `b3sum --no-mmap --no-names <file>` without a shell; returns its stdout,
// or nothing if it could not run or failed.
std::optional<std::string> run_b3sum(const fs::path& file) {
  int from_child[2];
  // Close-on-exec keeps both pipe ends from staying open in the child under their original
  // numbers.
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "pipe2: %s\n", std::strerror(errno));
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate made on standard output does not carry the close-on-exec flag, so it survives
  // into b3sum.
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);

  // argv wants pointers to writable characters, so the arguments are kept in strings that outlive
  // the spawn call.
  std::string arg0 = b3sum_path;
  std::string no_mmap = "--no-mmap";
  std::string no_names = "--no-names";
  std::string path = file.string();
  char* argv[] = {arg0.data(), no_mmap.data(), no_names.data(), path.data(), nullptr};

  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, b3sum_path, &actions, nullptr, argv, environ);
  // The parent then drops its own write end before it reads: read reports the end of the output
  // only when no writer is left, so keeping this one would block the loop below forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(from_child[1]);
  if (spawn_error != 0) {
    ::close(from_child[0]);
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    std::fprintf(stderr, "posix_spawn %s: %s\n", b3sum_path, std::strerror(spawn_error));
    return std::nullopt;
  }
  std::string out;
  char buffer[256];
  // The pipe is emptied before the child is waited for; in the other order, a child with more
  // output than the pipe holds would never exit.
  for (;;) {
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(from_child[0]);
  int status = 0;
  // Repeated when a signal interrupts it, so that the child is reaped and status is filled in.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as failed, as does a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "b3sum failed\n");
    return std::nullopt;
  }
  return out;
}

// Best-of-N wall clock of b3sum on a file against our one-shot hash of the
// same bytes in memory. b3sum's figure includes process start and read(2)
// from the page cache, which is what a caller of the tool pays.
void compare_with_b3sum() {
  const auto& input = large_input();

  // Starting from the largest duration lets the first run replace it.
  Clock::duration ours = Clock::duration::max();
  vhb::crypto::Blake3Digest digest{};
  for (int run = 0; run < timing_runs; ++run) {
    const auto start = Clock::now();
    digest = vhb::crypto::blake3_hash(input);
    // Keeps the compiler from dropping a hash whose result is not otherwise used within the loop.
    benchmark::DoNotOptimize(digest);
    ours = std::min(ours, Clock::now() - start);
  }

  // mkdtemp replaces the six X characters in place, so the string has to be writable and holds the
  // real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "vhb-crypto-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
    return;
  }
  const fs::path dir = pattern;
  const fs::path file = dir / "input.bin";
  {
    // The inner block closes the file, so b3sum finds all of its bytes there.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }

  Clock::duration tool = Clock::duration::max();
  bool tool_ok = true;
  (void)run_b3sum(file);  // warm the page cache and the binary
  for (int run = 0; run < timing_runs && tool_ok; ++run) {
    const auto start = Clock::now();
    const auto output = run_b3sum(file);
    // Taken before the digest is checked, so the comparison is not part of b3sum's time.
    const auto elapsed = Clock::now() - start;
    if (!output) {
      tool_ok = false;
    } else if (*output != to_hex(digest) + "\n") {
      // The output should be the 64 hex digits of our digest and a newline. Any other text means
      // that the two did not hash alike, and then no rate is reported.
      std::fprintf(stderr, "b3sum disagrees with our digest: %s", output->c_str());
      tool_ok = false;
    }
    // This also takes in the time of a failed run, which does no harm: tool_ok is false by then
    // and the function returns before it uses the value.
    tool = std::min(tool, elapsed);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  const double ours_rate = gigabytes_per_second(input.size(), ours);
  std::printf("blake3 (vhb::crypto, 64 MiB in memory, best of %d): %.3f GB/s\n", timing_runs, ours_rate);
  if (!tool_ok) {
    std::printf("b3sum --no-mmap: could not be timed\n");
    return;
  }
  const double tool_rate = gigabytes_per_second(input.size(), tool);
  std::printf("b3sum --no-mmap (64 MiB file, wall clock, best of %d): %.3f GB/s\n", timing_runs, tool_rate);
  std::printf("ratio vhb::crypto / b3sum: %.2f\n", ours_rate / tool_rate);
  // Pushes these lines out before the benchmark library prints its own report.
  std::fflush(stdout);
}

void BM_Blake3Hash(benchmark::State& state) {
  const auto& input = large_input();
  // A view of the first range(0) bytes, so nothing is copied for the smaller sizes.
  const std::span<const std::uint8_t> data{input.data(), static_cast<std::size_t>(state.range(0))};
  for (auto _ : state) {
    auto digest = vhb::crypto::blake3_hash(data);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3Hash)->Arg(1 << 10)->Arg(64 << 10)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// The way files are hashed: fixed-size reads fed to one hasher.
void BM_Blake3Streaming64KiB(benchmark::State& state) {
  const auto& input = large_input();
  constexpr std::size_t piece = 64u << 10;
  for (auto _ : state) {
    Blake3 hasher;
    // 64 MiB in pieces of 64 KiB makes 1024 updates. The min would shorten the last piece if the
    // size were not a multiple.
    for (std::size_t at = 0; at < input.size(); at += piece) {
      hasher.update(std::span(input).subspan(at, std::min(piece, input.size() - at)));
    }
    auto digest = hasher.finalize();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Blake3Streaming64KiB)->Unit(benchmark::kMillisecond);

// The key and the message are drawn once, outside the loop, so only the hashing is timed.
void BM_Blake3KeyedHash32(benchmark::State& state) {
  const auto key = vhb::crypto::random_array<vhb::crypto::blake3_key_size>();
  const auto message = vhb::crypto::random_array<32>();
  for (auto _ : state) {
    auto digest = vhb::crypto::blake3_keyed_hash(key, message);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_Blake3KeyedHash32);

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv first, so whatever is left over is unknown and ends
  // the program before the slow comparison starts.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  compare_with_b3sum();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
