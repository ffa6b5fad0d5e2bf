// The synchronisation chain after a login and after a reconnect.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "tests/core/module/engine/engine_test_support.h"

namespace im {
namespace test {
namespace {

using Calls = std::vector<std::string>;

// Serves the "newest is one less" rule: next_sequence 15 means the newest message is 14, while 0
// means that no sequence is known and the group yields no unread report.
GroupInfo MakeGroup(const std::string& id,
                    uint32_t next_sequence,
                    uint32_t read_sequence,
                    uint64_t revoke_time) {
  GroupInfo group;
  group.group_id = id;
  group.next_message_sequence = next_sequence;
  group.group_self_info.message_read_sequence = read_sequence;
  group.message_revoke_timestamp = revoke_time;
  return group;
}

// Builds the local side of the comparison. The gap to fetch comes from latest_sequence against the
// group's next sequence, and the revoke range from the two revoke times.
std::unique_ptr<Conversation> MakeGroupConversation(const std::string& id,
                                                    uint64_t latest_sequence,
                                                    uint64_t revoke_time) {
  auto conversation = std::make_unique<Conversation>();
  conversation->conversation_type = ConversationType::kGroup;
  conversation->group_id = id;
  conversation->group_latest_sequence = latest_sequence;
  conversation->message_revoke_timestamp = revoke_time;
  return conversation;
}

// Starts each test with an initialised engine, two scripted groups and matching conversations. The
// test body runs on its own thread, while the engine and the observers run on the logic thread, so
// a test steers the chain by answering the conversation synchronisation by hand.
class EngineSyncTest : public EngineTest {
 protected:
  EngineSyncTest() {
    InitEngine();
    // g1: 15 is the next sequence, so 14 the newest; the user read up to 12
    // and one sequence does not count. The conversation knows up to 10.
    GroupInfo g1 = MakeGroup("g1", 15, 12, 200);
    // 13 lies between the read sequence 12 and the newest 14, so of the two unread sequences one
    // is excluded; this is the excluded_unread_count of 1 checked below.
    g1.group_self_info.ignored_unread_sequence = {13};
    // g2: no next sequence yet.
    GroupInfo g2 = MakeGroup("g2", 0, 0, 50);
    group_->ScriptJoinedGroups(common::ERR_SUCC, {g1, g2});
    conversation_->AddConversation(MakeGroupConversation("g1", 10, 100));
    conversation_->AddConversation(MakeGroupConversation("g2", 0, 50));

    // RunOnLogicThread waits for its task, so both observers are in place before a test can
    // trigger a notification.
    RunOnLogicThread([this] {
      common::NotificationCenter* center =
          common::NotificationCenter::GetInstance();
      center->AddObserver(common::kNotifyUpdateGroupUnreadInfo, this,
                          imbase::BindRepeating(
                              [](EngineSyncTest* self,
                                 const std::vector<GroupUnreadInfo>& infos) {
                                self->unread_infos_.push_back(infos);
                              },
                              imbase::Unretained(this)));
      center->AddObserver(common::kNotifyUpdateGroupRevokeTime, this,
                          imbase::BindRepeating(
                              [](EngineSyncTest* self,
                                 const std::map<std::string, uint64_t>& times) {
                                self->revoke_times_.push_back(times);
                              },
                              imbase::Unretained(this)));
    });
  }

  // Runs before the base destructor, while the engine and its logic thread still exist. The
  // observers hold an unretained pointer to this fixture, so they must be removed before its
  // vectors are destroyed.
  ~EngineSyncTest() override {
    RunOnLogicThread([this] {
      common::NotificationCenter* center =
          common::NotificationCenter::GetInstance();
      center->RemoveObserver(common::kNotifyUpdateGroupUnreadInfo, this);
      center->RemoveObserver(common::kNotifyUpdateGroupRevokeTime, this);
    });
  }

  // Answers the oldest waiting conversation synchronisation.
  void AnswerConversationSync(int code) {
    // The callback is taken out of the queue before it runs, because running it can start a
    // waiting synchronisation that queues the next callback. The assertion leaves only this
    // lambda; the flush below still happens.
    RunOnLogicThread([this, code] {
      ASSERT_FALSE(conversation_->sync_callbacks().empty());
      auto callback = std::move(conversation_->sync_callbacks().front());
      conversation_->sync_callbacks().pop_front();
      std::move(callback).Run(code, "sync");
    });
    // The rest of the chain goes through further posted tasks, so expectations are valid only
    // after these have run.
    Flush();
  }

  void Reconnect() {
    RunOnLogicThread([this] { engine()->OnRegisterOnlineAfterReconnect(); });
  }

  // Written on the logic thread, read after a flush.
  std::vector<std::vector<GroupUnreadInfo>> unread_infos_;
  // One entry is added per notification, so the vector's size tells how many notifications came,
  // not how many groups they named.
  std::vector<std::map<std::string, uint64_t>> revoke_times_;
};

// The log is cleared after the login, so the exact list below holds just what follows the answered
// conversation synchronisation. It has no SynchronizeGroupMessage although g1 lags by four: a
// login does not fetch the gap.
TEST_F(EngineSyncTest, AfterLoginGroupsAreReportedWithoutFillingGaps) {
  CompleteLogin("alice");
  log_.Clear();
  AnswerConversationSync(common::ERR_SUCC);

  // Only g1 gets a revoke request, from the conversation's time 100 to the group's 200. For g2
  // both times are 50, so there is nothing to fetch.
  EXPECT_EQ(log_.calls(),
            (Calls{"GroupManager::GetJoinedGroupList force=1",
                   "MessageCenter::SynchronizeC2CMessage reconnect=0",
                   "RelationshipManager::SynchronizeUserReceiveMessageOption",
                   "ConversationManager::GetConversation group_g1",
                   "ConversationManager::GetConversation group_g2",
                   "MessageCenter::SynchronizeGroupRevokeMessage g1 100 200"}));
  ASSERT_EQ(unread_infos_.size(), 1u);
  // g2 is left out of the unread report because its next sequence is 0; the log line checked at
  // the end of the test tells of it.
  ASSERT_EQ(unread_infos_[0].size(), 1u);
  EXPECT_EQ(unread_infos_[0][0].group_id, "g1");
  EXPECT_EQ(unread_infos_[0][0].group_latest_sequence, 14u);
  EXPECT_EQ(unread_infos_[0][0].group_read_sequence, 12u);
  EXPECT_EQ(unread_infos_[0][0].excluded_unread_count, 1u);
  ASSERT_EQ(revoke_times_.size(), 1u);
  // The revoke times name both groups, also g2, whose time has not moved.
  EXPECT_EQ(revoke_times_[0],
            (std::map<std::string, uint64_t>{{"g1", 200}, {"g2", 50}}));
  EXPECT_TRUE(log_capture_.Contains("wrong next sequence:0"));
}

// After a reconnect the messages missed meanwhile are fetched: the group's
// newest is 14 and the conversation knows 10, so 4 are missing.
TEST_F(EngineSyncTest, AfterReconnectGroupGapsAreFilled) {
  CompleteLogin("alice");
  // The login's synchronisation has to be answered first, otherwise the reconnect's would wait
  // behind it.
  AnswerConversationSync(common::ERR_SUCC);
  log_.Clear();
  Reconnect();
  AnswerConversationSync(common::ERR_SUCC);
  EXPECT_EQ(log_.Count("MessageCenter::SynchronizeC2CMessage reconnect=1"), 1u);
  // The comparison is exact, so it also proves that g2, without a next sequence, gets no request.
  EXPECT_EQ(log_.Filter("MessageCenter::SynchronizeGroupMessage"),
            (Calls{"MessageCenter::SynchronizeGroupMessage g1 4"}));
}

// A reconnect while the login's synchronisation still runs: the second one
// waits, then runs as a reconnect's, so nothing missed is left unfetched.
TEST_F(EngineSyncTest, OverlappingSynchronisationRunsAfterTheFirst) {
  CompleteLogin("alice");
  Reconnect();
  // The login's request is still unanswered, so the reconnect must not send a second one yet.
  EXPECT_EQ(log_.Count("ConversationManager::SynchronizeConversationList"), 1u);

  // This one answer does two things: it finishes the login's chain, seen as reconnect=0, and
  // starts the waiting synchronisation, which raises the request count to 2.
  AnswerConversationSync(common::ERR_SUCC);
  EXPECT_EQ(log_.Count("MessageCenter::SynchronizeC2CMessage reconnect=0"), 1u);
  EXPECT_EQ(log_.Count("ConversationManager::SynchronizeConversationList"), 2u);
  // The reconnect arrived during the first run but must not change it into one that fills gaps.
  EXPECT_TRUE(log_.Filter("MessageCenter::SynchronizeGroupMessage").empty());

  // Answers the second request. Its chain carries reconnect=1 and fetches the 14 - 10 = 4 missing
  // messages.
  AnswerConversationSync(common::ERR_SUCC);
  EXPECT_EQ(log_.Count("MessageCenter::SynchronizeC2CMessage reconnect=1"), 1u);
  EXPECT_EQ(log_.Filter("MessageCenter::SynchronizeGroupMessage"),
            (Calls{"MessageCenter::SynchronizeGroupMessage g1 4"}));
}

// A conversation module that drops the request unanswered (a refusal) does
// not stop the chain; a failed synchronisation does not either.
TEST_F(EngineSyncTest, RefusedOrFailedSynchronisationStillContinues) {
  // The login module's status reads logged in.
  RunOnLogicThread([] {
    // The status center is shared by the whole process, so this value outlives the engine's own
    // state until the fixture's base destructor resets it.
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus,
        static_cast<int64_t>(LoginStatus::kLogined));
  });
  CompleteLogin("alice");
  // Destroys the callback without running it. The engine has to notice that and go on as if an
  // error had come, here with code 7009.
  RunOnLogicThread([this] { conversation_->sync_callbacks().pop_front(); });
  Flush();
  EXPECT_EQ(log_.Count("GroupManager::GetJoinedGroupList force=1"), 1u);
  // Dropped unanswered while the user's work goes on: a fault, not work
  // cut short.
  EXPECT_EQ(log_capture_.CountAt(
                LogLevel::kWarn,
                "error code:7009|error message:conversation list synchronize "
                "not answered"),
            1u);

  log_.Clear();
  Reconnect();
  // The error is passed on to the engine, yet the reconnect's group part must still run in full,
  // including the gap of 4.
  AnswerConversationSync(common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(log_.Count("GroupManager::GetJoinedGroupList force=1"), 1u);
  EXPECT_EQ(log_.Count("MessageCenter::SynchronizeGroupMessage g1 4"), 1u);
}

// A user may log out before the joined groups come: the normal course,
// logged at info level. Failures keep their level.
TEST_F(EngineSyncTest, NormalEndsOfTheSynchronisationAreNoFailures) {
  struct Case {
    const char* name;
    int conversation_code;
    int group_code;
    bool logged_out;
    LogLevel level;
    const char* log_line;
  };
  // Each case names the one line its end must log and the level for it. A logout is told apart
  // from a failure by the level: info instead of warning or error.
  const Case cases[] = {
      {"conversations failed", common::ERR_INVALID_PARAMETERS, common::ERR_SUCC,
       false, LogLevel::kWarn, "error code:6017"},
      {"groups failed", common::ERR_SUCC, 5, false, LogLevel::kError,
       "error code:5"},
      {"logged out meanwhile", common::ERR_SUCC, common::ERR_SUCC, true,
       LogLevel::kInfo, "not login"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Replaces the fixture's two groups with an empty list, so no unread or revoke work follows in
    // any case.
    group_->ScriptJoinedGroups(test_case.group_code, {});
    CompleteLogin("alice");
    // Must come after CompleteLogin, which sets the user itself. The user is then gone between the
    // login and the synchronisation's answer.
    if (test_case.logged_out)
      SetLoginModuleUser("");
    // The captured lines are kept across the cases, so the check compares with the count taken
    // just before the answer and expects exactly one more.
    const size_t lines_before =
        log_capture_.CountAt(test_case.level, test_case.log_line);
    AnswerConversationSync(test_case.conversation_code);
    EXPECT_EQ(log_capture_.CountAt(test_case.level, test_case.log_line),
              lines_before + 1);
    // Ends this case's login, so that the next round starts from a logged out engine.
    RunOnLogicThread([this] { engine()->OnLogoutCompleted(); });
  }
}

// Checks three ends of the group part: a failed request, an empty list and a user who is gone. In
// each, no conversation is looked up and no observer hears anything.
TEST_F(EngineSyncTest, GroupPartStopsWithoutGroupsOrUser) {
  struct Case {
    int code;
    bool groups;
    bool logged_out;
    const char* log_line;
  };
  const Case cases[] = {
      {5, true, false, "error code:5|error message:failed"},
      {common::ERR_SUCC, false, false, "group list is empty"},
      {common::ERR_SUCC, true, true, "not login"},
  };
  for (const Case& test_case : cases) {
    std::vector<GroupInfo> groups;
    // The failing case hands over g1 along with code 5, which shows that the code alone stops the
    // chain, not a missing list.
    if (test_case.groups)
      groups.push_back(MakeGroup("g1", 15, 12, 200));
    group_->ScriptJoinedGroups(test_case.code, groups);
    CompleteLogin("alice");
    if (test_case.logged_out)
      SetLoginModuleUser("");
    log_.Clear();
    const size_t lines_before = log_capture_.Count(test_case.log_line);
    AnswerConversationSync(common::ERR_SUCC);
    // More than one matching line is allowed here; the exact count is not what this test is about.
    EXPECT_GT(log_capture_.Count(test_case.log_line), lines_before);
    EXPECT_TRUE(log_.Filter("ConversationManager::GetConversation").empty());
    // These vectors are not cleared between the cases, so each check covers the earlier rounds as
    // well.
    EXPECT_TRUE(unread_infos_.empty());
    EXPECT_TRUE(revoke_times_.empty());
    RunOnLogicThread([this] { engine()->OnLogoutCompleted(); });
  }
}

}  // namespace
}  // namespace test
}  // namespace im
