#ifndef BENCH_SIDE_BY_SIDE_H_
#define BENCH_SIDE_BY_SIDE_H_

// Every benchmark program runs the library next to a baseline, prints Google
// Benchmark's usual table, then prints the ratios between the two. This
// reporter keeps what the ratios need.

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
      times_[name].push_back(run.GetAdjustedRealTime());
      units_[name] = run.time_unit;
      for (const auto& counter : run.counters)
        counters_[name][counter.first].push_back(counter.second.value);
    }
  }

  // Real time per iteration, the median over the repetitions; 0 when the
  // benchmark did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : Median(it->second);
  }

  // Time(name) in milliseconds, whatever the benchmark's unit.
  double Milliseconds(const std::string& name) const {
    auto it = units_.find(name);
    return it == units_.end()
               ? 0
               : Time(name) * 1e3 / benchmark::GetTimeUnitMultiplier(it->second);
  }

  // A counter of a benchmark, such as "items_per_second", the median over
  // the repetitions; 0 when absent.
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end())
      return 0;
    auto value = it->second.find(counter);
    return value == it->second.end() ? 0 : Median(value->second);
  }

 private:
  static double Median(std::vector<double> values) {
    if (values.empty())
      return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle]
                             : (values[middle - 1] + values[middle]) / 2;
  }

  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, benchmark::TimeUnit> units_;
  std::map<std::string, std::map<std::string, std::vector<double>>> counters_;
};

// The counter in which a benchmark reports the CPU time its whole process
// used per iteration, every thread counted (ProcessCpuTimer): beside the
// real time it shows how much of a side's time was work and how much was
// waiting (for its own threads to be woken, or for a core).
inline constexpr char kProcessCpuCounter[] = "process_cpu_ms";

// Prints |title|, then for each pair {label, ours, baseline} of benchmark
// names the baseline's time over ours: the rate ratio, above 1 when ours is
// faster; then the two real times it divides and, when both sides report
// it, the CPU time of the process per iteration. Pairs that did not both
// run are left out.
inline void PrintTimeRatios(const SideBySideReporter& reporter,
                            const char* title,
                            const std::vector<std::array<const char*, 3>>& pairs) {
  printf("\n%s\n", title);
  for (const auto& pair : pairs) {
    const double ours = reporter.Time(pair[1]);
    const double theirs = reporter.Time(pair[2]);
    if (ours <= 0 || theirs <= 0)
      continue;
    const double our_ms = reporter.Milliseconds(pair[1]);
    const double their_ms = reporter.Milliseconds(pair[2]);
    printf("  %-36s %6.2f   real: ours %.3g ms, baseline %.3g ms", pair[0],
           theirs / ours, our_ms, their_ms);
    const double our_cpu = reporter.Counter(pair[1], kProcessCpuCounter);
    const double their_cpu = reporter.Counter(pair[2], kProcessCpuCounter);
    if (our_cpu <= 0 || their_cpu <= 0) {
      printf("\n");
      continue;
    }
    printf("; process CPU: ours %.3g ms, baseline %.3g ms (their ratio %.2f)\n",
           our_cpu, their_cpu, their_cpu / our_cpu);
    // A baseline on one thread that waits for nothing runs all its real
    // time, unless it waits for a core: then the machine's load, not the
    // code, sets the ratio (threads that sleep and wake, as the library's
    // do, are given a core sooner than one that never sleeps).
    if (their_cpu < 0.8 * their_ms) {
      printf("    the baseline ran only %.0f%% of its real time: it waited "
             "for a core, the ratio is the load's\n",
             100 * their_cpu / their_ms);
    }
  }
}

// Measures the CPU time of the whole process (all its threads) over a
// benchmark's iterations, and reports it per iteration in
// kProcessCpuCounter.
class ProcessCpuTimer {
 public:
  ProcessCpuTimer() : start_(Now()) {}
  void Report(benchmark::State& state) const {
    if (state.iterations() > 0) {
      state.counters[kProcessCpuCounter] =
          (Now() - start_) * 1e3 / static_cast<double>(state.iterations());
    }
  }

 private:
  static double Now() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
  }
  const double start_;
};

// The build of this program, from bench/CMakeLists.txt.
#ifndef JOV_BENCH_BUILD
#define JOV_BENCH_BUILD "unknown build"
#endif

// The load average over the last minute, or -1.
inline double LoadAverage() {
  double load[1];
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Prints what the figures of a run depend on besides the code: the build
// (type, link-time optimisation, sanitizers), the cores this process may
// run on out of those online, the load, and whether this is a smoke run.
inline void PrintConditions() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable =
      sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : -1;
  printf("conditions: build %s; cores usable %d of %ld online; load %.2f%s\n",
         JOV_BENCH_BUILD, usable, sysconf(_SC_NPROCESSORS_ONLN), LoadAverage(),
         getenv("JOV_BENCH_SMOKE") ? "; smoke run (figures mean nothing)" : "");
  fflush(stdout);
}

// Whether this is a smoke run: scripts/bench.sh --smoke sets JOV_BENCH_SMOKE
// and runs each program once, briefly, to see that it still starts and runs
// (CI does so in its sanitizer build).
inline bool SmokeRun() {
  static const bool smoke = getenv("JOV_BENCH_SMOKE") != nullptr;
  return smoke;
}

// The size of a fixture that takes long to make or to run through (messages
// stored, synchronised or sent): |full| in a real run, |smoke| in a smoke
// run, where the figures mean nothing anyway.
inline int FixtureSize(int full, int smoke) {
  return SmokeRun() ? smoke : full;
}

// Aims. A program states each figure it has an aim for with AimAtLeast or
// AimAtMost, once, after its ratios:
//
//   jov_bench::AimAtLeast("runtime: one-thread throughput", baseline / ours,
//                         0.4);
//   jov_bench::AimAtMost("runtime: round trip (time)", ours / baseline, 1.5);
//
// |figure| is the ratio or rate as the aim states it (a rate ratio with
// above 1 meaning ours is faster, a time ratio, or messages a second); pass
// 0 (or less) when the benchmarks behind it did not run, and the aim is
// listed as not measured. Each call prints one line of the form
//
//   aim: <what> | <figure> | >= <target> | met
//
// that scripts/bench.sh gathers from every program into one table at the end
// of its run, met or not. |what| must not contain '|'.
inline void ReportAim(const char* what,
                      double figure,
                      const char* relation,
                      double target,
                      bool met) {
  if (figure > 0) {
    printf("aim: %s | %.2f | %s %.2f | %s\n", what, figure, relation, target,
           met ? "met" : "MISSED");
  } else {
    printf("aim: %s | - | %s %.2f | NOT MEASURED\n", what, relation, target);
  }
  fflush(stdout);
}

inline void AimAtLeast(const char* what, double figure, double target) {
  ReportAim(what, figure, ">=", target, figure >= target);
}

inline void AimAtMost(const char* what, double figure, double target) {
  ReportAim(what, figure, "<=", target, figure > 0 && figure <= target);
}

// Runs the selected benchmarks and then |print_ratios| with what they
// measured. Returns the program's exit code. With |repetitions| above one,
// and unless the command line says otherwise, each benchmark runs that many
// times, interleaved in random order with the others, so that a change in
// the machine's load falls on both sides alike; the ratios then use the
// medians.
template <typename PrintRatios>
int RunSideBySide(int argc,
                  char** argv,
                  PrintRatios print_ratios,
                  int repetitions = 1) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions_flag =
      "--benchmark_repetitions=" + std::to_string(repetitions);
  std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  if (repetitions > 1) {
    bool given = false;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0)
        given = true;
    }
    if (!given) {
      args.insert(args.begin() + 1, repetitions_flag.data());
      args.insert(args.begin() + 2, interleave_flag.data());
    }
  }
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  SideBySideReporter reporter;
  PrintConditions();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  printf("conditions at the end: load %.2f\n", LoadAverage());
  benchmark::Shutdown();
  return 0;
}

}  // namespace jov_bench

#endif  // BENCH_SIDE_BY_SIDE_H_
