/*
 * Drives DataReport from a reported event or quality sample to the request a loopback server
 * receives, and back to the state the answer leaves. In the fixture, StartServer points the
 * configuration at the server, MakeReport builds an instance on the mock clock, and UploadAndWait
 * moves that clock to the send and then waits in real time for the answer. OnUploaded links the
 * two by recording the code and ending the wait. The last test does without the fixture and uses
 * the process-wide instance on a thread of its own, so it has no mock time.
 */
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "core/common/datareport/data_report.h"
#include "core/common/http/http_client_curl.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "tests/base/test/test_task_environment.h"
#include "tests/core/common/datareport/report_test_util.h"
#include "tests/support/http_test_server.h"
#include "tests/support/test_certificates.h"

// Reports through the real HTTP client to loopback servers started by the
// tests.

namespace im {
namespace common {
namespace {

using jov_test::HttpTestRequest;
using jov_test::HttpTestResponse;
using jov_test::HttpTestServer;
using testing::Bytes;
using testing::DecodedBody;
using testing::ScopedReportConfig;

constexpr char kReportPath[] = "/v4/imopenstat/im_native_sdk_report";
// Compared as a whole string, so an added parameter would fail the tests too.
constexpr char kQuery[] = "sdkappid=1400000001";

bool Exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link counts as existing. A failure for
  // another reason than absence also reads as false.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The endpoint's answer: HTTP 200 with result 0.
HttpTestResponse Accepted() {
  // 0x08 0x00 is field 1, the result, with value 0; 0x12 0x02 announces the two bytes of text in
  // field 2.
  return HttpTestResponse::Text(200, Bytes({0x08, 0x00, 0x12, 0x02}) + "ok");
}

// A report on the test's thread with mock time for its timers; the answers
// of the HTTP client's worker thread reach it as posted tasks.
class DataReportEndToEndTest : public ::testing::Test {
 protected:
  // The address is a placeholder until StartServer puts the server's own in its place.
  DataReportEndToEndTest() : config_("https://unused.example.test") {}

  // The CA file is a static setting of the client that outlives a fixture, so it is cleared on
  // both sides of a test; otherwise the HTTPS test's file would carry over into later ones.
  void SetUp() override { HttpClientCurl::SetExtraCaFile(std::string()); }
  void TearDown() override { HttpClientCurl::SetExtraCaFile(std::string()); }

  void StartServer(HttpTestServer* server) {
    // The URL is read only after a successful start. A failed assertion leaves this helper but not
    // the test that called it.
    ASSERT_TRUE(server->Start());
    SystemConfig::GetInstance()->SetDataReportServer(server->Url());
  }

  // A new instance over the same files, as a restarted process makes it.
  void MakeReport() {
    // The old instance goes before the new one is built, so two never work on the same cache file.
    report_.reset();
    DataReport::TestEnvironment environment;
    // Puts the upload timer on the mock clock; without it FastForwardBy would not make the batch
    // go.
    environment.tick_clock = env_.clock();
    report_ = DataReport::CreateForTesting(std::move(environment));
    // The observer belongs to one instance and has to be set again after each restart. Unretained
    // is enough because the fixture owns the report.
    report_->logic_for_testing()->SetUploadObserverForTesting(
        imbase::BindRepeating(&DataReportEndToEndTest::OnUploaded,
                              imbase::Unretained(this)));
  }

  // Lets the batch go and runs the thread until |count| uploads in all were
  // answered; returns the last answer's code.
  int UploadAndWait(size_t count) {
    // Only the timer runs on mock time. The request itself takes real time, hence the loop below.
    env_.FastForwardBy(
        imbase::TimeDelta::FromMilliseconds(DataReportLogic::kUploadDelayMs));
    // |count| is a total over the whole test, because answers_ is not cleared by MakeReport: the
    // first upload after a restart is waited for with 2.
    while (answers_.size() < count) {
      const size_t before = answers_.size();
      imbase::RunLoop loop;
      loop_ = &loop;
      loop.Run();
      loop_ = nullptr;
      // The loop may also end without an answer, and waiting again could then go on for good. The
      // 0 returned matches no caller's expectation, neither 200 or 500 nor a negative code.
      if (answers_.size() == before) {
        ADD_FAILURE() << "the upload was not answered";
        return 0;
      }
    }
    // The cache file as the answer left it.
    EXPECT_TRUE(testing::WaitForCacheFileWrites());
    env_.RunUntilIdle();
    return answers_.back();
  }

  void OnUploaded(int code) {
    answers_.push_back(code);
    // Null when the answer arrives outside the loop, for instance while the clock is being moved;
    // UploadAndWait then finds it in answers_ and does not wait.
    if (loop_)
      loop_->Quit();
  }

  // Members are destroyed in reverse order, so the report goes before the configuration and the
  // task environment it works with.
  imbase::test::TestTaskEnvironment env_;
  ScopedReportConfig config_;
  std::unique_ptr<DataReport> report_;
  std::vector<int> answers_;
  imbase::RunLoop* loop_ = nullptr;
};

TEST_F(DataReportEndToEndTest, FailedPostIsCachedAndResentAfterARestart) {
  HttpTestServer server;
  StartServer(&server);
  server.Serve(kReportPath, HttpTestResponse::Text(500, "busy"));
  MakeReport();

  report_->ReportOnlineLog("first line");
  report_->ReportIMEvent(EventType::kLogin, 0, "OK", "", 120);
  // For an answered request the code is the HTTP status; a transport failure gives a negative
  // number instead.
  EXPECT_EQ(UploadAndWait(1), 500);
  ASSERT_EQ(server.RequestCount(), 1u);
  const HttpTestRequest first = server.Requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, kReportPath);
  EXPECT_EQ(first.query, kQuery);
  DecodedBody sent = DecodedBody::From(first.body);
  // Both events travel in one request, in the order they were reported.
  EXPECT_EQ(sent.Messages(), (std::vector<std::string>{"first line", "OK"}));
  EXPECT_EQ(sent.events[1]->event_type, 4u);
  EXPECT_EQ(sent.events[1]->cost_time, 120u);
  EXPECT_EQ(sent.events[1]->head.sdk_app_id, ScopedReportConfig::kAppId);
  ASSERT_TRUE(Exists(config_.cache_file()));

  // Restarted: the kept records go with the first new one, and the
  // endpoint's acceptance removes the file.
  server.Serve(kReportPath, Accepted());
  MakeReport();
  report_->ReportOnlineLog("after restart");
  EXPECT_EQ(UploadAndWait(2), 200);
  ASSERT_EQ(server.RequestCount(), 2u);
  // The new record comes first and the cached ones follow in their old order.
  EXPECT_EQ(DecodedBody::From(server.Requests()[1].body).Messages(),
            (std::vector<std::string>{"after restart", "first line", "OK"}));
  EXPECT_FALSE(Exists(config_.cache_file()));
  EXPECT_TRUE(report_->logic_for_testing()->sending_events().empty());
}

TEST_F(DataReportEndToEndTest, BrokenConnectionKeepsTheRecords) {
  HttpTestServer server;
  StartServer(&server);
  HttpTestResponse drop;
  drop.drop = true;  // Reset without an answer.
  server.Serve(kReportPath, drop);
  MakeReport();
  report_->ReportOnlineLog("kept");
  EXPECT_LT(UploadAndWait(1), 0);  // A transport failure.
  // The records stay in memory as well as in the file, so a retry needs no restart.
  EXPECT_EQ(testing::Messages(report_->logic_for_testing()->sending_events()),
            (std::vector<std::string>{"kept"}));
  // The cache file decodes just like a request body.
  EXPECT_EQ(
      DecodedBody::From(testing::ReadFile(config_.cache_file())).Messages(),
      (std::vector<std::string>{"kept"}));
}

TEST_F(DataReportEndToEndTest, ReportsReachAnHttpsEndpoint) {
  testing::ScopedTempDir dir;
  std::unique_ptr<jov_test::TestCertificateAuthority> authority =
      jov_test::TestCertificateAuthority::Create();
  ASSERT_TRUE(authority);
  const std::string ca_file = dir.path() + "/ca.pem";
  ASSERT_TRUE(authority->WriteCertificate(ca_file));
  // Has to be in place before the upload, or the client would not accept a certificate issued by
  // the test's own authority.
  HttpClientCurl::SetExtraCaFile(ca_file);
  HttpTestServer server(authority->IssueServerCertificate());
  StartServer(&server);
  // Makes sure the test really runs over TLS: rfind with position 0 matches only at the start of
  // the string.
  ASSERT_EQ(
      SystemConfig::GetInstance()->GetDataReportServer().rfind("https://", 0),
      0u);
  server.Serve(kReportPath, Accepted());
  MakeReport();

  // One successful sample of 80, so the average is 80 / 1 and the percent 100 * 1 / 1.
  report_->ReportQuality(QualityType::kGroupSend, 0, 80);
  report_->StartQualityReport();
  // A minute of mock time lets the periodic report turn the sample into a quality record;
  // UploadAndWait then adds the upload delay.
  env_.FastForwardBy(imbase::TimeDelta::FromSeconds(60));
  EXPECT_EQ(UploadAndWait(1), 200);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].query, kQuery);
  DecodedBody sent = DecodedBody::From(server.Requests()[0].body);
  ASSERT_EQ(sent.qualities.size(), 1u);
  EXPECT_EQ(sent.qualities[0]->quality_type, 5u);
  EXPECT_DOUBLE_EQ(sent.qualities[0]->average_value, 80);
  EXPECT_DOUBLE_EQ(sent.qualities[0]->percent, 100);
  report_->StopQualityReport();
}

// Runs |task| on |thread| and waits for it.
void RunOn(imbase::Thread* thread, std::function<void()> task) {
  // The event lives on the caller's stack and the task may hold references to the caller's locals;
  // both stay valid because the caller waits here. Calling this from |thread| itself would block
  // forever, since the posted task could never run.
  imbase::WaitableEvent done;
  thread->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](std::function<void()> task, imbase::WaitableEvent* done) {
                       task();
                       done->Signal();
                     },
                     std::move(task), &done));
  done.Wait();
}

// The process-wide instance on a logic thread with an IO pump, as the
// engine runs it; the test's thread only waits.
TEST(DataReportLogicThreadTest, InstanceReportsFromTheLogicThread) {
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.Serve(kReportPath, Accepted());

  imbase::Thread thread("im_logic_thread");
  ASSERT_TRUE(thread.StartWithOptions(
      imbase::Thread::Options(imbase::MessagePumpType::IO, 0)));
  // The settings belong to the logic thread, as in the engine.
  std::unique_ptr<ScopedReportConfig> config;
  // Built on the logic thread, and destroyed there too by the second RunOn below.
  RunOn(&thread, [&] {
    config = std::make_unique<ScopedReportConfig>(server.Url());
  });
  imbase::WaitableEvent answered;
  int code = 0;
  thread.task_runner()->PostTask(
      FROM_HERE,
      imbase::BindOnce(
          [](imbase::WaitableEvent* answered, int* code) {
            DataReport* report = DataReport::GetInstance();
            DataReportLogic* logic = report->logic_for_testing();
            // Set before anything is reported, so the answer cannot come before there is an
            // observer.
            logic->SetUploadObserverForTesting(imbase::BindRepeating(
                [](imbase::WaitableEvent* answered, int* code, int answer) {
                  *code = answer;
                  answered->Signal();
                },
                answered, code));
            report->ReportOnlineLog("on the logic thread");
            report->ReportIMEvent(EventType::kInit, 0, "ios", "API2.0", 12);
            // Rather than wait 5 s of real time.
            logic->CancelSend();
            logic->SendDataToServerForTesting();
          },
          &answered, &code));
  // Blocks the test's thread while the logic thread handles the answer; the limit turns a lost
  // answer into a failure instead of a hang.
  ASSERT_TRUE(answered.TimedWait(imbase::TimeDelta::FromSeconds(60)));
  // Copied now because the configuration is gone after the next line.
  const std::string cache_file = config->cache_file();
  RunOn(&thread, [&] { config.reset(); });
  thread.Stop();
  EXPECT_EQ(code, 200);
  ASSERT_EQ(server.RequestCount(), 1u);
  DecodedBody sent = DecodedBody::From(server.Requests()[0].body);
  EXPECT_EQ(sent.Messages(),
            (std::vector<std::string>{"on the logic thread", "ios"}));
  // The fourth argument of ReportIMEvent arrives as more_message, the third as the event's
  // message.
  EXPECT_EQ(sent.events[1]->more_message, "API2.0");
  EXPECT_FALSE(Exists(cache_file));
}

}  // namespace
}  // namespace common
}  // namespace im
