/*
 * Turns the text of procfs files, and sysconf for the processor count, into usage figures. Each
 * reading opens its files afresh, parses the decimal fields strictly and gives nullopt on a
 * failure. ThreadUsages alone depends on earlier calls: it keeps each thread's ticks and the
 * uptime in previous_, guarded by lock_, and measures the next call against them.
 */
#include "platform/ios/compat/usage_source.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

ServiceSlot<UsageSource> g_slot;

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    return std::nullopt;
  // Streamed to the end rather than sized first, since procfs files report a size of zero.
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad())
    return std::nullopt;
  return text.str();
}

// A whole unsigned decimal number.
std::optional<uint64_t> ParseCount(const std::string& text) {
  // strtoull alone would skip leading spaces, stop quietly at trailing text and turn "-1" into a
  // huge value, so only digits get through.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // strtoull sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return std::nullopt;
  return value;
}

struct ThreadStat {
  uint64_t cpu_ticks = 0;    // User and system time.
  uint64_t start_ticks = 0;  // Since boot.
};

// The fields of a task's stat line after the command name, which may hold
// spaces and parentheses itself, so the line is cut at its last ')'.
std::optional<ThreadStat> ParseThreadStat(const std::string& line) {
  const size_t close = line.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::vector<std::string> tokens;
  std::string token;
  while (fields >> token)
    tokens.push_back(token);
  // tokens[0] is field 3 (state); utime, stime and starttime are fields 14,
  // 15 and 22.
  if (tokens.size() < 20)
    return std::nullopt;
  // Field n sits at index n - 3, so utime is at 11, stime at 12 and starttime at 19, which is why
  // 20 tokens are needed.
  const auto utime = ParseCount(tokens[11]);
  const auto stime = ParseCount(tokens[12]);
  const auto start = ParseCount(tokens[19]);
  if (!utime || !stime || !start)
    return std::nullopt;
  return ThreadStat{*utime + *stime, *start};
}

}  // namespace

UsageSource* UsageSource::Get() {
  return g_slot.Get<ProcUsageSource>();
}

void UsageSource::SetForTesting(UsageSource* source) {
  g_slot.SetForTesting(source);
}

ProcUsageSource::ProcUsageSource(std::string proc_dir)
    : dir_(std::move(proc_dir)), ticks_per_second_(sysconf(_SC_CLK_TCK)) {}

ProcUsageSource::~ProcUsageSource() = default;

std::optional<uint64_t> ProcUsageSource::MemoryFootprintBytes() {
  const auto status = ReadFile(dir_ + "/self/status");
  if (!status)
    return std::nullopt;
  std::istringstream lines(*status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key, amount, unit;
    if (!(fields >> key) || key != "VmRSS:")
      continue;
    if (!(fields >> amount >> unit) || unit != "kB")
      return std::nullopt;
    const auto kilobytes = ParseCount(amount);
    if (!kilobytes)
      return std::nullopt;
    // The kernel's kB is 1024 bytes: "VmRSS: 2048 kB" gives 2097152.
    return *kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<int> ProcUsageSource::ProcessorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0)
    return std::nullopt;
  return static_cast<int>(count);
}

std::optional<std::vector<ThreadUsage>> ProcUsageSource::ThreadUsages() {
  // sysconf answers -1 on failure; the tick length below divides by this value.
  if (ticks_per_second_ <= 0)
    return std::nullopt;
  const auto uptime_text = ReadFile(dir_ + "/uptime");
  if (!uptime_text)
    return std::nullopt;
  char* end = nullptr;
  // The file's first number is the seconds since boot; strtod stops at the space before the
  // second.
  const double uptime = strtod(uptime_text->c_str(), &end);
  if (end == uptime_text->c_str() || !std::isfinite(uptime) || uptime <= 0)
    return std::nullopt;

  const std::string task_dir = dir_ + "/self/task";
  DIR* dir = opendir(task_dir.c_str());
  if (!dir)
    return std::nullopt;
  std::vector<std::pair<std::string, ThreadStat>> stats;
  while (struct dirent* entry = readdir(dir)) {
    const std::string id = entry->d_name;
    // Passes over "." and "..", leaving the thread ids.
    if (!ParseCount(id))
      continue;
    // A thread that ended since the listing has no stat any more.
    const auto line = ReadFile(task_dir + "/" + id + "/stat");
    if (!line)
      continue;
    if (const auto stat = ParseThreadStat(*line))
      stats.emplace_back(id, *stat);
  }
  closedir(dir);
  // Returning here leaves previous_ untouched, so the next reading can still use the older
  // samples.
  if (stats.empty())
    return std::nullopt;

  const double tick = 1.0 / static_cast<double>(ticks_per_second_);
  std::vector<ThreadUsage> usages;
  std::map<std::string, ThreadSample> samples;
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [id, stat] : stats) {
    double busy = 0;
    double elapsed = 0;
    // The last sample serves only if the ticks did not drop, as they can when a new thread reuses
    // an id, and the uptime advanced. Otherwise the unsigned subtraction could wrap or the elapsed
    // time be zero, so the average since the thread's start is used.
    const auto previous = previous_.find(id);
    if (previous != previous_.end() &&
        previous->second.cpu_ticks <= stat.cpu_ticks &&
        previous->second.uptime_seconds < uptime) {
      busy = static_cast<double>(stat.cpu_ticks - previous->second.cpu_ticks) *
             tick;
      elapsed = uptime - previous->second.uptime_seconds;
    } else {
      busy = static_cast<double>(stat.cpu_ticks) * tick;
      elapsed = uptime - static_cast<double>(stat.start_ticks) * tick;
    }
    ThreadUsage usage;
    // A thread started after the uptime was read can have no positive elapsed time; its use stays
    // 0.
    if (elapsed > 0) {
      // At 100 ticks a second, 50 ticks over 2 seconds are 0.5 / 2 * 1000 = 250. Ticks are coarse
      // and read after the uptime, so the ratio can pass 1000 and is clamped.
      usage.cpu_usage = static_cast<int32_t>(
          std::clamp(std::lround(busy / elapsed * 1000.0), 0L, 1000L));
    }
    usages.push_back(usage);
    samples[id] = ThreadSample{stat.cpu_ticks, uptime};
  }
  // Threads that ended are forgotten.
  previous_.swap(samples);
  return usages;
}

std::optional<CpuTicks> ProcUsageSource::HostCpuTicks() {
  const auto stat = ReadFile(dir_ + "/stat");
  if (!stat)
    return std::nullopt;
  // The first line sums all processors; the "cpu0" style lines after it are not read.
  std::istringstream first_line(stat->substr(0, stat->find('\n')));
  std::string label, user, nice, system, idle;
  if (!(first_line >> label >> user >> nice >> system >> idle) ||
      label != "cpu") {
    return std::nullopt;
  }
  const auto user_ticks = ParseCount(user);
  const auto nice_ticks = ParseCount(nice);
  const auto system_ticks = ParseCount(system);
  const auto idle_ticks = ParseCount(idle);
  if (!user_ticks || !nice_ticks || !system_ticks || !idle_ticks)
    return std::nullopt;
  CpuTicks ticks;
  // The casts keep the low 32 bits, so a counter of 4294967301 becomes 5.
  ticks.user = static_cast<uint32_t>(*user_ticks);
  ticks.system = static_cast<uint32_t>(*system_ticks);
  ticks.idle = static_cast<uint32_t>(*idle_ticks);
  ticks.nice = static_cast<uint32_t>(*nice_ticks);
  return ticks;
}

}  // namespace compat
}  // namespace jov
