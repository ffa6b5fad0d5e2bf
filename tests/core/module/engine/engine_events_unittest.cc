// Events leaving the engine: connection events onto the notification center
// and the observers, server pushes, expired signatures, log lines from any
// thread, observers held weakly; and the delegates between the modules.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using Calls = std::vector<std::string>;

// Writes connection events as text lines into the same CallLog the fixture's notification
// listeners write to, so one list shows the order between the two. With a null log it records
// nothing and only checks that it is still alive when called.
class ConnectionRecorder : public IMConnectionObserver {
 public:
  explicit ConnectionRecorder(CallLog* log) : log_(log) {}
  ~ConnectionRecorder() override { destroyed_ = true; }

  void OnConnecting() override { Add("observer OnConnecting"); }
  void OnConnected() override { Add("observer OnConnected"); }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
    Add("observer OnConnectFailed " + std::to_string(code) + " " + message);
  }
  void OnDisconnected() override { Add("observer OnDisconnected"); }

 private:
  void Add(const std::string& call) {
    // An observer is never called once it is gone.
    EXPECT_FALSE(destroyed_.load());
    if (log_)
      log_->Add(call);
  }

  // Not owned: the log has to outlive the recorder, as the fixture's log_ does for recorders local
  // to a test.
  CallLog* const log_;
  std::atomic<bool> destroyed_{false};
};

// Counts the marker lines each log observer heard.
class LogRecorder : public IMLogObserver {
 public:
  // Only texts with "marker-" count, so lines the engine logs on its own account do not disturb
  // the totals.
  void OnLogCallback(const int& level, const std::string& text) override {
    if (text.find("marker-") != std::string::npos)
      ++markers;
  }
  // Atomic because several writer threads may be inside OnLogCallback at the same time.
  std::atomic<int> markers{0};
};

// Listens to both notifications for the whole life of a test and turns each into a line of log_.
// Exact comparisons of the log therefore include these "10001" and "10002" lines even when a test
// sets no observer.
class EngineEventsTest : public EngineTest {
 protected:
  EngineEventsTest() {
    // Registers on the logic thread, where the tests also raise the events. Tests read the log
    // straight after RunOnLogicThread, so they rely on it returning only when the lambda has run.
    RunOnLogicThread([this] {
      common::NotificationCenter* center =
          common::NotificationCenter::GetInstance();
      // The fixture's address is the key under which the destructor removes the listener again.
      // The callback is a repeating one because a test may post the status many times.
      center->AddObserver(
          common::kNotifyConnectionStatusChanged, this,
          imbase::BindRepeating(
              [](CallLog* log, bool connected) {
                log->Add(std::string("10001 ") + (connected ? "1" : "0"));
              },
              imbase::Unretained(&log_)));
      center->AddObserver(common::kNotifyReceiveS2CPacket, this,
                          imbase::BindRepeating(
                              [](CallLog* log, const std::string& command,
                                 const basic::YRCopyOnWriteBuffer& body) {
                                // Only the size of the body is recorded, not its bytes: a push "x"
                                // with three bytes becomes "10002 x 3".
                                log->Add("10002 " + command + " " +
                                         std::to_string(body.size()));
                              },
                              imbase::Unretained(&log_)));
    });
  }
  // This body runs before the inherited members are destroyed, so the listeners, which hold an
  // unowned pointer to log_, are gone while log_ still exists.
  ~EngineEventsTest() override {
    RunOnLogicThread([this] {
      common::NotificationCenter* center =
          common::NotificationCenter::GetInstance();
      center->RemoveObserver(common::kNotifyConnectionStatusChanged, this);
      center->RemoveObserver(common::kNotifyReceiveS2CPacket, this);
    });
  }

  // Sends the four events in one task on the logic thread, so their order in the log is fixed.
  // Only OnConnecting (0) and OnConnected (1) are expected to post a status; the other two reach
  // just the observer.
  void AllConnectionEvents() {
    RunOnLogicThread([this] {
      engine()->OnConnecting();
      engine()->OnConnected();
      // The observer's parameter is an unsigned int, so with 32 bits -9 arrives as 4294967296 - 9
      // = 4294967287.
      engine()->OnConnectFailed(-9, "refused");
      engine()->OnDisconnected();
    });
  }
};

// Listeners of 10001 (the login module among them) hear of a connection
// change before the host's observer does.
TEST_F(EngineEventsTest, ConnectionEventsReachListenersThenTheObserver) {
  // The test must keep this pointer in scope while events are sent, because the engine's weak hold
  // does not keep the observer alive.
  auto observer = std::make_shared<ConnectionRecorder>(&log_);
  engine()->SetConnectionObserver(observer);
  AllConnectionEvents();
  EXPECT_EQ(log_.calls(), (Calls{"10001 0", "observer OnConnecting", "10001 1",
                                 "observer OnConnected",
                                 // -9 read as unsigned.
                                 "observer OnConnectFailed 4294967287 refused",
                                 "observer OnDisconnected"}));
}

TEST_F(EngineEventsTest, WithoutObserverTheStatusIsStillPosted) {
  AllConnectionEvents();
  EXPECT_EQ(log_.calls(), (Calls{"10001 0", "10001 1"}));
}

// Uninit does not forget the connection observer: an event raised afterwards still posts the
// status and still reaches it.
TEST_F(EngineEventsTest, ObserversOutliveUninit) {
  auto observer = std::make_shared<ConnectionRecorder>(&log_);
  engine()->SetConnectionObserver(observer);
  InitEngine();
  engine()->Uninit();
  // Waits for the steps of Uninit on the logic thread. Lines written by them after the Clear below
  // would break the exact comparison.
  Flush();
  log_.Clear();
  RunOnLogicThread([this] { engine()->OnConnected(); });
  EXPECT_EQ(log_.calls(), (Calls{"10001 1", "observer OnConnected"}));
}

TEST_F(EngineEventsTest, ServerPushesArePostedAs10002) {
  // The array has four bytes with its terminating zero; the buffer is built with length 3, which
  // is the size expected in the log.
  const char body[] = "abc";
  RunOnLogicThread([&] {
    engine()->OnRecvS2CPacket("im_open_push.msg_push",
                              basic::YRCopyOnWriteBuffer(body, 3));
  });
  EXPECT_EQ(log_.calls(), (Calls{"10002 im_open_push.msg_push 3"}));
}

TEST_F(EngineEventsTest, ExpiredSignatureReachesTheUserStatusObserver) {
  auto observer = std::make_shared<UserStatusRecorder>(&log_);
  engine()->SetUserStatusObserver(observer);
  RunOnLogicThread([this] { engine()->OnUserSigExpired(); });
  // The online report is expected before the observer's call, so the order matters here as well as
  // the presence of both.
  EXPECT_EQ(log_.calls(),
            (Calls{"Services::ReportOnlineLog", "observer OnUserSigExpired"}));
  // log_capture_ holds the text of log lines, apart from the calls in log_. The status reads
  // "logout" as nobody has logged in during this test.
  EXPECT_TRUE(log_capture_.Contains("userSig expired|loginStatus:logout"));
}

// A host thread drops its observers while the logic thread sends events: an
// observer is called while it lives, and skipped once it is gone.
TEST_F(EngineEventsTest, ObserverDestroyedWhileEventsAreSentIsSkipped) {
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 200; ++i) {
      // The null log keeps these 200 short-lived recorders out of the call list; their value is
      // the check made on each call.
      auto observer = std::make_shared<ConnectionRecorder>(nullptr);
      engine()->SetConnectionObserver(observer);
      // The observer goes while events may be on their way to it.
      observer.reset();
    }
    stop = true;
  });
  // Keeps sending events until the host thread has gone through all its observers. How many events
  // meet a living observer varies from run to run, so nothing is counted here.
  while (!stop) {
    RunOnLogicThread([this] {
      engine()->OnConnected();
      engine()->OnDisconnected();
    });
  }
  host.join();
  // Lets work left by the last SetConnectionObserver finish, then the status lines collected in
  // the loop are cleared, so that the final event is judged alone.
  Flush();
  log_.Clear();
  RunOnLogicThread([this] { engine()->OnConnected(); });
  // The last observer set has expired, so only the fixture's own status line is left.
  EXPECT_EQ(log_.calls(), (Calls{"10001 1"}));
}

// Lines written on any thread reach the log observer on that thread; a line
// goes to the old or the new observer when the observer is replaced meanwhile.
TEST_F(EngineEventsTest, LogLinesReachTheObserverFromAnyThread) {
  // Init is what registers the engine as the log observer of the services; lines have to pass
  // through there to reach the host's observer.
  InitEngine();
  auto first = std::make_shared<LogRecorder>();
  auto second = std::make_shared<LogRecorder>();
  engine()->SetLogObserver(first);
  // The first observer must be in place before any writer starts, or early lines could reach
  // nobody and the total would fall short.
  Flush();
  constexpr int kThreads = 3;
  constexpr int kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, since the loop changes it while the new thread may still be starting.
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        engine()->WriteLog(LogLevel::kInfo, __FILE__, __func__, __LINE__,
                           "marker-" + std::to_string(t));
      }
    });
  }
  // Deliberately done while the writers may be running, with no Flush, so that the replacement can
  // fall between any two lines.
  engine()->SetLogObserver(second);
  for (std::thread& writer : writers)
    writer.join();
  // How the lines split between the observers varies, but the sum must be 3 * 100 = 300: a lost
  // line makes it smaller, one delivered to both makes it larger.
  EXPECT_EQ(first->markers + second->markers, kThreads * kLines);

  // Lines below the set level do not reach it.
  const int heard = second->markers;
  // The text contains "marker-", so it would be counted if it got through; an unchanged count
  // shows that the level stopped it.
  engine()->WriteLog(LogLevel::kTest, __FILE__, __func__, __LINE__,
                     "marker-test");
  EXPECT_EQ(second->markers, heard);
}

TEST_F(EngineEventsTest, ModuleObserversAreHandedToTheirModules) {
  // Empty pointers are enough, because only the hand-over to each module is recorded and no
  // observer is called. InitEngine is not needed for it either.
  auto relationship = std::shared_ptr<IMRelationshipObserver>();
  engine()->SetRelationshipObserver(relationship);
  engine()->SetGroupObserver(std::weak_ptr<IMGroupObserver>());
  engine()->SetConversationObserver(std::weak_ptr<IMConversationObserver>());
  engine()->SetMessageObserver(std::weak_ptr<IMMessageObserver>());
  Flush();
  EXPECT_EQ(log_.calls(), (Calls{"RelationshipManager::SetObserver",
                                 "GroupManager::SetObserver",
                                 "ConversationManager::SetObserver",
                                 "MessageCenter::SetObserver"}));
}

// ---- Delegates ----

TEST_F(EngineEventsTest, ModulesGetTheEngineAsTheirDelegates) {
  // Compares addresses: the modules must hold this very engine. The test never calls InitEngine,
  // so the links have to exist before Init.
  EXPECT_EQ(group_->relationship_delegate, engine());
  EXPECT_EQ(conversation_->relationship_delegate, engine());
  EXPECT_EQ(conversation_->group_delegate, engine());
  EXPECT_EQ(conversation_->message_delegate, engine());
  EXPECT_EQ(message_->relationship_delegate, engine());
  EXPECT_EQ(message_->group_delegate, engine());
  EXPECT_EQ(message_->conversation_delegate, engine());
}

// Each delegate forwards to the module that owns the data, and drops a
// request without ids or without a callback.
TEST_F(EngineEventsTest, DelegatesForwardOrDropEmptyRequests) {
  // One delegate method: call runs it with an empty request or a valid one, and module_call names
  // the line the owning module should log for the valid one.
  struct Case {
    const char* name;
    std::function<void(IMEngineImpl*, bool empty)> call;
    const char* module_call;
  };
  const std::vector<Case> cases = {
      {"SynchronizeGetBriefUserInfo",
       [](IMEngineImpl* e, bool empty) {
         // The result is empty for both kinds of request, so only the call log tells a forwarded
         // request from a dropped one.
         auto infos = e->SynchronizeGetBriefUserInfo(
             empty ? std::vector<std::string>()
                   : std::vector<std::string>{"bob"});
         EXPECT_TRUE(infos.empty());
       },
       "RelationshipManager::SynchronizeGetBriefUserInfo"},
      {"AsynchronizeGetBriefUserInfo",
       [](IMEngineImpl* e, bool empty) {
         // The callback does nothing, here and in the cases below, so the test does not say
         // whether a dropped request gets an answer.
         e->AsynchronizeGetBriefUserInfo(
             empty ? std::vector<std::string>()
                   : std::vector<std::string>{"bob"},
             true,
             imbase::BindOnce(
                 [](const int&, const std::string&,
                    const std::map<std::string, BriefUserInfo>&) {}));
       },
       "RelationshipManager::AsynchronizeGetBriefUserInfo"},
      {"QueryFriendInfoBySearchKey",
       [](IMEngineImpl* e, bool empty) {
         // For the searches, an empty request is one whose keyword list has no entries.
         FriendSearchParam param;
         if (!empty)
           param.keyword_list = {"bo"};
         e->QueryFriendInfoBySearchKey(
             param, imbase::BindOnce([](const int&, const std::string&,
                                        const std::vector<FriendInfo>&) {}));
       },
       "RelationshipManager::SearchFriends"},
      {"GetBriefGroupInfo",
       [](IMEngineImpl* e, bool empty) {
         e->GetBriefGroupInfo(
             empty ? std::vector<std::string>()
                   : std::vector<std::string>{"g1"},
             false,
             imbase::BindOnce(
                 [](const int&, const std::string&,
                    const std::map<std::string, BriefGroupInfo>&) {}));
       },
       "GroupManager::GetBriefGroupInfo"},
      {"QueryGroupInfoBySearchKey",
       [](IMEngineImpl* e, bool empty) {
         GroupSearchParam param;
         if (!empty)
           param.keyword_list = {"team"};
         e->QueryGroupInfoBySearchKey(
             param, imbase::BindOnce([](const int&, const std::string&,
                                        const std::vector<GroupInfo>&) {}));
       },
       "GroupManager::SearchGroups"},
      {"GetBriefConversationInfo",
       [](IMEngineImpl* e, bool empty) {
         // Here it is the id inside the key that is empty; the conversation type stays valid.
         e->GetBriefConversationInfo(
             ConversationKey(ConversationType::kC2C, empty ? "" : "bob"),
             imbase::BindOnce([](const int&, const std::string&, bool,
                                 std::unique_ptr<Conversation>) {}));
       },
       "ConversationManager::GetConversation"},
  };
  for (const Case& test_case : cases) {
    log_.Clear();
    RunOnLogicThread([&] { test_case.call(engine(), true); });
    Flush();
    // An empty request must leave no call at all, whereas the valid one below is only required to
    // log its module's line exactly once.
    EXPECT_TRUE(log_.calls().empty()) << test_case.name;
    RunOnLogicThread([&] { test_case.call(engine(), false); });
    Flush();
    EXPECT_EQ(log_.Filter(test_case.module_call).size(), 1u) << test_case.name;
  }

  // Null callbacks are dropped too.
  log_.Clear();
  // The ids are valid this time, so the null callback alone can be the reason for dropping the
  // request.
  RunOnLogicThread([this] {
    engine()->AsynchronizeGetBriefUserInfo({"bob"}, false, {});
    engine()->GetBriefGroupInfo({"g1"}, false, {});
    engine()->GetBriefConversationInfo(
        ConversationKey(ConversationType::kGroup, "g1"), {});
  });
  EXPECT_TRUE(log_.calls().empty());
}

// Unlike the delegates above, these two answer an empty id through the callback with an error
// instead of dropping it silently, so each case expects exactly that answer.
TEST_F(EngineEventsTest, LastMessageDelegatesRefuseEmptyIds) {
  struct Case {
    bool c2c;
    const char* id;
    int code;
    const char* message;
    const char* module_call;
  };
  // A null module_call marks a request refused before it reaches the module. The cases with an id
  // script no answer and expect the unscripted code and message to come back unchanged.
  const Case cases[] = {
      {true, "", common::ERR_INVALID_PARAMETERS, "user_id is empty", nullptr},
      {false, "", common::ERR_INVALID_PARAMETERS, "group_id is empty", nullptr},
      {true, "bob", kUnscriptedCode, kUnscriptedMessage,
       "MessageCenter::GetC2CLastLocalMessage"},
      {false, "g1", kUnscriptedCode, kUnscriptedMessage,
       "MessageCenter::GetGroupLastLocalMessage"},
  };
  for (const Case& test_case : cases) {
    log_.Clear();
    Answers answers;
    RunOnLogicThread([&] {
      auto callback = imbase::BindOnce(
          [](Answers* answers, const int& code, const std::string& message,
             std::shared_ptr<Message> last) {
            // Holds for all four cases: neither a refusal nor an unscripted answer carries a
            // message.
            EXPECT_EQ(last, nullptr);
            answers->Add(code, message);
          },
          imbase::Unretained(&answers));
      // A once-callback can only be moved, and just one of the two branches takes it.
      if (test_case.c2c)
        engine()->GetC2CLastLocalMessage(test_case.id, std::move(callback));
      else
        engine()->GetGroupLastLocalMessage(test_case.id, std::move(callback));
    });
    // The callback holds an unowned pointer to answers, so the answer has to arrive before this
    // round ends. The assertion also keeps at(0) from being read when there is none.
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.at(0).code, test_case.code);
    EXPECT_EQ(answers.at(0).message, test_case.message);
    // Counts every recorded call, so a refused request must leave the log empty and a forwarded
    // one must cause a single call.
    EXPECT_EQ(log_.calls().size(), test_case.module_call ? 1u : 0u);
  }
}

}  // namespace
}  // namespace test
}  // namespace im
