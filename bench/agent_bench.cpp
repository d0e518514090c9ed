// Reading a large local API request beside parsing its text: an input_events
// line of 30,000 events (1 MiB, object and array forms mixed). The goal is
// reading no slower than parsing. Peak memory is the most the operation held
// above what was allocated before it, counted by this binary's operator new.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/request.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_allocation(void* p) {
  const std::size_t now = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Eight kinds of event, every other one in array form.
std::string input_events_line(std::size_t count) {
  static const char* objects[] = {
      R"({"t":"move","dx":-12,"dy":7})",        R"({"t":"move_to","x":5120,"y":2880})",
      R"({"t":"button","button":"left","down":true})", R"({"t":"scroll","dx":0,"dy":-120})",
      R"({"t":"key","key":"page_down"})",        R"({"t":"text","text":"hello"})",
      R"({"t":"chord","ctrl":true,"key":"tab"})", R"({"t":"media","key":"mute"})"};
  static const char* arrays[] = {R"(["move",-12,7])",       R"(["move_to",5120,2880])",
                                 R"(["button","left",true])", R"(["scroll",0,-120])",
                                 R"(["key","page_down"])",    R"(["text","hello"])",
                                 R"(["chord",true,false,false,false,"tab"])", R"(["media","mute"])"};
  std::string line = R"({"method":"input_events","params":{"session":"s1","events":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) line += ',';
    line += (i % 2 == 0 ? objects : arrays)[(i / 2) % 8];
  }
  line += "]}}";
  return line;
}

constexpr std::size_t kEvents = 30000;

const std::string& line() {
  static const std::string text = input_events_line(kEvents);
  return text;
}

// Runs `op` and reports the most it held at once, in MiB.
template <class Op>
void with_peak(benchmark::State& state, Op op) {
  double peak_mib = 0;
  for (auto _ : state) {
    const std::size_t before = g_live.load();
    g_peak = before;
    op();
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
  const auto tree = nlohmann::json::parse(line());
  with_peak(state, [&] {
    auto request = vhb::agent::read_request(tree, vhb::agent::Entry::ipc);
    if (!request) std::abort();
    benchmark::DoNotOptimize(request);
  });
}
BENCHMARK(BM_ReadRequest)->Unit(benchmark::kMillisecond);

void BM_WriteRequest(benchmark::State& state) {
  const auto request = vhb::agent::read_request(nlohmann::json::parse(line()), vhb::agent::Entry::ipc);
  if (!request) std::abort();
  with_peak(state, [&] {
    auto written = request->serialize();
    benchmark::DoNotOptimize(written);
  });
}
BENCHMARK(BM_WriteRequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
