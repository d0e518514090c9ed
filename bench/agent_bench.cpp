// Reading a large local API request beside parsing its text: an input_events
// line of 30,000 events (1 MiB, object and array forms mixed). The goal is
// reading no slower than parsing. Peak memory is the most the operation held
// above what was allocated before it, counted by this binary's operator new.
//
// Recording a transfer in a full history (1000 records of 200 files, each
// record saving the whole file, flushed) beside cp and sync of a file of the
// same size, in the same run: the goal is at least half of cp's rate.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "agent/request.hpp"
#include "agent/transfer_history.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "same_run_figures.hpp"

namespace {

// Bytes held through operator new at this moment, and the highest that sum has reached since
// with_peak last reset it. Both are atomic because the history's worker thread allocates too.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Counts the block's usable size, which may exceed the size asked for. operator delete subtracts
// the same figure, so a block leaves nothing behind in g_live once it is freed.
void note_allocation(void* p) {
  const std::size_t now = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  // Raises the peak without a lock. A failed exchange reloads peak with the stored value, and the
  // loop ends once that is no lower than now: with now at 500 and 600 already stored, nothing is
  // written.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would be taken for lack of memory, so an empty request asks
  // for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read before the block is freed.
  g_live -= malloc_usable_size(p);
  std::free(p);
}
// The size given here is the one asked for, not the usable one that was counted, so it is ignored.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Eight kinds of event, every other one in array form.
std::string input_events_line(std::size_t count) {
  static const char* objects[] = {R"({"t":"move","dx":-12,"dy":7})",
                                  R"({"t":"move_to","x":5120,"y":2880})",
                                  R"({"t":"button","button":"left","down":true})",
                                  R"({"t":"scroll","dx":0,"dy":-120})",
                                  R"({"t":"key","key":"page_down"})",
                                  R"({"t":"text","text":"hello"})",
                                  R"({"t":"chord","ctrl":true,"key":"tab"})",
                                  R"({"t":"media","key":"mute"})"};
  static const char* arrays[] = {R"(["move",-12,7])",
                                 R"(["move_to",5120,2880])",
                                 R"(["button","left",true])",
                                 R"(["scroll",0,-120])",
                                 R"(["key","page_down"])",
                                 R"(["text","hello"])",
                                 R"(["chord",true,false,false,false,"tab"])",
                                 R"(["media","mute"])"};
  std::string line = R"({"method":"input_events","params":{"session":"s1","events":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) line += ',';
    // i / 2 picks the kind and the parity of i its form, so events 0 and 1 are the object and the
    // array of "move", 2 and 3 those of "move_to". The pattern repeats after 16 events.
    line += (i % 2 == 0 ? objects : arrays)[(i / 2) % 8];
  }
  line += "]}}";
  return line;
}

constexpr std::size_t kEvents = 30000;

// Built on the first call and then kept, so the text benchmarks share the same input and the same
// byte count.
const std::string& line() {
  static const std::string text = input_events_line(kEvents);
  return text;
}

// Runs `op` and reports the most it held at once, in MiB.
template <class Op>
void with_peak(benchmark::State& state, Op op) {
  double peak_mib = 0;
  for (auto _ : state) {
    // What is already allocated, such as the input tree, is the baseline. Starting the peak there
    // keeps the subtraction below from going under zero.
    const std::size_t before = g_live.load();
    g_peak = before;
    op();
    // By now op has freed what it made, so g_live no longer shows it; the peak still does.
    peak_mib = static_cast<double>(g_peak.load() - before) / (1024.0 * 1024.0);
  }
  state.counters["peak_MiB"] = peak_mib;
  state.counters["events"] = static_cast<double>(kEvents);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line().size()));
}

void BM_ParseText(benchmark::State& state) {
  with_peak(state, [] {
    auto tree = nlohmann::json::parse(line());
    benchmark::DoNotOptimize(tree);
  });
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_ReadRequest(benchmark::State& state) {
  // Parsed before the baseline is taken, so neither the time nor the peak of reading includes the
  // parse.
  const auto tree = nlohmann::json::parse(line());
  with_peak(state, [&] {
    auto request = vhb::agent::read_request(tree, vhb::agent::Entry::ipc);
    // A refused request would time the error path instead, so the run stops.
    if (!request) std::abort();
    benchmark::DoNotOptimize(request);
  });
}
BENCHMARK(BM_ReadRequest)->Unit(benchmark::kMillisecond);

void BM_WriteRequest(benchmark::State& state) {
  // Parsing and reading happen once, outside the loop; the loop times serialization alone.
  const auto request = vhb::agent::read_request(nlohmann::json::parse(line()), vhb::agent::Entry::ipc);
  if (!request) std::abort();
  with_peak(state, [&] {
    auto written = request->serialize();
    benchmark::DoNotOptimize(written);
  });
}
BENCHMARK(BM_WriteRequest)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

// Makes the n-th record, with as many files as a record may hold. Ids and file names start from
// large numbers so that their width stays the same: record 0 is h-1000000 and record 999 is
// h-1000999, which keeps the saved records close to equal in size.
vhb::transfer::TransferRecord full_record(std::size_t n) {
  vhb::transfer::TransferRecord r;
  r.id = "h-" + std::to_string(1'000'000 + n);
  r.transfer_id = "t-" + std::to_string(n);
  r.direction = vhb::transfer::TransferDirection::receive;
  r.peer_name = "Office PC";
  r.status = vhb::transfer::TransferStatus::done;
  r.started_at = r.finished_at = vhb::rt::unix_time_s();
  for (std::size_t f = 0; f < vhb::transfer::kHistoryFilesPerRecord; ++f) {
    const std::string name = "IMG_" + std::to_string(10'000 + f) + ".jpg";
    r.files.push_back({name, "/home/user/Downloads/Vantler/Camera/" + name, 3'500'000 + f});
  }
  r.file_count = r.files.size();
  return r;
}

// A temporary folder that lives as long as the object. The process id keeps two runs apart, and
// the counter keeps apart several folders within one run.
struct BenchDir {
  BenchDir()
      : path(fs::temp_directory_path() / ("vhb-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++made))) {
    fs::create_directories(path);
  }
  ~BenchDir() {
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
  static inline int made = 0;
};

// A history of 1000 records of 200 files in `dir`, and a record to add to it.
struct FullHistory {
  explicit FullHistory(const fs::path& dir) {
    std::vector<vhb::transfer::TransferRecord> records;
    for (std::size_t i = 0; i < vhb::agent::kHistoryMaxRecords; ++i) records.push_back(full_record(i));
    history =
        std::make_shared<vhb::agent::TransferHistory>(dir / "transfer-history.json", true, std::move(records), workers);
  }
  // Joins the pool while the history and the io_context still exist, as members are destroyed only
  // after this body.
  ~FullHistory() { workers.join(); }
  // Records one more (the oldest goes) and gives the saved file's size.
  std::uintmax_t record() {
    // next starts just past the records made in the constructor, so ids are not repeated.
    auto task = vhb::rt::spawn(ioc.get_executor(), history->record(full_record(next++)));
    while (!task.is_finished()) {
      // An io_context that has run out of work stays stopped until it is restarted, and the next
      // run would return at once. The 10 ms limit brings the loop back to check the task even when
      // no handler arrives.
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(10));
    }
    return fs::file_size(history->file());
  }
  boost::asio::io_context ioc;
  vhb::rt::WorkerPool workers{1};
  std::shared_ptr<vhb::agent::TransferHistory> history;
  std::size_t next = vhb::agent::kHistoryMaxRecords;
};

// The size to copy comes from a real saved history, measured once. The history is destroyed before
// its folder, so its worker has ended when the files are removed.
std::uintmax_t full_history_bytes() {
  static const std::uintmax_t bytes = [] {
    BenchDir dir;
    return FullHistory(dir.path).record();
  }();
  return bytes;
}

void BM_HistoryRecordFull(benchmark::State& state) {
  BenchDir dir;
  // Declared after dir and so destroyed before it: the worker is joined before the folder goes.
  FullHistory full(dir.path);
  std::uintmax_t bytes = 0;
  for (auto _ : state) bytes = full.record();
  // kIsRate divides the total by the elapsed time. UseRealTime makes that wall time, which matters
  // because the saving is not all done on this thread's processor time.
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_HistoryRecordFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpAndSync(benchmark::State& state) {
  BenchDir dir;
  const std::uintmax_t bytes = full_history_bytes();
  {
    // The inner block closes the stream, so the whole source is written out before cp reads it.
    // The last write is cut to fit: 100,000 bytes become 65,536 and then 34,464.
    std::ofstream out(dir.path / "source", std::ios::binary);
    const std::string block(1 << 16, 'x');
    for (std::uintmax_t written = 0; written < bytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), bytes - written)));
    }
  }
  // sync belongs to the timed command, since cp alone may return with the data still in the page
  // cache.
  const std::string command =
      "cp '" + (dir.path / "source").string() + "' '" + (dir.path / "copy").string() + "' && sync";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first row is measured against the second. The names and the "MB/s" key repeat those used by
// the benchmarks above, so a rename has to be made in both places.
const vhb::bench::AnchoredFigure kAnchoredFigures[] = {
    {{"history record, full store", "BM_HistoryRecordFull", "", "MB/s", 1, "MB/s"},
     {"cp + sync, same size", "BM_CpAndSync", "", "MB/s", 1, "MB/s"},
     ">= 0.50"},
};

}  // namespace

int main(int argc, char** argv) { return vhb::bench::run_with_anchored_figures(argc, argv, kAnchoredFigures); }
