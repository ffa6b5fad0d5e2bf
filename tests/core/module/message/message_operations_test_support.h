#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/include/im_message.h"
#include "core/include/im_message_element.h"
#include "core/module/idconvertor/id_convertor.h"
#include "core/module/message/message_storage.h"
#include "gtest/gtest.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/module_test_support.h"

namespace im {
namespace message {
namespace test {

using im::test::Answer;
using im::test::Record;

// The logged-in user, a peer and a group.
inline constexpr char kSelf[] = "me";
inline constexpr char kPeer[] = "bob";
inline constexpr char kGroup[] = "group";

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

// The message center over the fakes, with stored messages that read back
// with their tiny ids at once, and requests answered by command.
class MessageOperationsTest : public MessageCenterTestBase {
 protected:
  void SetUp() override {
    MessageCenterTestBase::SetUp();
    IDConvertor::GetInstance()->GetStorageForTesting()->Insert(
        {{kMe, kSelf}, {kBob, kPeer}});
  }

  MessageStorage* storage() { return center_->storage_for_testing(); }

  template <typename... Results>
  void Wait(const std::shared_ptr<Answer<Results...>>& answer) {
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }))
        << Events();
  }

  // Stores the messages and waits for the rows.
  void Store(std::unique_ptr<Message> message) {
    auto [answer, callback] = Record<>();
    storage()->InsertMessage(message.get(), true, std::move(callback));
    Wait(answer);
    ASSERT_EQ(answer->code, 0) << answer->message;
  }

  // The stored message of |key|, null when there is no row.
  std::shared_ptr<Message> Stored(const MessageKey& key) {
    auto [answer, callback] = Record<std::shared_ptr<Message>>();
    storage()->GetMessage(key, std::move(callback));
    Wait(answer);
    return std::get<0>(answer->results);
  }

  // Runs the loop until every answer of the statements queued so far has
  // been handled.
  void Drain() {
    auto [answer, callback] = Record<>();
    storage()->ClearGroupMessage("no such group", std::move(callback));
    Wait(answer);
    loop_->RunUntilIdle();
  }

  // Closes the databases: every later statement fails.
  void CloseDatabase() {
    ASSERT_TRUE(im::test::LoopDatabase::Close());
    database_open_ = false;
  }

  // The oldest unanswered request of |command|, after waiting for one;
  // null (a failure) when none comes.
  FakeMessageServices::Request* WaitForRequest(const std::string& command) {
    FakeMessageServices::Request* found = nullptr;
    const bool came = loop_->RunUntil([this, &command, &found] {
      for (FakeMessageServices::Request& request : services_->requests) {
        if (request.command == command && !request.completion.is_null()) {
          found = &request;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(came) << "no request of " << command << Events();
    return came ? found : nullptr;
  }
  // Answers the oldest unanswered request of |command|; its body.
  std::string Reply(const std::string& command, const std::string& body) {
    return AnswerRequest(command, 0, std::string(), body);
  }
  std::string Fail(const std::string& command,
                   int code,
                   const std::string& message) {
    return AnswerRequest(command, code, message, std::string());
  }
  size_t Unanswered() const {
    size_t count = 0;
    for (const FakeMessageServices::Request& request : services_->requests)
      count += request.completion.is_null() ? 0 : 1;
    return count;
  }

 private:
  std::string AnswerRequest(const std::string& command,
                            int code,
                            const std::string& message,
                            const std::string& body) {
    FakeMessageServices::Request* request = WaitForRequest(command);
    if (!request)
      return std::string();
    const std::string sent = request->body;
    // Answering may add requests.
    common::SendPacketCallback completion = std::move(request->completion);
    std::move(completion).Run(code, message, common::testing::Buf(body));
    return sent;
  }
};

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_OPERATIONS_TEST_SUPPORT_H_
