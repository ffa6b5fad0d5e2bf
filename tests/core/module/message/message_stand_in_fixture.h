#ifndef TESTS_CORE_MODULE_MESSAGE_MESSAGE_STAND_IN_FIXTURE_H_
#define TESTS_CORE_MODULE_MESSAGE_MESSAGE_STAND_IN_FIXTURE_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/message/message_center.h"
#include "core/module/message/message_services.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/message_service.h"

namespace im {
namespace message {
namespace test {

// The library's services of the message center, whose server-corrected
// clock a test may move on (rather than wait out a pacing).
class MovableClockServices : public MessageServices {
 public:
  explicit MovableClockServices(const std::atomic<uint64_t>* seconds_ahead)
      : seconds_ahead_(seconds_ahead) {}
  uint64_t GetSyncTime() override {
    return MessageServices::GetSyncTime() + seconds_ahead_->load();
  }

 private:
  const std::atomic<uint64_t>* const seconds_ahead_;
};

// The message center end to end: the process-wide long connection to the
// stand-in service on loopback, "me" logged in and registered online, the
// user's databases on disk, and the service's message side over groups the
// test sets. The other users are the service sending in their names.
class MessageStandInTestBase : public im::test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        service_.get(), login_.get(), &groups_);
    // The test's loop looks at the service's state again when it changes.
    messages_->SetChangeHook([] { imnet::test::TestIOLoop::Wake(); });
    // Longer than a write takes to be committed.
    messages_->SetRedeliveryDelay(std::chrono::milliseconds(2000));
    // Everybody the tests talk to is known to the service.
    for (const char* user : {"me", "bob", "mallory"})
      login_->TinyIdOf(user);
    LogIn("me");
    RegisterOnline("me");
    center_ = std::make_unique<MessageCenter>(
        std::make_unique<MovableClockServices>(&seconds_ahead_));
    center_->SetRelationshipDelegate(&delegates_);
    center_->SetGroupDelegate(&delegates_);
    center_->SetConversationDelegate(&delegates_);
    observer_ = std::make_shared<RecordingObserver>(&log_);
    center_->SetObserver(observer_);
    spy_ = std::make_unique<NotificationSpy>(&log_);
    center_->Init();
  }

  void TearDown() override {
    center_->Uninit();
    center_.reset();
    spy_.reset();
    StandInModuleTest::TearDown();
    messages_.reset();
  }

  void RegisterOnline(const std::string& user_id) {
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        login::OnlineCodec().Encode(login_->TinyIdOf(user_id), true);
    ASSERT_TRUE(body);
    auto reply = SendAndWait(jov_stand_in::kRegisterCommand,
                             common::testing::Str(*body));
    ASSERT_EQ(reply->code, 0) << reply->message;
    ASSERT_NE(login_->OnlineConnectionOf(user_id), 0u);
  }

  // Waits on the loop until the service has no push for "me" waiting.
  void WaitUntilEverythingAcknowledged() {
    ASSERT_TRUE(loop_->RunUntil(
        [this] { return messages_->UnacknowledgedPushes("me") == 0; }))
        << Events();
  }

  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const std::unique_ptr<Message>& message : observer_->received)
      texts.push_back(TextOf(*message));
    return texts;
  }

  std::string Events() const {
    std::string all;
    for (const std::string& event : log_.events())
      all += "\n  " + event;
    return all;
  }

  using Sent = im::test::Answer<std::unique_ptr<Message>>;

  std::shared_ptr<Sent> Send(std::unique_ptr<Message> message) {
    auto [sent, callback] = im::test::Record<std::unique_ptr<Message>>();
    center_->SendMessage(std::move(message), nullptr, std::move(callback));
    return sent;
  }

  // Sends |message| and waits for its answer, which must be a success.
  std::unique_ptr<Message> SendOK(std::unique_ptr<Message> message) {
    std::shared_ptr<Sent> sent = Send(std::move(message));
    EXPECT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
    EXPECT_EQ(sent->code, 0) << sent->message;
    return std::move(std::get<0>(sent->results));
  }

  std::unique_ptr<Message> Outgoing(MessageType type,
                                    const std::string& to,
                                    const std::string& text,
                                    uint64_t random) {
    return OutgoingText(type, to, text, random, login_->TinyIdOf("me"));
  }

  jov_stand_in::GroupTable groups_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
  EventLog log_;
  FakeDelegates delegates_;
  std::shared_ptr<RecordingObserver> observer_;
  std::unique_ptr<NotificationSpy> spy_;
  // How far the center's clock is ahead of the server-corrected one.
  std::atomic<uint64_t> seconds_ahead_{0};
  std::unique_ptr<MessageCenter> center_;
};

}  // namespace test
}  // namespace message
}  // namespace im

#endif  // TESTS_CORE_MODULE_MESSAGE_MESSAGE_STAND_IN_FIXTURE_H_
