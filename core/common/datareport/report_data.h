#ifndef CORE_COMMON_DATAREPORT_REPORT_DATA_H_
#define CORE_COMMON_DATAREPORT_REPORT_DATA_H_

#include <stdint.h>

#include <string>

#include "base/memory/ref_counted.h"

namespace im {
namespace common {

// What an event record reports; the value is what is sent.
enum class EventType : uint32_t {
  kOnlineLog = 0,  // A free-text diagnostic line.
  kInit = 1,
  kUninit = 2,
  kConnect = 3,
  kLogin = 4,
  kLogout = 5,
  kSendMessage = 6,
  // 7 is not used.
  kCreateGroup = 8,
  kDeleteGroup = 9,
  kJoinGroup = 10,
  kQuitGroup = 11,
  kConnectStatistics = 12,
};

// The kind of operation a quality record sums up; the value is what is sent.
enum class QualityType : uint32_t {
  kLongConnectionRequest = 2,
  kPushLatency = 3,
  kC2CSend = 4,
  kGroupSend = 5,
  kBigGroupSend = 6,
  kSendWithUpload = 7,
};

// The part every record carries: who reports, from where and when. Copied by
// value into each record.
class ReportCommonHead {
 public:
  ReportCommonHead();
  ReportCommonHead(const ReportCommonHead& other);
  ReportCommonHead& operator=(const ReportCommonHead& other);
  virtual ~ReportCommonHead();

  std::string sso_ip;         // Address of the connected server.
  std::string sso_ip_source;  // Where the server address list came from.
  uint32_t sso_port = 0;
  std::string client_ip;  // The client's address as the server saw it.
  bool resend_flag = false;
  std::string user_id;  // Of the login ticket; empty without one.
  uint64_t tiny_id = 0;
  std::string version;  // Of the library.
  uint64_t sdk_app_id = 0;
  uint32_t platform = 0;   // Device platform code.
  uint32_t net_type = 0;   // Network type code.
  uint64_t timestamp = 0;  // Server-corrected milliseconds.
  uint32_t retry = 0;
  bool duplicate = false;  // The last event its window lets through.
  uint32_t sdk_type = 1;
};

// One notable happening.
class EventData : public imbase::RefCountedThreadSafe<EventData> {
 public:
  EventData();

  ReportCommonHead head;
  uint32_t event_type = 0;
  uint32_t error_code = 0;
  std::string error_message;
  uint64_t cost_time = 0;  // Milliseconds, or 0.
  std::string more_message;

 protected:
  friend class imbase::RefCountedThreadSafe<EventData>;
  virtual ~EventData();
};

// The figures of one quality type over one reporting period.
class QualityData : public imbase::RefCountedThreadSafe<QualityData> {
 public:
  QualityData();

  ReportCommonHead head;
  uint32_t quality_type = 0;
  uint32_t report_index = 0;  // The cycle that made the record.
  uint32_t total_num = 0;
  uint32_t success_num = 0;
  double average_value = 0;  // Of the successful samples.
  double percent = 0;        // Successes per 100 samples.

 protected:
  friend class imbase::RefCountedThreadSafe<QualityData>;
  virtual ~QualityData();
};

// The counters of one quality type between two reports.
class QualityStatistics {
 public:
  QualityStatistics();
  explicit QualityStatistics(uint32_t type);
  virtual ~QualityStatistics();

  // Value total over success count; 0 without successes.
  double GetAverageValue() const;
  // Success count per 100 samples; 0 without samples.
  double GetPercent() const;
  // Zeroes the counts; the type stays.
  void Clear();

  uint32_t type = 0;
  uint32_t total_count = 0;
  uint32_t success_count = 0;
  uint32_t value_total = 0;  // Additions wrap around.
};

// The duplicate window of one event digest.
class FrequencyLimit {
 public:
  FrequencyLimit();
  FrequencyLimit(const FrequencyLimit& other);
  FrequencyLimit& operator=(const FrequencyLimit& other);
  virtual ~FrequencyLimit();

  uint32_t count = 0;
  uint64_t window_start = 0;  // Server-corrected seconds.
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATAREPORT_REPORT_DATA_H_
