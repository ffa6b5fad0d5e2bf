// The facade with the library's own modules against the whole stand-in
// service: what a host does in the user's name from inside the completion
// of a successful login is done as that user.

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/include/im_engine.h"
#include "tests/core/module/engine/engine_test_support.h"
#include "tests/service/full_stand_in.h"
#include "tests/support/fresh_process.h"

namespace im {
namespace test {
namespace {

constexpr uint32_t kAppId = 1400000001;

// The connection and the conversations, as the host hears of them.
class HostEvents : public IMConnectionObserver,
                   public IMConversationObserver,
                   public EventLog {
 public:
  void OnConnecting() override {}
  void OnConnected() override { Add("connected"); }
  void OnConnectFailed(unsigned int code, const std::string& message) override {
  }
  void OnDisconnected() override {}

  void OnSyncConversationListStart() override {}
  void OnSyncConversationListFinished(const int& code,
                                      const std::string& message) override {}
  // New and changed conversations give the same event, so a wait need not know which of the two
  // the engine reports.
  void OnNewConversation(const std::vector<std::unique_ptr<Conversation>>&
                             conversations) override {
    AddEach(conversations);
  }
  void OnConversationChanged(const std::vector<std::unique_ptr<Conversation>>&
                                 conversations) override {
    AddEach(conversations);
  }
  void OnDeleteConversation(const ConversationKey& key) override {}
  void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) override {}

 private:
  // Adds one event per conversation, so a list holding only the conversation with bob gives
  // "conversation bob", the exact text the test waits for.
  void AddEach(const std::vector<std::unique_ptr<Conversation>>& list) {
    for (const std::unique_ptr<Conversation>& one : list)
      Add("conversation " + one->GetConversationKey().conversation_id);
  }
};

// The sender is left unset, so the "alice" the tests later find there was filled in by the
// library.
std::unique_ptr<Message> TextTo(const std::string& user_id,
                                const std::string& content) {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->receiver_user_id = user_id;
  auto text = std::make_unique<TextElement>();
  text->content = content;
  message->elements.push_back(std::move(text));
  return message;
}

std::string TextOf(const Message& message) {
  // The size is tested first, so an empty message never has its first element read.
  if (message.elements.size() != 1 ||
      message.elements[0]->element_type != ElementType::kText) {
    return std::string();
  }
  // The cast makes no check at run time; the element type tested above is what makes it valid.
  return static_cast<const TextElement&>(*message.elements[0]).content;
}

// A message as a test reads it back: its sender, id and text.
struct Row {
  std::string sender;
  std::string id;
  std::string text;

  bool operator==(const Row& other) const {
    return sender == other.sender && id == other.id && text == other.text;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// without it a failed comparison prints the row's raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
  *os << "{" << row.sender << ", " << row.id << ", " << row.text << "}";
}

// Copies the strings, so a row stays valid after the completion has destroyed its message.
Row RowOf(const Message& message) {
  return {message.sender_user_id, message.GetMessageUniqueID(),
          TextOf(message)};
}

class IMEngineLoginStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The facade's engine and the services it uses are the process's.
    ASSERT_TRUE(jov_test::FreshProcess());
    ASSERT_TRUE(service_.Start());
    // Set before Init, so that no event of the first connection can be missed.
    engine_->SetConnectionObserver(events_);
    engine_->SetConversationObserver(events_);

    char pattern[] = "/tmp/jov_engine_login_stand_in.XXXXXX";
    // mkdtemp replaces the X's in place, so from here on the array holds the name of the new
    // directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    SDKConfig config;
    config.sdk_app_id = kAppId;
    config.sdk_init_path = pattern;
    config.log_setting.log_file_path = std::string(pattern) + "/log";
    config.log_setting.enable_console_log = false;
    ServerAddress server;
    server.ip = "127.0.0.1";
    server.port = service_.service().port();
    config.privatization_info.server_address_list = {server};
    config.privatization_info.server_public_key =
        service_.service().key_pair().PublicKeyHex();
    engine_->Init(config);
    NetworkInfo network;
    network.network_type = NetworkType::kWifi;
    network.network_status = NetworkStatus::kConnected;
    engine_->NotifySystemNetworkChange(network);
    // Heard events are kept, so a connection made before this wait starts still counts.
    ASSERT_TRUE(events_->WaitFor("connected"));
  }

  void TearDown() override {
    engine_->Uninit();
    // Queued behind the shutdown.
    Answers after;
    engine_->Logout(after.Make<>());
    // Only the answer's arrival matters here: a logout after Uninit is answered with an error
    // code.
    after.WaitFor(1);
    service_.Stop();
  }

  std::string Sign(const std::string& user_id) {
    return service_.login().Sign(kAppId, user_id, 3600);
  }

  // A failed ASSERT returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test too.
  void LogIn(const std::string& user_id) {
    Answers answers;
    engine_->Login(user_id, Sign(user_id), answers.Make<>());
    ASSERT_TRUE(answers.WaitFor(1));
    ASSERT_EQ(answers.at(0).code, 0) << answers.at(0).message;
  }

  void LogOut() {
    Answers answers;
    engine_->Logout(answers.Make<>());
    ASSERT_TRUE(answers.WaitFor(1));
    ASSERT_EQ(answers.at(0).code, 0) << answers.at(0).message;
  }

  // The sent message as its completion answered it.
  Row Send(std::unique_ptr<Message> message) {
    Answers answers;
    Row sent;
    engine_->SendMessage(std::move(message), nullptr,
                         [&](const int& code, const std::string& text,
                             std::unique_ptr<Message> answered) {
                           if (answered)
                             sent = RowOf(*answered);
                           // Added last, so the row is complete by the time the waiting thread
                           // wakes.
                           answers.Add(code, text);
                         });
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.at(0).code, 0) << answers.at(0).message;
    return sent;
  }

  // The stored rows of the messages |ids|.
  std::vector<Row> StoredRows(const std::vector<std::string>& ids) {
    Answers answers;
    std::vector<Row> rows;
    engine_->QueryLocalMessageByMessageID(
        ids, [&](const int& code, const std::string& text,
                 std::vector<std::unique_ptr<Message>> messages) {
          for (const std::unique_ptr<Message>& message : messages)
            rows.push_back(RowOf(*message));
          answers.Add(code, text);
        });
    EXPECT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.at(0).code, 0) << answers.at(0).message;
    return rows;
  }

  jov_stand_in::FullStandIn service_;
  IMEngine* const engine_ = IMEngine::GetInstance();
  std::shared_ptr<HostEvents> events_ = std::make_shared<HostEvents>();
};

// From inside the completion of alice's login (her second: the first left
// a conversation with bob behind), a send, a conversation page and a
// history read are each answered as alice's.
TEST_F(IMEngineLoginStandInTest, InsideTheLoginCompletionTheUserIsLoggedIn) {
  // Bob is known to the service.
  service_.login().TinyIdOf("bob");
  // With a tiny id of 1001 the prefix is "1001-"; the hyphen keeps an id of user 10012 from
  // matching.
  const std::string alice_id_prefix =
      std::to_string(service_.login().TinyIdOf("alice")) + "-";
  ASSERT_NO_FATAL_FAILURE(LogIn("alice"));
  const Row earlier = Send(TextTo("bob", "earlier"));
  ASSERT_EQ(earlier.sender, "alice");
  // Waits until the conversation exists before logging out, since the second login must find it.
  ASSERT_TRUE(events_->WaitFor("conversation bob"));
  ASSERT_NO_FATAL_FAILURE(LogOut());

  // Guards the results below, which the completions write and the test thread reads.
  std::mutex mutex;
  Answers login;
  Answers answers;
  Row sent;
  std::string key_sender;
  std::vector<std::string> conversations;
  std::vector<Row> history;
  engine_->Login(
      "alice", Sign("alice"), [&](const int& code, const std::string& message) {
        // Recorded before the early return, so a failed login ends the test's wait at once instead
        // of timing out.
        login.Add(code, message);
        if (code != 0)
          return;
        // The result comes back at once, before the send is answered, so its key shows which user
        // the engine took the message for at that moment.
        const MessageResult accepted =
            engine_->SendMessage(TextTo("bob", "from inside"), nullptr,
                                 [&](const int& code, const std::string& text,
                                     std::unique_ptr<Message> answered) {
                                   {
                                     std::lock_guard<std::mutex> lock(mutex);
                                     if (answered)
                                       sent = RowOf(*answered);
                                   }
                                   // The lock is released before this wakes the test thread, which
                                   // takes the same mutex. The prefix tells which of the three
                                   // requests failed.
                                   answers.Add(code, "send: " + text);
                                 });
        {
          std::lock_guard<std::mutex> lock(mutex);
          key_sender = accepted.message_key.sender_user_id;
        }
        engine_->GetConversationList(
            0, 20,
            [&](const int& code, const std::string& text,
                std::vector<std::unique_ptr<Conversation>> page,
                const uint64_t&, const bool&) {
              {
                std::lock_guard<std::mutex> lock(mutex);
                for (const std::unique_ptr<Conversation>& one : page)
                  conversations.push_back(
                      one->GetConversationKey().conversation_id);
              }
              answers.Add(code, "conversations: " + text);
            });
        MessageListGetOption option;
        option.count = 20;
        option.get_cloud_message = false;
        engine_->GetC2CHistoryMessageList(
            "bob", option,
            [&](const int& code, const std::string& text,
                std::vector<std::unique_ptr<Message>> messages) {
              {
                std::lock_guard<std::mutex> lock(mutex);
                for (const std::unique_ptr<Message>& one : messages)
                  history.push_back(RowOf(*one));
              }
              answers.Add(code, "history: " + text);
            });
      });
  ASSERT_TRUE(login.WaitFor(1));
  ASSERT_EQ(login.at(0).code, 0) << login.at(0).message;
  // The three answers may come in any order. The last two requests are made after key_sender is
  // set, so it is filled in by now too.
  ASSERT_TRUE(answers.WaitFor(3));
  for (size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers.at(i).code, 0) << answers.at(i).message;

  // Held to the end of the test, also across StoredRows; that cannot deadlock, because the three
  // completions are done with the mutex and the one in StoredRows does not take it.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(key_sender, "alice");
  EXPECT_EQ(sent.sender, "alice");
  EXPECT_EQ(sent.text, "from inside");
  // Searching backwards from position 0 can match only at the start, so 0 means the id begins with
  // the prefix.
  EXPECT_EQ(sent.id.rfind(alice_id_prefix, 0), 0u) << sent.id;
  EXPECT_EQ(StoredRows({sent.id}), std::vector<Row>{sent});
  EXPECT_EQ(conversations, std::vector<std::string>{"bob"});
  // The earlier message is there, as alice's; the one sent from inside may
  // be stored by then or not.
  bool earlier_found = false;
  for (const Row& row : history) {
    EXPECT_EQ(row.sender, "alice") << row.id;
    // Accumulates, so a later row that differs does not undo a match.
    earlier_found |= row == earlier;
  }
  EXPECT_TRUE(earlier_found);
}

}  // namespace
}  // namespace test
}  // namespace im
