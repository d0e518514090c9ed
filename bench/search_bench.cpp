// The file search against the tools a user would compare it with, in the
// same run: a refresh of 50,000 unchanged files plus a query against `find`
// listing the same tree with sizes and times, and the first indexing of
// 2,000 docx and hwpx files against `unzip -p` of the same entries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plus/search_index.hpp"
#include "same_run_figures.hpp"

namespace vhb {
namespace {

namespace fs = std::filesystem;

constexpr int kTreeFiles = 50'000;
constexpr int kDocuments = 2'000;

// Makes both trees under one fresh temporary folder and removes that folder again when destroyed.
struct Trees {
  fs::path root;
  fs::path many;       // 50,000 small text files in 100 folders
  fs::path documents;  // 1,000 docx and 1,000 hwpx files
  Trees() {
    char name[] = "/tmp/vhb-search-bench-XXXXXX";
    root = ::mkdtemp(name);
    many = root / "many";
    documents = root / "documents";
    for (int i = 0; i < kTreeFiles; ++i) {
      const auto dir = many / ("d" + std::to_string(i % 100));
      // The first 100 files fall into 100 different folders, so creating a folder only for i < 100
      // covers them all. File 250, for example, goes to d50, which file 50 already created.
      if (i < 100) fs::create_directories(dir);
      std::ofstream(dir / ("file" + std::to_string(i) + ".txt")) << "note " << i << " about the quarterly plan\n";
    }
    fs::create_directories(documents);
    // Each pass of the script's loop writes one docx and one hwpx, hence half of kDocuments: 1,000
    // passes make 2,000 files.
    const std::string script =
        "import sys, zipfile\n"
        "d = sys.argv[1]\n"
        "for i in range(" +
        std::to_string(kDocuments / 2) +
        "):\n"
        "    body = ''.join('<w:p><w:r><w:t>paragraph %d of document %d about the plan</w:t></w:r></w:p>' % (p, i) for "
        "p in range(40))\n"
        "    with zipfile.ZipFile('%s/doc%d.docx' % (d, i), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        z.writestr('word/document.xml', '<w:document><w:body>' + body + '</w:body></w:document>')\n"
        "    with zipfile.ZipFile('%s/doc%d.hwpx' % (d, i), 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        z.writestr('Contents/section0.xml', '<hs:sec>' + body.replace('w:', 'hp:') + '</hs:sec>')\n";
    // The script sits beside the two trees, not inside them, so it does not add to the file counts
    // the benchmarks check.
    const auto script_path = root / "make.py";
    // The temporary stream closes at the end of this statement, so the script is completely on
    // disk before python3 starts.
    std::ofstream(script_path) << script;
    const auto command = "/usr/bin/python3 " + script_path.string() + " " + documents.string();
    // A failure is only printed here; the document benchmark then reports an error when its count
    // differs from kDocuments.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make the documents\n");
  }
  ~Trees() { fs::remove_all(root); }
};

// Built on the first call and shared by the benchmarks, then deleted at program exit by the static
// object's destructor.
Trees& trees() {
  static Trees t;
  return t;
}

void run_quietly(const std::string& command) {
  // The braces group the command so that the redirection covers all of it, including several loops
  // in a row. Error output still shows. The closing `; }` is added here, so a command must not end
  // in its own semicolon.
  if (std::system(("{ " + command + "; } > /dev/null").c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_RefreshUnchangedAndQuery(benchmark::State& state) {
  plus::SearchIndex index;
  const std::vector<plus::SharedFolder> folders{{"Many", trees().many}};
  // This first indexing stays outside the loop, so the timed refresh meets files the index already
  // knows.
  index.refresh(folders);
  for (auto _ : state) {
    const auto refreshed = index.refresh(folders);
    benchmark::DoNotOptimize(index.query("quarterly plan", 20, 1'700'000'000));
    if (refreshed.indexed != kTreeFiles) state.SkipWithError("not every file was indexed");
  }
  // The flags turn the constant 1 into seconds per iteration: 1 times the iterations, divided by
  // the elapsed time, then inverted. One iteration of 0.08 s gives 1 / 0.08 = 12.5, inverted to
  // 0.08.
  state.counters["s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshUnchangedAndQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FindListing(benchmark::State& state) {
  for (auto _ : state) run_quietly("find " + trees().many.string() + " -type f -printf '%s %T@\\n'");
  state.counters["s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Real time matters here because find runs in a child process, whose CPU time the benchmark's own
// thread does not show. The "s" counter is computed from the same clock.
BENCHMARK(BM_FindListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FirstIndexingOfDocuments(benchmark::State& state) {
  for (auto _ : state) {
    // A new index per iteration, since a reused one would already know the documents and no longer
    // measure a first indexing.
    plus::SearchIndex index;
    const auto refreshed = index.refresh({{"Documents", trees().documents}});
    if (refreshed.indexed != kDocuments) state.SkipWithError("not every document was indexed");
  }
  state.counters["s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstIndexingOfDocuments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_UnzipEntries(benchmark::State& state) {
  const auto dir = trees().documents.string();
  for (auto _ : state) {
    // Starts one unzip per document, so this yardstick includes 2,000 process starts. The entry
    // names must match those the script in Trees writes.
    run_quietly("for f in " + dir + "/*.docx; do unzip -p \"$f\" word/document.xml; done; for f in " + dir +
                "/*.hwpx; do unzip -p \"$f\" Contents/section0.xml; done");
  }
  state.counters["s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnzipEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The function names must match the registered benchmarks, because a pair without values on both
// sides is left out of the printout. The counters hold seconds, so a scale of 1e-3 prints
// milliseconds: 0.08 / 1e-3 = 80 ms.
const bench::AnchoredFigure kAnchoredFigures[] = {
    {{"refresh 50,000 + query", "BM_RefreshUnchangedAndQuery", "", "s", 1e-3, "ms"},
     {"find -printf, same tree", "BM_FindListing", "", "s", 1e-3, "ms"},
     "<= 2"},
    {{"first indexing, 2,000 docs", "BM_FirstIndexingOfDocuments", "", "s", 1e-3, "ms"},
     {"unzip -p, same entries", "BM_UnzipEntries", "", "s", 1e-3, "ms"},
     "<= 2"},
};

}  // namespace
}  // namespace vhb

int main(int argc, char** argv) { return vhb::bench::run_with_anchored_figures(argc, argv, vhb::kAnchoredFigures); }
