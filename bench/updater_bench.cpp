// The updater's signature check of a 256 MiB package beside minisign's own
// check of the same file and signature, and its download of that package
// from an HTTPS server on loopback beside curl's, in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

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
#include "updater/update_service.hpp"

namespace vhb {
namespace {

// 268435456 bytes, a multiple of 8, so the fill loop in Release, which writes whole 8-byte words,
// leaves no tail of zeros.
constexpr std::size_t kPackageSize = 256u << 20;

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first element is the program, so the list must not be empty. A command that cannot be run
// and one that does not succeed both give false.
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

  // On a failed mkdtemp, dir stays empty and ok stays false, so the benchmarks skip and the
  // destructor removes nothing.
  Release() {
    char name[] = "/tmp/vhb-updater-bench-XXXXXX";
    if (!::mkdtemp(name)) return;
    dir = name;
    package = dir / "package";
    pub = dir / "key.pub";
    sig = dir / "package.minisig";
    bytes.resize(kPackageSize);
    // The fixed seed gives the same package bytes on every run, though the key pair is new each
    // time.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    // The stream is a temporary, closed at the end of this statement, so the whole package is
    // flushed before minisign opens it.
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // -W makes a key without a password, so signing cannot stop at a prompt. The trusted comment
    // given by -t carries the version that BM_UpdaterVerify passes to verify_release.
    ok = run({"minisign", "-G", "-W", "-p", pub.string(), "-s", (dir / "key.sec").string()}) &&
         run({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", package.string(), "-x", sig.string(), "-t",
              "version:0.5.17"});
    // The key and the signature are the base64 of the whole minisign files, comment lines
    // included.
    key = codec::base64_encode(codec::as_bytes(read_whole(pub)));
    signature = codec::base64_encode(codec::as_bytes(read_whole(sig)));
  }
  ~Release() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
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
  // The first call makes the release, which must happen here, before the clock starts.
  if (!release().ok) return state.SkipWithError("minisign could not make the release");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return state.SkipWithError("the signature did not verify");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The mean time of one pass: 1.5 s over 3 iterations gives 500 ms.
  state.counters["ms"] = 1000 * seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

// Checks the bytes already in memory, while the minisign command also pays for starting a process
// and reading the file.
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

// The tests' HTTPS server on 127.0.0.1 serving the release's folder, with a
// CA that openssl makes here; started once, ended with the process.
struct Server {
  std::string url;
  std::filesystem::path ca;
  pid_t pid = -1;
  int input = -1;

  Server() {
    // Calling release() here completes that static before this one, so it is destroyed later: the
    // server is stopped before its folder is deleted.
    Release& r = release();
    if (!r.ok) return;
    const std::string d = r.dir.string();
    ca = r.dir / "ca.pem";
    // Clients match an IP address in a URL against the certificate's alternative names, so the
    // server certificate needs this entry.
    std::ofstream(r.dir / "ext") << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(r.dir / "routes.json") << R"({"/package": {"file": "package", "chunk": 1048576}})";
    const bool made =
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             d + "/ca.key", "-out", ca.string(), "-days", "2", "-subj", "/CN=vhb bench ca"}) &&
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}) &&
        run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca.string(), "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext"});
    if (!made) return;
    // Found from the running binary's own path, so the working directory does not matter.
    const std::string script = (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                VHB_SOURCE_FROM_BENCH_BINARY / "desktop/updater/tests/update_server.py")
                                   .lexically_normal()
                                   .string();
    int out[2], in[2];
    // The descriptors dup2 puts on 0 and 1 lack the close-on-exec flag and survive execl, while
    // the originals close. Otherwise the child would hold the write end of its own input and never
    // see it end.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl("/usr/bin/python3", "python3", script.c_str(), (d + "/server.pem").c_str(), (d + "/server.key").c_str(),
              d.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // Kept open for the server's whole life; the destructor closes it first and only then waits
    // for the child.
    input = in[1];
    // The server's first output line is its port. If the child exits early, the read ends with no
    // digits and url stays empty, which rate() reports.
    std::string port;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port += c;
    ::close(out[0]);
    if (!port.empty()) url = "https://127.0.0.1:" + port + "/package";
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  }
  ~Server() {
    if (input >= 0) ::close(input);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

Server& server() {
  static Server s;
  return s;
}

// Starts the server before timing. Each pass must return the full package size, so a short or
// failed download is never counted as a fast one.
void rate(benchmark::State& state, const std::function<std::size_t()>& once) {
  if (server().url.empty()) return state.SkipWithError("the HTTPS server did not start");
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (once() != kPackageSize) return state.SkipWithError("the download was not whole");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Three passes of 256 MiB in 1.5 s give 512 MiB/s.
  state.counters["MiB/s"] = static_cast<double>(state.iterations() * kPackageSize) / (1 << 20) / seconds;
}

void BM_UpdaterDownload(benchmark::State& state) {
  rate(state, [] {
    // The context and client are new in each pass, so their setup and the connection are timed, as
    // they are for a fresh curl process.
    boost::asio::io_context io;
    auto client = http::Client::create(io.get_executor(), {.user_agent = "vhb-bench"});
    if (!client) return std::size_t{0};
    std::size_t got = 0;
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine's frame; captures would die with the temporary lambda. The pointer to got stays
    // valid because io.run() returns before this scope ends.
    boost::asio::co_spawn(
        io,
        [](std::shared_ptr<http::Client> c, std::size_t* got) -> rt::Task<void> {
          auto fetching = updater::fetch_package(*c, server().url, [](double) {});
          auto fetched = co_await std::move(fetching);
          if (fetched) *got = fetched->size();
        }(*client, &got),
        boost::asio::detached);
    io.run();
    return got;
  });
}
BENCHMARK(BM_UpdaterDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CurlDownload(benchmark::State& state) {
  rate(state, [] {
    Release& r = release();
    const auto out = r.dir / "curl-copy";
    if (!run({"curl", "-s", "-o", out.string(), "--cacert", server().ca.string(), server().url})) return std::size_t{0};
    std::error_code ec;
    // Without -f curl also succeeds on an HTTP error page, so the size is what shows a whole
    // download. If the size cannot be read, the value is the largest integer, which fails the
    // check too.
    auto size = std::filesystem::file_size(out, ec);
    std::filesystem::remove(out, ec);
    return static_cast<std::size_t>(size);
  });
}
BENCHMARK(BM_CurlDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

// The names must match the registered benchmarks, and the units the counters set by rate() and
// timed(). Throughput has a floor and time a ceiling: beside 500 MiB/s from curl the bound is 400,
// beside 500 ms from minisign it is 600.
constexpr bench::AnchoredFigure kAnchoredFigures[] = {
    {{"updater download 256 MiB", "BM_UpdaterDownload", "", "MiB/s", 1, "MiB/s"},
     {"curl -o", "BM_CurlDownload", "", "MiB/s", 1, "MiB/s"},
     ">= 0.8"},
    {{"updater verify 256 MiB", "BM_UpdaterVerify", "", "ms", 1, "ms"},
     {"minisign -V", "BM_MinisignVerify", "", "ms", 1, "ms"},
     "<= 1.2"},
};

}  // namespace
}  // namespace vhb

int main(int argc, char** argv) { return vhb::bench::run_with_anchored_figures(argc, argv, vhb::kAnchoredFigures); }
