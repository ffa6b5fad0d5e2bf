#ifndef TESTS_CORE_MODULE_ENGINE_ENGINE_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_ENGINE_ENGINE_TEST_SUPPORT_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/platform_thread.h"
#include "core/common/log/logger.h"
#include "core/include/im_callback.h"
#include "core/module/engine/engine_services.h"
#include "core/module/engine/im_engine_impl.h"
#include "tests/core/module/engine/recording_modules.h"
#include "tests/support/net/loopback.h"

namespace jov_stand_in {
class StandInService;
}  // namespace jov_stand_in

namespace im {
namespace test {

// The answers a test collected from the engine's completions, with the
// thread each came on.
class Answers {
 public:
  struct Answer {
    int code = 0;
    std::string message;
    imbase::PlatformThreadId thread = imbase::kInvalidThreadId;
  };

  Answers() = default;
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  // A completion that records its code and message and drops its results.
  template <typename... Results>
  IMCallback<Results...> Make() {
    return [this](const int& code, const std::string& message, Results...) {
      Add(code, message);
    };
  }

  void Add(int code, const std::string& message);
  // Waits until |count| answers have come; false (with a test failure)
  // after a generous time-out.
  bool WaitFor(size_t count);
  size_t size() const;
  Answer at(size_t index) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

// Collects the library's log lines from every thread, and hands each line
// on to the engine once the engine has asked to be the logger's observer.
class LogCapture : public common::Logger::Observer {
 public:
  LogCapture();
  ~LogCapture() override;

  void OnLog(const LogLevel& level, const std::string& line) override;

  // As the logger's SetObserver: once it returns, no line is handed on to
  // the replaced observer on another thread any more.
  void set_forward(common::Logger::Observer* observer);
  size_t Count(const std::string& text) const;
  // Lines at |level| that hold |text|.
  size_t CountAt(LogLevel level, const std::string& text) const;
  bool Contains(const std::string& text) const { return Count(text) > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<LogLevel> levels_;
  // Guards |forward_| and |forward_calls_|.
  std::mutex forward_mutex_;
  std::condition_variable forward_idle_;
  common::Logger::Observer* forward_ = nullptr;
  // The lines being handed on, on every thread.
  int forward_calls_ = 0;
};

// A user status observer that writes what it hears into the call log.
class UserStatusRecorder : public IMUserStatusObserver {
 public:
  explicit UserStatusRecorder(CallLog* log) : log_(log) {}
  void OnForceOffline() override { log_->Add("observer OnForceOffline"); }
  void OnUserSigExpired() override { log_->Add("observer OnUserSigExpired"); }

 private:
  CallLog* const log_;
};

// The engine's services, recorded into the call log.
class RecordingServices : public EngineServices {
 public:
  RecordingServices(CallLog* log, LogCapture* log_capture);
  ~RecordingServices() override;

  // The ticket GetLoginUserTicket answers; null for none.
  void SetTicket(const std::string& user_id, uint64_t tiny_id);
  void ClearTicket();

  void InitSystemConfig(uint32_t sdk_app_id,
                        const std::string& init_path,
                        bool enable_test_environment) override;
  void UninitSystemConfig() override;
  void SetDeviceInfo(const DeviceInfo& info) override;
  void SetNetworkInfo(const NetworkInfo& info) override;
  void SetProxyInfo(const ProxyInfo& info) override;
  void SetPrivateIPList(const std::vector<imnet::IPEndPoint>& list) override;
  void SetServerPublicKey(const std::string& key) override;
  void SetLoginTimestamp(uint64_t timestamp) override;
  scoped_refptr<common::Ticket> GetLoginUserTicket() override;
  Platform GetDevicePlatform() override { return Platform::kIOS; }
  UserInfo GetSelfUserInfo() override;
  void SetUserPreference(const UserPreference& preference) override;
  void InitLogger(const std::string& log_dir) override;
  void SetLogLevel(LogLevel level) override;
  void SetLogConsolePrint(bool on) override;
  void SetLogObserver(common::Logger::Observer* observer) override;
  void UninitLogger() override;
  void ReportIMEvent(common::EventType event_type,
                     int code,
                     const std::string& message,
                     const std::string& more_message,
                     uint64_t cost_ms) override;
  void ReportOnlineLog(const std::string& text) override;
  void StartQualityReport() override;
  void StopQualityReport() override;
  void AddConnectionObserver(
      common::ILongConnectionObserver* observer) override;
  void RemoveConnectionObserver(
      common::ILongConnectionObserver* observer) override;
  void OpenConnection() override;
  void CloseConnection() override;
  void NotifyConnectionNetworkChange(NetworkStatus status) override;
  void InitBigDataChannel() override;
  void UninitBigDataChannel() override;
  void GetDownloadUrl(const DownloadParam& param,
                      UrlCallback callback) override;
  void UninitDataBase() override;

  std::vector<imnet::IPEndPoint> private_ip_list() const;

 private:
  CallLog* const log_;
  LogCapture* const log_capture_;
  mutable std::mutex mutex_;
  scoped_refptr<common::Ticket> ticket_;
  std::vector<imnet::IPEndPoint> private_ip_list_;
};

// Runs |task| on |engine|'s logic thread and waits until it has run.
void RunOnLogicThreadOf(IMEngineImpl* engine, std::function<void()> task);

// Points |engine|'s long connection at the stand-in |service| alone (every
// other address source names a port that refuses, which |dead| keeps),
// initialises the engine with a fresh directory named after |prefix| under
// /tmp and the service's public key, and reports the network up. The
// caller waits for the connection.
void InitEngineForStandIn(IMEngineImpl* engine,
                          const jov_stand_in::StandInService& service,
                          const char* prefix,
                          imnet::test::ScopedFd* dead);

// Events heard on any thread, in order, waited for by the test.
class EventLog {
 public:
  void Add(const std::string& event);
  // Waits until |event| has been heard |count| times; false after a
  // generous time-out.
  bool WaitFor(const std::string& event, int count = 1);
  int Count(const std::string& event) const;
  std::vector<std::string> events() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The engine with recording stand-ins of every module and service, on its
// own logic thread.
class EngineTest : public ::testing::Test {
 public:
  // A configuration with an application id and directories.
  static SDKConfig MakeConfig();

 protected:
  EngineTest();
  ~EngineTest() override;

  IMEngineImpl* engine() { return engine_.get(); }

  // Runs |task| on the logic thread and waits until it has run.
  void RunOnLogicThread(std::function<void()> task);
  // Waits until the logic thread has run what was queued, and what those
  // tasks queued in turn.
  void Flush();

  // Init with |config| and waits for it.
  void InitEngine(const SDKConfig& config = MakeConfig());
  // Makes the login module hold |user_id| (the login guard passes), without
  // the engine's own login steps.
  void SetLoginModuleUser(const std::string& user_id);
  // A complete login of |user_id| through the engine's login observer: the
  // login module holds the user, the services a ticket, and the engine ran
  // OnLoginCompleted and OnLoginAnswered. Waits for it; the conversation
  // synchronisation it starts is left waiting.
  void CompleteLogin(const std::string& user_id, uint64_t tiny_id = 1001);

  CallLog log_;
  LogCapture log_capture_;
  RecordingServices* services_ = nullptr;
  FakeLogin* login_ = nullptr;
  FakeRelationshipManager* relationship_ = nullptr;
  FakeGroupManager* group_ = nullptr;
  FakeConversationManager* conversation_ = nullptr;
  FakeMessageCenter* message_ = nullptr;
  FakeOfflinePushManager* offline_push_ = nullptr;
  FakeServerConfig* server_config_ = nullptr;
  std::unique_ptr<IMEngineImpl> engine_;
};

}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_ENGINE_ENGINE_TEST_SUPPORT_H_
