#ifndef BENCH_SIDE_BY_SIDE_H_
#define BENCH_SIDE_BY_SIDE_H_

// Every benchmark program runs the library next to a baseline, prints Google
// Benchmark's usual table, then prints the ratios between the two. This
// reporter keeps what the ratios need.

#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace jov_bench {

class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  SideBySideReporter()
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred)
        continue;
      const std::string name = run.benchmark_name();
      times_[name] = run.GetAdjustedRealTime();
      for (const auto& counter : run.counters)
        counters_[name][counter.first] = counter.second.value;
    }
  }

  // Real time per iteration; 0 when the benchmark did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

  // A counter of a benchmark, such as "items_per_second"; 0 when absent.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end())
      return 0;
    auto value = it->second.find(counter);
    return value == it->second.end() ? 0 : value->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// Runs the selected benchmarks and then |print_ratios| with what they
// measured. Returns the program's exit code.
template <typename PrintRatios>
int RunSideBySide(int argc, char** argv, PrintRatios print_ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  SideBySideReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace jov_bench

#endif  // BENCH_SIDE_BY_SIDE_H_
