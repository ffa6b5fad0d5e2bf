// Lines per second through the Logger into its compressed, rolling log file,
// against fprintf of the same formatted lines into a plain file.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <ftw.h>

#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace {

using im::common::Logger;

// A typical line of the library: a request trace with a few fields.
const char kMessage[] =
    "request|command:im_open_msg.msg_send|seq:%d|to:144115200000001234|"
    "size:%d";

std::string g_dir;

const std::string& Dir() {
  if (g_dir.empty()) {
    char pattern[] = "/tmp/jov_logger_bench_XXXXXX";
    if (!mkdtemp(pattern))
      abort();
    g_dir = pattern;
  }
  return g_dir;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void BM_Logger(benchmark::State& state) {
  Logger* logger = Logger::GetInstance();
  logger->Init(Dir() + "/logger");
  int seq = 0;
  for (auto _ : state) {
    logger->WriteLog(im::LogLevel::kInfo, __FILE__, __func__, __LINE__,
                     im::common::util::FormatString(kMessage, seq, seq * 7));
    ++seq;
  }
  // After the timed loop: the flush of the last block is not counted, as
  // the baseline's buffered bytes are not.
  logger->Uninit();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Logger)->UseRealTime();

void BM_Fprintf(benchmark::State& state) {
  FILE* file = fopen((Dir() + "/plain.log").c_str(), "ab");
  if (!file)
    abort();
  int seq = 0;
  for (auto _ : state) {
    const std::string line = im::common::util::FormatLog(
        im::LogLevel::kInfo, __FILE__, __func__, __LINE__,
        im::common::util::FormatString(kMessage, seq, seq * 7), true);
    fprintf(file, "%s", line.c_str());
    ++seq;
  }
  fclose(file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Fprintf)->UseRealTime();

// Prints the usual table and remembers each benchmark's lines per second.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter()
      : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred)
        continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end())
        rates_[run.benchmark_name()] = it->second.value;
    }
  }

  void PrintRatio() const {
    auto ours = rates_.find("BM_Logger/real_time");
    auto theirs = rates_.find("BM_Fprintf/real_time");
    if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0)
      return;
    printf("\nLogger: %.0f lines/s, fprintf: %.0f lines/s, ratio %.2f\n",
           ours->second, theirs->second, ours->second / theirs->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  if (!g_dir.empty())
    nftw(g_dir.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
