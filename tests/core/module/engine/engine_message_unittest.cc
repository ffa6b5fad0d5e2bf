// Messages through the engine: stamping on the caller's thread, resending a
// failed message, local insertion, and the chain that deletes a
// conversation.

#include <stdint.h>

#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/location.h"
#include "core/basic/time_helper.h"
#include "core/common/jov_error_code.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using Calls = std::vector<std::string>;

std::unique_ptr<Message> MakeMessage(MessageType type,
                                     const std::string& sender = "") {
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->sender_user_id = sender;
  message->receiver_user_id = "bob";
  message->group_id = type == MessageType::kGroup ? "g1" : "";
  return message;
}

// A completion that keeps the message it is answered with.
class MessageAnswers : public Answers {
 public:
  IMCallback<std::unique_ptr<Message>> Make() {
    return [this](const int& code, const std::string& text,
                  std::unique_ptr<Message> message) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(message));
      }
      Add(code, text);
    };
  }
  Message* message(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.at(index).get();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Message>> messages_;
};

class EngineMessageTest : public EngineTest {
 protected:
  EngineMessageTest() {
    InitEngine();
    log_.Clear();
  }
};

TEST_F(EngineMessageTest, SendStampsTheMessageAndReturnsItsKeyAtOnce) {
  CompleteLogin("alice", 1001);
  MessageAnswers answers;
  const uint64_t before = basic::time::GetSyncTime();
  const MessageResult first = engine()->SendMessage(
      MakeMessage(MessageType::kC2C, "someone"), nullptr, answers.Make());
  const MessageResult group = engine()->SendMessage(
      MakeMessage(MessageType::kGroup), nullptr, answers.Make());
  const MessageResult second = engine()->SendMessage(
      MakeMessage(MessageType::kC2C), nullptr, answers.Make());
  const uint64_t after = basic::time::GetSyncTime();

  // The sender comes from the logged-in user's ticket.
  EXPECT_EQ(first.message_key.sender_user_id, "alice");
  EXPECT_EQ(first.message_key.sender_tiny_id, 1001u);
  EXPECT_TRUE(first.message_key.is_message_sender);
  EXPECT_GE(first.message_key.client_time, before);
  EXPECT_LE(first.message_key.client_time, after);
  EXPECT_EQ(first.sender_user_info.user_id, "self-profile");
  // One-to-one messages take consecutive values of the engine's counter,
  // which counts in 32 bits like the service's echo of the random; a group
  // message draws its own and leaves the counter alone.
  EXPECT_LE(first.message_key.random, UINT32_MAX);
  EXPECT_LE(second.message_key.random, UINT32_MAX);
  EXPECT_EQ(second.message_key.random,
            static_cast<uint32_t>(first.message_key.random + 1));
  EXPECT_NE(group.message_key.random, 0u);

  ASSERT_TRUE(answers.WaitFor(3));
  Message* sent = answers.message(0);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->GetMessageKey(), first.message_key);
  EXPECT_EQ(sent->platform, Platform::kIOS);
  EXPECT_TRUE(sent->is_self_read);
  EXPECT_EQ(log_.Filter("MessageCenter::SendMessage").front(),
            "MessageCenter::SendMessage random=" +
                std::to_string(first.message_key.random));
}

TEST_F(EngineMessageTest, ConcurrentSendersNeverShareARandomValue) {
  CompleteLogin("alice");
  constexpr int kThreads = 4;
  constexpr int kMessages = 50;
  std::mutex mutex;
  std::set<uint64_t> randoms;
  MessageAnswers answers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        const MessageResult result = engine()->SendMessage(
            MakeMessage(MessageType::kC2C), nullptr, answers.Make());
        std::lock_guard<std::mutex> lock(mutex);
        randoms.insert(result.message_key.random);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(randoms.size(), static_cast<size_t>(kThreads * kMessages));
  // One run of consecutive 32-bit values (it may wrap past 4294967295 to
  // 0): exactly one value has no predecessor in the set.
  int run_starts = 0;
  for (uint64_t random : randoms) {
    EXPECT_LE(random, UINT32_MAX);
    if (!randoms.count(static_cast<uint32_t>(random - 1)))
      ++run_starts;
  }
  EXPECT_EQ(run_starts, 1);
  ASSERT_TRUE(answers.WaitFor(kThreads * kMessages));
}

TEST_F(EngineMessageTest, NullMessageIsRefusedOnTheCallersThread) {
  for (bool insert : {false, true}) {
    Answers answers;
    const auto completion = [&](const int& code, const std::string& message,
                                std::unique_ptr<Message> returned) {
      EXPECT_EQ(returned, nullptr);
      answers.Add(code, message);
    };
    const MessageResult result =
        insert ? engine()->InsertLocalMessage(nullptr, completion)
               : engine()->SendMessage(nullptr, nullptr, completion);
    // Answered before the call returned.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(0).code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(answers.at(0).message, "invalid message");
    EXPECT_EQ(answers.at(0).thread, imbase::PlatformThread::CurrentId());
    EXPECT_EQ(result.message_key, MessageKey());
  }
  Flush();
  EXPECT_TRUE(log_.calls().empty());
}

TEST_F(EngineMessageTest, ResendingAFailedMessageDropsItsStoredCopy) {
  CompleteLogin("alice");
  log_.Clear();
  for (MessageStatus status :
       {MessageStatus::kSendFailed, MessageStatus::kSuccess, MessageStatus{}}) {
    auto message = MakeMessage(MessageType::kC2C);
    message->message_status = status;
    message->random = 77;
    MessageAnswers answers;
    engine()->SendMessage(std::move(message), nullptr, answers.Make());
    ASSERT_TRUE(answers.WaitFor(1));
  }
  const Calls calls = log_.calls();
  ASSERT_EQ(calls.size(), 4u);
  // Only the failed message's old row goes, before it is sent again.
  EXPECT_EQ(calls[0], "MessageCenter::DeleteLocalMessage(key) random=77");
  EXPECT_EQ(calls[1].rfind("MessageCenter::SendMessage", 0), 0u);
  EXPECT_EQ(calls[2].rfind("MessageCenter::SendMessage", 0), 0u);
  EXPECT_EQ(calls[3].rfind("MessageCenter::SendMessage", 0), 0u);
}

// The user's modules end the sends they hold as they stop (a logout, a
// kick-out's logout, Uninit), on the logic thread and while the login
// module still holds the user. A host that sends again from that
// completion (the failed message, say) is refused as while logged out: the
// send would outlive the login. The failed message's row stays, and nothing
// reaches the message module, in this login or the next.
TEST_F(EngineMessageTest, ASendFromACompletionThatTheShutdownRunsIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> stop;
    // Ends what the stop began, up to a state where a user may log in.
    std::function<void()> finish;
  };
  const Case cases[] = {
      {"logout",
       [this] { RunOnLogicThread([this] { engine()->OnLogoutStarted(); }); },
       [this] {
         RunOnLogicThread([this] {
           login_->set_user_id("");
           engine()->OnLogoutCompleted();
         });
       }},
      {"uninit", [this] { engine()->Uninit(); }, [this] { InitEngine(); }},
  };
  message_->set_hold_sends(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompleteLogin("alice");
    log_.Clear();
    MessageAnswers first;
    MessageAnswers again;
    const IMCallback<std::unique_ptr<Message>> send_again = again.Make();
    engine()->SendMessage(MakeMessage(MessageType::kC2C), nullptr,
                          [&](const int& code, const std::string& text,
                              std::unique_ptr<Message> message) {
                            first.Add(code, text);
                            engine()->SendMessage(std::move(message), nullptr,
                                                  send_again);
                          });
    Flush();
    c.stop();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.at(0).code, common::ERR_PENDING_REQUEST_ABORTED);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.at(0).code, common::ERR_NOT_LOGIN);
    EXPECT_EQ(again.at(0).message, "not login");
    ASSERT_NE(again.message(0), nullptr);
    EXPECT_EQ(again.message(0)->message_status, MessageStatus::kSendFailed);

    c.finish();
    CompleteLogin("alice");
    Flush();
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(log_.Filter("MessageCenter::SendMessage").size(), 1u);
    EXPECT_TRUE(log_.Filter("MessageCenter::DeleteLocalMessage").empty());
  }
}

TEST_F(EngineMessageTest, SendingLoggedOutGivesTheMessageBack) {
  MessageAnswers answers;
  const MessageResult result = engine()->SendMessage(
      MakeMessage(MessageType::kC2C), nullptr, answers.Make());
  EXPECT_EQ(result.message_key.sender_user_id, "");
  ASSERT_TRUE(answers.WaitFor(1));
  EXPECT_EQ(answers.at(0).code, common::ERR_NOT_LOGIN);
  ASSERT_NE(answers.message(0), nullptr);
  EXPECT_EQ(answers.message(0)->GetMessageKey(), result.message_key);
  EXPECT_TRUE(log_.calls().empty());
}

// A send stamped while nobody was the engine's current user (a login still
// under way), or while another user was, is not the logged-in user's: it
// is handed back refused, and never reaches the message module to be
// stored without its sender. A sender the caller named itself (a failed
// message sent again, a record the interface copied) does not count.
TEST_F(EngineMessageTest, SendNotStampedForTheLoggedInUserIsRefused) {
  struct Case {
    const char* name;
    // The engine's current user when the message is stamped (empty: none,
    // while the login module holds |user_at_send|).
    std::string stamped_as;
    // The login module's user and the engine's current user when the send
    // reaches the logic thread.
    std::string user_at_send;
    std::string current_at_send;
    // The sender the caller put in the message.
    std::string caller_sender;
    MessageStatus status;
  };
  const Case cases[] = {
      {"login under way", "", "alice", ""},
      {"login completed after the stamp", "", "alice", "alice"},
      {"another user logged in after the stamp", "alice", "bob", "bob"},
      {"login completed after the stamp, the caller named the user", "",
       "alice", "alice", "alice"},
      {"failed message of the user sent again before the login completed", "",
       "alice", "alice", "alice", MessageStatus::kSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOnLogicThread([this] {
      login_->set_user_id("");
      engine()->OnLogoutCompleted();
    });
    if (c.stamped_as.empty())
      SetLoginModuleUser(c.user_at_send);
    else
      CompleteLogin(c.stamped_as);
    log_.Clear();

    // The logic thread waits while the message is stamped, then the users
    // change before the send arrives there.
    std::promise<void> stamped;
    std::shared_future<void> stamped_done = stamped.get_future().share();
    engine()->logic_task_runner()->PostTask(
        FROM_HERE,
        imbase::BindOnce(
            [](FakeLogin* login, RecordingServices* services,
               IMEngineImpl* engine, const Case* c,
               std::shared_future<void> stamped_done) {
              stamped_done.wait();
              login->set_user_id(c->user_at_send);
              if (c->current_at_send.empty())
                return;
              services->SetTicket(c->current_at_send, 2002);
              engine->OnLoginCompleted(0, "OK");
            },
            imbase::Unretained(login_), imbase::Unretained(services_),
            imbase::Unretained(engine()), imbase::Unretained(&c),
            stamped_done));
    MessageAnswers answers;
    std::unique_ptr<Message> message =
        MakeMessage(MessageType::kC2C, c.caller_sender);
    message->message_status = c.status;
    if (!c.caller_sender.empty())
      message->sender_tiny_id = 2002;
    const MessageResult result =
        engine()->SendMessage(std::move(message), nullptr, answers.Make());
    stamped.set_value();
    ASSERT_TRUE(answers.WaitFor(1));
    Flush();

    EXPECT_EQ(result.message_key.sender_user_id, c.stamped_as);
    if (c.stamped_as.empty())
      EXPECT_EQ(result.message_key.sender_tiny_id, 0u);
    EXPECT_EQ(answers.at(0).code, common::ERR_NOT_LOGIN);
    EXPECT_EQ(answers.at(0).message, "not login");
    ASSERT_NE(answers.message(0), nullptr);
    EXPECT_EQ(answers.message(0)->GetMessageKey(), result.message_key);
    EXPECT_TRUE(log_.Filter("MessageCenter::SendMessage").empty());
    // Nor is the stored copy of a failed message dropped.
    EXPECT_TRUE(log_.Filter("MessageCenter::DeleteLocalMessage").empty());
  }
  EXPECT_EQ(log_capture_.Count("error code:6014|error message:not login"),
            std::size(cases));
}

TEST_F(EngineMessageTest, SendingFromTheLogicThreadSendsAtOnce) {
  CompleteLogin("alice");
  log_.Clear();
  MessageAnswers answers;
  RunOnLogicThread([&] {
    engine()->SendMessage(MakeMessage(MessageType::kC2C), nullptr,
                          answers.Make());
    engine()->InsertLocalMessage(MakeMessage(MessageType::kC2C),
                                 answers.Make());
    log_.Add("task end");
  });
  ASSERT_TRUE(answers.WaitFor(2));
  const Calls calls = log_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "task end");
}

TEST_F(EngineMessageTest, InsertStampsALocallyImportedMessage) {
  CompleteLogin("alice");
  for (const std::string& sender : {std::string("alice"), std::string("bob")}) {
    MessageAnswers answers;
    const MessageResult result = engine()->InsertLocalMessage(
        MakeMessage(MessageType::kC2C, sender), answers.Make());
    EXPECT_EQ(result.message_key.is_message_sender, sender == "alice");
    EXPECT_EQ(result.message_key.sender_user_id, sender);
    EXPECT_EQ(result.message_key.client_time, result.message_key.server_time);
    EXPECT_EQ(result.sender_user_info.user_id, "");
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.at(0).code, 0);
    EXPECT_EQ(answers.message(0)->message_status,
              MessageStatus::kLocalImported);
    EXPECT_NE(answers.message(0)->sequence, 0u);
  }
}

TEST_F(EngineMessageTest, InsertedMessageTakesItsSequenceFromItsConversation) {
  CompleteLogin("alice");
  auto conversation = std::make_unique<Conversation>();
  conversation->conversation_type = ConversationType::kGroup;
  conversation->group_id = "g1";
  conversation->group_latest_sequence = 41;
  conversation_->AddConversation(std::move(conversation));

  struct Case {
    MessageType type;
    std::string group_id;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {MessageType::kGroup, "g1", 0, "OK"},
      {MessageType::kGroup, "g-unknown", common::ERR_INVALID_PARAMETERS,
       "get conversation info failed"},
      {MessageType::kMultipleSynchronize, "", common::ERR_INVALID_PARAMETERS,
       "invalid message type"},
  };
  for (const Case& test_case : cases) {
    log_.Clear();
    auto message = MakeMessage(test_case.type);
    message->group_id = test_case.group_id;
    MessageAnswers answers;
    engine()->InsertLocalMessage(std::move(message), answers.Make());
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.at(0).code, test_case.code);
    EXPECT_EQ(answers.at(0).message, test_case.text);
    // The message always comes back.
    ASSERT_NE(answers.message(0), nullptr);
    // The group's conversation holds up to 41.
    EXPECT_EQ(log_.Filter("MessageCenter::InsertLocalMessage"),
              test_case.code == 0
                  ? Calls{"MessageCenter::InsertLocalMessage sequence=42"}
                  : Calls{});
  }
}

// ---- Deleting a conversation ----

TEST_F(EngineMessageTest, DeleteConversationMarksReadClearsThenDeletes) {
  CompleteLogin("alice");
  struct Case {
    ConversationKey key;
    bool clear_cloud;
    int read_mark_code;
    Calls expected;
  };
  const Case cases[] = {
      {ConversationKey(ConversationType::kC2C, "bob"),
       true,
       0,
       {"MessageCenter::SetC2CMessageRead bob 0",
        "MessageCenter::ClearC2CLocalMessage bob",
        "ConversationManager::DeleteConversation c2c_bob clear_cloud"}},
      // A failed read mark does not stop the deletion.
      {ConversationKey(ConversationType::kGroup, "g1"),
       false,
       common::ERR_INVALID_PARAMETERS,
       {"MessageCenter::SetGroupMessageRead g1 0",
        "MessageCenter::ClearGroupLocalMessage g1",
        "ConversationManager::DeleteConversation group_g1"}},
      // Without a valid type or an id nothing is marked, cleared or deleted.
      {ConversationKey(ConversationType::kC2C, ""), false, 0, {}},
      {ConversationKey(ConversationType{}, "bob"), false, 0, {}},
  };
  for (const Case& test_case : cases) {
    log_.Clear();
    message_->set_read_mark_code(test_case.read_mark_code);
    Answers answers;
    engine()->DeleteConversation(test_case.key, test_case.clear_cloud,
                                 answers.Make<>());
    ASSERT_TRUE(answers.WaitFor(1));
    Flush();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(log_.calls(), test_case.expected) << test_case.key.ToString();
    if (test_case.expected.empty()) {
      EXPECT_EQ(answers.at(0).code, common::ERR_INVALID_PARAMETERS);
      EXPECT_EQ(answers.at(0).message, "invalid conversation");
    } else {
      // The caller hears the deletion's answer.
      EXPECT_EQ(answers.at(0).code, kUnscriptedCode);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace im
