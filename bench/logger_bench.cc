// Lines per second through the Logger into its compressed, rolling log file,
// against fprintf of the same formatted lines into a plain file.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <ftw.h>

#include <map>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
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

void PrintRatio(const jov_bench::SideBySideReporter& reporter) {
  const double ours =
      reporter.Counter("BM_Logger/real_time", "items_per_second");
  const double theirs =
      reporter.Counter("BM_Fprintf/real_time", "items_per_second");
  if (ours > 0 && theirs > 0) {
    printf("\nLogger: %.0f lines/s, fprintf: %.0f lines/s, ratio %.2f\n", ours,
           theirs, ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int result = jov_bench::RunSideBySide(argc, argv, &PrintRatio);
  if (!g_dir.empty())
    nftw(g_dir.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return result;
}
