// ConversationManager over a real "im.db": coalesced loads, the cache, the
// batched change reports, the unread total, the read positions, and what a
// logout does to what is under way.

#include "core/module/conversation/conversation_manager.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/notification_center.h"
#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

constexpr char kSelectRow[] = "select * from session where";

using LoadAnswer = Answer<bool, std::unique_ptr<Conversation>>;
using ListAnswer = Answer<std::vector<std::unique_ptr<Conversation>>>;
using PageAnswer = Answer<std::vector<std::unique_ptr<Conversation>>,
                          const uint64_t&,
                          const bool&>;
using TotalAnswer = Answer<const uint64_t&>;

class ConversationManagerTest : public ConversationTest {
 protected:
  std::shared_ptr<TotalAnswer> Total() {
    auto answer = std::make_shared<TotalAnswer>();
    manager_->GetTotalUnreadMessageCount(Record(answer));
    EXPECT_TRUE(RunUntil([answer] { return answer->runs > 0; }));
    return answer;
  }
};

TEST_F(ConversationManagerTest, ConcurrentLoadsShareOneReadAndAnswerInOrder) {
  InsertRow(ConversationType::kC2C, "bob", 7, 3);
  const size_t reads = services_->CountStatements(kSelectRow);
  std::vector<int> order;
  std::vector<std::shared_ptr<LoadAnswer>> answers;
  for (int i = 0; i < 3; ++i) {
    auto answer = std::make_shared<LoadAnswer>();
    answers.push_back(answer);
    manager_->GetConversation(
        C2CKey("bob"),
        imbase::BindOnce(
            [](std::vector<int>* order, int index,
               std::shared_ptr<LoadAnswer> answer, const int& code,
               const std::string& message, bool found,
               std::unique_ptr<Conversation> conversation) {
              order->push_back(index);
              Record(answer).Run(code, message, found, std::move(conversation));
            },
            &order, i, answer));
  }
  ASSERT_TRUE(RunUntil([&order] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(services_->CountStatements(kSelectRow) - reads, 1u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, 0);
    EXPECT_TRUE(std::get<0>(answer->results));
    EXPECT_EQ(std::get<1>(answer->results)->unread_message_count, 3u);
  }
  // The cache answers the next one without reading.
  EXPECT_EQ(Load(C2CKey("bob"))->unread_message_count, 3u);
  EXPECT_EQ(services_->CountStatements(kSelectRow) - reads, 1u);
}

TEST_F(ConversationManagerTest, ConversationsNotStoredAndInvalidKeys) {
  bool found = true;
  std::unique_ptr<Conversation> record = Load(GroupKey("g9"), &found);
  EXPECT_FALSE(found);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetConversationKey().ToString(), "group_g9");

  for (const ConversationKey& key :
       {C2CKey(""), ConversationKey(ConversationType{}, "bob")}) {
    auto answer = std::make_shared<LoadAnswer>();
    manager_->GetConversation(key, Record(answer));
    EXPECT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_FALSE(std::get<1>(answer->results));
  }
}

TEST_F(ConversationManagerTest, FailedReadsAreAnsweredAsFailures) {
  InsertRow(ConversationType::kC2C, "bob", 1, 3);
  services_->failing_prefixes = {"select"};
  auto single = std::make_shared<LoadAnswer>();
  manager_->GetConversation(C2CKey("bob"), Record(single));
  auto page = std::make_shared<PageAnswer>();
  manager_->GetConversationList(0, 10, Record(page));
  auto by_keys = std::make_shared<ListAnswer>();
  manager_->GetConversations({C2CKey("bob")}, Record(by_keys));
  auto total = std::make_shared<TotalAnswer>();
  manager_->GetTotalUnreadMessageCount(Record(total));
  ASSERT_TRUE(RunUntil([&] {
    return single->runs && page->runs && by_keys->runs && total->runs;
  }));
  EXPECT_EQ(single->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(page->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(by_keys->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(total->code, common::ERR_DATABASE_FAILED);

  // Nothing was cached on the failure: the next load reads again.
  services_->failing_prefixes.clear();
  bool found = false;
  EXPECT_EQ(Load(C2CKey("bob"), &found)->unread_message_count, 3u);
  EXPECT_TRUE(found);
}

TEST_F(ConversationManagerTest, PagesAndKeysAnswerCopiesWithSupplements) {
  auto empty = std::make_shared<PageAnswer>();
  manager_->GetConversationList(0, 10, Record(empty));
  ASSERT_TRUE(RunUntil([empty] { return empty->runs > 0; }));
  EXPECT_EQ(empty->code, 0);
  EXPECT_EQ(empty->message, "no conversation");
  EXPECT_TRUE(std::get<2>(empty->results));

  auto zero = std::make_shared<PageAnswer>();
  manager_->GetConversationList(5, 0, Record(zero));
  EXPECT_EQ(zero->code, 0);
  EXPECT_EQ(std::get<1>(zero->results), 5u);
  EXPECT_TRUE(std::get<2>(zero->results));

  InsertRow(ConversationType::kC2C, "bob", 2);
  InsertRow(ConversationType::kGroup, "g1", Conversation::kPlaceHeadBit | 1);
  BriefUserInfo bob;
  bob.nick_name = "Bob";
  delegates_.users["bob"] = bob;
  BriefGroupInfo group;
  group.group_name = "Team";
  delegates_.groups["g1"] = group;
  auto page = std::make_shared<PageAnswer>();
  manager_->GetConversationList(0, 10, Record(page));
  ASSERT_TRUE(RunUntil([page] { return page->runs > 0; }));
  const auto& records = std::get<0>(page->results);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->group_name, "Team");
  EXPECT_EQ(records[1]->c2c_nickname, "Bob");

  auto none = std::make_shared<ListAnswer>();
  manager_->GetConversations({}, Record(none));
  EXPECT_EQ(none->code, common::ERR_INVALID_PARAMETERS);
  auto by_keys = std::make_shared<ListAnswer>();
  manager_->GetConversations({C2CKey("bob"), C2CKey("nobody")},
                             Record(by_keys));
  ASSERT_TRUE(RunUntil([by_keys] { return by_keys->runs > 0; }));
  EXPECT_EQ(by_keys->code, 0);
  ASSERT_EQ(std::get<0>(by_keys->results).size(), 1u);
  EXPECT_EQ(std::get<0>(by_keys->results)[0]->c2c_nickname, "Bob");
}

TEST_F(ConversationManagerTest, CacheKeepsTheFiftyMostRecentlyUsed) {
  auto key = [](int i) { return C2CKey("u" + std::to_string(i)); };
  for (int i = 0; i <= 100; ++i) {
    Load(key(i));
    Advance(1);
  }
  // 101 cached: the next load trims to 50 before adding.
  Load(key(101));
  const size_t reads = services_->CountStatements(kSelectRow);
  Load(key(100));
  Load(key(51));
  EXPECT_EQ(services_->CountStatements(kSelectRow), reads);
  Load(key(50));
  EXPECT_EQ(services_->CountStatements(kSelectRow), reads + 1);
}

TEST_F(ConversationManagerTest, ChangesAreReportedInBatchesPinnedFirst) {
  std::shared_ptr<Conversation> bob = Shared(C2CKey("bob"));
  std::shared_ptr<Conversation> group = Shared(GroupKey("g1"));
  manager_->OnNewConversation(bob);
  manager_->OnNewConversation(group);
  group->SetPlaceHead(true);
  for (int i = 0; i < 5; ++i) {
    bob->unread_message_count = i;
    manager_->OnConversationChanged(bob, false, false, true);
  }
  manager_->OnConversationChanged(group, true, false, true);
  Advance(499);
  EXPECT_EQ(observer_->Count("changed"), 0u);
  Advance(1);
  ASSERT_EQ(observer_->Count("changed"), 1u);
  const RecordingObserver::Event* changed = observer_->Last("changed");
  EXPECT_EQ(changed->keys, (std::vector<std::string>{"group_g1", "c2c_bob"}));
  // Reported in the state at the flush.
  EXPECT_EQ(changed->records[1]->unread_message_count, 4u);
  // A change without report, and one not stored, reach only what they
  // ask.
  manager_->OnConversationChanged(bob, true, false, false);
  Advance(600);
  EXPECT_EQ(observer_->Count("changed"), 1u);
}

TEST_F(ConversationManagerTest, TotalIsRecountedAfterTheLastChange) {
  std::shared_ptr<Conversation> bob = Shared(C2CKey("bob"));
  bob->unread_message_count = 4;
  manager_->OnNewConversation(bob);
  EXPECT_EQ(observer_->Count("new"), 1u);
  Settle();
  Advance(249);
  Settle();
  EXPECT_EQ(observer_->Count("total"), 0u);
  Advance(1);
  ASSERT_TRUE(RunUntil([this] { return observer_->Count("total") == 1; }));
  EXPECT_EQ(observer_->Last("total")->total, 4u);

  // A failed sum is not a total of 0.
  services_->failing_prefixes = {"select sum"};
  manager_->OnDeleteConversation({C2CKey("bob")});
  Advance(250);
  Settle();
  EXPECT_EQ(observer_->Count("total"), 1u);
  services_->failing_prefixes.clear();
  manager_->OnDeleteConversation({C2CKey("nobody")});
  Advance(250);
  ASSERT_TRUE(RunUntil([this] { return observer_->Count("total") == 2; }));
  EXPECT_EQ(observer_->Last("total")->total, 0u);
}

TEST_F(ConversationManagerTest, CallersTotalIsReadAtMostOncePerSecond) {
  InsertRow(ConversationType::kC2C, "bob", 1, 5);
  const size_t sums = services_->CountStatements("select sum");
  EXPECT_EQ(std::get<0>(Total()->results), 5u);
  InsertRow(ConversationType::kC2C, "carol", 2, 1);
  services_->now_ms += 200;
  // Answered with the total just read, not a total never computed.
  auto second = Total();
  EXPECT_EQ(second->code, 0);
  EXPECT_EQ(second->message, "OK");
  EXPECT_EQ(std::get<0>(second->results), 5u);
  EXPECT_EQ(services_->CountStatements("select sum") - sums, 1u);
  services_->now_ms += 800;
  EXPECT_EQ(std::get<0>(Total()->results), 6u);
}

TEST_F(ConversationManagerTest, ReadPositionsOfLoadedConversations) {
  InsertRow(ConversationType::kGroup, "g1", 1);
  std::shared_ptr<Conversation> group = Shared(GroupKey("g1"));
  group->group_read_sequence = 7;
  // The positions are taken from records as they are loaded or listed.
  auto page = std::make_shared<PageAnswer>();
  ASSERT_EQ(im::test::LoopDatabase::Execute(
                "update session set group_readed_seq = 7",
                imbase::Value(imbase::Value::Type::kList)),
            0);
  manager_->GetConversationList(0, 10, Record(page));
  ASSERT_TRUE(RunUntil([page] { return page->runs > 0; }));

  MessageKey received;
  received.message_type = MessageType::kGroup;
  received.is_message_sender = false;
  received.group_id = "g1";
  MessageKey sent = received;
  sent.is_message_sender = true;
  struct Case {
    const char* name;
    MessageKey key;
    uint64_t sequence;
    bool self_read;
    bool peer_read;
  } cases[] = {
      {"received at the read sequence", received, 7, true, true},
      {"received after it", received, 8, false, true},
      {"sent by the user", sent, 99, true, true},
  };
  for (Case& c : cases) {
    c.key.sequence = c.sequence;
    EXPECT_EQ(manager_->IsMessageSelfRead(c.key), c.self_read) << c.name;
    EXPECT_EQ(manager_->IsMessagePeerRead(c.key), c.peer_read) << c.name;
  }
  MessageKey unknown = received;
  unknown.group_id = "never-loaded";
  EXPECT_FALSE(manager_->IsMessageSelfRead(unknown));
  MessageKey own_unknown = sent;
  own_unknown.group_id = "never-loaded";
  EXPECT_FALSE(manager_->IsMessagePeerRead(own_unknown));

  // Callers' threads ask while the logic thread loads more.
  std::thread reader([this, received] {
    for (int i = 0; i < 500; ++i)
      manager_->IsMessageSelfRead(received);
  });
  for (int i = 0; i < 20; ++i)
    Load(C2CKey("u" + std::to_string(i)));
  reader.join();
}

TEST_F(ConversationManagerTest, LiveRoomConversationsAreNeverListed) {
  std::shared_ptr<Conversation> room = Shared(GroupKey("room"));
  room->group_type = kGroupTypeAVChatRoom;
  manager_->OnNewConversation(room);
  manager_->OnConversationChanged(room, true, true, true);
  Advance(1000);
  Settle();
  EXPECT_EQ(observer_->Count("new"), 0u);
  EXPECT_EQ(observer_->Count("changed"), 0u);
  EXPECT_EQ(Rows().count("group_room"), 0u);
  // The cached item still counts as stored.
  bool exists = false;
  Shared(GroupKey("room"), &exists);
  EXPECT_TRUE(exists);
}

TEST_F(ConversationManagerTest, ProfileChangesReachCachedRecords) {
  std::shared_ptr<Conversation> bob = Shared(C2CKey("bob"));
  std::shared_ptr<Conversation> group = Shared(GroupKey("g1"));
  UserInfoItem nick;
  nick.key = "Tag_Profile_IM_Nick";
  nick.value_string = "Bobby";
  UserInfoItem remark;
  remark.key = "Tag_SNS_IM_Remark";
  remark.value_string = "B";
  UserInfoItem other;
  other.key = "Tag_Profile_IM_Gender";
  other.value_string = "x";
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, std::string("bob"),
      std::vector<UserInfoItem>{nick, remark, other});
  EXPECT_EQ(bob->c2c_nickname, "Bobby");
  EXPECT_EQ(bob->c2c_remark, "B");

  GroupInfoModifyParam param;
  param.group_info.group_id = "g1";
  param.group_info.group_name = "New";
  param.group_info.face_url = "face";
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateGroupInfo, std::string("g1"), param);
  EXPECT_EQ(group->group_name, "New");
  EXPECT_EQ(group->group_face_url, "");
}

TEST_F(ConversationManagerTest, LoadsThatMeetAResetOrADelete) {
  InsertRow(ConversationType::kC2C, "bob", 1, 4);
  InsertRow(ConversationType::kC2C, "carol", 2, 2);
  bool bob_exists = true;
  std::shared_ptr<Conversation> bob_record;
  static_cast<ConversationDelegate*>(manager_.get())
      ->GetConversation(
          C2CKey("bob"),
          imbase::BindOnce(
              [](bool* exists, std::shared_ptr<Conversation>* out, const int&,
                 const std::string&, std::shared_ptr<Conversation> record,
                 bool stored) {
                *exists = stored;
                *out = std::move(record);
              },
              &bob_exists, &bob_record));
  auto carol = std::make_shared<LoadAnswer>();
  manager_->GetConversation(C2CKey("carol"), Record(carol));
  // Both loads are under way.
  manager_->OnDeleteConversation({C2CKey("bob")});
  manager_->ResetC2CConversationUnreadCount();
  ASSERT_TRUE(RunUntil([&] { return bob_record && carol->runs; }));
  EXPECT_FALSE(bob_exists);
  EXPECT_EQ(bob_record->unread_message_count, 0u);
  EXPECT_EQ(std::get<1>(carol->results)->unread_message_count, 0u);
}

TEST_F(ConversationManagerTest, LastMessagesFromTheSynchronisation) {
  std::shared_ptr<Conversation> bob = Shared(C2CKey("bob"));
  bob->last_message = MakeMessage(C2CKey("bob"), 100, 1);
  std::vector<std::shared_ptr<Message>> saved;
  int owner = 0;
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifySaveConversationLastMessage, &owner,
      imbase::BindRepeating(
          [](std::vector<std::shared_ptr<Message>>* saved,
             std::shared_ptr<Message> message) { saved->push_back(message); },
          &saved));
  auto older = MakeConversation(ConversationType::kC2C, "bob");
  older->last_message = MakeMessage(C2CKey("bob"), 50, 1);
  auto newer = MakeConversation(ConversationType::kC2C, "bob");
  newer->last_message = MakeMessage(C2CKey("bob"), 200, 2);
  manager_->UpdateConversationLastMessage({older});
  EXPECT_EQ(bob->last_message->server_time, 100u);
  manager_->UpdateConversationLastMessage({newer});
  EXPECT_EQ(bob->last_message, newer->last_message);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifySaveConversationLastMessage, &owner);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1], newer->last_message);
}

TEST_F(ConversationManagerTest, LogoutAnswersWhatWaitsAndKeepsNothing) {
  InsertRow(ConversationType::kC2C, "bob", 1, 4);
  auto load = std::make_shared<LoadAnswer>();
  manager_->GetConversation(C2CKey("bob"), Record(load));
  auto page = std::make_shared<PageAnswer>();
  manager_->GetConversationList(0, 10, Record(page));
  std::shared_ptr<Conversation> changed =
      MakeConversation(ConversationType::kC2C, "carol");
  manager_->OnConversationChanged(changed, false, false, true);
  const size_t reads = services_->CountStatements(kSelectRow);

  manager_->Uninit();
  EXPECT_EQ(load->runs, 1);
  EXPECT_EQ(load->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(page->code, common::ERR_PENDING_REQUEST_ABORTED);
  // The waiting change still reached the observer, without a recount.
  EXPECT_EQ(observer_->Count("changed"), 1u);
  Settle();
  Advance(1000);
  Settle();
  EXPECT_EQ(load->runs, 1);
  EXPECT_EQ(page->runs, 1);
  EXPECT_EQ(observer_->Count("total"), 0u);

  // The next login reads afresh: the late answer was not cached.
  manager_->Init();
  bool found = false;
  Load(C2CKey("bob"), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(services_->CountStatements(kSelectRow), reads + 1);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
