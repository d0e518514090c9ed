#pragma once
// Figures beside their anchors from the same run. On a shared, busy machine a
// figure alone says little; its ratio to a yardstick measured in the same run
// (repetitions interleaved, so that both see the same load) says what the
// code costs. A benchmark binary runs its benchmarks through SameRunReporter
// and prints the pairs it names at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::bench {

// Prints as the console reporter does and keeps every repetition's counters.
class SameRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto& counters = figures_[key(run.run_name.function_name, run.run_name.args)];
      for (const auto& [name, counter] : run.counters) counters[name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // One value of `counter` per repetition of `function` with `args` ("" for none).
  std::vector<double> values(std::string_view function, std::string_view args, std::string_view counter) const {
    const auto figure = figures_.find(key(function, args));
    if (figure == figures_.end()) return {};
    const auto found = figure->second.find(std::string(counter));
    return found == figure->second.end() ? std::vector<double>() : found->second;
  }

 private:
  static std::string key(std::string_view function, std::string_view args) {
    return args.empty() ? std::string(function) : std::string(function) + "/" + std::string(args);
  }
  std::map<std::string, std::map<std::string, std::vector<double>>> figures_;
};

// A benchmark's counter, and how it is printed.
struct Figure {
  std::string_view label;
  std::string_view function;
  std::string_view args;
  std::string_view counter;
  double scale = 1;  // printed value = counter / scale
  std::string_view unit;
};

struct AnchoredFigure {
  Figure figure;
  Figure anchor;
  std::string_view goal;
};

namespace detail {

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string spread(const std::vector<double>& v, double scale, int decimals) {
  const auto [low, high] = std::minmax_element(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.*f [%.*f-%.*f]", decimals, median_of(v) / scale, decimals, *low / scale, decimals,
                *high / scale);
  return text;
}

// The machine's 1, 5 and 15 minute load averages ("?" where the system does
// not say): a figure and its anchor tell the code's cost only beside the
// load both saw.
inline std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  double one = 0, five = 0, fifteen = 0;
  const int read = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  if (read != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

}  // namespace detail

// For each pair: the figure's median over the repetitions and its range, the
// anchor's, and the ratio figure / anchor (its median and range over the
// repetitions, each repetition against the anchor's of the same round).
inline void print_anchored_figures(const SameRunReporter& reporter, std::span<const AnchoredFigure> pairs) {
  std::printf("\nsame-run figures: median [lowest-highest] over the repetitions (load average %s)\n",
              detail::load_average().c_str());
  for (const AnchoredFigure& pair : pairs) {
    const auto figure = reporter.values(pair.figure.function, pair.figure.args, pair.figure.counter);
    const auto anchor = reporter.values(pair.anchor.function, pair.anchor.args, pair.anchor.counter);
    if (figure.empty() || anchor.empty()) continue;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(figure.size(), anchor.size()); ++i) ratios.push_back(figure[i] / anchor[i]);
    std::printf("  %-28.*s %s %.*s\n", static_cast<int>(pair.figure.label.size()), pair.figure.label.data(),
                detail::spread(figure, pair.figure.scale, pair.figure.scale == 1 ? 0 : 2).c_str(),
                static_cast<int>(pair.figure.unit.size()), pair.figure.unit.data());
    std::printf("  %-28.*s %s %.*s\n", static_cast<int>(pair.anchor.label.size()), pair.anchor.label.data(),
                detail::spread(anchor, pair.anchor.scale, pair.anchor.scale == 1 ? 0 : 2).c_str(),
                static_cast<int>(pair.anchor.unit.size()), pair.anchor.unit.data());
    std::printf("  %-28s %s   goal: %.*s\n\n", "ratio", detail::spread(ratios, 1, 2).c_str(),
                static_cast<int>(pair.goal.size()), pair.goal.data());
  }
  std::fflush(stdout);
}

// argv with `defaults` put first, so that flags given on the command line win.
inline std::vector<char*> with_default_flags(int argc, char** argv, std::span<char* const> defaults) {
  std::vector<char*> out;
  out.push_back(argv[0]);
  out.insert(out.end(), defaults.begin(), defaults.end());
  for (int i = 1; i < argc; ++i) out.push_back(argv[i]);
  out.push_back(nullptr);
  return out;
}

// A benchmark binary's main: five repetitions, interleaved, unless the
// command line says otherwise, then the anchored pairs.
inline int run_with_anchored_figures(int argc, char** argv, std::span<const AnchoredFigure> pairs) {
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char* const defaults[] = {repetitions, interleave};
  auto args = with_default_flags(argc, argv, defaults);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  SameRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_anchored_figures(reporter, pairs);
  return 0;
}

}  // namespace vhb::bench
