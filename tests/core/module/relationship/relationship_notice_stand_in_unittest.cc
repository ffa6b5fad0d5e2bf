// The stand-in service's relationship notices through the library: the
// records the service sends are decoded by the library's message decoder,
// named by the id conversion and posted as event 10003, as the messaging
// module does with pushes, to the relationship module on the long
// connection to the stand-in.

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/module/relationship/relationship_manager.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/module_util.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/module_test_support.h"
#include "tests/core/module/relationship/relationship_test_support.h"
#include "tests/service/relationship_service.h"

namespace im {
namespace relationship {
namespace {

using jov_stand_in::RelationshipService;

// What the engine's relationship observer hears, as text.
class HeardEvents : public IMRelationshipObserver {
 public:
  void OnSelfInfoUpdated(const UserInfo& info) override {
    Add("self " + info.nick_name);
  }
  void OnFriendInfoChanged(const std::vector<FriendInfo>& friends) override {
    // One event per friend, not per callback: a single call with two friends counts as two in
    // WaitForEvents.
    for (const FriendInfo& info : friends)
      Add("changed " + info.user_id + ":" + info.nick_name + ":" + info.remark);
  }
  void OnFriendListAdded(const std::vector<FriendInfo>& friends) override {
    for (const FriendInfo& info : friends)
      Add("friend added " + info.user_id);
  }
  void OnFriendListDeleted(const std::vector<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids)
      Add("friend deleted " + user_id);
  }
  void OnBlackListAdded(const std::vector<FriendInfo>& friends) override {
    // The nick name is included to show that the record was completed from the user's profile,
    // which the notice tests check for Carol.
    for (const FriendInfo& info : friends)
      Add("blocked " + info.user_id + ":" + info.nick_name);
  }
  void OnBlackListDeleted(const std::vector<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids)
      Add("unblocked " + user_id);
  }
  void OnFriendApplicationListAdded(
      const std::vector<FriendApplication>& applications) override {
    for (const FriendApplication& application : applications) {
      // The application type is written as its enum number, after the user id.
      Add("application " + application.user_id + ":" +
          std::to_string(static_cast<int>(application.application_type)));
    }
  }
  void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) override {
    for (const std::string& user_id : user_ids)
      Add("application deleted " + user_id);
  }
  void OnFriendApplicationListRead() override { Add("applications read"); }

  std::vector<std::string> events;

 private:
  void Add(const std::string& event) {
    // The wake makes a RunUntil that waits on the number of events check its condition again.
    events.push_back(event);
    imnet::test::TestIOLoop::Wake();
  }
};

class RelationshipNoticeStandInTest : public im::test::StandInModuleTest {
 protected:
  void SetUp() override {
    StandInModuleTest::SetUp();
    relationships_ =
        std::make_unique<RelationshipService>(service_.get(), login_.get());
    alice_ = login_->TinyIdOf("alice");
    login_->TinyIdOf("bob");
    login_->TinyIdOf("carol");
    relationships_->SetProfileText("bob", "Tag_Profile_IM_Nick", "Bob");
    relationships_->SetProfileText("carol", "Tag_Profile_IM_Nick", "Carol");
    // Friendship is entered per direction. The remark "Bobby" belongs to Alice's list alone, and
    // Bob's entry for her has none.
    relationships_->AddToFriendList("alice", "bob", "Bobby");
    relationships_->AddToFriendList("bob", "alice", "");
    relationships_->SetNoticeSink(
        [this](const std::string& user_id,
               const jov::standin::MessageRecord& record) {
          // The sink and Deliver share records_, so both take the lock. Notices for other users
          // are dropped, which keeps the count given to Deliver a count of Alice's alone.
          std::lock_guard<std::mutex> hold(lock_);
          if (user_id == "alice")
            records_.push_back(record.SerializeAsString());
        });
    LogIn("alice");
    // The test states the logged-in status itself, before the manager is initialised.
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kLogined));
    manager_ = std::make_unique<RelationshipManager>();
    // The observer is set before Init so that it hears events from the very start.
    manager_->SetObserver(heard_);
    manager_->Init();
  }

  void TearDown() override {
    manager_->Uninit();
    manager_.reset();
    // The status centre is shared by the whole process, so the logged-in status must not be left
    // behind for the next test.
    common::StatusCenter::GetInstance()->SetIntValue(common::kStatusLoginStatus,
                                                     0);
    StandInModuleTest::TearDown();
    relationships_.reset();
  }

  // Delivers Alice's notices up to the |count|-th, as the messaging module
  // delivers pushes: decoded, named, posted.
  void Deliver(size_t count) {
    // The count must not be below the number already delivered, since the range copied below
    // starts there. Deliver(1) followed by Deliver(2) posts the first record and then only the
    // second.
    ASSERT_TRUE(relationships_->WaitUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock_);
          return records_.size() >= count;
        },
        std::chrono::seconds(30)));
    std::vector<std::string> records;
    {
      // The new records are copied under the lock and handled after its release, so the sink can
      // go on adding while the loop runs.
      std::lock_guard<std::mutex> hold(lock_);
      records.assign(records_.begin() + delivered_, records_.begin() + count);
      delivered_ = count;
    }
    for (const std::string& bytes : records) {
      basic::CPBMessageDecoder record;
      ASSERT_TRUE(record.Decode(bytes.data(), bytes.size()));
      // Alice's tiny id is passed along, as the record is decoded from her side as the logged-in
      // user.
      std::shared_ptr<Message> message =
          MessageDecoder::Decode(&record, alice_);
      ASSERT_TRUE(message);
      // The list is shared with the callback, which may run after ConvertMessageTinyIDToUserID has
      // returned. It becomes non-empty once the names are there, and that is what the loop waits
      // for.
      auto named = std::make_shared<MessageList>();
      ConvertMessageTinyIDToUserID(
          {message},
          imbase::BindOnce(
              [](std::shared_ptr<MessageList> out, MessageList messages, bool) {
                *out = std::move(messages);
                imnet::test::TestIOLoop::Wake();
              },
              named));
      ASSERT_TRUE(loop_->RunUntil([named] { return !named->empty(); }));
      // Exactly one message was converted, so the front of the list is the whole result. The next
      // record is posted only after this one, which keeps the order of the service.
      common::NotificationCenter::GetInstance()->Notify(
          common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
          named->front());
    }
  }

  void WaitForEvents(size_t count) {
    EXPECT_TRUE(
        loop_->RunUntil([&] { return heard_->events.size() >= count; }));
    // Running on until idle lets surplus events arrive too, so that a later comparison of the
    // whole list would catch them.
    loop_->RunUntilIdle();
  }

  // Results are named by the caller while the operation's type is deduced; Call<> stands for an
  // operation that answers with only a code and a message. The operation receives the callback and
  // must pass it on.
  template <typename... Results, typename Operation>
  std::shared_ptr<test::Outcome<Results...>> Call(Operation operation) {
    auto outcome = test::MakeOutcome<Results...>();
    operation(test::Record(outcome));
    EXPECT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
    return outcome;
  }

  std::unique_ptr<RelationshipService> relationships_;
  std::unique_ptr<RelationshipManager> manager_;
  std::shared_ptr<HeardEvents> heard_ = std::make_shared<HeardEvents>();
  uint64_t alice_ = 0;
  // Guards records_ and the update of delivered_.
  std::mutex lock_;
  // Alice's notices as serialized bytes, oldest first. They stay here after delivery, and
  // delivered_ marks how many were posted.
  std::vector<std::string> records_;
  size_t delivered_ = 0;
};

TEST_F(RelationshipNoticeStandInTest, BlockingAndUnblockingAreHeard) {
  auto blocked = Call<std::vector<FriendOperationResult>>([&](auto callback) {
    manager_->AddToBlackList({"carol"}, std::move(callback));
  });
  ASSERT_EQ(blocked->code, 0) << blocked->message;
  Deliver(1);
  WaitForEvents(1);
  auto unblocked = Call<std::vector<FriendOperationResult>>([&](auto callback) {
    manager_->DeleteFromBlackList({"carol"}, std::move(callback));
  });
  ASSERT_EQ(unblocked->code, 0) << unblocked->message;
  Deliver(2);
  // No wait is needed here: the event for unblocking carries just the user id and is expected by
  // the time Deliver returns. Blocking above did wait, as its event also carries Carol's nick
  // name.
  EXPECT_EQ(heard_->events, (std::vector<std::string>{"blocked carol:Carol",
                                                      "unblocked carol"}));
}

// Alice's own change is merged into her profile; Bob's reaches his record
// with Alice's remark kept.
TEST_F(RelationshipNoticeStandInTest, OwnAndFriendsProfileChanges) {
  auto set = Call<>([&](auto callback) {
    manager_->SetSelfInfo({test::TextItem("Tag_Profile_IM_Nick", "Ali")},
                          std::move(callback));
  });
  ASSERT_EQ(set->code, 0) << set->message;
  Deliver(1);
  WaitForEvents(1);
  // The whole list is compared, so a second report of the same change would fail the test.
  EXPECT_EQ(heard_->events, std::vector<std::string>{"self Ali"});

  // Bob changes his nick name, with a ticket of his own.
  LogIn("bob", false);
  // The request goes straight to the service, past Alice's manager, which can then learn of the
  // new nick name only through the notice.
  jov::standin::PortraitSetRequest request;
  request.set_own_tiny_id(login_->TinyIdOf("bob"));
  auto* item = request.add_items();
  item->set_tag("Tag_Profile_IM_Nick");
  item->set_text("Robert");
  ASSERT_EQ(SendAndWait(jov_stand_in::kPortraitSetCommand,
                        request.SerializeAsString())
                ->code,
            0);
  // Alice's login is restored before the notice is delivered, because the manager fetches Bob's
  // record while handling it and that request must be hers.
  LogIn("alice", false);
  // Created only now, so that Alice's own change is not among the recorded events.
  test::UserInfoEvents events;
  Deliver(2);
  WaitForEvents(2);
  // The new nick name stands next to the remark that Alice had given before.
  EXPECT_EQ(heard_->events.back(), "changed bob:Robert:Bobby");
  // The friend's record was fetched (and announced) first; then the change
  // is announced as it came.
  ASSERT_FALSE(events.events().empty());
  EXPECT_EQ(events.events().back(), "bob Tag_Profile_IM_Nick:Robert");
}

// An option Alice set on another device reaches this one.
TEST_F(RelationshipNoticeStandInTest, OptionsSetElsewhereAreApplied) {
  LogIn("alice", false);
  jov::standin::PeerMuteSetRequest request;
  // The request names Alice herself but bypasses the manager, just as a change made on another
  // device would.
  request.set_own_tiny_id(alice_);
  request.add_tiny_ids(login_->TinyIdOf("bob"));
  request.set_option(1);
  ASSERT_EQ(SendAndWait(jov_stand_in::kPeerMuteSetCommand,
                        request.SerializeAsString())
                ->code,
            0);
  Deliver(1);
  // The query answers from what the manager holds and returns at once. Option 1 in the request
  // shows up here as kNotReceive, and at() throws if Bob has no entry.
  EXPECT_EQ(manager_->QueryUserReceiveMessageOption({"bob"}).at("bob"),
            UserMessageReceiveOption::kNotReceive);
}

}  // namespace
}  // namespace relationship
}  // namespace im
