#include "core/module/engine/im_engine_impl.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "core/basic/random_generator.h"
#include "core/basic/time_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/module/conversation/conversation_manager.h"
#include "core/module/engine/im_engine_impl_internal.h"
#include "core/module/group/group_manager.h"
#include "core/module/message/message_center.h"
#include "core/module/offlinepush/offline_push_manager.h"
#include "core/module/relationship/relationship_manager.h"
#include "core/module/serverconfig/server_config.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

using common::util::FormatString;

constexpr char kInvalidTicketMessage[] = "login success with invalid ticket";

// How long Uninit, called off the logic thread, waits for the shutdown there
// at most: longer than the bounded waits in it, for the close of the user's
// databases and for the settings file (2 s each).
constexpr int64_t kUninitWaitMs = 5000;

// How many calls of the host's log callback are under way on this thread.
thread_local int t_log_callbacks = 0;

// Signals |done| when destroyed: after the task that owns it ran, or when it
// is dropped unrun (the logic thread has stopped).
class SignalOnDestruction {
 public:
  explicit SignalOnDestruction(std::shared_ptr<imbase::WaitableEvent> done)
      : done_(std::move(done)) {}
  SignalOnDestruction(const SignalOnDestruction&) = delete;
  SignalOnDestruction& operator=(const SignalOnDestruction&) = delete;
  ~SignalOnDestruction() { done_->Signal(); }

 private:
  const std::shared_ptr<imbase::WaitableEvent> done_;
};

// Calls |method| on the observer when it is still alive; a gone observer
// misses the event.
template <typename Observer, typename Method, typename... Args>
void NotifyObserver(const std::weak_ptr<Observer>& observer,
                    Method method,
                    Args&&... args) {
  if (std::shared_ptr<Observer> alive = observer.lock())
    ((*alive).*method)(std::forward<Args>(args)...);
}

// Holds the completion of a request handed to a module so that it runs
// exactly once: when the module drops the callback without running it (a
// refused request, or one abandoned when the module stops), the completion
// still runs, posted to |runner|, with |code| and |message|.
class CompletionOnDrop {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static Callback Wrap(Callback callback,
                       scoped_refptr<imbase::SingleThreadTaskRunner> runner,
                       int code,
                       std::string message) {
    auto* holder = new CompletionOnDrop(std::move(callback), std::move(runner),
                                        code, std::move(message));
    return imbase::BindOnce(&CompletionOnDrop::Run, imbase::Owned(holder));
  }

  CompletionOnDrop(const CompletionOnDrop&) = delete;
  CompletionOnDrop& operator=(const CompletionOnDrop&) = delete;

  ~CompletionOnDrop() {
    if (!callback_.is_null()) {
      runner_->PostTask(
          FROM_HERE, imbase::BindOnce(std::move(callback_), code_, message_));
    }
  }

 private:
  CompletionOnDrop(Callback callback,
                   scoped_refptr<imbase::SingleThreadTaskRunner> runner,
                   int code,
                   std::string message)
      : callback_(std::move(callback)),
        runner_(std::move(runner)),
        code_(code),
        message_(std::move(message)) {}

  void Run(const int& code, const std::string& message) {
    std::move(callback_).Run(code, message);
  }

  Callback callback_;
  const scoped_refptr<imbase::SingleThreadTaskRunner> runner_;
  const int code_;
  const std::string message_;
};

}  // namespace

namespace engine_internal {

void LogGuardFailure(int code,
                     const char* message,
                     const char* file,
                     const char* function,
                     int line) {
  common::Logger::GetInstance()->WriteLog(
      LogLevel::kError, file, function, line,
      FormatString("error code:%d|error message:%s", code, message));
}

}  // namespace engine_internal

std::string ConvertLoginStatus(LoginStatus status) {
  switch (status) {
    case LoginStatus::kLogined:
      return "logined";
    case LoginStatus::kLogining:
      return "logining";
    case LoginStatus::kUnLogined:
      return "logout";
    case LoginStatus::kLogouting:
      return "logouting";
  }
  return std::string();
}

// ---- Modules ----

IMEngineModules::IMEngineModules() = default;
IMEngineModules::IMEngineModules(IMEngineModules&& other) = default;
IMEngineModules& IMEngineModules::operator=(IMEngineModules&& other) = default;
IMEngineModules::~IMEngineModules() = default;

// static
IMEngineModules IMEngineModules::CreateDefault() {
  IMEngineModules modules;
  modules.login = std::make_unique<login::IMLogin>();
  modules.relationship_manager =
      std::make_unique<relationship::RelationshipManager>();
  modules.group_manager = std::make_unique<group::GroupManager>();
  modules.conversation_manager =
      std::make_unique<conversation::ConversationManager>();
  modules.message_center = std::make_unique<message::MessageCenter>();
  modules.offline_push_manager =
      std::make_unique<offlinepush::OfflinePushManager>();
  modules.server_config = std::make_unique<ServerConfig>();
  return modules;
}

// ---- Construction ----

namespace {

// The engine's thread. The modules belong to it: a push delivered there binds
// their registrations with the notification center to it, and a module
// destroyed without Uninit removes them. So they are destroyed there, once
// its loop has ended and no task of theirs can run any more.
class LogicThread : public imbase::Thread {
 public:
  explicit LogicThread(imbase::OnceClosure clean_up)
      : imbase::Thread("im_logic_thread"), clean_up_(std::move(clean_up)) {}
  ~LogicThread() override { Stop(); }

 protected:
  void CleanUp() override {
    if (clean_up_)
      std::move(clean_up_).Run();
  }

 private:
  imbase::OnceClosure clean_up_;
};

}  // namespace

IMEngineImpl::IMEngineImpl()
    : IMEngineImpl(IMEngineModules::CreateDefault(),
                   CreateDefaultEngineServices()) {}

IMEngineImpl::IMEngineImpl(IMEngineModules modules,
                           std::unique_ptr<EngineServices> services)
    : logic_thread_(std::make_unique<LogicThread>(
          imbase::BindOnce(&IMEngineImpl::DestroyModulesOnLogicThread,
                           imbase::Unretained(this)))),
      services_(std::move(services)),
      login_(std::move(modules.login)),
      relationship_manager_(std::move(modules.relationship_manager)),
      group_manager_(std::move(modules.group_manager)),
      conversation_manager_(std::move(modules.conversation_manager)),
      message_center_(std::move(modules.message_center)),
      offline_push_manager_(std::move(modules.offline_push_manager)),
      server_config_(std::move(modules.server_config)),
      // The first one-to-one random is a draw of the random generator.
      c2c_message_random_(basic::RandomGenerator::GetInstance()->Generate() -
                          1) {
  CHECK(services_ && login_ && relationship_manager_ && group_manager_ &&
        conversation_manager_ && message_center_ && offline_push_manager_ &&
        server_config_);
  CHECK(logic_thread_->StartWithOptions(
      imbase::Thread::Options(imbase::MessagePumpType::IO, 0)));
  logic_task_runner_ = logic_thread_->task_runner();
  logic_thread_id_ = logic_thread_->GetThreadId();

  login_->SetObserver(this);
  group_manager_->SetRelationshipDelegate(this);
  conversation_manager_->SetRelationshipDelegate(this);
  conversation_manager_->SetGroupDelegate(this);
  conversation_manager_->SetMessageDelegate(this);
  message_center_->SetRelationshipDelegate(this);
  message_center_->SetGroupDelegate(this);
  message_center_->SetConversationDelegate(this);
}

IMEngineImpl::~IMEngineImpl() {
  // Runs what was queued, then DestroyModulesOnLogicThread on the logic
  // thread once its loop has ended, and joins it.
  logic_thread_->Stop();
}

void IMEngineImpl::DestroyModulesOnLogicThread() {
  if (inited_)
    services_->SetLogObserver(nullptr);
  login_->SetObserver(nullptr);
  group_manager_->SetRelationshipDelegate(nullptr);
  conversation_manager_->SetRelationshipDelegate(nullptr);
  conversation_manager_->SetGroupDelegate(nullptr);
  conversation_manager_->SetMessageDelegate(nullptr);
  message_center_->SetRelationshipDelegate(nullptr);
  message_center_->SetGroupDelegate(nullptr);
  message_center_->SetConversationDelegate(nullptr);
  server_config_.reset();
  offline_push_manager_.reset();
  message_center_.reset();
  conversation_manager_.reset();
  group_manager_.reset();
  relationship_manager_.reset();
  login_.reset();
}

bool IMEngineImpl::IsOnLogicThread() const {
  return imbase::PlatformThread::CurrentId() == logic_thread_id_;
}

void IMEngineImpl::PostToLogicThread(const imbase::Location& from_here,
                                     imbase::OnceClosure task) {
  logic_task_runner_->PostTask(from_here, std::move(task));
}

// ---- Guards ----

bool IMEngineImpl::CheckInited(const IMCallback<>& completion,
                               const char* file,
                               const char* function,
                               int line) {
  if (inited_)
    return true;
  engine_internal::LogGuardFailure(common::ERR_SDK_NOT_INITIALIZED,
                                   engine_internal::kNotInitializedMessage,
                                   file, function, line);
  if (completion) {
    completion(common::ERR_SDK_NOT_INITIALIZED,
               engine_internal::kNotInitializedMessage);
  }
  return false;
}

bool IMEngineImpl::IsLoggedIn() const {
  return !login_->GetLoginUserID().empty();
}

// ---- Lifecycle ----

void IMEngineImpl::Init(const SDKConfig& config) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(Init, config);
  if (inited_)
    return;
  const uint64_t start = basic::time::GetTickCount();

  services_->InitSystemConfig(config.sdk_app_id, config.sdk_init_path,
                              config.enable_test_environment);
  services_->SetDeviceInfo(config.device_info);
  services_->SetNetworkInfo(config.network_info);
  services_->SetProxyInfo(config.proxy_info);

  const std::vector<ServerAddress>& servers =
      config.privatization_info.server_address_list;
  if (!servers.empty()) {
    std::vector<imnet::IPEndPoint> endpoints;
    for (const ServerAddress& server : servers) {
      // An address that is no IP literal would give an empty end point,
      // which the connection cannot use; it is skipped like the others.
      imnet::IPEndPoint endpoint;
      if (!server.ip.empty() && server.port != 0)
        endpoint = common::util::MakeEndPoint(server.ip, server.port);
      if (endpoint.address().empty()) {
        JOV_LOG(kWarn, "invalid server address");
        continue;
      }
      endpoints.push_back(endpoint);
    }
    services_->SetPrivateIPList(endpoints);
  }
  if (!config.privatization_info.server_public_key.empty())
    services_->SetServerPublicKey(config.privatization_info.server_public_key);

  services_->InitLogger(config.log_setting.log_file_path);
  services_->SetLogLevel(config.log_setting.log_level);
  services_->SetLogConsolePrint(config.log_setting.enable_console_log);
  services_->SetLogObserver(this);

  const std::string config_text = config.ToString();
  JOV_LOG(kInfo, config_text);
  services_->ReportOnlineLog(config_text);
  // Init has no answer, and a data directory that cannot be written shows
  // only at the login, whose user database cannot be opened there: say it
  // now, to the log observer the host has just been given.
  std::string why;
  if (!common::util::IsWritableDirectory(config.sdk_init_path, &why)) {
    JOV_LOG(kError, FormatString("data directory cannot be written, every "
                                 "login will fail|sdk_init_path:%s|reason:%s",
                                 config.sdk_init_path.c_str(), why.c_str()));
  }

  server_config_->Init();
  offline_push_manager_->Init();
  services_->AddConnectionObserver(this);
  services_->OpenConnection();
  login_->Init();

  services_->ReportIMEvent(common::EventType::kInit, 0, config.ui_platform,
                           "API2.0", basic::time::GetTickCountSpan(start));
  inited_ = true;
}

void IMEngineImpl::Uninit() {
  if (!IsOnLogicThread()) {
    if (t_log_callbacks > 0) {
      // Called from the log callback: the shutdown waits for the log
      // callbacks under way and for the threads that write log lines (the
      // databases' among them), this one included. Waiting here for it
      // would have each wait for the other.
      PostToLogicThread(FROM_HERE, imbase::BindOnce(&IMEngineImpl::Uninit,
                                                    imbase::Unretained(this)));
      return;
    }
    // A host may end the process as soon as Uninit returns: the shutdown,
    // which closes the user's databases and writes the settings file, runs
    // first, unless it takes too long.
    auto done = std::make_shared<imbase::WaitableEvent>();
    PostToLogicThread(
        FROM_HERE,
        imbase::BindOnce([](IMEngineImpl* engine,
                            SignalOnDestruction*) { engine->Uninit(); },
                         imbase::Unretained(this),
                         imbase::Owned(new SignalOnDestruction(done))));
    if (!done->TimedWait(imbase::TimeDelta::FromMilliseconds(kUninitWaitMs)))
      JOV_LOG(kWarn, "uninit not finished in time");
    return;
  }
  // Called again from inside the shutdown (a completion it answers, a line
  // it logs), the running one finishes the work.
  if (!inited_ || uninit_running_)
    return;
  uninit_running_ = true;
  const uint64_t start = basic::time::GetTickCount();
  SetUserWorkStopped(true);
  // First: the modules answer what they had under way as they go down, and
  // the synchronisation chain must not take those answers as its cue to go
  // on into modules and a connection that are closing.
  ResetSynchronization();

  services_->StopQualityReport();
  services_->UninitBigDataChannel();
  relationship_manager_->Uninit();
  group_manager_->Uninit();
  conversation_manager_->Uninit();
  message_center_->Uninit();
  // After the modules: nothing they had under way reaches a closed store.
  // Waits until what they wrote is committed and the files are closed.
  services_->UninitDataBase();
  login_->Uninit();
  user_modules_inited_ = false;
  ResetSynchronization();

  services_->RemoveConnectionObserver(this);
  services_->CloseConnection();
  server_config_->Uninit();
  offline_push_manager_->Uninit();
  services_->UninitSystemConfig();

  const uint64_t cost = basic::time::GetTickCountSpan(start);
  services_->ReportIMEvent(common::EventType::kUninit, 0, std::string(),
                           std::string(), cost);
  const std::string text = FormatString("uninit_cost_time:%llums",
                                        static_cast<unsigned long long>(cost));
  JOV_LOG(kInfo, text);
  services_->ReportOnlineLog(text);

  services_->SetLogObserver(nullptr);
  services_->UninitLogger();
  UpdateCurrentLoginTicket(false);
  inited_ = false;
  uninit_running_ = false;
}

void IMEngineImpl::SetUserPreference(const UserPreference& preference) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetUserPreference, preference);
  services_->SetUserPreference(preference);
}

void IMEngineImpl::NotifySystemNetworkChange(const NetworkInfo& info) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(NotifySystemNetworkChange, info);
  if (!inited_)
    return;
  JOV_LOG(kInfo, info.ToString());
  services_->SetNetworkInfo(info);
  services_->NotifyConnectionNetworkChange(info.network_status);
}

// ---- Observers ----

void IMEngineImpl::SetLogObserver(std::weak_ptr<IMLogObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetLogObserver, std::move(observer));
  std::lock_guard<std::mutex> lock(log_observer_mutex_);
  log_observer_ = std::move(observer);
}

void IMEngineImpl::SetConnectionObserver(
    std::weak_ptr<IMConnectionObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetConnectionObserver,
                                     std::move(observer));
  connection_observer_ = std::move(observer);
}

void IMEngineImpl::SetUserStatusObserver(
    std::weak_ptr<IMUserStatusObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetUserStatusObserver,
                                     std::move(observer));
  user_status_observer_ = std::move(observer);
}

void IMEngineImpl::SetRelationshipObserver(
    std::weak_ptr<IMRelationshipObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetRelationshipObserver,
                                     std::move(observer));
  relationship_manager_->SetObserver(std::move(observer));
}

void IMEngineImpl::SetGroupObserver(std::weak_ptr<IMGroupObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupObserver, std::move(observer));
  group_manager_->SetObserver(std::move(observer));
}

void IMEngineImpl::SetConversationObserver(
    std::weak_ptr<IMConversationObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetConversationObserver,
                                     std::move(observer));
  conversation_manager_->SetObserver(std::move(observer));
}

void IMEngineImpl::SetMessageObserver(
    std::weak_ptr<IMMessageObserver> observer) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetMessageObserver, std::move(observer));
  message_center_->SetObserver(std::move(observer));
}

// ---- Synchronous services ----

void IMEngineImpl::WriteLog(LogLevel level,
                            const std::string& file,
                            const std::string& function,
                            int line,
                            const std::string& text) {
  common::Logger::GetInstance()->WriteLog(level, file, function, line, text);
}

std::string IMEngineImpl::GetSDKVersion() {
  return common::util::GetSDKVersion();
}

uint64_t IMEngineImpl::GetServerTime() {
  return basic::time::GetSyncTime();
}

bool IMEngineImpl::IsMessageSelfRead(const MessageKey& key) {
  return conversation_manager_->IsMessageSelfRead(key);
}

bool IMEngineImpl::IsMessagePeerRead(const MessageKey& key) {
  return conversation_manager_->IsMessagePeerRead(key);
}

// ---- Login ----

void IMEngineImpl::Login(const std::string& user_id,
                         const std::string& user_sig,
                         IMCallback<> completion,
                         bool is_retry) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(Login, user_id, user_sig,
                                     std::move(completion), is_retry);
  if (!CheckInited(completion))
    return;
  login_->Login(
      user_id, user_sig,
      imbase::BindOnce(&IMEngineImpl::OnLoginCallback, imbase::Unretained(this),
                       user_id, user_sig, std::move(completion), is_retry));
}

void IMEngineImpl::AutoLogin(const std::string& user_id,
                             IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(AutoLogin, user_id, std::move(completion));
  if (!CheckInited(completion))
    return;
  login_->AutoLogin(user_id, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::Logout(IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(Logout, std::move(completion));
  if (!CheckInited(completion))
    return;
  login_->Logout(ConvertToBaseOnceCallback(std::move(completion)));
}

std::string IMEngineImpl::GetLoginUserID() {
  std::lock_guard<std::mutex> lock(ticket_mutex_);
  return current_ticket_ ? current_ticket_->user_id : std::string();
}

LoginStatus IMEngineImpl::GetLoginStatus() {
  return login_->GetLoginStatus();
}

void IMEngineImpl::OnLoginCallback(const std::string& user_id,
                                   const std::string& user_sig,
                                   IMCallback<> completion,
                                   bool is_retry,
                                   const int& code,
                                   const std::string& message) {
  if (!is_retry && code == common::ERR_KICKED_OFF_BY_OTHER) {
    JOV_LOG(kWarn, FormatString("error_code:%d|error_message:%s", code,
                                message.c_str()));
    // Posted, so that the login module has finished with this request.
    PostToLogicThread(
        FROM_HERE,
        imbase::BindOnce(&IMEngineImpl::Login, imbase::Unretained(this),
                         user_id, user_sig, std::move(completion), true));
    return;
  }
  if (!completion)
    return;
  // A login that leaves no ticket behind gives no user to act as; the
  // caller hears of a failure, and OnLoginCompleted has undone the login.
  if (code == common::ERR_SUCC && !HasValidLoginTicket()) {
    completion(common::ERR_INTERNAL_ERROR, kInvalidTicketMessage);
    return;
  }
  completion(code, message);
}

bool IMEngineImpl::HasValidLoginTicket() {
  scoped_refptr<common::Ticket> ticket = services_->GetLoginUserTicket();
  return ticket && !ticket->user_id.empty();
}

void IMEngineImpl::UpdateCurrentLoginTicket(bool logged_in) {
  scoped_refptr<common::Ticket> copy;
  if (logged_in) {
    scoped_refptr<common::Ticket> ticket = services_->GetLoginUserTicket();
    if (ticket && !ticket->user_id.empty())
      copy = imbase::MakeRefCounted<common::Ticket>(*ticket);
    else
      JOV_LOG(kError, kInvalidTicketMessage);
  }
  std::lock_guard<std::mutex> lock(ticket_mutex_);
  current_ticket_ = std::move(copy);
}

void IMEngineImpl::OnLoginCompleted(int code, const std::string& message) {
  // Runs before the caller hears: a caller told of a success finds the user
  // current (a send carries the user as its sender) and the user's modules
  // running.
  const std::string previous = GetLoginUserID();
  UpdateCurrentLoginTicket(code == common::ERR_SUCC);
  if (code != common::ERR_SUCC) {
    // Nobody is logged in after a failed login, also when the same user was
    // before: that user's modules stop, so that nothing they had under way
    // reaches the database of whoever logs in next.
    UninitUserModules();
    return;
  }
  const std::string current = GetLoginUserID();
  if (current.empty()) {
    // Logged in without a ticket: the caller is told of a failure, so the
    // login module must not go on counting the user as logged in.
    login_->Logout(login::IMLogin::Callback());
    return;
  }
  services_->SetLoginTimestamp(basic::time::GetSyncTime());
  if (current != previous)
    InitUserModules();
}

void IMEngineImpl::OnLoginAnswered(int code, const std::string& message) {
  // The caller has heard of the login; the synchronisation of the user's
  // data follows it.
  if (code != common::ERR_SUCC || GetLoginUserID().empty())
    return;
  SynchronizeServerInfo(true);
}

void IMEngineImpl::InitUserModules() {
  // Every Init of the modules is paired with one Uninit: modules still up
  // from an earlier user are taken down first.
  if (user_modules_inited_)
    UninitUserModules();
  SetUserWorkStopped(false);
  services_->StartQualityReport();
  services_->InitBigDataChannel();
  relationship_manager_->Init();
  group_manager_->Init();
  conversation_manager_->Init();
  message_center_->Init();
  server_config_->RequestServerConfig();
  user_modules_inited_ = true;
}

void IMEngineImpl::UninitUserModules() {
  ResetSynchronization();
  if (!user_modules_inited_)
    return;
  SetUserWorkStopped(true);
  user_modules_inited_ = false;
  services_->StopQualityReport();
  services_->UninitBigDataChannel();
  relationship_manager_->Uninit();
  group_manager_->Uninit();
  conversation_manager_->Uninit();
  message_center_->Uninit();
}

void IMEngineImpl::SetUserWorkStopped(bool stopped) {
  // From here on, what the modules had under way for the user fails as work
  // cut short, also while the login module still counts the user as logged
  // in (a logout begins with the user's work stopping).
  common::StatusCenter::GetInstance()->SetIntValue(
      common::kStatusUserWorkStopped, stopped ? 1 : 0);
}

bool IMEngineImpl::IsUserWorkStopped() const {
  return common::StatusCenter::GetInstance()->GetIntValue(
             common::kStatusUserWorkStopped) != 0;
}

void IMEngineImpl::OnLogoutStarted() {
  // The user's modules stop before the login module closes the user's
  // database: what they had under way must not reach a closed store, and
  // what they wrote before lands.
  UninitUserModules();
}

void IMEngineImpl::OnLogoutCompleted() {
  UpdateCurrentLoginTicket(false);
  // The login module reports a kick-out both as a logout and as a kick-out;
  // the modules go down on whichever comes first.
  UninitUserModules();
}

void IMEngineImpl::OnKickout() {
  OnLogoutCompleted();
  const std::string text =
      FormatString("force offline|loginStatus:%s",
                   ConvertLoginStatus(GetLoginStatus()).c_str());
  JOV_LOG(kInfo, text);
  services_->ReportOnlineLog(text);
  NotifyObserver(user_status_observer_, &IMUserStatusObserver::OnForceOffline);
}

void IMEngineImpl::OnRegisterOnlineAfterReconnect() {
  UpdateCurrentLoginTicket(true);
  SynchronizeServerInfo(false);
}

// ---- Synchronisation chain ----

void IMEngineImpl::SynchronizeServerInfo(bool is_login) {
  if (sync_running_) {
    // The conversation module runs one synchronisation at a time; this one
    // follows the running one. A reconnect's synchronisation also fills
    // message gaps, so it wins over a login's.
    pending_sync_is_login_ = pending_sync_is_login_.value_or(true) && is_login;
    JOV_LOG(kInfo, FormatString("synchronize waits|is_login:%s",
                                common::util::ConvertBool(is_login).c_str()));
    return;
  }
  sync_running_ = true;
  ++sync_generation_;
  conversation_manager_->SynchronizeConversationList(CompletionOnDrop::Wrap(
      imbase::BindOnce(&IMEngineImpl::OnSynchronizeConversationList,
                       imbase::Unretained(this), sync_generation_, is_login),
      logic_task_runner_, common::ERR_REQUEST_INTERRUPTED,
      "conversation list synchronize not answered"));
}

// A step of the synchronisation after login failed; logged at |level|, or at
// info level when a logout, kick-out, switch or Uninit cut it short.
void IMEngineImpl::LogSyncFailure(LogLevel level,
                                  const char* function,
                                  int line,
                                  int code,
                                  const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error code:%d|error message:%s", code, message.c_str()),
      level, __FILE__, function, line);
}

void IMEngineImpl::ResetSynchronization() {
  sync_running_ = false;
  pending_sync_is_login_.reset();
  ++sync_generation_;
}

void IMEngineImpl::OnSynchronizeConversationList(uint64_t generation,
                                                 bool is_login,
                                                 const int& code,
                                                 const std::string& message) {
  if (generation != sync_generation_)
    return;
  sync_running_ = false;
  if (code != common::ERR_SUCC) {
    LogSyncFailure(LogLevel::kWarn, __func__, __LINE__, code, message);
  }
  group_manager_->GetJoinedGroupList(
      true, imbase::BindOnce(&IMEngineImpl::OnGetJoinedGroupList,
                             imbase::Unretained(this), is_login));
  message_center_->SynchronizeC2CMessage(!is_login);
  relationship_manager_->SynchronizeUserReceiveMessageOption();

  if (pending_sync_is_login_) {
    const bool pending_is_login = *pending_sync_is_login_;
    pending_sync_is_login_.reset();
    SynchronizeServerInfo(pending_is_login);
  }
}

void IMEngineImpl::OnGetJoinedGroupList(bool is_login,
                                        const int& code,
                                        const std::string& message,
                                        const std::vector<GroupInfo>& groups) {
  if (!IsLoggedIn()) {
    // The user logged out (or switched) before the list came: nothing is
    // wrong, the list is simply no longer wanted.
    JOV_LOG(kInfo, engine_internal::kNotLoginMessage);
    return;
  }
  if (code != common::ERR_SUCC) {
    LogSyncFailure(LogLevel::kError, __func__, __LINE__, code, message);
    return;
  }
  if (groups.empty()) {
    JOV_LOG(kInfo, "group list is empty");
    return;
  }

  std::vector<GroupUnreadInfo> unread_infos;
  std::map<std::string, uint64_t> revoke_times;
  for (const GroupInfo& group : groups) {
    const uint32_t next = group.next_message_sequence;
    const uint32_t read = group.group_self_info.message_read_sequence;
    if (next != 0 && next > read) {
      GroupUnreadInfo info;
      info.group_id = group.group_id;
      info.group_latest_sequence = next - 1;
      info.group_read_sequence = read;
      info.excluded_unread_count =
          group.group_self_info.ignored_unread_sequence.size();
      unread_infos.push_back(info);
    } else {
      JOV_LOG(kError, FormatString("wrong next sequence:%u", next));
    }
    revoke_times[group.group_id] = group.message_revoke_timestamp;
    conversation_manager_->GetConversation(
        ConversationKey(ConversationType::kGroup, group.group_id),
        imbase::BindOnce(&IMEngineImpl::OnGetConversationInfo,
                         imbase::Unretained(this), is_login, group));
  }
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  center->Notify(common::kNotifyUpdateGroupUnreadInfo, unread_infos);
  center->Notify(common::kNotifyUpdateGroupRevokeTime, revoke_times);
}

void IMEngineImpl::OnGetConversationInfo(
    bool is_login,
    const GroupInfo& group,
    const int& code,
    const std::string& message,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  if (!found || !conversation)
    return;
  // After a reconnect, fetch what arrived while disconnected. A group
  // without a next sequence has no newest message to reach.
  if (!is_login && group.next_message_sequence != 0) {
    const uint64_t newest = group.next_message_sequence - 1;
    if (conversation->group_latest_sequence < newest) {
      // The whole gap, in 64 bits; the message center bounds what it
      // fetches.
      message_center_->SynchronizeGroupMessage(
          group.group_id, newest - conversation->group_latest_sequence);
    }
  }
  if (conversation->message_revoke_timestamp < group.message_revoke_timestamp) {
    message_center_->SynchronizeGroupRevokeMessage(
        group.group_id, conversation->message_revoke_timestamp,
        group.message_revoke_timestamp);
  }
}

// ---- Events of the long connection ----

void IMEngineImpl::OnConnecting() {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyConnectionStatusChanged, false);
  NotifyObserver(connection_observer_, &IMConnectionObserver::OnConnecting);
}

void IMEngineImpl::OnConnected() {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyConnectionStatusChanged, true);
  NotifyObserver(connection_observer_, &IMConnectionObserver::OnConnected);
}

void IMEngineImpl::OnConnectFailed(int code, const std::string& message) {
  NotifyObserver(connection_observer_, &IMConnectionObserver::OnConnectFailed,
                 static_cast<unsigned int>(code), message);
}

void IMEngineImpl::OnDisconnected() {
  NotifyObserver(connection_observer_, &IMConnectionObserver::OnDisconnected);
}

void IMEngineImpl::OnUserSigExpired() {
  const std::string text =
      FormatString("userSig expired|loginStatus:%s",
                   ConvertLoginStatus(GetLoginStatus()).c_str());
  JOV_LOG(kInfo, text);
  services_->ReportOnlineLog(text);
  NotifyObserver(user_status_observer_,
                 &IMUserStatusObserver::OnUserSigExpired);
}

void IMEngineImpl::OnRecvS2CPacket(const std::string& command,
                                   const basic::YRCopyOnWriteBuffer& body) {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveS2CPacket, command, body);
}

void IMEngineImpl::OnLog(const LogLevel& level, const std::string& text) {
  std::shared_ptr<IMLogObserver> observer;
  {
    std::lock_guard<std::mutex> lock(log_observer_mutex_);
    observer = log_observer_.lock();
  }
  if (observer) {
    const int level_number = static_cast<int>(level);
    ++t_log_callbacks;
    observer->OnLogCallback(level_number, text);
    --t_log_callbacks;
  }
}

// ---- Delegates ----

std::map<std::string, BriefUserInfo> IMEngineImpl::SynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids) {
  if (user_ids.empty())
    return {};
  return relationship_manager_->SynchronizeGetBriefUserInfo(user_ids);
}

void IMEngineImpl::AsynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids,
    bool is_friend,
    BriefUserInfoCallback callback) {
  if (user_ids.empty() || callback.is_null())
    return;
  relationship_manager_->AsynchronizeGetBriefUserInfo(
      user_ids, is_friend, std::move(callback));
}

void IMEngineImpl::QueryFriendInfoBySearchKey(const FriendSearchParam& param,
                                              FriendInfoListCallback callback) {
  if (param.keyword_list.empty() || callback.is_null())
    return;
  relationship_manager_->SearchFriends(param, std::move(callback));
}

std::map<std::string, UserMessageReceiveOption>
IMEngineImpl::QueryUserReceiveMessageOption(
    const std::set<std::string>& user_ids) {
  const std::set<std::string> ids = user_ids;
  return relationship_manager_->QueryUserReceiveMessageOption(ids);
}

void IMEngineImpl::GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                                     bool flag,
                                     BriefGroupInfoCallback callback) {
  if (group_ids.empty() || callback.is_null())
    return;
  group_manager_->GetBriefGroupInfo(group_ids, flag, std::move(callback));
}

void IMEngineImpl::QueryGroupInfoBySearchKey(const GroupSearchParam& param,
                                             GroupInfoListCallback callback) {
  if (param.keyword_list.empty() || callback.is_null())
    return;
  group_manager_->SearchGroups(param, std::move(callback));
}

void IMEngineImpl::IsGroupOwnerOrAdministrator(
    const std::string& group_id,
    const std::string& user_id,
    imbase::OnceCallback<void(bool)> callback) {
  if (callback.is_null())
    return;
  group_manager_->IsGroupOwnerOrAdministrator(group_id, user_id,
                                              std::move(callback));
}

void IMEngineImpl::GetBriefConversationInfo(const ConversationKey& key,
                                            ConversationCallback callback) {
  if (key.conversation_id.empty() || callback.is_null())
    return;
  conversation_manager_->GetConversation(
      key, std::move(callback));
}

void IMEngineImpl::GetC2CLastLocalMessage(const std::string& user_id,
                                          LastMessageCallback callback) {
  if (user_id.empty()) {
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "user_id is empty", nullptr);
    }
    return;
  }
  message_center_->GetC2CLastLocalMessage(user_id, std::move(callback));
}

void IMEngineImpl::GetGroupLastLocalMessage(const std::string& group_id,
                                            LastMessageCallback callback) {
  if (group_id.empty()) {
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "group_id is empty", nullptr);
    }
    return;
  }
  message_center_->GetGroupLastLocalMessage(group_id, std::move(callback));
}

}  // namespace im
