#ifndef CORE_COMMON_DATAREPORT_DATA_REPORT_H_
#define CORE_COMMON_DATAREPORT_DATA_REPORT_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/common/datareport/data_report_logic.h"
#include "core/common/datareport/report_data.h"
#include "core/common/http/http_client.h"

namespace im {
namespace common {

// The front of usage and quality reporting that every component calls.
//
// Events are reported one record each, limited per kind: within a window of
// 60 s from the first of them, the first 20 events of the same type, code
// and message are reported (the 20th marked duplicate) and the rest dropped.
// Windows that have ended are forgotten, and at most 1000 kinds are tracked
// at once (events of further kinds are dropped until windows end).
//
// Quality samples are counted per type and turned into one record per type
// and cycle: the first cycle the configured first-report delay after
// StartQualityReport, then one every configured interval. A delay of 0
// disables the cycles, an interval of 0 leaves only the first.
//
// No secret of the login ticket (user signature, a2, d2, d2 key; as bytes or
// hexadecimal text) goes into a report: it is replaced by "***".
//
// Made on first use and never destroyed; used on the logic thread only.
class DataReport {
 public:
  static constexpr uint64_t kFrequencyWindowSeconds = 60;
  static constexpr uint32_t kFrequencyLimit = 20;
  static constexpr size_t kMaxTrackedEvents = 1000;

  static DataReport* GetInstance();

  DataReport(const DataReport&) = delete;
  DataReport& operator=(const DataReport&) = delete;
  virtual ~DataReport();

  void ReportIMEvent(EventType type,
                     uint32_t code,
                     const std::string& message,
                     const std::string& more_message,
                     uint64_t cost);
  // An event of type 0 carrying one diagnostic line.
  void ReportOnlineLog(const std::string& text);
  // One sample: for type 3 every sample succeeds with its value; for the
  // others a sample succeeds, adding its value, when |code| is 0. Unknown
  // types are ignored.
  void ReportQuality(QualityType type, uint32_t code, uint32_t value);

  void StartQualityReport();
  // Stops the cycles and the wait for the next upload; gathered records wait
  // for the next one.
  void StopQualityReport();

  // ---- Seams for tests ----
  // What the test replaces; what is left empty stays real.
  struct TestEnvironment {
    TestEnvironment();
    TestEnvironment(TestEnvironment&&);
    ~TestEnvironment();
    // Read by every timer.
    const imbase::TickClock* tick_clock = nullptr;
    // The server-corrected time, in milliseconds since 1970.
    imbase::RepeatingCallback<uint64_t()> sync_time_ms;
    std::unique_ptr<HttpClient> http_client;
  };
  // An instance of its own, as a new process would make it.
  static std::unique_ptr<DataReport> CreateForTesting(
      TestEnvironment environment);
  DataReportLogic* logic_for_testing() { return logic_.get(); }
  const QualityStatistics* GetStatisticsForTesting(QualityType type) const;
  uint32_t report_index_for_testing() const { return report_index_; }
  size_t frequency_map_size_for_testing() const {
    return frequency_map_.size();
  }
  bool IsFirstReportScheduledForTesting() const {
    return first_report_timer_.IsRunning();
  }
  bool IsPeriodReportRunningForTesting() const {
    return period_timer_.IsRunning();
  }

 private:
  friend class imbase::NoDestructor<DataReport>;

  explicit DataReport(TestEnvironment environment);

  void OnFirstReport();
  void OnPeroidReport();
  // One quality cycle.
  void SendQualityData();

  void FillCommonHead(ReportCommonHead* head) const;
  // False when the event is to be dropped; marks the 20th of a window.
  bool CheckFrequency(const std::string& digest,
                      uint64_t now_seconds,
                      EventData* event);
  QualityStatistics* FindStatistics(QualityType type);
  uint64_t SyncTimeMs() const;

  imbase::OneShotTimer first_report_timer_;
  imbase::RepeatingTimer period_timer_;
  std::unique_ptr<DataReportLogic> logic_;
  // For the types 4, 5, 6, 7, 2 and 3, in this order.
  QualityStatistics statistics_[6];
  // Cycles run since the start, empty ones included.
  uint32_t report_index_ = 0;
  // Event digest (16 bytes) to its window.
  std::map<std::string, FrequencyLimit> frequency_map_;
  // When windows that have ended are next swept from the map.
  uint64_t next_sweep_seconds_ = 0;
  // New kinds were dropped because the map was full; logged once.
  bool map_full_logged_ = false;
  imbase::RepeatingCallback<uint64_t()> sync_time_ms_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATAREPORT_DATA_REPORT_H_
