// The conversation module against the stand-in service on loopback, over
// the real long connection, id conversion, user settings and database: the
// list synchronisation and the pin and delete commands.

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/module/conversation/conversation_manager.h"
#include "tests/core/module/conversation/conversation_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/conversation_service.h"
#include "tests/service/message_records.h"

namespace im {
namespace conversation {
namespace test {
namespace {

using jov_stand_in::ConversationListEntry;
using jov_stand_in::ConversationService;

// Drives a ConversationManager as alice against a loopback ConversationService and checks both
// ends: what the manager lists and what the service recorded. Tests call Route first, so that
// messages already wait in the service's list, then StartAlice, then Synchronize and List, which
// run the loop until their answer has come. Last messages to be stored arrive in saved_ through
// the notification center. Notices arrive in notices_ through the service's sink, under
// notices_lock_, and are awaited on a condition variable instead of the loop.
class ConversationStandInTest : public im::test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    conversations_ =
        std::make_unique<ConversationService>(service_.get(), login_.get());
    conversations_->SetNoticeSink(
        [this](const std::string& user_id, uint64_t except,
               const jov_stand_in::MessageRecord& notice) {
          std::lock_guard<std::mutex> hold(notices_lock_);
          notices_.push_back(notice);
          notices_changed_.notify_all();
        });
    // Names the service hands out tiny ids for, in this order.
    for (const char* user : {"alice", "bob", "carol"})
      login_->TinyIdOf(user);
  }

  // The observer goes first, because its callback holds a bare pointer to saved_; then the
  // manager, and only then is the login status put back. Both centers are singletons, so anything
  // left in them would carry over into the next test.
  void TearDown() override {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifySaveConversationLastMessage, this);
    if (manager_) {
      manager_->Uninit();
      manager_.reset();
    }
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kUnLogined));
    StandInModuleTest::TearDown();
    // Released after the base teardown, so that work still finishing there can reach it. Its sink
    // captures this, so it must be gone before the fixture's members are.
    conversations_.reset();
  }

  // Logs alice in and starts her conversation module.
  void StartAlice() {
    LogIn("alice");
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kLogined));
    manager_ = std::make_unique<ConversationManager>();
    // The delegates and the observer are set before Init, so that whatever Init starts already
    // finds them.
    manager_->SetRelationshipDelegate(&delegates_);
    manager_->SetGroupDelegate(&delegates_);
    manager_->SetMessageDelegate(&delegates_);
    observer_ = std::make_shared<RecordingObserver>();
    manager_->SetObserver(observer_);
    manager_->Init();
    common::NotificationCenter::GetInstance()->AddObserver(
        common::kNotifySaveConversationLastMessage, this,
        imbase::BindRepeating(
            [](std::vector<std::shared_ptr<Message>>* saved,
               std::shared_ptr<Message> message) {
              if (message)
                saved->push_back(message);
            },
            &saved_));
  }

  // A one-to-one message the service routed from |from| to |to|.
  void Route(const std::string& from, const std::string& to, uint32_t time) {
    conversations_->OnC2CText(from, to, time, "hi");
  }

  int Synchronize() {
    // Shared ownership keeps the answer alive for the predicate. A timeout only fails the
    // expectation: the helper then still returns the code the answer holds.
    auto answer = std::make_shared<Answer<>>();
    manager_->SynchronizeConversationList(Record(answer));
    EXPECT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }));
    return answer->code;
  }

  std::vector<std::unique_ptr<Conversation>> List() {
    using PageAnswer = Answer<std::vector<std::unique_ptr<Conversation>>,
                              const uint64_t&, const bool&>;
    auto answer = std::make_shared<PageAnswer>();
    // Order key 0 means from the top, and 100 is more than these tests ever list, so one page
    // holds the whole list.
    manager_->GetConversationList(0, 100, Record(answer));
    EXPECT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }));
    // The conversations are held by unique_ptr, so the list has to be moved out of the answer.
    return std::move(std::get<0>(answer->results));
  }

  std::unique_ptr<ConversationService> conversations_;
  std::unique_ptr<ConversationManager> manager_;
  std::shared_ptr<RecordingObserver> observer_;
  // One object plays all three delegate roles, and the manager is given its bare address. Members
  // are destroyed in reverse order, this one before manager_, which is why TearDown resets the
  // manager explicitly.
  FakeDelegates delegates_;
  std::mutex notices_lock_;
  std::condition_variable notices_changed_;
  std::vector<jov_stand_in::MessageRecord> notices_;
  // The last messages handed to the message module to store.
  std::vector<std::shared_ptr<Message>> saved_;
};

TEST_F(ConversationStandInTest, TheListComesPageByPageWithItsPins) {
  // Five conversations follow: bob, carol, user0, user1 and user2, at times 100 to 104. Pages of
  // two split them 2 + 2 + 1, hence three requests.
  conversations_->SetPageSize(2);
  Route("bob", "alice", 100);
  Route("alice", "carol", 101);
  for (int i = 0; i < 3; ++i)
    Route("user" + std::to_string(i), "alice", 102 + i);
  StartAlice();
  ASSERT_EQ(Synchronize(), 0);
  // Five conversations in pages of two, from timestamp 0.
  const std::vector<uint64_t> requests = conversations_->page_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], 0u);
  std::vector<std::unique_ptr<Conversation>> list = List();
  ASSERT_EQ(list.size(), 5u);
  // The newest change is on top; every last message went to the message
  // module to be stored.
  EXPECT_EQ(list[0]->GetConversationKey().ToString(), "c2c_user2");
  EXPECT_EQ(saved_.size(), 5u);

  // A second run asks from where the first ended and learns of pins.
  auto pin = std::make_shared<Answer<>>();
  manager_->PinConversation(C2CKey("bob"), true, Record(pin));
  ASSERT_TRUE(loop_->RunUntil([pin] { return pin->runs > 0; }));
  ASSERT_EQ(pin->code, 0) << pin->message;
  // carol is already listed, so this message moves her conversation and adds none: the size stays
  // 5.
  Route("carol", "alice", 200);
  ASSERT_EQ(Synchronize(), 0);
  EXPECT_GT(conversations_->page_requests().back(), 0u);
  list = List();
  ASSERT_EQ(list.size(), 5u);
  // The pin outranks recency: bob's last message is from 100 and carol's from 200, yet bob is on
  // top.
  EXPECT_EQ(list[0]->GetConversationKey().ToString(), "c2c_bob");
  EXPECT_TRUE(list[0]->IsPlaceHead());
  // carol's newer message came with the second run.
  ASSERT_FALSE(saved_.empty());
  EXPECT_EQ(saved_.back()->server_time, 200u);
  EXPECT_EQ(saved_.back()->sender_user_id, "carol");
}

TEST_F(ConversationStandInTest, PinsAndDeletesReachTheService) {
  Route("bob", "alice", 100);
  Route("carol", "alice", 101);
  StartAlice();
  ASSERT_EQ(Synchronize(), 0);

  auto pin = std::make_shared<Answer<>>();
  // The pin and the delete are issued without waiting in between, and one wait covers both
  // answers. The checks on changes[1] and notices_[1] rely on the service handling them in this
  // order.
  manager_->PinConversation(C2CKey("carol"), true, Record(pin));
  auto remove = std::make_shared<Answer<>>();
  manager_->DeleteConversation(C2CKey("bob"), true, Record(remove));
  ASSERT_TRUE(loop_->RunUntil(
      [pin, remove] { return pin->runs > 0 && remove->runs > 0; }));
  EXPECT_EQ(pin->code, 0) << pin->message;
  EXPECT_EQ(remove->code, 0) << remove->message;

  const std::vector<ConversationListEntry> entries =
      conversations_->ListOf("alice");
  // bob's entry is gone from the service's own list, so the delete was not merely local.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].peer_user_id, "carol");
  EXPECT_TRUE(entries[0].pinned);
  const std::vector<jov_stand_in::ConversationChange> changes =
      conversations_->changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].operation, "delete");
  EXPECT_EQ(changes[1].peer_user_id, "bob");
  EXPECT_TRUE(changes[1].clear_cloud);
  // The user's other devices are told, with a conversation notice; the
  // service tells them after it has answered.
  std::unique_lock<std::mutex> hold(notices_lock_);
  // The wait releases the lock while it sleeps, so the sink can append. On a timeout it just
  // returns, and the size check below reports the failure.
  notices_changed_.wait_for(hold, std::chrono::seconds(60),
                            [this] { return notices_.size() >= 2; });
  ASSERT_EQ(notices_.size(), 2u);
  jov::standin::ConversationNotice notice;
  ASSERT_TRUE(jov_stand_in::ParseNotice(notices_[1], &notice));
  EXPECT_EQ(notice.operation(), 1u);
  ASSERT_EQ(notice.deleted().conversations_size(), 1);
  // The notice names the peer by tiny id, not by user id, so the expected value is looked up in
  // the login service.
  EXPECT_EQ(notice.deleted().conversations(0).peer_tiny_id(),
            login_->TinyIdOf("bob"));
}

TEST_F(ConversationStandInTest, ARefusedPageKeepsTheStoredTimestamp) {
  Route("bob", "alice", 100);
  StartAlice();
  // The scripted refusal serves one page request only: the first run gets 70001, and the second is
  // answered normally.
  conversations_->Script(
      jov_stand_in::kConversationPageCommand,
      {jov_stand_in::ScriptedAnswer::kResultHead, 70001, "busy"});
  EXPECT_EQ(Synchronize(), 70001);
  EXPECT_TRUE(List().empty());
  ASSERT_EQ(Synchronize(), 0);
  // The refused request is recorded too, so two zeros mean that both runs asked from the start.
  // Had the failed run moved the timestamp, the second could have missed bob.
  EXPECT_EQ(conversations_->page_requests(), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(List().size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
