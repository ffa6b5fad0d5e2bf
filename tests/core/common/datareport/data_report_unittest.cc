/*
 * Drives DataReport and the DataReportLogic behind it from end to end: events and quality samples
 * go in, wait in a batch, leave through a fake transport that the test answers, and land in a
 * cache file when the upload fails. Two clocks matter: the mock tick clock in env_ fires the
 * timers, while sync_ms_ stamps the records and ends the windows that limit repeated events. Cache
 * file changes run on real threads, so a test has to wait for them before it looks at the file.
 * Making the report again over the same directory stands for a process restart.
 */
#include "core/common/datareport/data_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/time/time.h"
#include "core/common/http/http_transport_error.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/blocking_task.h"
#include "gtest/gtest.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/datareport/report_test_util.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/util/test_gate.h"

namespace im {
namespace common {
namespace {

using test::LogCollector;
using testing::Bytes;
using testing::DecodedBody;
using testing::FakeReportTransport;
using testing::Messages;
using testing::ReadFile;
using testing::ScopedReportConfig;

constexpr char kServer[] = "https://stats.example.test";
// The app id at the end has to match ScopedReportConfig::kAppId, since the sent URL is compared
// with this text as a whole.
constexpr char kReportUrl[] =
    "https://stats.example.test/v4/imopenstat/"
    "im_native_sdk_report?sdkappid=1400000001";

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The range is half open: Numbered("a", 0, 3) gives a0, a1 and a2.
std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i < to; ++i)
    texts.push_back(prefix + std::to_string(i));
  return texts;
}

// Takes the first list by value, so the caller's list stays as it was.
std::vector<std::string> Concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A report on the test's thread with mock time: the timers read the
// environment's clock, the server-corrected time is the test's, and uploads
// go to a transport the test answers.
class DataReportTest : public ::testing::Test {
 protected:
  // The body runs once all members are built, so the clock, the settings and the directory are
  // ready when the report first looks for its cache file.
  DataReportTest() : config_(kServer) { MakeReport(); }

  // A new instance over the same files, as a restarted process makes it.
  void MakeReport() {
    // The old instance goes before the new one is made, so two reports never work on the same
    // cache file at once.
    report_.reset();
    auto transport = std::make_unique<FakeReportTransport>();
    // Taken before the move below hands the transport to the HttpClient; the pointer is good until
    // the next MakeReport.
    transport_ = transport.get();
    DataReport::TestEnvironment environment;
    environment.tick_clock = env_.clock();
    // Binds the address of sync_ms_, not its value, so each later change to the member is seen by
    // the report at once.
    environment.sync_time_ms = imbase::BindRepeating(
        [](const uint64_t* now) { return *now; }, &sync_ms_);
    environment.http_client =
        std::make_unique<HttpClient>(std::move(transport));
    report_ = DataReport::CreateForTesting(std::move(environment));
  }

  // The way to the batch and the kept records; ask again after MakeReport, which replaces the
  // object behind it.
  DataReportLogic* logic() { return report_->logic_for_testing(); }

  // Moves both clocks, running the timers that fall due.
  void Advance(int64_t ms) {
    // The corrected time jumps before the timers run, so a timer that fires midway through a long
    // Advance already sees the time at its end.
    sync_ms_ += static_cast<uint64_t>(ms);
    env_.FastForwardBy(imbase::TimeDelta::FromMilliseconds(ms));
  }
  // Moves only the server-corrected time.
  void AdvanceSyncTime(int64_t ms) { sync_ms_ += static_cast<uint64_t>(ms); }

  // These lines fall under the same window limit as other events: the 21st identical text within a
  // minute is dropped, so a test that needs many records gives them different texts.
  void Event(const std::string& message) { report_->ReportOnlineLog(message); }
  void Events(const std::vector<std::string>& messages) {
    for (const std::string& message : messages)
      Event(message);
  }
  // Lets the batch go and answers its upload; the cache file is as the
  // answer left it once its write (on a thread of its own) is done.
  void Upload(int code, const std::string& reply = std::string()) {
    // Needs a record reported beforehand, because only a record starts the wait; otherwise the
    // next check fails.
    Advance(DataReportLogic::kUploadDelayMs);
    // A fatal failure here leaves only this helper; the test that called it runs on.
    ASSERT_TRUE(transport_->waiting());
    transport_->Answer(code, reply);
    ASSERT_TRUE(WaitForFileWrites());
  }
  // Waits until no file write is under way, and runs their replies.
  bool WaitForFileWrites() {
    if (!testing::WaitForCacheFileWrites())
      return false;
    // A finished write posts its reply to this thread, where it runs only when the environment is
    // pumped.
    env_.RunUntilIdle();
    return true;
  }
  DecodedBody LastBody() {
    EXPECT_FALSE(transport_->requests.empty());
    // Calling back() on an empty vector is undefined, so after the recorded failure an empty body
    // is returned instead.
    if (transport_->requests.empty())
      return DecodedBody();
    return DecodedBody::From(transport_->requests.back().body);
  }
  DecodedBody CacheFile() {
    return DecodedBody::From(ReadFile(config_.cache_file()));
  }

  // Members are destroyed in reverse order, so the clock, the settings and sync_ms_, all used by
  // the report, must stay declared above report_.
  imbase::test::TestTaskEnvironment env_;
  ScopedReportConfig config_;
  // Aligned to a second, so that windows start on whole seconds.
  uint64_t sync_ms_ = 1700000000000;
  // Owned by the HttpClient inside report_, and set anew by each MakeReport.
  FakeReportTransport* transport_ = nullptr;
  std::unique_ptr<DataReport> report_;
};

TEST_F(DataReportTest, IdenticalEventsAreLimitedPerWindow) {
  // 25 identical logins within the minute: 20 go, the 20th marked.
  for (int i = 0; i < 25; ++i) {
    // The cost carries the loop index, which shows which calls survived: costs 0 to 19 are kept
    // and 20 to 24 dropped. The last call comes at 48 s, still inside the window.
    report_->ReportIMEvent(EventType::kLogin, 0, "OK", "", i);
    AdvanceSyncTime(2000);
  }
  // Refers to the live batch, so the event reported further down shows through it as well.
  const auto& pending = logic()->pending_events();
  ASSERT_EQ(pending.size(), 20u);
  for (size_t i = 0; i < pending.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pending[i]->head.duplicate, i == 19);
    EXPECT_EQ(pending[i]->cost_time, i);
  }
  // The window runs from its first event, not from the last: 61 s after the
  // first a new one starts.
  sync_ms_ = 1700000000000 + 61000;
  report_->ReportIMEvent(EventType::kLogin, 0, "OK", "", 99);
  ASSERT_EQ(pending.size(), 21u);
  EXPECT_FALSE(pending.back()->head.duplicate);
  EXPECT_EQ(pending.back()->cost_time, 99u);
}

TEST_F(DataReportTest, WindowEndsSixtySecondsAfterItsFirstEvent) {
  for (int i = 0; i < 20; ++i)
    Event("line");
  AdvanceSyncTime(59999);
  Event("line");  // The 21st, still in the window.
  EXPECT_EQ(logic()->pending_events().size(), 20u);
  // The end is exclusive: at 59999 ms the window still holds, at exactly 60000 ms it is over and
  // the same text is accepted again.
  AdvanceSyncTime(1);
  Event("line");
  ASSERT_EQ(logic()->pending_events().size(), 21u);
  EXPECT_FALSE(logic()->pending_events().back()->head.duplicate);
}

TEST_F(DataReportTest, EventsCountTogetherByTypeCodeAndMessageText) {
  // Only type, code and message decide which window an event belongs to; the other two fields are
  // here to show that they do not.
  struct Report {
    EventType type;
    uint32_t code;
    const char* message;
    const char* more;
    uint64_t cost;
  };
  struct Case {
    const char* name;
    Report first;
    Report second;
    bool together;
  };
  const Case cases[] = {
      {"more message and cost differ",
       {EventType::kLogin, 0, "OK", "a", 1},
       {EventType::kLogin, 0, "OK", "b", 2},
       true},
      // The key texts "1" "23" "m" and "12" "3" "m" are the same.
      {"type and code digits run together",
       {EventType::kInit, 23, "m", "", 0},
       {EventType::kConnectStatistics, 3, "m", "", 0},
       true},
      {"message differs",
       {EventType::kLogin, 0, "OK", "", 0},
       {EventType::kLogin, 0, "OK ", "", 0},
       false},
      {"code differs",
       {EventType::kLogin, 0, "OK", "", 0},
       {EventType::kLogin, 1, "OK", "", 0},
       false},
      {"type differs",
       {EventType::kLogin, 0, "OK", "", 0},
       {EventType::kLogout, 0, "OK", "", 0},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh instance starts with no windows and an empty batch, so the cases do not count into
    // each other.
    MakeReport();
    // Nineteen leave room for just one more in the window. The second report is then either number
    // 20 and marked, or the first of a window of its own and unmarked.
    for (int i = 0; i < 19; ++i) {
      report_->ReportIMEvent(c.first.type, c.first.code, c.first.message,
                             c.first.more, c.first.cost);
    }
    report_->ReportIMEvent(c.second.type, c.second.code, c.second.message,
                           c.second.more, c.second.cost);
    ASSERT_EQ(logic()->pending_events().size(), 20u);
    // Counted together, the second is the 20th of its window.
    EXPECT_EQ(logic()->pending_events().back()->head.duplicate, c.together);
    EXPECT_EQ(report_->frequency_map_size_for_testing(), c.together ? 1u : 2u);
  }
}

TEST_F(DataReportTest, EndedWindowsAreForgotten) {
  Events(Numbered("line ", 0, 100));
  EXPECT_EQ(report_->frequency_map_size_for_testing(), 100u);
  AdvanceSyncTime(30000);
  Event("late line");
  EXPECT_EQ(report_->frequency_map_size_for_testing(), 101u);
  // Now at 60 s: the first hundred windows are over, while "late line" is 30 s into its own, so it
  // stays beside "new line".
  AdvanceSyncTime(30000);
  Event("new line");
  // Only the windows that have not ended are left.
  EXPECT_EQ(report_->frequency_map_size_for_testing(), 2u);
}

TEST_F(DataReportTest, AtMostAThousandKindsAreTrackedAtOnce) {
  Events(Numbered("line ", 0, 500));
  // Empties the batch halfway, so that the refusals below come from the limit on kinds and not
  // from a full batch. It moves the time by only 5 s, so the first 500 windows stay open.
  Upload(200);
  Events(Numbered("line ", 500, 1000));
  ASSERT_EQ(report_->frequency_map_size_for_testing(), 1000u);
  ASSERT_EQ(logic()->pending_events().size(), 500u);

  LogCollector log;
  // Both are refused, yet the warning is logged once.
  Event("one kind too many");
  Event("two kinds too many");
  EXPECT_EQ(logic()->pending_events().size(), 500u);
  EXPECT_EQ(log.Count("too many kinds of event"), 1u);
  // Kinds already tracked still count.
  Event("line 7");
  EXPECT_EQ(logic()->pending_events().size(), 501u);

  // By now all the windows have ended, so the text refused above finds room and is the only one
  // tracked.
  AdvanceSyncTime(60000);
  Event("one kind too many");
  EXPECT_EQ(logic()->pending_events().size(), 502u);
  EXPECT_EQ(report_->frequency_map_size_for_testing(), 1u);
}

TEST_F(DataReportTest, QualitySamplesCountByType) {
  // The type is a plain number so that the table can hold values ReportQuality does not count.
  struct Sample {
    uint32_t type;
    uint32_t code;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    QualityType type;
    uint32_t total;
    uint32_t success;
    uint32_t value_total;
  };
  // In the mixed case the sample with code 1 adds to the total but not to the successes or the
  // value: 4 samples, 3 successes, 10 + 20 + 0 = 30. The sums are 32-bit and unsigned, so
  // 4294967295 + 2 wraps to 1. Push latency counts as a success even with code 5.
  const Case cases[] = {
      {"push latency always succeeds",
       {{3, 5, 7}},
       QualityType::kPushLatency,
       1,
       1,
       7},
      {"a failed send counts no value",
       {{4, 5, 7}},
       QualityType::kC2CSend,
       1,
       0,
       0},
      {"unknown types are ignored",
       {{9, 0, 1}, {1, 0, 1}, {8, 0, 1}},
       QualityType::kC2CSend,
       0,
       0,
       0},
      {"mixed",
       {{5, 0, 10}, {5, 0, 20}, {5, 1, 99}, {5, 0, 0}},
       QualityType::kGroupSend,
       4,
       3,
       30},
      {"totals wrap",
       {{7, 0, 0xFFFFFFFFu}, {7, 0, 2}},
       QualityType::kSendWithUpload,
       2,
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeReport();
    for (const Sample& s : c.samples) {
      report_->ReportQuality(static_cast<QualityType>(s.type), s.code, s.value);
    }
    const QualityStatistics* statistics =
        report_->GetStatisticsForTesting(c.type);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->total_count, c.total);
    EXPECT_EQ(statistics->success_count, c.success);
    EXPECT_EQ(statistics->value_total, c.value_total);
  }
  // A type that is not counted has no statistics at all, which differs from having counters at
  // zero.
  EXPECT_FALSE(report_->GetStatisticsForTesting(static_cast<QualityType>(9)));
}

TEST_F(DataReportTest, QualityCyclesReportEachTypeWithTheCycleIndex) {
  report_->ReportQuality(QualityType::kLongConnectionRequest, 0, 100);
  // The failure lowers the percent but not the average: 100 / 1 = 100 over the successes, and 1 of
  // 2 is 50 percent.
  report_->ReportQuality(QualityType::kLongConnectionRequest, 9520, 0);
  // The zero is a success like the others, so the average is 30 / 3 = 10. With the failed sample
  // added below, 3 of 4 succeed, which is 75 percent.
  for (uint32_t value : {10u, 20u, 0u})
    report_->ReportQuality(QualityType::kC2CSend, 0, value);
  report_->ReportQuality(QualityType::kC2CSend, 6013, 7);

  report_->StartQualityReport();  // First cycle after 60 s, then every 120 s.
  Advance(59999);
  EXPECT_TRUE(logic()->pending_qualities().empty());
  Advance(1);
  // The reference stays good across uploads and shows the later batches too.
  const auto& pending = logic()->pending_qualities();
  ASSERT_EQ(pending.size(), 2u);
  // Type 4 goes before type 2.
  EXPECT_EQ(pending[0]->quality_type, 4u);
  EXPECT_EQ(pending[0]->report_index, 0u);
  EXPECT_EQ(pending[0]->total_num, 4u);
  EXPECT_EQ(pending[0]->success_num, 3u);
  EXPECT_DOUBLE_EQ(pending[0]->average_value, 10);
  EXPECT_DOUBLE_EQ(pending[0]->percent, 75);
  EXPECT_EQ(pending[1]->quality_type, 2u);
  EXPECT_EQ(pending[1]->total_num, 2u);
  EXPECT_EQ(pending[1]->success_num, 1u);
  EXPECT_DOUBLE_EQ(pending[1]->average_value, 100);
  EXPECT_DOUBLE_EQ(pending[1]->percent, 50);
  EXPECT_EQ(pending[1]->head.sdk_app_id, ScopedReportConfig::kAppId);
  EXPECT_EQ(pending[1]->head.version, "5.0.0");
  EXPECT_EQ(pending[1]->head.timestamp, sync_ms_);

  // Quality records go through the same batch and the same wait as events, and both types of one
  // cycle share a request.
  Advance(DataReportLogic::kUploadDelayMs);
  ASSERT_EQ(transport_->requests.size(), 1u);
  EXPECT_EQ(LastBody().qualities.size(), 2u);
  transport_->Answer(200);

  // An empty cycle (at 180 s) makes no record but counts.
  Advance(115000);
  EXPECT_TRUE(logic()->pending_qualities().empty());
  // Two cycles have run, at 60 s and 180 s, so the next one carries index 2.
  EXPECT_EQ(report_->report_index_for_testing(), 2u);
  report_->ReportQuality(QualityType::kPushLatency, 0, 7);
  report_->ReportQuality(QualityType::kPushLatency, 0, 3);
  Advance(120000);
  // The third cycle ran at 300 s; its average is (7 + 3) / 2 = 5. The record is still pending, as
  // its upload wait has only begun.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]->quality_type, 3u);
  EXPECT_EQ(pending[0]->report_index, 2u);
  EXPECT_DOUBLE_EQ(pending[0]->average_value, 5);
  EXPECT_DOUBLE_EQ(pending[0]->percent, 0);  // Not given for this type.
  EXPECT_EQ(report_->report_index_for_testing(), 3u);
  // Counts start again after each cycle.
  EXPECT_EQ(
      report_->GetStatisticsForTesting(QualityType::kPushLatency)->total_count,
      0u);
}

TEST_F(DataReportTest, ZeroDelayOrIntervalNeverRunsCyclesBackToBack) {
  struct Case {
    uint32_t first_delay;
    uint32_t interval;
    uint32_t cycles_in_an_hour;
  };
  const Case cases[] = {
      {0, 120, 0},
      {30, 0, 1},
      {0, 0, 0},
      {30, 120, 30},  // At 30 s, then 29 more periods within the hour.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first_delay << "/" << c.interval);
    MakeReport();
    // The settings are shared by the whole process and are not reset by MakeReport, so each case
    // sets both numbers before it starts the cycles.
    SystemConfig::GetInstance()->SetDataReportConfig(c.first_delay, c.interval);
    report_->StartQualityReport();
    // A zero first delay switches off the whole chain, repeating cycles included, instead of
    // running one at once. A zero interval leaves just the single first cycle.
    EXPECT_EQ(report_->IsFirstReportScheduledForTesting(), c.first_delay != 0);
    Advance(3600 * 1000);
    EXPECT_EQ(report_->report_index_for_testing(), c.cycles_in_an_hour);
    EXPECT_EQ(report_->IsPeriodReportRunningForTesting(),
              c.first_delay != 0 && c.interval != 0);
    report_->StopQualityReport();
  }
}

TEST_F(DataReportTest, StopQualityReportStopsTheCycles) {
  report_->StartQualityReport();
  Advance(60000);
  EXPECT_EQ(report_->report_index_for_testing(), 1u);
  report_->StopQualityReport();
  Advance(3600 * 1000);
  EXPECT_EQ(report_->report_index_for_testing(), 1u);
  // Starting again waits the first delay again.
  report_->StartQualityReport();
  // The cycle index goes on from 1 across the stop; only the waiting begins anew, so nothing runs
  // until 60 s after the second start.
  Advance(59000);
  EXPECT_EQ(report_->report_index_for_testing(), 1u);
  Advance(1000);
  EXPECT_EQ(report_->report_index_for_testing(), 2u);
}

TEST_F(DataReportTest, BatchGoesFiveSecondsAfterItsLastRecord) {
  const std::vector<std::string> lines = Numbered("event ", 0, 10);
  // Each record restarts the 5 s wait, and with 1 s between records no upload can begin inside
  // this loop.
  for (const std::string& line : lines) {
    Event(line);
    Advance(1000);
  }
  // The tenth came at 9 s; its batch goes at 14 s.
  Advance(3999);
  EXPECT_TRUE(transport_->requests.empty());
  Advance(1);
  ASSERT_EQ(transport_->requests.size(), 1u);
  const FakeReportTransport::Sent& sent = transport_->requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, kReportUrl);
  EXPECT_FALSE(sent.has_progress);
  EXPECT_EQ(LastBody().Messages(), lines);
  // The records leave the pending batch when the request starts, not when it is answered; no
  // answer has been given here.
  EXPECT_TRUE(logic()->pending_events().empty());
  EXPECT_TRUE(logic()->IsUploadInFlightForTesting());
}

TEST_F(DataReportTest, SteadyStreamStillGoesOutAMinuteAfterItsFirstRecord) {
  for (int i = 0; i < 15; ++i) {
    Event("event " + std::to_string(i));
    // The last record gets no pause, which leaves the clock at 56 s. Its own wait would end at 61
    // s, so an upload at 60 s can only come from the one-minute cap on the batch.
    if (i < 14)
      Advance(4000);
  }
  // Each record restarted the 5 s wait; the batch began at 0 s and the last
  // record came at 56 s.
  Advance(3999);
  EXPECT_TRUE(transport_->requests.empty());
  Advance(1);
  ASSERT_EQ(transport_->requests.size(), 1u);
  EXPECT_EQ(LastBody().events.size(), 15u);
}

TEST_F(DataReportTest, RecordsDuringAnUploadWaitForTheNextRecord) {
  Event("a");
  Advance(5000);
  ASSERT_TRUE(transport_->waiting());
  Event("b");
  // While a request is in flight a new record joins the pending batch but starts no wait.
  EXPECT_FALSE(logic()->IsUploadScheduledForTesting());
  transport_->Answer(200);
  // The answer schedules nothing.
  Advance(600000);
  EXPECT_EQ(transport_->requests.size(), 1u);
  Event("c");
  Advance(5000);
  ASSERT_EQ(transport_->requests.size(), 2u);
  EXPECT_EQ(LastBody().Messages(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(DataReportTest, FailedUploadKeepsItsRecordsInThePrivateCacheFile) {
  // A redirect is a failure just like an error status or a request that got no answer.
  const int codes[] = {500,
                       404,
                       302,
                       kHttpErrorCannotConnectToHost,
                       kHttpErrorTimedOut,
                       kHttpErrorRefused};
  for (int code : codes) {
    SCOPED_TRACE(code);
    LogCollector log;
    // The previous round ended in a success that removed the file, so each code starts with
    // nothing kept.
    MakeReport();
    const std::string line = "failing " + std::to_string(code);
    Event(line);
    Upload(code);
    EXPECT_TRUE(log.Has("Post error|post rsp|code:" + std::to_string(code)));
    EXPECT_EQ(Messages(logic()->sending_events()),
              (std::vector<std::string>{line}));
    struct stat st;
    ASSERT_EQ(stat(config_.cache_file().c_str(), &st), 0);
    // Only the owner may read or write the file; the mask strips the bits that tell the kind of
    // file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(CacheFile().Messages(), (std::vector<std::string>{line}));

    // The next upload sends the newer record first, then the kept one; its
    // success removes the file.
    Event("next");
    Upload(200);
    EXPECT_EQ(DecodedBody::From(transport_->requests.back().body).Messages(),
              (std::vector<std::string>{"next", line}));
    EXPECT_FALSE(Exists(config_.cache_file()));
    EXPECT_TRUE(logic()->sending_events().empty());
  }
}

// The cache file is written and removed on threads of their own: the
// logic thread goes on while a write is held, and a removal asked for later
// is never undone by the earlier write landing after it.
TEST_F(DataReportTest, CacheFileChangesRunOffTheLogicThreadInOrder) {
  using testing::TestGate;
  // Waits by the real clock, because the file tasks run on real threads while the mock time stands
  // still. Giving up after 30 s turns a hang into a failed check.
  auto wait_for_arrivals = [](int count) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TestGate::Get()->arrived() < count) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::yield();
    }
    return true;
  };
  {
    // Holds the file tasks back until their turn is let through, so the test chooses the order in
    // which they finish.
    testing::ScopedBlockingTaskGate gate;
    Event("kept");
    Advance(DataReportLogic::kUploadDelayMs);
    transport_->Answer(500);
    // The write has to be at the gate before the removal is asked for: arriving first gives it
    // turn 0, and the removal gets turn 1.
    ASSERT_TRUE(wait_for_arrivals(1));
    // Answered while the write waits.
    EXPECT_EQ(Messages(logic()->sending_events()),
              (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(Exists(config_.cache_file()));

    Event("next");
    Advance(DataReportLogic::kUploadDelayMs);
    transport_->Answer(200);
    ASSERT_TRUE(wait_for_arrivals(2));
    // The removal lands first, then the older write.
    TestGate::Get()->LetTurnThrough(1);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // One task left in flight means the removal is done and only the older write is still held.
    // Releasing the write sooner would leave the order to the thread scheduler.
    while (util::GetBlockingTasksInFlightForTesting() > 1 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    TestGate::Get()->LetTurnThrough(0);
    ASSERT_TRUE(WaitForFileWrites());
  }
  EXPECT_FALSE(Exists(config_.cache_file()));
  EXPECT_EQ(TestGate::Get()->gave_up(), 0);
}

TEST_F(DataReportTest, RestartReadsTheCacheFileAndSendsItWithTheNextRecord) {
  report_->ReportQuality(QualityType::kC2CSend, 0, 40);
  report_->StartQualityReport();
  // The cycle at 60 s puts a quality record into the batch and the event joins it, so the failed
  // upload leaves both kinds in the file.
  Advance(60000);
  Event("before restart");
  Upload(500);
  ASSERT_TRUE(Exists(config_.cache_file()));

  MakeReport();
  EXPECT_EQ(Messages(logic()->sending_events()),
            (std::vector<std::string>{"before restart"}));
  ASSERT_EQ(logic()->sending_qualities().size(), 1u);
  EXPECT_DOUBLE_EQ(logic()->sending_qualities()[0]->average_value, 40);
  // Nothing goes without a new record.
  Advance(600000);
  // The transport is new since MakeReport, so its list holds only what the restarted instance
  // sent.
  EXPECT_TRUE(transport_->requests.empty());

  Event("after restart");
  Upload(200);
  DecodedBody body = LastBody();
  EXPECT_EQ(body.Messages(),
            (std::vector<std::string>{"after restart", "before restart"}));
  EXPECT_EQ(body.qualities.size(), 1u);
  EXPECT_FALSE(Exists(config_.cache_file()));
}

TEST_F(DataReportTest, CacheFileWaitsForTheDataDirectory) {
  Event("kept");
  Upload(500);
  ASSERT_TRUE(Exists(config_.cache_file()));
  const std::string dir = config_.dir();

  // Made before the settings know the directory: nothing read yet, and no
  // file is looked for elsewhere.
  SystemConfig::GetInstance()->Uninit();
  MakeReport();
  EXPECT_TRUE(logic()->sending_events().empty());
  SystemConfig::GetInstance()->Init(ScopedReportConfig::kAppId, dir, false);
  // Uninit put the default server back, so the test's server has to be set again for the upload to
  // get out.
  SystemConfig::GetInstance()->SetDataReportServer(kServer);

  Event("new");
  Upload(200);
  // The file is read only once the directory is known, and its record still takes its usual place
  // behind the new one.
  EXPECT_EQ(LastBody().Messages(), (std::vector<std::string>{"new", "kept"}));
}

TEST_F(DataReportTest,
       RepeatedFailuresKeepTheLastHundredEventsAndFiftyQuality) {
  const std::vector<std::string> first = Numbered("a", 0, 70);
  Events(first);
  Upload(500);
  const std::vector<std::string> second = Numbered("b", 0, 60);
  Events(second);
  std::vector<scoped_refptr<QualityData>> qualities;
  for (uint32_t i = 0; i < 60; ++i) {
    qualities.push_back(imbase::MakeRefCounted<QualityData>());
    // The index serves as a serial number, to tell which records survive the cut.
    qualities.back()->report_index = i;
  }
  // Goes straight to the logic, as 60 records through the regular cycles would need many of them.
  logic()->SendQualityData(qualities);
  Upload(500);
  // The request still carries all 130 events, 60 new ones before the 70 kept. The cut to 100 comes
  // with the failure and takes 30 from the front: b0 to b29 go although they are newer than a0 to
  // a69.
  EXPECT_EQ(LastBody().events.size(), 130u);

  // The 100 that stand last in [b0..b59, a0..a69].
  const std::vector<std::string> kept =
      Concat(Numbered("b", 30, 60), Numbered("a", 0, 70));
  EXPECT_EQ(Messages(logic()->sending_events()), kept);
  DecodedBody file = CacheFile();
  EXPECT_EQ(file.Messages(), kept);
  // Quality records are cut in the same way: 60 - 50 = 10 go from the front, leaving indexes 10 to
  // 59.
  ASSERT_EQ(file.qualities.size(), 50u);
  EXPECT_EQ(file.qualities.front()->report_index, 10u);
  EXPECT_EQ(file.qualities.back()->report_index, 59u);
  EXPECT_EQ(logic()->sending_qualities().size(), 50u);
}

TEST_F(DataReportTest, AnsweredUploadDropsItsRecordsWhateverTheReply) {
  struct Case {
    const char* name;
    std::string reply;
    const char* log;
  };
  // The status 200 alone decides that the records are dropped. An error in the reply, or a reply
  // that cannot be decoded, changes only what is logged.
  const Case cases[] = {
      {"success", Bytes({0x08, 0x00}), nullptr},
      {"service error", Bytes({0x08, 0x91, 0x4E, 0x12, 0x03}) + "bad",
       "SendData response|rsp_result:10001|err_msg:bad"},
      {"no body", "", "Post response|decode failed"},
      {"not a report reply", "<html>", "Post response|decode failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeReport();
    Event(std::string("first ") + c.name);
    // The first upload fails so that a cache file exists for the answered one to remove.
    Upload(500);
    ASSERT_TRUE(Exists(config_.cache_file()));
    LogCollector log;
    Event(std::string("second ") + c.name);
    Upload(200, c.reply);
    if (c.log)
      EXPECT_TRUE(log.Has(c.log));
    EXPECT_FALSE(Exists(config_.cache_file()));
    EXPECT_TRUE(logic()->sending_events().empty());
    EXPECT_FALSE(logic()->IsUploadInFlightForTesting());
  }
}

TEST_F(DataReportTest, ReportsGoOnlyOverHttpsOrToThisMachine) {
  struct Case {
    const char* server;
    const char* url;  // Empty: refused.
  };
  const Case cases[] = {
      {"https://stats.example.test",
       "https://stats.example.test/v4/imopenstat/"
       "im_native_sdk_report?sdkappid=7"},
      {"https://stats.example.test:8443/",
       "https://stats.example.test:8443/v4/imopenstat/"
       "im_native_sdk_report?sdkappid=7"},
      {"http://127.0.0.1:8080",
       "http://127.0.0.1:8080/v4/imopenstat/im_native_sdk_report?sdkappid=7"},
      {"http://localhost:1",
       "http://localhost:1/v4/imopenstat/im_native_sdk_report?sdkappid=7"},
      {"http://[::1]:2",
       "http://[::1]:2/v4/imopenstat/im_native_sdk_report?sdkappid=7"},
      {"http://stats.example.test", ""},
      {"http://10.0.0.1", ""},
      {"http://127.0.0.1.example.test", ""},
      {"http://0x7f.1", ""},
      {"ftp://stats.example.test", ""},
      {"https://stats.example.test/elsewhere", ""},
      {"https://user@stats.example.test", ""},
      {"https://stats.example.test?x=1", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(DataReportLogic::BuildReportUrl(c.server, 7), c.url);
  }

  // A plain-text server in the setting receives nothing; the batch is kept
  // as after any refused request.
  LogCollector log;
  SystemConfig::GetInstance()->SetDataReportServer("http://stats.example.test");
  Event("private line");
  // Not Upload(), which expects a request to be waiting; here none is made.
  Advance(5000);
  ASSERT_TRUE(WaitForFileWrites());
  EXPECT_TRUE(transport_->requests.empty());
  EXPECT_TRUE(log.Has("report server not allowed"));
  EXPECT_EQ(CacheFile().Messages(), (std::vector<std::string>{"private line"}));
  // The refusal ends the upload, so it does not block the batches that follow.
  EXPECT_FALSE(logic()->IsUploadInFlightForTesting());
}

// The built-in server is a reserved name that never resolves: with no
// server set, a batch is kept as after a refused request, without a request
// or a line at warning or error level.
TEST_F(DataReportTest, WithNoServerSetReportsAreKeptQuietly) {
  // The name is recognised in upper case, with a port and a trailing slash, and when it is the
  // whole host.
  const char* const servers[] = {"https://stat.jov.invalid",
                                 "https://STATS.Example.INVALID:443/",
                                 "https://invalid"};
  for (const char* server : servers) {
    SCOPED_TRACE(server);
    LogCollector log;
    SystemConfig::GetInstance()->SetDataReportServer(server);
    Event(std::string("kept for ") + server);
    Advance(DataReportLogic::kUploadDelayMs);
    ASSERT_TRUE(WaitForFileWrites());
    EXPECT_TRUE(transport_->requests.empty());
    EXPECT_LT(log.LevelOf(""), LogLevel::kWarn);
    EXPECT_FALSE(logic()->IsUploadInFlightForTesting());
  }
  // Each refused batch joins those kept before it, so three rounds leave three records in the one
  // file.
  EXPECT_EQ(CacheFile().Messages().size(), 3u);
  // Once a server is set, the kept batch goes with the next record.
  SystemConfig::GetInstance()->SetDataReportServer(kServer);
  Event("next");
  Upload(200);
  EXPECT_EQ(LastBody().Messages().size(), 4u);
}

TEST_F(DataReportTest, DefaultServerIsHttps) {
  const std::string server = SystemConfig::GetDefaultDataReportServer();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(server.rfind("https://", 0), 0u);
  EXPECT_FALSE(DataReportLogic::BuildReportUrl(server, 1).empty());
  SystemConfig::GetInstance()->Uninit();
  // Uninit drops the server the fixture had set, and the getter falls back to the default.
  EXPECT_EQ(SystemConfig::GetInstance()->GetDataReportServer(), server);
}

TEST_F(DataReportTest, StopQualityReportKeepsTheBatchForTheNextRecord) {
  Event("a");
  Advance(2000);
  // This also cancels the running upload wait. The record stays in the batch, and the next record
  // starts a new wait for both.
  report_->StopQualityReport();
  Advance(600000);
  EXPECT_TRUE(transport_->requests.empty());
  EXPECT_EQ(logic()->pending_events().size(), 1u);
  Event("b");
  Advance(5000);
  ASSERT_EQ(transport_->requests.size(), 1u);
  EXPECT_EQ(LastBody().Messages(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DataReportTest, BatchHoldsAtMostAThousandEventsAndThreeHundredQuality) {
  LogCollector log;
  // 60 kinds, 20 of each within the window: 1200 events.
  for (int round = 0; round < 20; ++round) {
    // No kind goes past its 20 per window, so all 1200 events pass that limit and the last 200
    // meet the full batch.
    for (const std::string& line : Numbered("kind ", 0, 60))
      Event(line);
  }
  EXPECT_EQ(logic()->pending_events().size(),
            DataReportLogic::kMaxPendingEvents);
  // The vector copies one pointer 400 times, so all entries share a single object; only their
  // number matters here.
  std::vector<scoped_refptr<QualityData>> qualities(
      400, imbase::MakeRefCounted<QualityData>());
  logic()->SendQualityData(qualities);
  EXPECT_EQ(logic()->pending_qualities().size(),
            DataReportLogic::kMaxPendingQualities);
  // Events and quality records both overflowed, yet the batch logs it once.
  EXPECT_EQ(log.Count("batch is full"), 1u);

  Upload(200);
  EXPECT_EQ(LastBody().events.size(), DataReportLogic::kMaxPendingEvents);
  // A new batch takes records again.
  AdvanceSyncTime(60000);
  Event("kind 0");
  EXPECT_EQ(logic()->pending_events().size(), 1u);
}

TEST_F(DataReportTest, HeadCarriesWhoReportsFromWhere) {
  SystemConfig* config = SystemConfig::GetInstance();
  auto ticket = imbase::MakeRefCounted<Ticket>();
  ticket->sdk_app_id = ScopedReportConfig::kAppId;
  ticket->user_id = "alice";
  // Too large for 32 bits, and too long for a double to hold exactly, so a narrowing on the way to
  // the head would show.
  ticket->tiny_id = 144115000000000001ull;
  config->SetLoginUserTicket(ticket);
  DeviceInfo device;
  device.platform = Platform::kIOS;
  config->SetDeviceInfo(device);
  NetworkInfo network;
  network.network_type = NetworkType::kWifi;
  config->SetNetworkInfo(network);
  std::shared_ptr<StatusCenter> status = StatusCenter::GetInstance();
  status->SetStrValue(kStatusSsoIP, "203.0.113.5");
  status->SetStrValue(kStatusSsoIPSource, "anycast");
  status->SetIntValue(kStatusSsoPort, 8080);
  status->SetStrValue(kStatusClientIP, "198.51.100.7");

  report_->ReportIMEvent(EventType::kSendMessage, 6014, "not login|to:bob",
                         "144115-1-2", 0);
  ASSERT_EQ(logic()->pending_events().size(), 1u);
  const EventData& event = *logic()->pending_events()[0];
  EXPECT_EQ(event.head.sso_ip, "203.0.113.5");
  EXPECT_EQ(event.head.sso_ip_source, "anycast");
  EXPECT_EQ(event.head.sso_port, 8080u);
  EXPECT_EQ(event.head.client_ip, "198.51.100.7");
  EXPECT_FALSE(event.head.resend_flag);
  EXPECT_EQ(event.head.user_id, "alice");
  EXPECT_EQ(event.head.tiny_id, 144115000000000001ull);
  EXPECT_EQ(event.head.version, "5.0.0");
  EXPECT_EQ(event.head.sdk_app_id, ScopedReportConfig::kAppId);
  // Compared with plain numbers, so renumbering an enum value, which changes what the server
  // receives, fails here.
  EXPECT_EQ(event.head.platform, 3u);
  EXPECT_EQ(event.head.net_type, 1u);
  EXPECT_EQ(event.head.timestamp, sync_ms_);
  EXPECT_EQ(event.head.retry, 0u);
  EXPECT_FALSE(event.head.duplicate);
  EXPECT_EQ(event.head.sdk_type, 1u);
  EXPECT_EQ(event.event_type, 6u);
  EXPECT_EQ(event.error_code, 6014u);
  EXPECT_EQ(event.error_message, "not login|to:bob");
  EXPECT_EQ(event.more_message, "144115-1-2");

  // Logged out: no user.
  ticket->Clean();
  // The head is filled when the event is reported, from the ticket this test shares with the
  // settings, so cleaning that ticket is enough to change it.
  Event("after logout");
  EXPECT_EQ(logic()->pending_events().back()->head.user_id, "");
  EXPECT_EQ(logic()->pending_events().back()->head.tiny_id, 0u);
}

TEST_F(DataReportTest, SecretsOfTheTicketNeverGoIntoAReport) {
  auto ticket = imbase::MakeRefCounted<Ticket>();
  ticket->sdk_app_id = ScopedReportConfig::kAppId;
  ticket->user_id = "alice";
  ticket->user_sig = "eJwsig.SECRET";
  // Binary, so the report has to catch it as raw bytes and as hex text in either letter case.
  ticket->a2 = Bytes({0x12, 0x34, 0xAB, 0xCD, 0xEF});
  ticket->d2 = "d2-secret-text";
  ticket->d2_key = "k1";  // Too short to look for.
  SystemConfig::GetInstance()->SetLoginUserTicket(ticket);

  report_->ReportIMEvent(
      EventType::kLogin, 0,
      "sig:eJwsig.SECRET|a2:1234abcdef|A2:1234ABCDEF|raw:" + ticket->a2,
      "d2:d2-secret-text|k1", 0);
  Upload(200);
  // Searches the encoded bytes as sent, so a secret left in any text field would be found, not
  // only in the two message fields.
  const std::string body = transport_->requests.back().body;
  for (const std::string& secret :
       {std::string("eJwsig.SECRET"), std::string("1234abcdef"),
        std::string("1234ABCDEF"), ticket->a2, std::string("d2-secret-text")}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
  DecodedBody decoded = DecodedBody::From(body);
  ASSERT_EQ(decoded.events.size(), 1u);
  // Each secret becomes three asterisks whatever its length, and the text around it stays
  // readable.
  EXPECT_EQ(decoded.events[0]->error_message, "sig:***|a2:***|A2:***|raw:***");
  EXPECT_EQ(decoded.events[0]->more_message, "d2:***|k1");
}

TEST_F(DataReportTest, UnusableCacheFilesAreNotRead) {
  const std::string path = config_.cache_file();
  DataReportCodec codec;
  auto event = imbase::MakeRefCounted<EventData>();
  event->error_message = "planted";
  // A body the codec can read, so the cases that use it are refused for the file itself and not
  // for its content.
  const std::string good = testing::ToString(*codec.Encode({event}, {}));
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* log;
  };
  // Writes past the report's own file code, so that a case can put any bytes in place.
  auto put = [&](const std::string& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(fd);
  };
  const Case cases[] = {
      {"empty", [&] { put(""); }, "read file length failed"},
      {"not a body",
       [&] {
         put(Bytes({0x0A, 0x80}));
       },
       "decode datareport item failed"},
      {"too large",
       [&] {
         put(good);
         // Growing the file to one byte over the limit is enough; the log text shows that the
         // length is refused before any decoding.
         ASSERT_EQ(
             truncate(path.c_str(), DataReportLogic::kMaxCacheFileBytes + 1),
             0);
       },
       "read file length failed"},
      {"a link",
       [&] {
         // The target holds a good body, so the link itself is the only ground for refusal.
         const std::string target = config_.dir() + "/elsewhere";
         const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, good.data(), good.size()),
                   static_cast<ssize_t>(good.size()));
         close(fd);
         ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
       },
       "open file stream failed"},
      {"a directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
       "file stream is not good"},
      {"another user's",
       [&] {
         put(good);
         if (geteuid() == 0)
           ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);
       },
       "file stream is not good"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && geteuid() != 0)
      continue;  // Only root can give a file away.
    // The earlier case left a file, a link or a directory; whichever of the two calls does not fit
    // it fails without effect.
    unlink(path.c_str());
    rmdir(path.c_str());
    c.make();
    // The collector has to exist before MakeReport, because the file is read while the report is
    // being made.
    LogCollector log;
    MakeReport();
    EXPECT_TRUE(log.Has(c.log));
    EXPECT_TRUE(logic()->sending_events().empty());
  }

  // The good body is read.
  unlink(path.c_str());
  put(good);
  MakeReport();
  EXPECT_EQ(Messages(logic()->sending_events()),
            (std::vector<std::string>{"planted"}));
}

// No cache file is the normal case at a first start, worth an info line; a
// file that is there but cannot be opened is worth a warning, unless the data
// folder itself cannot be used.
TEST_F(DataReportTest, OnlyACacheFileThatCannotBeOpenedWarns) {
  const std::string path = config_.cache_file();
  struct Case {
    const char* name;
    bool link;
    LogLevel level;
  };
  const Case cases[] = {
      {"no file", false, LogLevel::kInfo},
      {"a link to nothing", true, LogLevel::kWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path.c_str());
    // The link itself is there although it leads nowhere, so this is not the case of a missing
    // file.
    if (c.link)
      ASSERT_EQ(symlink((config_.dir() + "/nothing").c_str(), path.c_str()), 0);
    LogCollector log;
    MakeReport();
    EXPECT_EQ(log.LevelOf("open file stream failed"), c.level);
  }

  // A data folder that cannot be used is named once, by the engine at its
  // Init: the cache file that cannot be opened in it is no second warning.
  unlink(path.c_str());
  const std::string moved = config_.dir() + ".moved";
  // The folder is moved aside and a plain file takes its name, so opening anything below that path
  // fails, even for root, whom permission bits would not stop.
  ASSERT_EQ(rename(config_.dir().c_str(), moved.c_str()), 0);
  const int fd = open(config_.dir().c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // Kept in a variable so that the folder can be put back in its place before the level is
  // checked.
  LogLevel level;
  {
    LogCollector log;
    MakeReport();
    level = log.LevelOf("open file stream failed");
  }
  ASSERT_EQ(unlink(config_.dir().c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), config_.dir().c_str()), 0);
  EXPECT_EQ(level, LogLevel::kInfo);
}

}  // namespace
}  // namespace common
}  // namespace im
