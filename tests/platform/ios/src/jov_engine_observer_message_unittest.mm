#import "platform/ios/src/jov_engine_observer.h"

#import <Foundation/Foundation.h>

#include <Block.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_message.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A message from alice (tiny id 1001) at client time 5 with random value
// |random|, holding |elements|.
std::unique_ptr<im::Message> Incoming(
    im::MessageType type,
    uint64_t random,
    std::vector<std::unique_ptr<im::MessageBaseElement>> elements) {
  auto message = std::make_unique<im::Message>();
  message->message_type = type;
  message->sender_user_id = "alice";
  message->sender_tiny_id = 1001;
  message->sender_user_info.user_id = "alice";
  message->sender_user_info.nick_name = "Alice";
  message->sender_group_member_info.user_id = "alice";
  message->sender_group_member_info.name_card = "host";
  message->receiver_user_id = "bob";
  if (type != im::MessageType::kC2C)
    message->group_id = "g1";
  message->is_message_sender = false;
  message->client_time = 5;
  message->random = random;
  message->message_status = im::MessageStatus::kSuccess;
  message->elements = std::move(elements);
  return message;
}

std::unique_ptr<im::MessageBaseElement> Text(const std::string& content) {
  auto element = std::make_unique<im::TextElement>();
  element->content = content;
  return element;
}

std::unique_ptr<im::MessageBaseElement> Custom(const std::string& data) {
  auto element = std::make_unique<im::CustomElement>();
  element->data = data;
  return element;
}

template <typename... Elements>
std::vector<std::unique_ptr<im::MessageBaseElement>> ElementsOf(
    Elements... elements) {
  std::vector<std::unique_ptr<im::MessageBaseElement>> list;
  (list.push_back(std::move(elements)), ...);
  return list;
}

class JOVEngineObserverMessageTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    bridge_ = std::make_shared<JOVEngineObserver>();
    signaling_ = NewListener("signaling");
    first_ = NewListener("first");
    second_ = NewListener("second");
    advanced_ = NewListener("advanced");
    bridge_->SetSignalingListener(signaling_);
    bridge_->AddSimpleMessageListener(first_);
    bridge_->AddSimpleMessageListener(second_);
    bridge_->AddAdvanceMessageListener(advanced_);
    RunMainQueue();
  }

  void TearDown() override {
    bridge_.reset();
    RunMainQueue();
    for (JOVRecordingListener* listener :
         {signaling_, first_, second_, advanced_}) {
      [listener release];
    }
    ObjCTest::TearDown();
  }

  JOVRecordingListener* NewListener(const char* name) {
    JOVRecordingListener* listener = [[JOVRecordingListener alloc] init];
    listener->journal_ = &journal_;
    listener->name_ = name;
    return listener;
  }

  // Reports |messages| from the core's thread.
  void Receive(std::vector<std::unique_ptr<im::Message>> messages) {
    RunOnOtherThread(
        [&] { bridge_->OnReceiveNewMessage(std::move(messages)); });
  }

  template <typename... Messages>
  static std::vector<std::unique_ptr<im::Message>> MessagesOf(
      Messages... messages) {
    std::vector<std::unique_ptr<im::Message>> list;
    (list.push_back(std::move(messages)), ...);
    return list;
  }

  testing::FakeEngine engine_;  // The clock of the converted records.
  std::shared_ptr<JOVEngineObserver> bridge_;
  std::vector<std::string> journal_;
  JOVRecordingListener* signaling_ = nil;
  JOVRecordingListener* first_ = nil;
  JOVRecordingListener* second_ = nil;
  JOVRecordingListener* advanced_ = nil;
};

TEST_F(JOVEngineObserverMessageTest, AOneToOneTextReachesEveryListenerInOrder) {
  Receive(MessagesOf(
      Incoming(im::MessageType::kC2C, 9, ElementsOf(Text("hello")))));
  EXPECT_THAT(journal_, IsEmpty());
  RunMainQueue();
  EXPECT_THAT(journal_,
              ElementsAre("signaling: message 1001-5-9 1 hello",
                          "first: c2c text 1001-5-9 from alice/Alice: hello",
                          "second: c2c text 1001-5-9 from alice/Alice: hello",
                          "advanced: message 1001-5-9 1 hello"));
  for (JOVRecordingListener* listener : {signaling_, first_, advanced_})
    EXPECT_TRUE(listener->all_on_main_thread_);
  // Two messages of equal content, one each.
  ASSERT_EQ(1u, [signaling_->messages_ count]);
  ASSERT_EQ(1u, [advanced_->messages_ count]);
  V2JOVMessage* signaled = [signaling_->messages_ firstObject];
  V2JOVMessage* whole = [advanced_->messages_ firstObject];
  EXPECT_NE(signaled, whole);
  EXPECT_NE([signaled getMessage], [whole getMessage]);
  EXPECT_NSEQ(@"alice", whole.sender);
  EXPECT_NSEQ(@"alice", whole.userID);
}

TEST_F(JOVEngineObserverMessageTest,
       EachTextAndCustomElementIsOneSimpleDelivery) {
  Receive(MessagesOf(
      Incoming(im::MessageType::kGroup, 1,
               ElementsOf(Text("one"), Custom(""),
                          std::make_unique<im::ImageElement>(), Text("two")))));
  RunMainQueue();
  EXPECT_THAT(
      first_->events_,
      ElementsAre("group text 1001-5-1 in g1 from alice/host: one",
                  "group custom 1001-5-1 in g1 from alice/host: 0 bytes",
                  "group text 1001-5-1 in g1 from alice/host: two"));
  EXPECT_EQ(first_->events_, second_->events_);
  EXPECT_THAT(advanced_->events_, ElementsAre("message 1001-5-1 1 one"));
}

TEST_F(JOVEngineObserverMessageTest, OnlyOneToOneMessagesUseTheOneToOneCalls) {
  struct Case {
    int32_t type;
    const char* heard;
  } const cases[] = {
      {1, "c2c custom 1001-5-2 from alice/Alice: 3 bytes"},
      {2, "group custom 1001-5-2 in g1 from alice/host: 3 bytes"},
      {3, "group custom 1001-5-2 in g1 from alice/host: 3 bytes"},
      {0, "group custom 1001-5-2 in (nil) from alice/host: 3 bytes"},
  };
  for (const Case& c : cases) {
    first_->events_.clear();
    auto message = Incoming(static_cast<im::MessageType>(c.type), 2,
                            ElementsOf(Custom(std::string("a\0b", 3))));
    if (c.type == 0)
      message->group_id.clear();
    Receive(MessagesOf(std::move(message)));
    RunMainQueue();
    EXPECT_THAT(first_->events_, ElementsAre(c.heard)) << c.type;
  }
}

TEST_F(JOVEngineObserverMessageTest,
       AMessageWithoutTextOrCustomDataSkipsTheSimpleListeners) {
  auto image = std::make_unique<im::ImageElement>();
  image->origin_image_url = "http://image";
  auto unknown = std::make_unique<im::MessageBaseElement>();
  unknown->element_type = im::ElementType::kGroupSystem;
  Receive(MessagesOf(Incoming(im::MessageType::kC2C, 3,
                              ElementsOf(std::move(image), std::move(unknown))),
                     nullptr));
  RunMainQueue();
  EXPECT_THAT(journal_, ElementsAre("signaling: message 1001-5-3 3 (nil)",
                                    "advanced: message 1001-5-3 3 (nil)"));
}

TEST_F(JOVEngineObserverMessageTest,
       EveryDeliveryOfAMessageComesBeforeTheNext) {
  Receive(MessagesOf(
      Incoming(im::MessageType::kC2C, 1, ElementsOf(Text("first"))),
      Incoming(im::MessageType::kC2C, 2, ElementsOf(Text("second")))));
  bridge_->RemoveSimpleMessageListener(second_);
  RunMainQueue();
  EXPECT_THAT(journal_,
              ElementsAre("signaling: message 1001-5-1 1 first",
                          "first: c2c text 1001-5-1 from alice/Alice: first",
                          "second: c2c text 1001-5-1 from alice/Alice: first",
                          "advanced: message 1001-5-1 1 first",
                          "signaling: message 1001-5-2 1 second",
                          "first: c2c text 1001-5-2 from alice/Alice: second",
                          "second: c2c text 1001-5-2 from alice/Alice: second",
                          "advanced: message 1001-5-2 1 second"));
}

TEST_F(JOVEngineObserverMessageTest,
       AListenerRemovingItselfHearsWhatWasQueuedBefore) {
  std::shared_ptr<JOVEngineObserver> bridge = bridge_;
  __block bool removed = false;
  first_->onEvent_ = Block_copy(^(JOVRecordingListener* listener) {
    if (removed)
      return;
    removed = true;
    bridge->RemoveSimpleMessageListener(listener);
  });
  Receive(MessagesOf(
      Incoming(im::MessageType::kC2C, 1, ElementsOf(Text("queued"))),
      Incoming(im::MessageType::kC2C, 2, ElementsOf(Text("also queued")))));
  RunMainQueue();
  Receive(MessagesOf(
      Incoming(im::MessageType::kC2C, 3, ElementsOf(Text("after")))));
  RunMainQueue();
  // The walk under way and the deliveries queued before the removal reach
  // both listeners; the later one only the other.
  EXPECT_THAT(first_->events_,
              ElementsAre("c2c text 1001-5-1 from alice/Alice: queued",
                          "c2c text 1001-5-2 from alice/Alice: also queued"));
  EXPECT_THAT(second_->events_,
              ElementsAre("c2c text 1001-5-1 from alice/Alice: queued",
                          "c2c text 1001-5-2 from alice/Alice: also queued",
                          "c2c text 1001-5-3 from alice/Alice: after"));
}

TEST_F(JOVEngineObserverMessageTest,
       ASimulatedMessageSkipsTheSignalingListener) {
  JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
  record.nativeMessageType = 1;
  record.sender = @"carol";
  record.senderTinyID = 7;
  record.clientTime = 8;
  record.random = 9;
  JOVCustomElem* signal = [[[JOVCustomElem alloc] init] autorelease];
  signal.data = [NSData dataWithBytes:"{}" length:2];
  [record addElement:signal];
  bridge_->SimulateReceiveNewMessage(record);
  bridge_->SimulateReceiveNewMessage(nil);
  RunMainQueue();
  EXPECT_THAT(journal_,
              ElementsAre("first: c2c custom 7-8-9 from (nil)/(nil): 2 bytes",
                          "second: c2c custom 7-8-9 from (nil)/(nil): 2 bytes",
                          "advanced: message 7-8-9 2 (nil)"));
}

TEST_F(JOVEngineObserverMessageTest, ReceiptsComeTogetherAndRevokesOneByOne) {
  std::vector<im::ReceiptInfo> receipts(3);
  const char* users[] = {"bob", "carol", ""};
  for (size_t i = 0; i < receipts.size(); ++i) {
    receipts[i].user_id = users[i];
    receipts[i].receipt_timestamp = 100 + i;
  }
  std::vector<im::MessageKey> keys(2);
  keys[0].sender_tiny_id = 1001;
  keys[0].client_time = 5;
  keys[0].random = 6;
  keys[1].sender_user_id = "alice";  // No tiny id: named by the user id.
  keys[1].client_time = 7;
  keys[1].random = 8;
  RunOnOtherThread([&] {
    bridge_->OnReceiveMessageReceipt(receipts);
    bridge_->OnReceiveMessageReceipt({});
    bridge_->OnReceiveMessageRevoked(keys);
    bridge_->OnReceiveMessageRevoked({});
    bridge_->OnReceiveMessageModified(MessagesOf(
        Incoming(im::MessageType::kC2C, 1, ElementsOf(Text("changed")))));
  });
  RunMainQueue();
  EXPECT_THAT(journal_,
              ElementsAre("advanced: receipts [bob@100 carol@101 "
                          "(nil)@102]",
                          "advanced: receipts []", "advanced: revoked 1001-5-6",
                          "advanced: revoked alice-7-8"));
  EXPECT_TRUE(advanced_->all_on_main_thread_);
}

// The core's thread goes on reporting while the main queue delivers what it
// posted before. Everything a delivery uses is the posted task's alone: the
// core's thread releases none of it after posting, so no object's last
// release races the listener's use of it (the thread checker build shows
// such a race).
TEST_F(JOVEngineObserverMessageTest, DeliveriesRunWhileTheCoreThreadGoesOn) {
  constexpr int kRounds = 64;
  // Per round: each message is heard by the signaling listener, twice by
  // each simple listener (text and custom) and by the advanced listener;
  // the revoke and the receipts once each.
  constexpr size_t kPerRound = 2 * (1 + 2 + 2 + 1) + 1 + 1;
  std::thread core([this] {
    compat::ScopedObjCCall scope;
    for (int round = 0; round < kRounds; ++round) {
      for (im::MessageType type :
           {im::MessageType::kC2C, im::MessageType::kGroup}) {
        bridge_->OnReceiveNewMessage(MessagesOf(
            Incoming(type, round, ElementsOf(Text("text"), Custom("custom")))));
      }
      std::vector<im::MessageKey> keys(1);
      keys[0].sender_tiny_id = 1001;
      keys[0].random = round;
      bridge_->OnReceiveMessageRevoked(keys);
      std::vector<im::ReceiptInfo> receipts(1);
      receipts[0].user_id = "bob";
      bridge_->OnReceiveMessageReceipt(receipts);
    }
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (journal_.size() < kRounds * kPerRound &&
         std::chrono::steady_clock::now() < deadline) {
    queue()->WaitForWork(imbase::TimeDelta::FromMilliseconds(100));
    RunMainQueue();
  }
  core.join();
  RunMainQueue();
  EXPECT_EQ(journal_.size(), kRounds * kPerRound);
  EXPECT_EQ(journal_.back(), "advanced: receipts [bob@0]");
}

TEST_F(JOVEngineObserverMessageTest, AFreedListenerIsSkipped) {
  bridge_->RemoveSimpleMessageListener(first_);
  RunMainQueue();
  [first_ release];
  first_ = nil;
  Receive(MessagesOf(
      Incoming(im::MessageType::kC2C, 4, ElementsOf(Text("still here?")))));
  [second_ release];
  second_ = nil;
  RunMainQueue();
  EXPECT_THAT(journal_,
              ElementsAre("signaling: message 1001-5-4 1 still here?",
                          "advanced: message 1001-5-4 1 still here?"));
}

}  // namespace
}  // namespace jov
