#ifndef PLATFORM_IOS_COMPAT_USAGE_SOURCE_H_
#define PLATFORM_IOS_COMPAT_USAGE_SOURCE_H_

#include <stdint.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The raw figures behind the usage samplers, in place of the Mach task,
// thread and host queries: the process's memory footprint, the processor
// use of each of its threads, and the host's processor tick counters. Every
// reading answers nullopt when its source cannot be read or parsed, never a
// made-up value.

namespace jov {
namespace compat {

struct ThreadUsage {
  // Recent processor use on the Mach scale: 1000 is one processor fully
  // busy.
  int32_t cpu_usage = 0;
  bool idle = false;
};

// The host's processor ticks in each state, truncated to 32 bits.
struct CpuTicks {
  uint32_t user = 0;
  uint32_t system = 0;
  uint32_t idle = 0;
  uint32_t nice = 0;
};

class UsageSource {
 public:
  virtual ~UsageSource() = default;

  virtual std::optional<uint64_t> MemoryFootprintBytes() = 0;
  virtual std::optional<int> ProcessorCount() = 0;
  virtual std::optional<std::vector<ThreadUsage>> ThreadUsages() = 0;
  virtual std::optional<CpuTicks> HostCpuTicks() = 0;

  // The source in use: the one set for testing, else the /proc one.
  static UsageSource* Get();
  // |source| is not owned; nullptr restores the /proc source.
  static void SetForTesting(UsageSource* source);
};

// Reads the figures from procfs under |proc_dir|:
// - the footprint is the resident set ("VmRSS" of self/status);
// - a thread's use is the processor time it took (self/task/*/stat) since
//   the previous reading, or since it started, over the time that passed
//   (uptime);
// - the host's ticks are the user, system, idle and nice fields of the
//   "cpu" line of stat.
class ProcUsageSource : public UsageSource {
 public:
  explicit ProcUsageSource(std::string proc_dir = "/proc");
  ~ProcUsageSource() override;

  std::optional<uint64_t> MemoryFootprintBytes() override;
  std::optional<int> ProcessorCount() override;
  std::optional<std::vector<ThreadUsage>> ThreadUsages() override;
  std::optional<CpuTicks> HostCpuTicks() override;

 private:
  struct ThreadSample {
    uint64_t cpu_ticks = 0;
    double uptime_seconds = 0;
  };

  const std::string dir_;
  const long ticks_per_second_;
  std::mutex lock_;
  std::map<std::string, ThreadSample> previous_;  // By thread id.
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_USAGE_SOURCE_H_
