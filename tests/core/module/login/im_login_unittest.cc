// The login module over scripted services on a manual clock: the test sees
// every packet the module sends and answers it (the ticket exchange with the
// stand-in's server half of the package), and moves the clock for the
// heartbeat, the queue's pace and the retries.

#include "core/module/login/im_login.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "gtest/gtest.h"
#include "login.pb.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/common/util/manual_task_runner.h"
#include "tests/service/server_key_pair.h"
#include "tests/service/ticket_package.h"

namespace im {
namespace login {
namespace {

using basic::YRCopyOnWriteBuffer;
using common::testing::Buf;
using common::testing::ManualTaskRunner;
using common::testing::Str;

constexpr char kTicketCommand[] = "sorvane64.trans_emp";
constexpr char kRegisterCommand[] = "im_open_status.stat_reg";
constexpr char kHeartbeatCommand[] = "im_open_status.stat_hello";
// This command runs in both directions: Push delivers it as the server's demand, and the module's
// acknowledgement goes out under the same name. The other three name requests that Pending and
// Answer look up by exact string comparison.
constexpr char kForceOfflineCommand[] = "im_open_status.stat_forceoffline";

using Log = std::vector<std::string>;

// The services, recording what the module asks of them. Packets wait for
// the test's answer; the database answers on the runner with |db_code|.
class ScriptedServices : public LoginServices {
 public:
  // A packet counts as unanswered for as long as |completion| is set. Answer consumes the callback
  // and leaves the entry in place, so |sent| keeps the whole history while Pending passes over
  // what has been answered. A packet sent without a callback is therefore not pending at any time.
  struct Sent {
    std::string command;
    std::string body;
    common::SendPacketCallback completion;
  };

  // |log| is borrowed and must outlive this object. The fixture hands the same log to the observer
  // and the callers, so a single comparison checks the order of events across all of them.
  ScriptedServices(scoped_refptr<ManualTaskRunner> runner, Log* log)
      : runner_(std::move(runner)), log_(log) {}

  void Send(std::unique_ptr<common::Packet> packet,
            common::SendPacketCallback completion) override {
    // The command and body are copied out because the packet is destroyed when this call returns.
    // Nothing is answered from here, so the module cannot be re-entered while it is still sending.
    sent.push_back(
        {packet->GetCommand(), Str(packet->GetData()), std::move(completion)});
  }
  void NotifyTicketChange() override { ++ticket_changes; }
  void InitDataBase(const std::string& path,
                    uint32_t sdk_app_id,
                    const std::string& user_id,
                    ResultCallback callback) override {
    // The line is logged when the module asks, while the answer comes in a later task. |db_code|
    // is copied into that task here, so changing it afterwards affects the next open and not one
    // already under way.
    log_->push_back("db open " + user_id);
    runner_->PostTask(FROM_HERE, imbase::BindOnce(std::move(callback), db_code,
                                                  std::string("db")));
  }
  // Closing succeeds whatever |db_code| says, so that field scripts failures of opening alone.
  void UninitDataBase(ResultCallback callback) override {
    log_->push_back("db close");
    runner_->PostTask(FROM_HERE, imbase::BindOnce(std::move(callback), 0,
                                                  std::string("succ")));
  }
  void ReportIMEvent(common::EventType type,
                     int code,
                     const std::string& message,
                     uint64_t cost_ms) override {
    // An entry is the event's numeric type and its code, so type 4 with code 0 becomes "4:0". The
    // message and the cost are left out, which keeps comparisons independent of wording and
    // timing.
    reports.push_back(std::to_string(static_cast<int>(type)) + ":" +
                      std::to_string(code));
  }
  void ReportOnlineLog(const std::string& line) override {}

  // The commands sent so far, answered or not, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> all;
    for (const Sent& s : sent)
      all.push_back(s.command);
    return all;
  }

  std::vector<Sent> sent;
  int db_code = 0;
  int ticket_changes = 0;
  std::vector<std::string> reports;

 private:
  scoped_refptr<ManualTaskRunner> runner_;
  Log* log_;
};

// Writes each notification into the shared log as it arrives, without posting. Its position among
// the "db ..." lines and the callers' lines is thus the order in which the module really acted.
class RecordingObserver : public IMLogin::Observer {
 public:
  explicit RecordingObserver(Log* log) : log_(log) {}
  void OnKickout() override { log_->push_back("OnKickout"); }
  void OnLoginCompleted(int code, const std::string& message) override {
    log_->push_back("OnLoginCompleted " + std::to_string(code));
  }
  void OnLoginAnswered(int code, const std::string& message) override {
    log_->push_back("OnLoginAnswered " + std::to_string(code));
  }
  void OnLogoutStarted() override { log_->push_back("OnLogoutStarted"); }
  void OnLogoutCompleted() override { log_->push_back("OnLogoutCompleted"); }
  void OnRegisterOnlineAfterReconnect() override {
    log_->push_back("OnRegisterOnlineAfterReconnect");
  }

 private:
  Log* log_;
};

// |code| is the service's verdict inside the reply body. It is separate from the transport code
// passed to Answer: a refused registration has transport code 0 and a nonzero |code| here.
std::string RegisterReply(uint32_t code,
                          uint32_t interval,
                          const std::string& text = std::string()) {
  jov::standin::RegisterReply reply;
  reply.mutable_head()->set_code(code);
  reply.set_text(text);
  reply.set_server_time(1700000000);
  reply.set_heartbeat_interval(interval);
  reply.set_client_ip("10.0.0.9");
  reply.set_client_port(4242);
  return reply.SerializeAsString();
}

// The client address and port differ from those in RegisterReply, so a test can tell from the
// status slots which kind of reply was stored last.
std::string HeartbeatReply(uint32_t code, uint32_t interval) {
  jov::standin::HeartbeatReply reply;
  reply.mutable_head()->set_code(code);
  reply.set_heartbeat_interval(interval);
  reply.set_client_ip("10.0.0.8");
  reply.set_client_port(4343);
  return reply.SerializeAsString();
}

class IMLoginTest : public common::testing::SystemConfigFixture {
 protected:
  // Both ids lie just above 2^57 and differ by one. Cutting them to 32 bits or passing them
  // through a double would change them, and the comparisons on tiny_id would fail.
  static constexpr uint64_t kAliceTiny = 144115188075855873ull;
  static constexpr uint64_t kBobTiny = 144115188075855874ull;

  void SetUp() override {
    SystemConfigFixture::SetUp();
    key_pair_ = jov_stand_in::ServerKeyPair::Create();
    ASSERT_TRUE(key_pair_);
    // The public key has to be configured before a login starts, because AnswerTicket opens the
    // module's package with the private half of this same pair.
    common::SystemConfig::GetInstance()->SetServerPublicKey(
        key_pair_->PublicKeyHex());
    auto services = std::make_unique<ScriptedServices>(runner_, &log_);
    // The raw pointer is taken before ownership moves into the module. It stays valid for as long
    // as |login_| exists, which is until the reset in TearDown.
    services_ = services.get();
    login_ = std::make_unique<IMLogin>(std::move(services), runner_->clock());
    login_->SetObserver(&observer_);
    login_->Init();
  }

  // The module is shut down first and the runner drained next, so tasks posted by Uninit still
  // find the module, the services and the log alive. Only then is the module destroyed. A test
  // that calls Uninit itself ends with Init, so that this Uninit again has a running module to
  // stop.
  void TearDown() override {
    login_->Uninit();
    runner_->RunUntilIdle();
    login_.reset();
    SystemConfigFixture::TearDown();
  }

  // Builds a completion that logs "<name> <code>", for example "bob 0", so that the log shows
  // which request was answered, how often and when. The message goes to last_messages() instead,
  // to keep log comparisons free of text. The callback holds a pointer to |log_|, so it must not
  // run after the fixture is gone.
  IMLogin::Callback Caller(const std::string& name) {
    return imbase::BindOnce(
        [](Log* log, std::string name, const int& code,
           const std::string& message) {
          log->push_back(name + " " + std::to_string(code));
          last_messages().push_back(message);
        },
        &log_, name);
  }
  // The list is static and is not cleared between tests, so it may hold messages of earlier ones.
  // Use back() right after the completion of interest, not an index or the size.
  static std::vector<std::string>& last_messages() {
    static std::vector<std::string> messages;
    return messages;
  }

  // The oldest unanswered packet of |command|; null when there is none.
  ScriptedServices::Sent* Pending(const std::string& command) {
    // The result points into the |sent| vector. Another packet sent by the module may reallocate
    // that vector, so read what is needed before calling Answer or running the runner, and look
    // the packet up again afterwards.
    for (ScriptedServices::Sent& s : services_->sent) {
      if (s.command == command && s.completion)
        return &s;
    }
    return nullptr;
  }

  // Answers the oldest unanswered packet of |command|; false when none.
  bool Answer(const std::string& command,
              int code,
              const std::string& body,
              const std::string& message = std::string()) {
    ScriptedServices::Sent* sent = Pending(command);
    if (!sent)
      return false;
    // Running the callback as an rvalue consumes it, which is what marks the packet as answered.
    // The runner is then drained, so on return the module has done everything it can do without
    // more time or another reply.
    std::move(sent->completion).Run(code, message, Buf(body));
    runner_->RunUntilIdle();
    return true;
  }

  // Answers the pending ticket exchange as the service would: the package
  // opened with the service's key, the reply sealed under the shared key.
  bool AnswerTicket(uint64_t tiny_id, uint32_t result = 0) {
    // |result| is the service's verdict; the transport itself succeeds. The shared key comes from
    // the client's public key in the package, so it belongs to this one exchange and the reply
    // cannot be prepared ahead of it.
    ScriptedServices::Sent* sent = Pending(kTicketCommand);
    if (!sent)
      return false;
    jov_stand_in::TicketPackage package;
    std::string why;
    std::string key;
    // The key is derived only once the package has been read, since it needs the public key found
    // there. A package that does not open fails the test here and leaves the packet pending.
    if (!jov_stand_in::ReadTicketPackage(sent->body, &package, &why) ||
        !key_pair_->DeriveSharedKey(package.client_public_key, &key)) {
      ADD_FAILURE() << "bad ticket package " << why;
      return false;
    }
    jov::standin::TicketReplyHead head;
    head.set_result(result);
    head.set_text(result ? "refused" : "OK");
    jov::standin::TicketReplyBody body;
    // A refusal is sent with an empty body, so a test of a refused signature also shows that the
    // module gets by without an id or keys.
    if (result == 0) {
      body.set_tiny_id(tiny_id);
      body.set_a2("a2");
      body.set_d2("d2");
      body.set_d2_key("0123456789abcdef");
    }
    return Answer(kTicketCommand, 0,
                  jov_stand_in::WriteTicketReply(
                      0,
                      jov_stand_in::WriteTicketFrame(head.SerializeAsString(),
                                                     body.SerializeAsString()),
                      key));
  }

  // A login of |user| answered all the way: ticket, then registration.
  void LogIn(const std::string& user, uint64_t tiny_id, uint32_t interval) {
    // Being void, this helper can use ASSERT, but a failed one returns from the helper alone and
    // the calling test goes on. A successful call leaves its own lines in |log_|, which is why
    // callers usually clear the log next. The signature is "sig-" plus the user, so a later login
    // with "sig-2" is not a repeat of this one.
    login_->Login(user, "sig-" + user, Caller("login " + user));
    runner_->RunUntilIdle();
    ASSERT_TRUE(AnswerTicket(tiny_id));
    ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, interval)));
    ASSERT_EQ(login_->GetLoginStatus(), LoginStatus::kLogined);
  }

  static jov::standin::RegisterRequest ParseRegistration(
      const ScriptedServices::Sent& sent) {
    jov::standin::RegisterRequest request;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(request.ParseFromString(sent.body));
    return request;
  }

  // Plays the connection's part through the process-wide notification center, the route by which
  // the module learns of it. Draining the runner afterwards lets a resulting registration reach
  // |sent| before the test looks.
  void Notify(bool connected) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyConnectionStatusChanged, connected);
    runner_->RunUntilIdle();
  }

  void Push(const std::string& command, const std::string& body) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyReceiveS2CPacket, command, Buf(body));
    runner_->RunUntilIdle();
  }

  static int64_t Slot(int slot) {
    return common::StatusCenter::GetInstance()->GetIntValue(slot);
  }
  static std::string StrSlot(int slot) {
    return common::StatusCenter::GetInstance()->GetStrValue(slot);
  }

  // The order of these members matters. The task runner handle needs |runner_|, the observer and
  // the services point at |log_|, and |login_| is declared last so that it would be destroyed
  // before everything it uses.
  scoped_refptr<ManualTaskRunner> runner_ =
      imbase::MakeRefCounted<ManualTaskRunner>();
  imbase::SequencedTaskRunnerHandle handle_{runner_};
  std::unique_ptr<jov_stand_in::ServerKeyPair> key_pair_;
  Log log_;
  RecordingObserver observer_{&log_};
  ScriptedServices* services_ = nullptr;
  std::unique_ptr<IMLogin> login_;
};

// ---- Login and logout ----

TEST_F(IMLoginTest, LoginExchangesTheTicketRegistersAndStartsTheHeartbeat) {
  login_->Login("alice", "sig", Caller("caller"));
  // The status changes within the call itself, before any task has run. Code that asks right after
  // Login already sees a login in progress.
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogining);
  runner_->RunUntilIdle();
  ASSERT_EQ(services_->commands(), (Log{kTicketCommand}));
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  EXPECT_EQ(services_->ticket_changes, 1);
  ASSERT_EQ(services_->commands(), (Log{kTicketCommand, kRegisterCommand}));
  const jov::standin::RegisterRequest registration =
      ParseRegistration(services_->sent[1]);
  EXPECT_EQ(registration.tiny_id(), kAliceTiny);
  EXPECT_EQ(registration.online(), 1u);
  EXPECT_EQ(registration.device_id(), "dev");

  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 25), "reg ok"));
  // The observer takes the user on before the caller hears, and hears
  // again once the caller has.
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "caller 0",
                       "OnLoginAnswered 0"}));
  EXPECT_EQ(last_messages().back(), "reg ok");
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogined);
  EXPECT_EQ(login_->GetLoginUserID(), "alice");
  EXPECT_EQ(Slot(common::kStatusLoginStatus), 1);
  EXPECT_EQ(StrSlot(common::kStatusLoginError),
            "error_code:0|error_message:reg ok");
  // 25 s is raised to the least interval.
  EXPECT_EQ(Slot(common::kStatusHeartbeatInterval), 30);
  EXPECT_EQ(StrSlot(common::kStatusClientIP), "10.0.0.9");
  EXPECT_EQ(Slot(common::kStatusClientPort), 4242);
  EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
  EXPECT_EQ(login_->heartbeat_period_for_testing().InSeconds(), 30);
  scoped_refptr<common::Ticket> stored =
      common::SystemConfig::GetInstance()->GetLoginUserTicket();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tiny_id, kAliceTiny);
  EXPECT_EQ(stored->d2, "d2");
  // One successful login makes one report: type 4 with code 0.
  EXPECT_EQ(services_->reports, (Log{"4:0"}));
}

// The cases run one after another on the same module, so each also shows that the failure before
// it left no state that blocks a new login. Every failure must produce the same four log lines
// with its own code, and no "db close".
TEST_F(IMLoginTest, LoginFailuresLeaveNobodyLoggedIn) {
  struct Case {
    const char* name;
    int db_code;
    // Where the chain fails: 0 the ticket transport, 1 the ticket result,
    // 2 the registration transport, 3 the registration result.
    int step;
    int expected;
  };
  // With step -1 the database itself fails, so none of the answers below is given. Steps 2 and 3
  // first need a successful ticket exchange. In the last row the service's code 1002 is expected
  // to reach the caller as ERR_KICKED_OFF_BY_OTHER.
  const std::vector<Case> cases = {
      {"database", 7001, -1, 7001},
      {"ticket transport", 0, 0, 6206},
      {"signature refused", 0, 1, -10002},
      {"registration transport", 0, 2, 6206},
      {"kicked off at registration", 0, 3, common::ERR_KICKED_OFF_BY_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    services_->db_code = c.db_code;
    login_->Login("alice", "sig", Caller("caller"));
    runner_->RunUntilIdle();
    if (c.step == 0)
      ASSERT_TRUE(Answer(kTicketCommand, 6206, "", "timeout"));
    // The result field is unsigned on the wire, so -10002 travels as 4294957294. The expected code
    // in the table is the negative one, which means the module has to turn it back into a signed
    // value.
    if (c.step == 1)
      ASSERT_TRUE(AnswerTicket(0, static_cast<uint32_t>(-10002)));
    if (c.step >= 2)
      ASSERT_TRUE(AnswerTicket(kAliceTiny));
    if (c.step == 2)
      ASSERT_TRUE(Answer(kRegisterCommand, 6206, "", "timeout"));
    if (c.step == 3)
      ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(1002, 60)));
    const std::string code = std::to_string(c.expected);
    EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted " + code,
                         "caller " + code, "OnLoginAnswered " + code}));
    EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
    EXPECT_EQ(login_->GetLoginUserID(), "");
    EXPECT_FALSE(common::SystemConfig::GetInstance()->GetLoginUserTicket());
    EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
    EXPECT_EQ(Slot(common::kStatusLoginStatus), 3);
  }
  services_->db_code = 0;
  // Nothing left behind: the next login runs at once.
  LogIn("alice", kAliceTiny, 60);
}

TEST_F(IMLoginTest, BadArgumentsAreRefusedWithoutTouchingTheLoggedInUser) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  login_->Login("bob", "", Caller("empty sig"));
  login_->AutoLogin("carol", Caller("no ticket"));
  runner_->RunUntilIdle();
  // There is no "db open" line and no observer call: both requests are turned down before they
  // touch anything that belongs to alice.
  EXPECT_EQ(log_, (Log{"empty sig 6017", "no ticket 6017"}));
  EXPECT_EQ(last_messages().back(), "carol's login ticket not exist");
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogined);
  EXPECT_EQ(login_->GetLoginUserID(), "alice");
  EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
}

TEST_F(IMLoginTest, LogoutRegistersOfflineAndForgetsTheTicket) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  login_->Logout(Caller("logout"));
  runner_->RunUntilIdle();
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogouting);
  EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
  // The offline registration uses the same command as the online one. Pending finds it because
  // LogIn has already answered the earlier packet, and only the |online| field tells the two
  // apart.
  ScriptedServices::Sent* offline = Pending(kRegisterCommand);
  ASSERT_TRUE(offline);
  EXPECT_EQ(ParseRegistration(*offline).online(), 0u);
  EXPECT_EQ(ParseRegistration(*offline).tiny_id(), kAliceTiny);
  // A failed offline reply still logs the user out.
  ASSERT_TRUE(Answer(kRegisterCommand, 6206, "", "timeout"));
  // The user's work stopped before the database closed.
  EXPECT_EQ(log_, (Log{"OnLogoutStarted", "db close", "OnLogoutCompleted",
                       "logout 6206"}));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_EQ(login_->GetLoginUserID(), "");
  // No ticket of the user is current or stored any more.
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  EXPECT_FALSE(config->GetLoginUserTicket());
  EXPECT_FALSE(config->GetTicket("alice"));
  EXPECT_FALSE(config->GetLastLoginUserTicket());
  // One change came from storing the ticket at login, the other from dropping it at logout.
  EXPECT_EQ(services_->ticket_changes, 2);
  // So an automatic login finds nothing to log in with.
  login_->AutoLogin("", Caller("auto"));
  runner_->RunUntilIdle();
  EXPECT_EQ(log_.back(), "auto 6017");
  EXPECT_EQ(last_messages().back(), "last login ticket not exist");
}

// With no user there is no offline registration to wait for and no OnLogoutStarted, yet the
// database is still asked to close and the logout is still reported, as type 5 with code 0.
TEST_F(IMLoginTest, LogoutWhileLoggedOutAnswersAtOnce) {
  login_->Logout(Caller("logout"));
  runner_->RunUntilIdle();
  EXPECT_EQ(log_, (Log{"db close", "OnLogoutCompleted", "logout 0"}));
  EXPECT_EQ(last_messages().back(), "");
  EXPECT_TRUE(services_->sent.empty());
  EXPECT_EQ(services_->reports, (Log{"5:0"}));
}

TEST_F(IMLoginTest, AutoLoginRegistersWithTheStoredTicket) {
  auto ticket = imbase::MakeRefCounted<common::Ticket>();
  ticket->sdk_app_id = kAppId;
  ticket->user_id = "alice";
  ticket->tiny_id = kAliceTiny;
  ticket->d2 = "d2";
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // Setting the ticket and then clearing the current user leaves it stored as the last login's
  // ticket, as though an earlier run had logged in. An empty user id in AutoLogin picks exactly
  // that ticket.
  config->SetLoginUserTicket(ticket);
  config->ClearLoginUserTicket();

  login_->AutoLogin("", Caller("auto"));
  runner_->RunUntilIdle();
  // A stored ticket replaces the exchange, so registration is the first packet sent.
  EXPECT_EQ(services_->commands(), (Log{kRegisterCommand}));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "auto 0",
                       "OnLoginAnswered 0"}));
  EXPECT_EQ(login_->GetLoginUserID(), "alice");
  ASSERT_TRUE(config->GetLoginUserTicket());
  EXPECT_EQ(config->GetLoginUserTicket()->tiny_id, kAliceTiny);
}

// ---- Logging in again ----

TEST_F(IMLoginTest, SameUserLogsInAgainWithoutGoingOffline) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  login_->Login("alice", "sig-2", Caller("again"));
  runner_->RunUntilIdle();
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogining);
  // The heartbeat goes on until the new registration restarts it.
  EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 90)));
  // Neither a logout line nor "db close" appears, though the database is opened a second time for
  // the same user. Callers of InitDataBase's implementation must therefore expect a repeated open.
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "again 0",
                       "OnLoginAnswered 0"}));
  EXPECT_EQ(services_->commands(), (Log{kTicketCommand, kRegisterCommand,
                                        kTicketCommand, kRegisterCommand}));
  EXPECT_EQ(login_->heartbeat_period_for_testing().InSeconds(), 90);
}

TEST_F(IMLoginTest, FailedSameUserReloginStopsTheHeartbeat) {
  LogIn("alice", kAliceTiny, 60);
  login_->Login("alice", "expired", Caller("again"));
  runner_->RunUntilIdle();
  ASSERT_TRUE(AnswerTicket(0, static_cast<uint32_t>(-10001)));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
  EXPECT_FALSE(common::SystemConfig::GetInstance()->GetLoginUserTicket());
  // No beat goes out in the failed user's name later on.
  runner_->RunFor(10 * 60 * 1000);
  EXPECT_FALSE(Pending(kHeartbeatCommand));
}

TEST_F(IMLoginTest, OtherUserLogsInAfterThePreviousOneWentOffline) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  login_->Login("bob", "sig-bob", Caller("bob"));
  runner_->RunUntilIdle();
  EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
  // Alice goes offline before bob's database opens.
  EXPECT_EQ(log_, Log{});
  ScriptedServices::Sent* offline = Pending(kRegisterCommand);
  ASSERT_TRUE(offline);
  EXPECT_EQ(ParseRegistration(*offline).online(), 0u);
  EXPECT_EQ(ParseRegistration(*offline).tiny_id(), kAliceTiny);
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 0)));
  // Switching users announces OnLogoutCompleted but neither OnLogoutStarted nor "db close", unlike
  // an explicit Logout. The next user's database opens straight after it.
  EXPECT_EQ(log_, (Log{"OnLogoutCompleted", "db open bob"}));
  ASSERT_TRUE(AnswerTicket(kBobTiny));
  ScriptedServices::Sent* online = Pending(kRegisterCommand);
  ASSERT_TRUE(online);
  EXPECT_EQ(ParseRegistration(*online).tiny_id(), kBobTiny);
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  EXPECT_EQ(log_, (Log{"OnLogoutCompleted", "db open bob", "OnLoginCompleted 0",
                       "bob 0", "OnLoginAnswered 0"}));
  EXPECT_EQ(login_->GetLoginUserID(), "bob");
}

// ---- The request queue ----

TEST_F(IMLoginTest, EveryRequestEndsInExactlyOneCompletion) {
  login_->Login("alice", "sig", Caller("running"));
  runner_->RunUntilIdle();
  // Waiting: the same login (dropped as a repeat once the first ran), then
  // ten logouts, of which the first is pushed out by the eleventh request.
  login_->Login("alice", "sig", Caller("repeat"));
  // The queue holds ten. The repeat and logout0 to logout8 fill it, and logout9 is the eleventh,
  // so the oldest entry, the repeat, is handed back and answered with 6222.
  for (int i = 0; i < 10; ++i)
    login_->Logout(Caller("logout" + std::to_string(i)));
  runner_->RunUntilIdle();
  // The repeat was the oldest and is the one pushed out.
  EXPECT_EQ(log_, (Log{"db open alice", "repeat 6222"}));
  EXPECT_EQ(login_->queued_requests_for_testing(), 10u);

  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  // The first logout runs, the others find nobody logged in.
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  runner_->RunUntilIdle();
  int answered = 0;
  for (const std::string& line : log_) {
    // The prefix test counts the callers' lines "logout0 ..." to "logout9 ..." and skips the
    // observer's lines, which begin with "OnLogout".
    if (line.rfind("logout", 0) == 0)
      ++answered;
  }
  EXPECT_EQ(answered, 10);
  // Before it come "db open alice", "repeat 6222" and "OnLoginCompleted 0", so the running login
  // is answered after the request that was pushed out.
  EXPECT_EQ(log_[3], "running 0");
  EXPECT_EQ(login_->queued_requests_for_testing(), 0u);
}

TEST_F(IMLoginTest, RepeatedLoginIsAnsweredOnceTheSameOneHasRun) {
  login_->Login("alice", "sig", Caller("first"));
  login_->Login("alice", "sig", Caller("repeat"));
  login_->Login("alice", "other", Caller("other sig"));
  runner_->RunUntilIdle();
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  // The repeat gets 6015 without a ticket exchange of its own. The second "db open alice" belongs
  // to the login with the other signature, which starts before the repeat's callback has run.
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "first 0",
                       "OnLoginAnswered 0", "db open alice", "repeat 6015"}));
  // The login with another signature runs.
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  EXPECT_EQ(log_.back(), "OnLoginAnswered 0");
}

TEST(RequestQueueTest, PacesAfterElevenTakenInAWindow) {
  auto runner = imbase::MakeRefCounted<ManualTaskRunner>();
  RequestQueue queue(10, runner->clock());
  for (int i = 0; i < 12; ++i) {
    // The queue holds ten, so two are taken after the first ten appends to let the last two in
    // without dropping any. That leaves ten waiting and two already counted against the window.
    if (i == 10) {
      // Room again for the last two.
      ASSERT_TRUE(queue.Next());
      ASSERT_TRUE(queue.Next());
    }
    EXPECT_FALSE(queue.Append(std::make_unique<Request>()));
  }
  runner->RunFor(1000);
  int taken = 2;
  // DelayTimeMs is asked before each Next, so the loop stops at the pace limit and not at an empty
  // queue: nine more are taken, 2 + 9 = 11, and one request remains.
  while (queue.DelayTimeMs() == 0 && queue.Next())
    ++taken;
  EXPECT_EQ(taken, 11);
  // The twelfth waits for the rest of the window.
  EXPECT_EQ(queue.DelayTimeMs(), 9000u);
  runner->RunFor(8999);
  EXPECT_EQ(queue.DelayTimeMs(), 1u);
  runner->RunFor(1);
  EXPECT_EQ(queue.DelayTimeMs(), 0u);
  EXPECT_TRUE(queue.Next());
}

TEST(RequestQueueTest, FullQueueHandsBackItsOldest) {
  auto runner = imbase::MakeRefCounted<ManualTaskRunner>();
  RequestQueue queue(2, runner->clock());
  auto make = [](const std::string& id) {
    auto request = std::make_unique<Request>();
    request->user_id = id;
    return request;
  };
  // Append returns null while there is room. Once the queue is full it returns the request it
  // displaced, and the caller owns that one and has to answer it.
  EXPECT_FALSE(queue.Append(make("a")));
  EXPECT_FALSE(queue.Append(make("b")));
  std::unique_ptr<Request> dropped = queue.Append(make("c"));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->user_id, "a");
  EXPECT_EQ(queue.Next()->user_id, "b");
  EXPECT_EQ(queue.Next()->user_id, "c");
  EXPECT_FALSE(queue.Next());
}

TEST_F(IMLoginTest, QueuedRequestsWaitForThePace) {
  // Logins of the same user with new signatures, each waiting for its
  // answers: twelve of them pass through the queue in one window, and the
  // twelfth is taken only once the window has run out.
  login_->Login("alice", "sig0", Caller("l0"));
  runner_->RunUntilIdle();
  for (int i = 1; i <= 10; ++i)
    login_->Login("alice", "sig" + std::to_string(i), Caller("l"));
  for (int i = 0; i <= 11; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(AnswerTicket(kAliceTiny));
    ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
    // The queue is full with sig1 to sig10. Each finished login frees one place, so sig11 and
    // sig12 are added in the first two rounds; adding them sooner would push out the oldest.
    if (i < 2)
      login_->Login("alice", "sig" + std::to_string(11 + i), Caller("l"));
    if (i < 11)
      ASSERT_TRUE(Pending(kTicketCommand));
  }
  // The login l0 started at once and does not count towards the pace. sig1 to sig11 are the eleven
  // taken in this window, and sig12 is the one still queued.
  EXPECT_FALSE(Pending(kTicketCommand));
  EXPECT_EQ(login_->queued_requests_for_testing(), 1u);
  // The clock has stood still through all the rounds, so the whole window of 10000 ms is still to
  // run: at 9999 nothing is sent, and one millisecond later the last login starts.
  runner_->RunFor(9999);
  EXPECT_FALSE(Pending(kTicketCommand));
  runner_->RunFor(1);
  EXPECT_TRUE(Pending(kTicketCommand));
  EXPECT_EQ(login_->queued_requests_for_testing(), 0u);
}

// ---- Heartbeat ----

TEST_F(IMLoginTest, HeartbeatFollowsTheServersInterval) {
  LogIn("alice", kAliceTiny, 30);
  runner_->RunFor(29999);
  EXPECT_FALSE(Pending(kHeartbeatCommand));
  runner_->RunFor(1);
  ASSERT_TRUE(Pending(kHeartbeatCommand));
  jov::standin::HeartbeatRequest beat;
  ASSERT_TRUE(beat.ParseFromString(Pending(kHeartbeatCommand)->body));
  EXPECT_EQ(beat.device_id(), "dev");

  struct Case {
    const char* name;
    int transport;
    std::string reply;
    int64_t period;
    int64_t slot;
  };
  // The rows build on each other, since each starts from the period the previous one left. The
  // refused row offers 120 and must leave 60, which shows that an interval is taken only from a
  // reply with code 0.
  const std::vector<Case> cases = {
      {"below the least keeps 30", 0, HeartbeatReply(0, 25), 30, 30},
      {"longer restarts", 0, HeartbeatReply(0, 60), 60, 60},
      {"refused changes nothing", 0, HeartbeatReply(5, 120), 60, 60},
      {"transport failure changes nothing", 6206, "", 60, 60},
      {"same keeps the timer", 0, HeartbeatReply(0, 60), 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row answers the beat already pending from above. For the others the clock moves by
    // one current period, just enough for the next beat to fall due.
    if (!Pending(kHeartbeatCommand))
      runner_->RunFor(login_->heartbeat_period_for_testing().InMilliseconds());
    ASSERT_TRUE(Answer(kHeartbeatCommand, c.transport, c.reply));
    EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
    EXPECT_EQ(login_->heartbeat_period_for_testing().InSeconds(), c.period);
    EXPECT_EQ(Slot(common::kStatusHeartbeatInterval), c.slot);
  }
  EXPECT_EQ(StrSlot(common::kStatusClientIP), "10.0.0.8");
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogined);
}

// ---- Reconnection ----

TEST_F(IMLoginTest, ReconnectRegistersOnlineAgainOnce) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  Notify(false);
  // The timer stops as soon as the connection is lost, and no registration is tried until it is
  // back.
  EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
  EXPECT_FALSE(Pending(kRegisterCommand));
  Notify(true);
  ScriptedServices::Sent* registration = Pending(kRegisterCommand);
  ASSERT_TRUE(registration);
  EXPECT_EQ(ParseRegistration(*registration).online(), 1u);
  EXPECT_EQ(ParseRegistration(*registration).tiny_id(), kAliceTiny);
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  // The users of the module hear of a reconnection through this one call. There is no
  // OnLoginCompleted and no second "db open", so nothing done at login may be expected to happen
  // again.
  EXPECT_EQ(log_, (Log{"OnRegisterOnlineAfterReconnect"}));
  EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kLogined);
}

TEST_F(IMLoginTest, ReconnectWhileLoggedOutSendsNothing) {
  Notify(false);
  Notify(true);
  EXPECT_TRUE(services_->sent.empty());
}

TEST_F(IMLoginTest, FailedReRegistrationIsRetriedWithPacing) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  Notify(false);
  Notify(true);
  ASSERT_TRUE(Answer(kRegisterCommand, 6206, "", "timeout"));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(login_->IsReOnlineRetryPendingForTesting());
  // Retries after 2 s, then 4 s.
  runner_->RunFor(1999);
  EXPECT_FALSE(Pending(kRegisterCommand));
  runner_->RunFor(1);
  // Here the transport works and the service refuses with code 7. That counts as a failed attempt
  // just as the timeout did, so the wait doubles from 2 s to 4 s.
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(7, 60, "busy")));
  runner_->RunFor(3999);
  EXPECT_FALSE(Pending(kRegisterCommand));
  runner_->RunFor(1);
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  EXPECT_EQ(log_, (Log{"OnRegisterOnlineAfterReconnect"}));
  EXPECT_TRUE(login_->IsHeartbeatRunningForTesting());
  EXPECT_FALSE(login_->IsReOnlineRetryPendingForTesting());
}

TEST_F(IMLoginTest, LostConnectionStopsTheRetries) {
  LogIn("alice", kAliceTiny, 60);
  Notify(false);
  Notify(true);
  ASSERT_TRUE(Answer(kRegisterCommand, 6206, "", "timeout"));
  Notify(false);
  EXPECT_FALSE(login_->IsReOnlineRetryPendingForTesting());
  // Two minutes is far beyond the 2 s after which the first retry would have been due.
  runner_->RunFor(120000);
  EXPECT_FALSE(Pending(kRegisterCommand));
}

TEST_F(IMLoginTest, ReRegistrationRefusedAsKickedOffLogsOut) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  Notify(false);
  Notify(true);
  // Unlike other refusals, code 1002 is not retried but starts a logout. The second answer is for
  // the offline registration which that logout sends.
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(1002, 60)));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 0)));
  // OnKickout comes last, so an observer that reacts to it finds the previous user completely
  // logged out.
  EXPECT_EQ(log_, (Log{"OnLogoutStarted", "db close", "OnLogoutCompleted",
                       "OnKickout"}));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
}

// ---- Forced offline ----

TEST_F(IMLoginTest, ForcedOfflineAcknowledgesThenLogsOutThenKicksOut) {
  LogIn("alice", kAliceTiny, 60);
  log_.clear();
  jov::standin::ForceOffline push;
  push.set_sequence(77);
  Push(kForceOfflineCommand, push.SerializeAsString());
  // The acknowledgement went out before the logout's offline registration.
  ASSERT_EQ(services_->commands(),
            (Log{kTicketCommand, kRegisterCommand, kForceOfflineCommand,
                 kRegisterCommand}));
  jov::standin::ForceOfflineAck ack;
  // The packets are the ticket at index 0, the online registration at 1, the acknowledgement at 2
  // and the offline registration at 3.
  ASSERT_TRUE(ack.ParseFromString(services_->sent[2].body));
  EXPECT_EQ(ack.sequence(), 77u);
  EXPECT_EQ(ack.value(), 1u);
  // The acknowledgement is sent without a completion: no reply is awaited, and the logout does not
  // depend on its delivery.
  EXPECT_FALSE(services_->sent[2].completion);
  EXPECT_EQ(ParseRegistration(services_->sent[3]).online(), 0u);
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 0)));
  EXPECT_EQ(log_, (Log{"OnLogoutStarted", "db close", "OnLogoutCompleted",
                       "OnKickout"}));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_FALSE(common::SystemConfig::GetInstance()->GetLoginUserTicket());
}

TEST_F(IMLoginTest, ForcedOfflineWhileNotLoggedInIsOnlyAcknowledged) {
  jov::standin::ForceOffline push;
  push.set_sequence(5);
  Push(kForceOfflineCommand, push.SerializeAsString());
  EXPECT_EQ(services_->commands(), (Log{kForceOfflineCommand}));
  // During a login: the login goes on.
  login_->Login("alice", "sig", Caller("login"));
  runner_->RunUntilIdle();
  // This push arrives while the ticket exchange is open. It is acknowledged, but it leaves no
  // trace in the log and no OnKickout follows the finished login.
  Push(kForceOfflineCommand, push.SerializeAsString());
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "login 0",
                       "OnLoginAnswered 0"}));
  // Other pushes are not the module's.
  const size_t sent = services_->sent.size();
  Push("im_open_push.msg_push", "x");
  EXPECT_EQ(services_->sent.size(), sent);
}

// ---- Shutdown ----

TEST_F(IMLoginTest, UninitWithAReplyInFlight) {
  login_->Login("alice", "sig", Caller("login"));
  login_->Logout(Caller("logout"));
  runner_->RunUntilIdle();
  ScriptedServices::Sent* ticket = Pending(kTicketCommand);
  ASSERT_TRUE(ticket);
  // Taking the callback out lets the test hold a reply beyond Uninit, as a transport with a packet
  // in flight would.
  common::SendPacketCallback late = std::move(ticket->completion);
  login_->Uninit();
  runner_->RunUntilIdle();
  // The running login and the queued logout both end with 7009, so a shutdown leaves no caller
  // waiting. The observer is not told of a completed login, and no "db close" is requested.
  EXPECT_EQ(log_, (Log{"db open alice", "login 7009", "logout 7009"}));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
  // The late reply reaches nothing.
  std::move(late).Run(0, "", Buf(""));
  runner_->RunUntilIdle();
  // Still the same three lines: the late reply neither answers the login a second time nor sends a
  // registration.
  EXPECT_EQ(log_.size(), 3u);
  EXPECT_EQ(services_->commands(), (Log{kTicketCommand}));
  login_->Init();
}

// A caller that shuts the module down when its login succeeds: the user had
// been taken on before it heard, and nothing of the login follows.
TEST_F(IMLoginTest, UninitFromTheCallerOfASuccessfulLogin) {
  // The raw module pointer stays valid inside the callback because Uninit stops the module without
  // destroying it; the fixture keeps it until TearDown.
  login_->Login(
      "alice", "sig",
      imbase::BindOnce(
          [](IMLogin* login, Log* log, const int& code, const std::string&) {
            log->push_back("caller " + std::to_string(code));
            login->Uninit();
          },
          login_.get(), &log_));
  runner_->RunUntilIdle();
  ASSERT_TRUE(AnswerTicket(kAliceTiny));
  ASSERT_TRUE(Answer(kRegisterCommand, 0, RegisterReply(0, 60)));
  runner_->RunUntilIdle();
  // "OnLoginAnswered 0" would normally follow the caller's line. Its absence shows that the module
  // notices, once the callback returns, that it was shut down in the meantime.
  EXPECT_EQ(log_, (Log{"db open alice", "OnLoginCompleted 0", "caller 0"}));
  EXPECT_EQ(login_->GetLoginStatus(), LoginStatus::kUnLogined);
  EXPECT_FALSE(login_->IsHeartbeatRunningForTesting());
  login_->Init();
}

}  // namespace
}  // namespace login
}  // namespace im
