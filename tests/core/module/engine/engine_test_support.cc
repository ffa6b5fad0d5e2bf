/*
 * Builds an engine from fake modules and recording services that share one call log, and lets
 * tests drive it from outside its logic thread. Log lines reach LogCapture, which stores them for
 * counting and passes them to the observer the engine sets through its services. Tests post work
 * with RunOnLogicThread, which blocks until the task has ended, and use Flush to let follow-up
 * tasks run. Answers and EventLog collect results from other threads behind a mutex and a
 * condition variable. A test initialises the engine before it completes a login, and the fixture
 * flushes before it destroys the engine.
 */
#include "tests/core/module/engine/engine_test_support.h"

#include <stdlib.h>

#include <chrono>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/synchronization/waitable_event.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/status_center.h"
#include "tests/core/common/longconnection/dead_end_settings.h"
#include "tests/core/module/engine/unscripted_answer.h"
#include "tests/service/stand_in_service.h"
#include "tests/support/fresh_process.h"

namespace im {
namespace test {

namespace {

// Long enough for a loaded machine; a test that waits this long has failed.
constexpr auto kAnswerTimeout = std::chrono::seconds(30);

std::string OnOff(bool on) {
  return on ? "1" : "0";
}

}  // namespace

// ---- Answers ----

void Answers::Add(int code, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the id of the calling thread with the answer, so a test can check on which thread it was
  // delivered.
  answers_.push_back({code, message, imbase::PlatformThread::CurrentId()});
  changed_.notify_all();
}

// Waits for a total, not for further answers: with two already stored, WaitFor(2) returns at once.
// A timeout fails the test but does not end it, so a caller must check the result before it reads
// answers by index.
bool Answers::WaitFor(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool arrived = changed_.wait_for(
      lock, kAnswerTimeout, [&] { return answers_.size() >= count; });
  // Reads answers_ directly because the mutex is held here; calling size() would lock it a second
  // time.
  EXPECT_TRUE(arrived) << "waited for " << count << " answers, have "
                       << answers_.size();
  return arrived;
}

size_t Answers::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.size();
}

// Returns a copy, since a reference could be invalidated by a later Add. An index past the end
// throws instead of reading beyond the answers.
Answers::Answer Answers::at(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.at(index);
}

// ---- LogCapture ----

LogCapture::LogCapture() {
  common::Logger* logger = common::Logger::GetInstance();
  logger->SetLevel(LogLevel::kDebug);
  logger->SetConsolePrint(false);
  // Set last: from here on lines can arrive from other threads.
  logger->SetObserver(this);
}

// The logger outlives this object, so it must let go of the pointer before the members are
// destroyed.
LogCapture::~LogCapture() {
  common::Logger::GetInstance()->SetObserver(nullptr);
}

namespace {

// The lines being handed on by this thread.
thread_local int t_forward_calls = 0;

}  // namespace

// Stores the line, then hands it to the forward observer with neither lock held, so that observer
// may log again or call set_forward from inside its OnLog without blocking on itself.
void LogCapture::OnLog(const LogLevel& level, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // Pushed under the same lock as the line, which keeps both vectors equally long; CountAt
    // relies on index i meaning the same line in each.
    levels_.push_back(level);
  }
  common::Logger::Observer* forward = nullptr;
  {
    std::lock_guard<std::mutex> lock(forward_mutex_);
    forward = forward_;
    if (!forward)
      return;
    // Counted under the lock that read forward_. A set_forward on another thread therefore either
    // replaces the observer before this read or sees the call and waits for it.
    ++forward_calls_;
  }
  // Lets set_forward recognise calls that belong to its own thread.
  ++t_forward_calls;
  forward->OnLog(level, line);
  --t_forward_calls;
  std::lock_guard<std::mutex> lock(forward_mutex_);
  --forward_calls_;
  forward_idle_.notify_all();
}

// Returns only when no other thread is still inside a forwarded call, so the previous observer may
// then be destroyed. Example: two threads are handing on lines and one of them calls this from its
// observer. forward_calls_ is 2 and its own t_forward_calls is 1, so it waits until the other has
// finished and the count is 1. Waiting for 0 would never end, as its own call cannot finish first.
void LogCapture::set_forward(common::Logger::Observer* observer) {
  std::unique_lock<std::mutex> lock(forward_mutex_);
  forward_ = observer;
  // Lines handed on by this very thread (an observer replacing itself while
  // it hears a line) are the caller's own.
  forward_idle_.wait(lock, [&] { return forward_calls_ <= t_forward_calls; });
}

size_t LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const std::string& line : lines_)
    count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

size_t LogCapture::CountAt(LogLevel level, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (size_t i = 0; i < lines_.size(); ++i)
    count += levels_[i] == level && lines_[i].find(text) != std::string::npos;
  return count;
}

// ---- RecordingServices ----

RecordingServices::RecordingServices(CallLog* log, LogCapture* log_capture)
    : log_(log), log_capture_(log_capture) {}

RecordingServices::~RecordingServices() = default;

// Makes a new ticket each time instead of changing the current one, so whoever still holds the
// earlier ticket keeps its values.
void RecordingServices::SetTicket(const std::string& user_id,
                                  uint64_t tiny_id) {
  auto ticket = imbase::MakeRefCounted<common::Ticket>();
  ticket->user_id = user_id;
  ticket->tiny_id = tiny_id;
  std::lock_guard<std::mutex> lock(mutex_);
  ticket_ = std::move(ticket);
}

// From here GetLoginUserTicket returns null until the next SetTicket.
void RecordingServices::ClearTicket() {
  std::lock_guard<std::mutex> lock(mutex_);
  ticket_ = nullptr;
}

void RecordingServices::InitSystemConfig(uint32_t sdk_app_id,
                                         const std::string& init_path,
                                         bool enable_test_environment) {
  log_->Add("Services::InitSystemConfig " + std::to_string(sdk_app_id) + " " +
            init_path + " " + OnOff(enable_test_environment));
}

void RecordingServices::UninitSystemConfig() {
  log_->Add("Services::UninitSystemConfig");
}

void RecordingServices::SetDeviceInfo(const DeviceInfo& info) {
  log_->Add("Services::SetDeviceInfo");
}

void RecordingServices::SetNetworkInfo(const NetworkInfo& info) {
  log_->Add("Services::SetNetworkInfo " +
            std::to_string(static_cast<int>(info.network_status)));
}

void RecordingServices::SetProxyInfo(const ProxyInfo& info) {
  log_->Add("Services::SetProxyInfo");
}

void RecordingServices::SetPrivateIPList(
    const std::vector<imnet::IPEndPoint>& list) {
  // The call log gets only the number of addresses; the list itself is kept for private_ip_list().
  log_->Add("Services::SetPrivateIPList " + std::to_string(list.size()));
  std::lock_guard<std::mutex> lock(mutex_);
  private_ip_list_ = list;
}

void RecordingServices::SetServerPublicKey(const std::string& key) {
  log_->Add("Services::SetServerPublicKey " + key);
}

void RecordingServices::SetLoginTimestamp(uint64_t timestamp) {
  // The value is left out of the entry, so exact comparisons do not depend on the clock.
  log_->Add("Services::SetLoginTimestamp");
}

// Hands out a counted reference, which stays valid for the caller even when the ticket is cleared
// or replaced meanwhile.
scoped_refptr<common::Ticket> RecordingServices::GetLoginUserTicket() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticket_;
}

// Gives a fixed id independent of the ticket, so a test can tell whether a user id came from the
// profile or from the login.
UserInfo RecordingServices::GetSelfUserInfo() {
  UserInfo info;
  info.user_id = "self-profile";
  return info;
}

void RecordingServices::SetUserPreference(const UserPreference& preference) {
  log_->Add("Services::SetUserPreference");
}

void RecordingServices::InitLogger(const std::string& log_dir) {
  log_->Add("Services::InitLogger " + log_dir);
}

void RecordingServices::SetLogLevel(LogLevel level) {
  log_->Add("Services::SetLogLevel " + std::to_string(static_cast<int>(level)));
}

void RecordingServices::SetLogConsolePrint(bool on) {
  log_->Add("Services::SetLogConsolePrint " + OnOff(on));
}

// Logs whether an observer was given, not its address, and puts it behind LogCapture instead of
// replacing that as the logger's observer. With null, the call returns once other threads have
// finished the lines they were handing on.
void RecordingServices::SetLogObserver(common::Logger::Observer* observer) {
  log_->Add(std::string("Services::SetLogObserver ") +
            (observer ? "engine" : "null"));
  log_capture_->set_forward(observer);
}

void RecordingServices::UninitLogger() {
  log_->Add("Services::UninitLogger");
}

// cost_ms does not appear in the entry, because a measured duration would make exact comparisons
// unstable.
void RecordingServices::ReportIMEvent(common::EventType event_type,
                                      int code,
                                      const std::string& message,
                                      const std::string& more_message,
                                      uint64_t cost_ms) {
  log_->Add("Services::ReportIMEvent " +
            std::to_string(static_cast<int>(event_type)) + " " +
            std::to_string(code) + " " + message + " " + more_message);
}

void RecordingServices::ReportOnlineLog(const std::string& text) {
  log_->Add("Services::ReportOnlineLog");
}

void RecordingServices::StartQualityReport() {
  log_->Add("Services::StartQualityReport");
}

void RecordingServices::StopQualityReport() {
  log_->Add("Services::StopQualityReport");
}

// The observer is noted but not kept, so this class never reports a connection change; a test
// calls the engine directly instead.
void RecordingServices::AddConnectionObserver(
    common::ILongConnectionObserver* observer) {
  log_->Add("Services::AddConnectionObserver");
}

void RecordingServices::RemoveConnectionObserver(
    common::ILongConnectionObserver* observer) {
  log_->Add("Services::RemoveConnectionObserver");
}

void RecordingServices::OpenConnection() {
  log_->Add("Services::OpenConnection");
}

void RecordingServices::CloseConnection() {
  log_->Add("Services::CloseConnection");
}

void RecordingServices::NotifyConnectionNetworkChange(NetworkStatus status) {
  log_->Add("Services::NotifyConnectionNetworkChange " +
            std::to_string(static_cast<int>(status)));
}

void RecordingServices::InitBigDataChannel() {
  log_->Add("Services::InitBigDataChannel");
}

void RecordingServices::UninitBigDataChannel() {
  log_->Add("Services::UninitBigDataChannel");
}

void RecordingServices::GetDownloadUrl(const DownloadParam& param,
                                       UrlCallback callback) {
  log_->Add("Services::GetDownloadUrl");
  AnswerUnscripted(std::move(callback));
}

void RecordingServices::UninitDataBase() {
  log_->Add("Services::UninitDataBase");
}

std::vector<imnet::IPEndPoint> RecordingServices::private_ip_list() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return private_ip_list_;
}

// ---- EngineTest ----

EngineTest::EngineTest() {
  // Each raw pointer is taken before its module moves into the engine, which then owns it. The
  // pointers let a test script the fakes and must not be used once engine_ is gone.
  IMEngineModules modules;
  modules.login = std::make_unique<FakeLogin>(&log_);
  login_ = static_cast<FakeLogin*>(modules.login.get());
  modules.relationship_manager =
      std::make_unique<FakeRelationshipManager>(&log_);
  relationship_ =
      static_cast<FakeRelationshipManager*>(modules.relationship_manager.get());
  modules.group_manager = std::make_unique<FakeGroupManager>(&log_);
  group_ = static_cast<FakeGroupManager*>(modules.group_manager.get());
  modules.conversation_manager =
      std::make_unique<FakeConversationManager>(&log_);
  conversation_ =
      static_cast<FakeConversationManager*>(modules.conversation_manager.get());
  modules.message_center = std::make_unique<FakeMessageCenter>(&log_);
  message_ = static_cast<FakeMessageCenter*>(modules.message_center.get());
  modules.offline_push_manager =
      std::make_unique<FakeOfflinePushManager>(&log_);
  offline_push_ =
      static_cast<FakeOfflinePushManager*>(modules.offline_push_manager.get());
  modules.server_config = std::make_unique<FakeServerConfig>(&log_);
  server_config_ = static_cast<FakeServerConfig*>(modules.server_config.get());
  auto services = std::make_unique<RecordingServices>(&log_, &log_capture_);
  services_ = services.get();
  engine_ =
      std::make_unique<IMEngineImpl>(std::move(modules), std::move(services));
}

// Skips the clean-up when the test has already destroyed the engine, since both steps need its
// logic thread. The flush comes first, so tasks still queued run before the status center is
// emptied.
EngineTest::~EngineTest() {
  if (engine_) {
    Flush();
    // The engine publishes whether the user's work is stopped on the status
    // center, which then belongs to this logic thread: emptied, it is free
    // for the next test's.
    RunOnLogicThread(
        [] { common::StatusCenter::GetInstance()->ResetForTesting(); });
  }
  engine_.reset();
}

// Blocks until the task has run, so the task may capture the caller's locals by reference and the
// event can live on this stack. Must not be called on the logic thread itself: it would wait for a
// task that cannot start.
void RunOnLogicThreadOf(IMEngineImpl* engine, std::function<void()> task) {
  imbase::WaitableEvent done;
  engine->logic_task_runner()->PostTask(
      FROM_HERE,
      imbase::BindOnce(
          [](std::function<void()> task, imbase::WaitableEvent* done) {
            task();
            done->Signal();
          },
          std::move(task), imbase::Unretained(&done)));
  done.Wait();
}

// Prepares an engine that talks to a local service. The assertions return early and leave the
// engine uninitialised, so a caller must check for a fatal failure. The reserved socket goes to
// the caller through dead, who decides how long the port stays reserved.
void InitEngineForStandIn(IMEngineImpl* engine,
                          const jov_stand_in::StandInService& service,
                          const char* prefix,
                          imnet::test::ScopedFd* dead) {
  // The engine's services keep the first engine's logic thread.
  ASSERT_TRUE(jov_test::FreshProcess());
  uint16_t dead_port = 0;
  *dead = imnet::test::ReserveRefusingPort(false, &dead_port);
  ASSERT_TRUE(dead->is_valid());
  // Done before Init, so the connection has these settings by the time the engine starts.
  RunOnLogicThreadOf(engine, [dead_port] {
    common::LongConnection::GetInstance()->SetServerAddressSettings(
        common::testing::DeadEndSettings(dead_port));
  });

  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  // mkdtemp replaces the six X characters in place, so from here pattern holds the name of the new
  // directory, and each run gets its own.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = pattern;
  config.log_setting.log_file_path = pattern + "/log";
  config.log_setting.enable_console_log = false;
  ServerAddress server;
  server.ip = "127.0.0.1";
  server.port = service.port();
  config.privatization_info.server_address_list = {server};
  // The key has to come from this service's own pair, as the engine is to talk to that service.
  config.privatization_info.server_public_key =
      service.key_pair().PublicKeyHex();
  engine->Init(config);

  NetworkInfo network;
  network.network_type = NetworkType::kWifi;
  network.network_status = NetworkStatus::kConnected;
  engine->NotifySystemNetworkChange(network);
}

void EventLog::Add(const std::string& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
  changed_.notify_all();
}

// Counts every equal event since the log began, also those from before the call. After two equal
// events a count of 2 returns at once and 3 waits for one more. Unlike Answers::WaitFor, a timeout
// fails nothing by itself; the caller must check the result.
bool EventLog::WaitFor(const std::string& event, int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kAnswerTimeout, [&] {
    int heard = 0;
    for (const std::string& e : events_)
      heard += e == event;
    return heard >= count;
  });
}

int EventLog::Count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int heard = 0;
  for (const std::string& e : events_)
    heard += e == event;
  return heard;
}

// Returns a copy, so a test can go through the events while others are still being added.
std::vector<std::string> EventLog::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void EngineTest::RunOnLogicThread(std::function<void()> task) {
  RunOnLogicThreadOf(engine_.get(), std::move(task));
}

// Each round waits for the tasks queued before it. A task that posts an answer places it behind
// the current round, so the next round covers it. Four rounds thus reach a queued task and three
// further levels of answers; a deeper chain needs more.
void EngineTest::Flush() {
  // Answers are posted by the tasks that run, at most a few levels deep.
  for (int i = 0; i < 4; ++i)
    RunOnLogicThread([] {});
}

// static
SDKConfig EngineTest::MakeConfig() {
  SDKConfig config;
  config.sdk_app_id = 1400000001;
  config.sdk_init_path = "/tmp/engine-test-data";
  config.ui_platform = "test-host";
  config.log_setting.log_file_path = "/tmp/engine-test-log";
  config.log_setting.log_level = LogLevel::kDebug;
  config.log_setting.enable_console_log = false;
  return config;
}

// Returns after the tasks that Init posts have run, so a test starts from a settled engine.
void EngineTest::InitEngine(const SDKConfig& config) {
  engine_->Init(config);
  Flush();
}

// Changes the login module only; the ticket held by the services stays as it was. With an empty id
// this is the state of a user who is logging out.
void EngineTest::SetLoginModuleUser(const std::string& user_id) {
  login_->set_user_id(user_id);
}

// The user id and the ticket are set before the engine hears of the login, as it may read both
// while handling it. The two notifications share one task, so nothing else queued on the logic
// thread runs between them. There is no flush, so a test that checks follow-up work has to flush
// itself.
void EngineTest::CompleteLogin(const std::string& user_id, uint64_t tiny_id) {
  login_->set_user_id(user_id);
  services_->SetTicket(user_id, tiny_id);
  RunOnLogicThread([this] {
    engine_->OnLoginCompleted(0, "OK");
    engine_->OnLoginAnswered(0, "OK");
  });
}

}  // namespace test
}  // namespace im
