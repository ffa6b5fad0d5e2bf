/*
 * Gives report tests their shared pieces: byte and hex helpers, field-by-field comparisons of
 * records, a decoder for report bodies, a transport under the test's control, settings on a
 * temporary directory and a wait for cache writes. A request handed to the transport is kept as
 * plain strings and its completion is held until the test answers, so the kept body can be decoded
 * and compared in between. The settings object works on the process-wide SystemConfig, so it must
 * outlive the code that a test runs against those settings.
 */
#ifndef TESTS_CORE_COMMON_DATAREPORT_REPORT_TEST_UTIL_H_
#define TESTS_CORE_COMMON_DATAREPORT_REPORT_TEST_UTIL_H_

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/datareport/data_report_codec.h"
#include "core/common/datareport/report_data.h"
#include "core/common/http/http_client_interface.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/blocking_task.h"
#include "gtest/gtest.h"
#include "tests/core/common/util/fake_delay_timer.h"
#include "tests/core/common/util/scoped_temp_dir.h"

namespace im {
namespace common {
namespace testing {

// Takes ints so that a test can write 0xff as it stands; in a list of signed chars that constant
// would be a narrowing error. Zero bytes are kept.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// Copies by size, not up to a terminator, so zero bytes inside the buffer survive.
inline std::string ToString(const basic::YRCopyOnWriteBuffer& buffer) {
  return std::string(buffer.cdata<char>(), buffer.size());
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned here: as a signed char, 0xaf would shift to a negative index.
  // Unsigned, it gives the indexes 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Uses EXPECT throughout, so one run reports every field that differs instead of stopping at the
// first.
inline void ExpectSameHead(const ReportCommonHead& a,
                           const ReportCommonHead& b) {
  EXPECT_EQ(a.sso_ip, b.sso_ip);
  EXPECT_EQ(a.sso_ip_source, b.sso_ip_source);
  EXPECT_EQ(a.sso_port, b.sso_port);
  EXPECT_EQ(a.client_ip, b.client_ip);
  EXPECT_EQ(a.resend_flag, b.resend_flag);
  EXPECT_EQ(a.user_id, b.user_id);
  EXPECT_EQ(a.tiny_id, b.tiny_id);
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.sdk_app_id, b.sdk_app_id);
  EXPECT_EQ(a.platform, b.platform);
  EXPECT_EQ(a.net_type, b.net_type);
  EXPECT_EQ(a.timestamp, b.timestamp);
  EXPECT_EQ(a.retry, b.retry);
  EXPECT_EQ(a.duplicate, b.duplicate);
  EXPECT_EQ(a.sdk_type, b.sdk_type);
}

inline void ExpectSameEvent(const EventData& a, const EventData& b) {
  ExpectSameHead(a.head, b.head);
  EXPECT_EQ(a.event_type, b.event_type);
  EXPECT_EQ(a.error_code, b.error_code);
  EXPECT_EQ(a.error_message, b.error_message);
  EXPECT_EQ(a.cost_time, b.cost_time);
  EXPECT_EQ(a.more_message, b.more_message);
}

inline void ExpectSameQuality(const QualityData& a, const QualityData& b) {
  ExpectSameHead(a.head, b.head);
  EXPECT_EQ(a.quality_type, b.quality_type);
  EXPECT_EQ(a.report_index, b.report_index);
  EXPECT_EQ(a.total_num, b.total_num);
  EXPECT_EQ(a.success_num, b.success_num);
  // Computed doubles may differ in their last bits; this macro accepts values up to 4 units in the
  // last place apart.
  EXPECT_DOUBLE_EQ(a.average_value, b.average_value);
  EXPECT_DOUBLE_EQ(a.percent, b.percent);
}

// Reduces events to their messages in order, so that one comparison covers content, order and
// count. The pointers must not be null.
inline std::vector<std::string> Messages(
    const std::vector<scoped_refptr<EventData>>& events) {
  std::vector<std::string> messages;
  for (const auto& event : events)
    messages.push_back(event->error_message);
  return messages;
}

// A file that cannot be opened reads as an empty string, just as an empty file does; a test that
// must tell them apart has to check existence itself.
inline std::string ReadFile(const std::string& path) {
  std::string data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return data;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    data.append(buffer, static_cast<size_t>(got));
  close(fd);
  return data;
}

// The records of a report body; fails the test when it does not decode.
struct DecodedBody {
  std::vector<scoped_refptr<EventData>> events;
  std::vector<scoped_refptr<QualityData>> qualities;

  static DecodedBody From(const std::string& bytes) {
    DecodedBody body;
    // ASSERT cannot be used in a function that returns a value, so after a failed decode the
    // caller still gets whatever records were filled in.
    EXPECT_TRUE(DataReportCodec().Decode(
        basic::YRCopyOnWriteBuffer(bytes.data(), bytes.size()), body.events,
        body.qualities));
    return body;
  }
  std::vector<std::string> Messages() const {
    // The qualifier is needed: inside this member the bare name finds the member itself, which
    // takes no arguments.
    return testing::Messages(events);
  }
};

// A transport that keeps each request and answers when the test says.
class FakeReportTransport : public HttpClientInterface {
 public:
  struct Sent {
    std::string url;
    std::string method;
    std::string body;
    bool has_progress = false;
  };

  void Request(const std::string& url,
               const basic::YRCopyOnWriteBuffer& body,
               HttpProgressCallback progress,
               HttpResponseCallback completion) override {
    requests.push_back({url, method_, ToString(body), !progress.is_null()});
    // One completion is held at a time; a further request before the answer takes its place, while
    // both stay listed in requests.
    completion_ = std::move(completion);
  }
  void UploadFile(const std::string&,
                  const std::string&,
                  HttpProgressCallback,
                  HttpResponseCallback) override {
    ADD_FAILURE() << "reports are never uploaded from a file";
  }
  void DownloadFile(const std::string&,
                    const std::string&,
                    HttpProgressCallback,
                    HttpResponseCallback) override {
    ADD_FAILURE() << "reports never download";
  }
  // Leaves the held completion alone, so a test can still answer after the code under test has
  // cancelled.
  void Cancel() override {}

  bool waiting() const { return !completion_.is_null(); }
  // Answers the outstanding request.
  void Answer(int code, const std::string& body = std::string()) {
    // With no request outstanding this fails the test and returns before the callback is touched.
    // An empty body is passed on below as null, not as an empty buffer.
    ASSERT_TRUE(waiting());
    std::move(completion_)
        .Run(code, HttpHeaders(),
             body.empty() ? nullptr
                          : std::make_unique<basic::YRCopyOnWriteBuffer>(
                                body.data(), body.size()));
  }

  std::vector<Sent> requests;

 private:
  HttpResponseCallback completion_;
};

// The process-wide settings for one test: initialised on a fresh data
// directory, with reports going to |server|, saves held back (its timer
// never fires) and the sealing key kept in the directory; returned to the
// defaults at the end.
class ScopedReportConfig {
 public:
  static constexpr uint32_t kAppId = 1400000001;

  explicit ScopedReportConfig(const std::string& server) {
    EXPECT_TRUE(dir_.valid());
    SystemConfig* config = SystemConfig::GetInstance();
    // Nothing else holds this clock, so nothing can advance it and the timer never comes due.
    config->SetSaveTimerForTesting(
        std::make_unique<FakeDelayTimer>(std::make_shared<FakeClock>()));
    // Timer and key directory are put in place before Init, so that it already runs with them.
    config->SetKeyStoreDirForTesting(dir_.path());
    config->Init(kAppId, dir_.path(), false);
    config->SetDataReportServer(server);
  }
  ~ScopedReportConfig() {
    SystemConfig* config = SystemConfig::GetInstance();
    // Runs while dir_ still exists, as members are destroyed after this body; Uninit can therefore
    // still use the directory.
    config->Uninit();
    config->SetKeyStoreDirForTesting(std::string());
  }
  ScopedReportConfig(const ScopedReportConfig&) = delete;
  ScopedReportConfig& operator=(const ScopedReportConfig&) = delete;

  const std::string& dir() const { return dir_.path(); }
  std::string cache_file() const { return dir_.path() + "/pelix_report"; }

 private:
  ScopedTempDir dir_;
};

// Waits until no write of the cache file (each on a thread of its own) is
// under way; false after 30 s.
inline bool WaitForCacheFileWrites() {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (util::GetBlockingTasksInFlightForTesting() != 0) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    // Polls without sleeping, giving up the processor each round, so the wait ends soon after the
    // last write does.
    std::this_thread::yield();
  }
  return true;
}

}  // namespace testing
}  // namespace common
}  // namespace im

#endif  // TESTS_CORE_COMMON_DATAREPORT_REPORT_TEST_UTIL_H_
