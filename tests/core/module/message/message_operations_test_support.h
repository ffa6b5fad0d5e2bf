#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/notification_center.h"
#include "core/include/im_message.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/message/message_services.h"
#include "core/module/message/message_storage.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace test {

using im::test::Answer;
using im::test::Record;

// The logged-in user, a peer and a group, with their tiny ids.
inline constexpr char kSelf[] = "user";
inline constexpr char kPeer[] = "peer";
inline constexpr char kGroup[] = "group";
inline constexpr uint64_t kSelfTiny = 144115188075911000ull;
inline constexpr uint64_t kPeerTiny = 144115188075911001ull;

// The services of the module as a test scripts them: requests and
// transfers wait for the test to answer them; ids convert from a table;
// the clock and the login are what the test sets.
class ScriptedMessageServices : public MessageServices {
 public:
  struct Request {
    std::string command;
    std::string body;
    common::SendPacketCallback completion;
  };
  struct Transfer {
    std::string url;
    std::string path;
    DownloadParam param;
    bool big_data = false;
    common::VardoHelper::ProgressCallback file_progress;
    common::VardoHelper::DownloadCompletionCallback file_completion;
    common::BigDataChannel::ProgressCallback big_data_progress;
    common::BigDataChannel::ResultCallback big_data_completion;
  };

  void Send(const std::string& command,
            basic::YRCopyOnWriteBuffer body,
            common::SendPacketCallback completion) override {
    requests.push_back(
        {command, common::testing::Str(body), std::move(completion)});
    imnet::test::TestIOLoop::Wake();
  }
  // The oldest unanswered request; fails the test when there is none or it
  // is for another command.
  Request Take(const std::string& command) {
    EXPECT_FALSE(requests.empty()) << "no request of " << command;
    if (requests.empty())
      return Request();
    Request request = std::move(requests.front());
    requests.pop_front();
    EXPECT_EQ(request.command, command);
    return request;
  }
  // Answers the oldest request of |command| with |body|; its body.
  std::string Reply(const std::string& command, const std::string& body) {
    Request request = Take(command);
    if (request.completion)
      std::move(request.completion).Run(0, "", common::testing::Buf(body));
    return request.body;
  }
  std::string Fail(const std::string& command,
                   int code,
                   const std::string& message) {
    Request request = Take(command);
    if (request.completion) {
      std::move(request.completion)
          .Run(code, message, basic::YRCopyOnWriteBuffer());
    }
    return request.body;
  }

  uint64_t DownloadFile(
      const std::string& url,
      const std::string& save_path,
      common::VardoHelper::ProgressCallback progress,
      common::VardoHelper::DownloadCompletionCallback completion) override {
    Transfer transfer;
    transfer.url = url;
    transfer.path = save_path;
    transfer.file_progress = std::move(progress);
    transfer.file_completion = std::move(completion);
    transfers.push_back(std::move(transfer));
    return transfers.size() - 1;
  }
  void DownloadBigDataFile(
      const DownloadParam& param,
      common::BigDataChannel::ProgressCallback progress,
      common::BigDataChannel::ResultCallback completion) override {
    Transfer transfer;
    transfer.param = param;
    transfer.big_data = true;
    transfer.big_data_progress = std::move(progress);
    transfer.big_data_completion = std::move(completion);
    transfers.push_back(std::move(transfer));
  }
  // Reports progress of transfer |index|, then, with |code| >= 0, ends it.
  void Progress(size_t index, uint64_t current, uint64_t total) {
    Transfer& transfer = transfers.at(index);
    if (transfer.big_data)
      transfer.big_data_progress.Run(current, total);
    else
      transfer.file_progress.Run(index, current, total);
  }
  void Complete(size_t index, int code, const std::string& message) {
    Transfer& transfer = transfers.at(index);
    if (transfer.big_data) {
      std::move(transfer.big_data_completion)
          .Run(code, message, transfer.param.file_path);
    } else {
      std::move(transfer.file_completion)
          .Run(index, code, message, transfer.path);
    }
  }

  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         IDConvertor::GetTinyIDCallback callback) override {
    ++conversions;
    std::map<std::string, uint64_t> found;
    for (const std::string& user_id : user_ids) {
      auto it = tiny_ids.find(user_id);
      if (it != tiny_ids.end())
        found[user_id] = it->second;
    }
    std::move(callback).Run(found);
  }
  void GetUserIDByTinyID(std::set<uint64_t> ids,
                         IDConvertor::GetUserIDCallback callback) override {
    ++conversions;
    asked_tiny_ids.insert(ids.begin(), ids.end());
    std::map<uint64_t, std::string> found;
    for (const auto& [user_id, tiny_id] : tiny_ids) {
      if (ids.count(tiny_id))
        found[tiny_id] = user_id;
    }
    std::move(callback).Run(found);
  }
  uint64_t GetSelfTinyID() override { return kSelfTiny; }
  std::string GetSelfUserID() override { return kSelf; }
  uint64_t GetSyncTime() override { return now; }

  std::deque<Request> requests;
  std::vector<Transfer> transfers;
  std::map<std::string, uint64_t> tiny_ids = {{kSelf, kSelfTiny},
                                              {kPeer, kPeerTiny}};
  std::set<uint64_t> asked_tiny_ids;
  int conversions = 0;
  uint64_t now = 1'700'000'000;
};

// The events the message components post, in order.
class MessageEventLog {
 public:
  struct LastMessage {
    ConversationKey conversation;
    MessageSource source = MessageSource{};
    std::shared_ptr<Message> message;
  };

  MessageEventLog() {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->AddObserver(
        common::kNotifyUpdateLastMessage, this,
        imbase::BindRepeating(
            [](MessageEventLog* log, ConversationKey key, MessageSource source,
               std::shared_ptr<Message> message) {
              log->order.push_back("10004");
              log->last_messages.push_back({key, source, std::move(message)});
              imnet::test::TestIOLoop::Wake();
            },
            imbase::Unretained(this)));
    center->AddObserver(
        common::kNotifyGroupIgnoredUnreadSequenceChange, this,
        imbase::BindRepeating(
            [](MessageEventLog* log, const std::string& group_id,
               const std::set<uint64_t>& sequences) {
              log->order.push_back("10016");
              log->ignored_sequences.emplace_back(group_id, sequences);
            },
            imbase::Unretained(this)));
    center->AddObserver(common::kNotifyUpdateC2CIgnoredUnreadMessage, this,
                        imbase::BindRepeating(
                            [](MessageEventLog* log, const std::string& peer,
                               const std::vector<MessageKey>& keys) {
                              log->order.push_back("10019");
                              log->ignored_messages.emplace_back(peer, keys);
                            },
                            imbase::Unretained(this)));
  }
  ~MessageEventLog() {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->RemoveObserver(common::kNotifyUpdateLastMessage, this);
    center->RemoveObserver(common::kNotifyGroupIgnoredUnreadSequenceChange,
                           this);
    center->RemoveObserver(common::kNotifyUpdateC2CIgnoredUnreadMessage, this);
  }

  std::vector<std::string> order;
  std::vector<LastMessage> last_messages;
  std::vector<std::pair<std::string, std::set<uint64_t>>> ignored_sequences;
  std::vector<std::pair<std::string, std::vector<MessageKey>>> ignored_messages;
};

// A message of the logged-in user's conversation with kPeer (sent or
// received) or of kGroup, with one text element.
inline std::unique_ptr<Message> MakeMessage(
    MessageType type,
    bool sent,
    uint64_t time,
    uint64_t sequence,
    uint64_t random,
    const std::string& text = "hello",
    MessageStatus status = MessageStatus::kSuccess) {
  auto message = std::make_unique<Message>();
  message->message_type = type;
  message->is_message_sender = sent;
  if (type == MessageType::kC2C) {
    message->sender_user_id = sent ? kSelf : kPeer;
    message->receiver_user_id = sent ? kPeer : kSelf;
  } else {
    message->group_id = kGroup;
    message->sender_user_id = sent ? kSelf : kPeer;
  }
  message->client_time = time;
  message->server_time = time;
  message->sequence = sequence;
  message->random = random;
  message->message_status = status;
  auto element = std::make_unique<TextElement>();
  element->content = text;
  message->elements.push_back(std::move(element));
  return message;
}

// A test on its own loop with the logged-in user's databases open in a
// temporary folder and a message storage over them.
class MessageOperationsTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    UseTicket(kSelfTiny, "a2", "d2", "key");
    ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, kSelf));
    // Stored messages take their tiny ids from the id cache, at once.
    IDConvertor::GetInstance()->GetStorageForTesting()->Insert(
        {{kSelfTiny, kSelf}, {kPeerTiny, kPeer}});
    storage_ = std::make_shared<MessageStorage>();
    storage_->Init();
  }

  void TearDown() override {
    storage_.reset();
    if (database_open_)
      EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  template <typename... Results>
  void Wait(const std::shared_ptr<Answer<Results...>>& answer) {
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }));
  }

  // Stores the messages and waits for the rows.
  void Store(std::vector<std::unique_ptr<Message>> messages) {
    std::vector<const Message*> rows;
    for (const auto& message : messages)
      rows.push_back(message.get());
    auto [answer, callback] = Record<>();
    storage_->InsertMessage(rows, true, std::move(callback));
    Wait(answer);
    ASSERT_EQ(answer->code, 0) << answer->message;
  }
  void Store(std::unique_ptr<Message> message) {
    std::vector<std::unique_ptr<Message>> messages;
    messages.push_back(std::move(message));
    Store(std::move(messages));
  }

  // The stored message of |key|, null when there is no row.
  std::shared_ptr<Message> Stored(const MessageKey& key) {
    auto [answer, callback] = Record<std::shared_ptr<Message>>();
    storage_->GetMessage(key, std::move(callback));
    Wait(answer);
    return answer->value();
  }

  // Runs the loop until nothing is left to do at once (answers of the
  // database thread included).
  void Drain() {
    auto [answer, callback] = Record<>();
    storage_->ClearGroupMessage("no such group", std::move(callback));
    Wait(answer);
    loop_->RunUntilIdle();
  }

  // Closes the databases: every later statement fails.
  void CloseDatabase() {
    ASSERT_TRUE(im::test::LoopDatabase::Close());
    database_open_ = false;
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  std::shared_ptr<MessageStorage> storage_;
  ScriptedMessageServices services_;
  bool database_open_ = true;
};

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_
