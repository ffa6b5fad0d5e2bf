// The information supplement with the engine's delegates answered by the
// test, at once or in any order.

#include "core/module/conversation/conversation_info_supplement.h"

#include <memory>
#include <string>
#include <vector>

#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

class ConversationInfoSupplementTest : public ::testing::Test {
 protected:
  ConversationInfoSupplementTest() {
    supplement_.SetRelationshipDelegate(&delegates_);
    supplement_.SetGroupDelegate(&delegates_);
    supplement_.SetMessageDelegate(&delegates_);
  }

  // Supplies |list|; the answer (and how often it came) fill in later.
  void Supply(const ConversationList& list, bool from_storage) {
    supplement_.SupplyConversationInfo(
        list, from_storage,
        imbase::BindOnce(
            [](ConversationInfoSupplementTest* test, ConversationList answer) {
              ++test->answers_;
              test->answer_ = std::move(answer);
            },
            this));
  }

  imnet::test::TestIOLoop loop_;
  FakeDelegates delegates_;
  ConversationInfoSupplement supplement_;
  int answers_ = 0;
  ConversationList answer_;
};

TEST_F(ConversationInfoSupplementTest, CompletesOnceWhateverTheOrder) {
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  auto invalid = MakeConversation(ConversationType::kC2C, "");
  BriefUserInfo info;
  info.tiny_id = kBobTinyID;
  info.nick_name = "Bob";
  info.face_url = "face";
  info.friend_remark = "B";
  delegates_.users["bob"] = info;
  delegates_.receive_options["bob"] = UserMessageReceiveOption::kNotReceive;
  BriefGroupInfo group_info;
  group_info.group_name = "Team";
  group_info.group_type = "Public";
  delegates_.groups["g1"] = group_info;
  delegates_.last_messages["c2c_bob"] = MakeMessage(C2CKey("bob"), 5, 1);
  delegates_.last_messages["group_g1"] = MakeMessage(GroupKey("g1"), 6, 2);
  carol->c2c_nickname = "kept";
  delegates_.hold = true;
  Supply({bob, invalid, group, carol}, true);
  // Answer the profiles and the last messages last one first.
  while (!delegates_.held.empty()) {
    EXPECT_EQ(answers_, 0);
    delegates_.Release(delegates_.held.size() - 1);
  }
  ASSERT_EQ(answers_, 1);
  ASSERT_EQ(answer_.size(), 3u);
  EXPECT_EQ(answer_[0], bob);
  EXPECT_EQ(bob->c2c_nickname, "Bob");
  EXPECT_EQ(bob->c2c_remark, "B");
  EXPECT_EQ(bob->c2c_face_url, "face");
  EXPECT_EQ(bob->c2c_tiny_id, kBobTinyID);
  EXPECT_EQ(bob->c2c_receive_message_option,
            static_cast<int32_t>(UserMessageReceiveOption::kNotReceive));
  ASSERT_TRUE(bob->last_message);
  EXPECT_EQ(group->group_name, "Team");
  EXPECT_EQ(group->group_type, "Public");
  ASSERT_TRUE(group->last_message);
  // Missing from the profiles: names kept, last message still asked (none).
  EXPECT_EQ(carol->c2c_nickname, "kept");
  EXPECT_FALSE(carol->last_message);
  EXPECT_EQ(delegates_.user_queries, 1);
  EXPECT_EQ(delegates_.group_queries, 1);
}

TEST_F(ConversationInfoSupplementTest, GroupCountersOnlyForRecordsNotStored) {
  struct Case {
    const char* name;
    bool from_storage;
    uint64_t next_sequence;
    uint64_t latest;
    uint64_t unread;
  } cases[] = {
      {"not stored", false, 11, 10, 2},
      {"no message yet", false, 0, 0, 9},
      {"stored", true, 11, 3, 9},
  };
  for (const Case& c : cases) {
    BriefGroupInfo info;
    info.next_message_sequence = c.next_sequence;
    info.read_sequence = 7;
    info.excluded_unread_count = 1;
    info.message_revoke_timestamp = 44;
    delegates_.groups["g1"] = info;
    auto group = MakeConversation(ConversationType::kGroup, "g1");
    group->group_latest_sequence = 3;
    group->unread_message_count = 9;
    Supply({group}, c.from_storage);
    EXPECT_EQ(group->group_latest_sequence, c.latest) << c.name;
    EXPECT_EQ(group->unread_message_count, c.unread) << c.name;
    EXPECT_EQ(group->message_revoke_timestamp, c.from_storage ? 0u : 44u)
        << c.name;
  }
}

TEST_F(ConversationInfoSupplementTest, AnswersAtOnceWhenNothingCanBeDone) {
  common::test::LogCollector log;
  auto invalid = MakeConversation(ConversationType::kC2C, "");
  invalid->c2c_nickname = "as given";
  Supply({invalid}, true);
  EXPECT_EQ(answers_, 1);
  ASSERT_EQ(answer_.size(), 1u);
  EXPECT_EQ(answer_[0], invalid);
  Supply({}, true);
  EXPECT_EQ(answers_, 2);
  // Nothing to complete is normal, not a fault.
  EXPECT_LT(log.LevelOf("no c2c conversation or group conversation"),
            LogLevel::kWarn);
  EXPECT_LT(log.LevelOf("invalid param"), LogLevel::kWarn);
  EXPECT_TRUE(log.Has("no c2c conversation or group conversation"));
  supplement_.SetGroupDelegate(nullptr);
  Supply({MakeConversation(ConversationType::kGroup, "g1")}, true);
  EXPECT_EQ(answers_, 3);
  EXPECT_EQ(delegates_.group_queries, 0);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
