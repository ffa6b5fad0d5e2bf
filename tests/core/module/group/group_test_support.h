/*
 * Replaces the surroundings of the group module with objects a test steers and reads back.
 * Requests to the server queue up until the test answers them, id conversions are answered on the
 * spot from a table, and SQL statements are noted, then passed to the base class. Observer calls
 * and posted notifications end up in plain vectors to compare against. Requests, statements and
 * observer calls also wake the test loop, so a test waiting there can look again at what was
 * recorded. The fixture opens the database before the test body and closes it while the loop still
 * lives.
 */
#ifndef TESTS_CORE_MODULE_GROUP_GROUP_TEST_SUPPORT_H_
#define TESTS_CORE_MODULE_GROUP_GROUP_TEST_SUPPORT_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/values.h"
#include "core/common/notification_center.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"
#include "core/module/group/group_services.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/module_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace group {
namespace test {

using im::test::Answer;
using im::test::Record;

// The services of the module as a test scripts them: requests wait for the
// test to answer them; ids convert from a table; the clock, the login, the
// connection and the settings are what the test sets. Statements go to the
// real database, and are recorded.
class ScriptedServices : public GroupServices {
 public:
  // One packet as sent. Reply and Fail move |completion| out to run it, so it runs at most once.
  struct Request {
    std::string command;
    std::string body;
    common::SendPacketCallback completion;
  };
  struct Statement {
    std::string sql;
    size_t bound = 0;  // Values (or rows) bound.
  };

  // ---- Long connection ----
  void Send(const std::string& command,
            basic::YRCopyOnWriteBuffer body,
            common::SendPacketCallback completion) override {
    // Stored whatever |connected| says, so a packet sent while the connection is reported down is
    // visible too. The push comes before the wake, so whatever the loop runs next finds the
    // request.
    requests.push_back(
        {command, common::testing::Str(body), std::move(completion)});
    imnet::test::TestIOLoop::Wake();
  }
  bool IsLongConnectionAvailable() override { return connected; }

  // The oldest unanswered request; fails the test when there is none or it
  // is for another command.
  Request Take(const std::string& command) {
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which does not
    // compile in a function returning Request. The explicit check below then keeps front() away
    // from an empty deque.
    EXPECT_FALSE(requests.empty()) << "no request of " << command;
    if (requests.empty())
      return Request();
    Request request = std::move(requests.front());
    // Removed before the command is compared, so a mismatch consumes the request too. With "a" and
    // "b" queued, Take("b") records a failure, returns the request of "a" and leaves "b" at the
    // front.
    requests.pop_front();
    EXPECT_EQ(request.command, command);
    return request;
  }
  // Answers the oldest request of |command| with |body|.
  std::string Reply(const std::string& command, const std::string& body) {
    Request request = Take(command);
    // The request has left the queue by now, so a Send made from inside the completion lands in
    // |requests| as a new entry for the next Reply. When nothing was queued the completion is
    // empty and is skipped.
    if (request.completion)
      std::move(request.completion).Run(0, "", common::testing::Buf(body));
    // Hands back the body that was sent, so one call both answers the request and lets the test
    // check its encoding.
    return request.body;
  }
  // Like Reply, but the completion gets |code|, |message| and an empty buffer. Reply uses code 0
  // for success, so |code| should be non-zero here.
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

  // ---- Identity ----
  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         IDConvertor::GetTinyIDCallback callback) override {
    // Counts calls, not ids, over both directions: a lookup of three user ids followed by one of
    // two tiny ids makes 2.
    ++conversions;
    std::map<std::string, uint64_t> found;
    for (const std::string& user_id : user_ids) {
      auto it = tiny_ids.find(user_id);
      // Unknown ids are left out rather than mapped to 0, so the caller may get a partial or an
      // empty map.
      if (it != tiny_ids.end())
        found[user_id] = it->second;
    }
    // Runs before this method returns, unlike the completion of a Send. The calling code must have
    // its state in order before it asks.
    std::move(callback).Run(found);
  }
  void GetUserIDByTinyID(std::set<uint64_t> ids,
                         IDConvertor::GetUserIDCallback callback) override {
    ++conversions;
    user_id_lookups.push_back(ids);
    std::map<uint64_t, std::string> found;
    // The table is keyed by user id, so the reverse lookup walks all of it. If two users share a
    // tiny id, the later user id wins: {"a": 5, "b": 5} answers 5 with "b".
    for (const auto& [user_id, tiny_id] : tiny_ids) {
      if (ids.count(tiny_id))
        found[tiny_id] = user_id;
    }
    std::move(callback).Run(found);
  }
  LoginStatus GetLoginStatus() override { return login_status; }
  std::string GetSelfUserID() override { return self_user_id; }
  uint64_t GetSelfTinyID() override { return self_tiny_id; }
  // Built from the fields at each call, so a changed |self_user_id| shows in the next one.
  UserInfo GetSelfUserInfo() override {
    UserInfo info;
    info.user_id = self_user_id;
    info.tiny_id = self_tiny_id;
    info.nick_name = "my nick";
    info.face_url = "my face";
    return info;
  }

  // ---- Reports, time and settings ----
  void ReportIMEvent(common::EventType type,
                     int code,
                     const std::string& message,
                     const std::string& more_message) override {
    // The type is written as a number, and empty texts keep their separators: type 3, code 0 and
    // two empty texts give "3 0" followed by two spaces.
    reports.push_back(std::to_string(static_cast<int>(type)) + " " +
                      std::to_string(code) + " " + message + " " +
                      more_message);
  }
  // Time stands still until the test moves |now_ms|.
  uint64_t GetSyncTimeInMS() override { return now_ms; }
  uint32_t GetGroupInfoExpiredSeconds() override { return group_seconds; }
  uint32_t GetAvChatRoomInfoExpiredSeconds() override { return room_seconds; }
  uint32_t GetGroupMemberInfoExpiredSeconds() override {
    return member_seconds;
  }
  std::vector<std::string> GetGroupCustomInfoKeys() override {
    return custom_keys;
  }
  std::vector<std::string> GetGroupMemberCustomInfoKeys() override {
    return member_custom_keys;
  }
  uint32_t GetSdkAppID() override { return 1400000001; }

  // ---- Database ----
  void Execute(const std::string& sql,
               imbase::Value bound,
               common::DataBase::ResultCallback callback) override {
    // The size must be read before |bound| is moved away below. A list of three elements counts 3;
    // a value that is no list counts 0 but is passed on all the same.
    executes.push_back({sql, bound.is_list() ? bound.GetList().size() : 0});
    GroupServices::Execute(sql, std::move(bound), std::move(callback));
    imnet::test::TestIOLoop::Wake();
  }
  void Select(const std::string& sql,
              imbase::Value bound,
              common::DataBase::QueryCallback callback) override {
    // Reads are kept apart from |executes|, so the order between a read and a write cannot be told
    // from the two lists.
    selects.push_back({sql, bound.is_list() ? bound.GetList().size() : 0});
    GroupServices::Select(sql, std::move(bound), std::move(callback));
    imnet::test::TestIOLoop::Wake();
  }

  std::deque<Request> requests;
  // User id to tiny id, read by both conversion directions. It starts empty, and |self_user_id| is
  // not found in it unless the test adds it.
  std::map<std::string, uint64_t> tiny_ids;
  int conversions = 0;
  // The tiny ids of each user id lookup, in order.
  std::vector<std::set<uint64_t>> user_id_lookups;
  bool connected = true;
  LoginStatus login_status = LoginStatus::kLogined;
  std::string self_user_id = "me";
  uint64_t self_tiny_id = 20000;
  std::vector<std::string> reports;
  // Milliseconds, while the three expiry settings below are in seconds. Adding 60,000 outlasts the
  // 30 seconds of |room_seconds| but not the 3600 of the other two, which take 3,600,000.
  uint64_t now_ms = 1'700'000'000'000;
  uint32_t group_seconds = 3600;
  uint32_t room_seconds = 30;
  uint32_t member_seconds = 3600;
  std::vector<std::string> custom_keys;
  std::vector<std::string> member_custom_keys;
  std::vector<Statement> executes;
  std::vector<Statement> selects;
};

// The relationship module as the group module asks it for profiles: users
// it knows answer with their nick name and face URL; a set code fails every
// lookup; with |hold| set, lookups wait in |waiting| for the test.
class FakeRelationship : public IRelationshipDelegate {
 public:
  // Finds nobody and leaves no trace in |asked|, which lists the asynchronous lookups.
  std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) override {
    return {};
  }
  void AsynchronizeGetBriefUserInfo(const std::vector<std::string>& user_ids,
                                    bool is_friend,
                                    BriefUserInfoCallback callback) override {
    // Noted before |hold| is checked, so held and answered lookups are both listed. After one
    // answered at once and one held, asked[1] belongs to waiting[0].
    asked.push_back(user_ids);
    if (hold) {
      waiting.push_back(std::move(callback));
      return;
    }
    Answer(user_ids, std::move(callback));
  }
  void QueryFriendInfoBySearchKey(const FriendSearchParam& param,
                                  FriendInfoListCallback callback) override {
    // Succeeds with no friends, whatever |code| and |hold| say.
    std::move(callback).Run(0, "OK", {});
  }
  std::map<std::string, UserMessageReceiveOption>
  QueryUserReceiveMessageOption(
      const std::set<std::string>& user_ids) override {
    return {};
  }

  // A test calls this too, to release a held lookup with the ids from |asked| and the callback
  // moved out of |waiting|; the entry itself stays in |waiting|. |code| is read here, so a code
  // set during the wait decides the outcome.
  void Answer(const std::vector<std::string>& user_ids,
              BriefUserInfoCallback callback) {
    std::map<std::string, BriefUserInfo> found;
    for (const std::string& user_id : user_ids) {
      // An unknown user is left out without failing the lookup: asking for "a" and "b" with just
      // "a" known gives code 0 and one entry. A non-zero code leaves the map empty.
      if (code == 0 && known.count(user_id)) {
        BriefUserInfo info;
        info.user_id = user_id;
        info.nick_name = "nick " + user_id;
        info.face_url = "face " + user_id;
        info.friend_remark = "remark " + user_id;
        found[user_id] = info;
      }
    }
    std::move(callback).Run(code, code == 0 ? "OK" : "failed", found);
  }

  std::set<std::string> known;
  int code = 0;
  // Clearing it affects later lookups; those already in |waiting| stay there.
  bool hold = false;
  std::vector<std::vector<std::string>> asked;
  std::vector<BriefUserInfoCallback> waiting;
};

// The engine's group observer as a log: one line per call, "<method>
// <group> [<operator>] <users or details>", users by user id.
class GroupObserverLog : public IMGroupObserver {
 public:
  void OnMemberEnter(const std::string& group_id,
                     const std::vector<GroupMemberInfo>& members) override {
    Add("OnMemberEnter " + group_id + Users(members));
  }
  void OnMemberLeave(const std::string& group_id,
                     const std::vector<GroupMemberInfo>& members) override {
    Add("OnMemberLeave " + group_id + Users(members));
  }
  void OnMemberInvited(const std::string& group_id,
                       const GroupMemberInfo& op_user,
                       const std::vector<GroupMemberInfo>& members) override {
    // The word "by" sets the operator apart from the members that follow: "OnMemberInvited g1 by
    // bob carol dave".
    Add("OnMemberInvited " + group_id + " by " + op_user.user_id +
        Users(members));
  }
  void OnMemberKicked(const std::string& group_id,
                      const GroupMemberInfo& op_user,
                      const std::vector<GroupMemberInfo>& members) override {
    Add("OnMemberKicked " + group_id + " by " + op_user.user_id +
        Users(members));
  }
  void OnGroupInfoChanged(
      const std::string& group_id,
      const std::vector<GroupInfoChangeItem>& items) override {
    // Logs how many items changed, not which: two items on g1 read "OnGroupInfoChanged g1 2".
    Add("OnGroupInfoChanged " + group_id + " " +
        std::to_string(items.size()));
  }
  void OnGroupAttributeChanged(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes) override {
    std::string text = "OnGroupAttributeChanged " + group_id;
    // A std::map iterates in ascending key order, so the line does not depend on the order in
    // which attributes were set.
    for (const auto& [key, value] : attributes)
      text += " " + key + "=" + value;
    Add(text);
  }
  void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::vector<GroupMemberInfoChangeItem>& items) override {
    std::string text = "OnGroupMemberInfoChanged " + group_id;
    for (const GroupMemberInfoChangeItem& item : items)
      text += " " + item.user_id + ":" + std::to_string(item.shutup_time);
    Add(text);
  }
  void OnReceiveGroupJoinRequest(const std::string& group_id,
                                 const GroupMemberInfo& member,
                                 const std::string& reason) override {
    Add("OnReceiveGroupJoinRequest " + group_id + " " + member.user_id + " " +
        reason);
  }
  void OnReceiveGroupJoinResponse(const std::string& group_id,
                                  const GroupMemberInfo& op_user,
                                  const GroupResponseType& type,
                                  const std::string& reason) override {
    Add("OnReceiveGroupJoinResponse " + group_id + " by " + op_user.user_id +
        " " + std::to_string(static_cast<int>(type)) + " " + reason);
  }
  void OnReceiveGroupInviteRequest(const std::string& group_id,
                                   const GroupMemberInfo& op_user,
                                   const std::string& reason) override {
    // The operator and the reason are not part of this line, so a test cannot check them through
    // the log.
    Add("OnReceiveGroupInviteRequest " + group_id);
  }
  void OnReceiveGroupInviteResponse(const std::string& group_id,
                                    const GroupMemberInfo& op_user,
                                    const GroupResponseType& type,
                                    const std::string& reason) override {
    Add("OnReceiveGroupInviteResponse " + group_id);
  }
  void OnGrantGroupAdministrator(
      const std::string& group_id,
      const GroupMemberInfo& op_user,
      const std::vector<GroupMemberInfo>& members) override {
    Add("OnGrantGroupAdministrator " + group_id + " by " + op_user.user_id +
        Users(members));
  }
  void OnRevokeGroupAdministrator(
      const std::string& group_id,
      const GroupMemberInfo& op_user,
      const std::vector<GroupMemberInfo>& members) override {
    Add("OnRevokeGroupAdministrator " + group_id + " by " + op_user.user_id +
        Users(members));
  }
  void OnNewGroupCreated(const std::string& group_id) override {
    Add("OnNewGroupCreated " + group_id);
  }
  void OnQuitFromGroup(const std::string& group_id) override {
    Add("OnQuitFromGroup " + group_id);
  }
  void OnGroupDismissed(const std::string& group_id,
                        const GroupMemberInfo& op_user) override {
    Add("OnGroupDismissed " + group_id + " by " + op_user.user_id);
  }
  void OnGroupRecycled(const std::string& group_id,
                       const GroupMemberInfo& op_user) override {
    Add("OnGroupRecycled " + group_id + " by " + op_user.user_id);
  }
  void OnReceiveCustomData(const std::string& group_id,
                           const std::string& data) override {
    Add("OnReceiveCustomData " + group_id + " " + data);
  }
  // The message is owned here and destroyed on return; the log keeps just the fact of the call.
  void OnReceiveGroupTipsNotify(std::unique_ptr<Message> message) override {
    Add("OnReceiveGroupTipsNotify");
  }

  // The lines so far, forgotten.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    // The swap leaves |calls| empty, so the next Take returns just the lines added in between and
    // a test can check step by step.
    taken.swap(calls);
    return taken;
  }

  std::vector<std::string> calls;

 private:
  // Each id brings its own leading space, so callers append the result directly: members a and b
  // give "OnMemberEnter g1 a b", an empty list "OnMemberEnter g1".
  static std::string Users(const std::vector<GroupMemberInfo>& members) {
    std::string text;
    for (const GroupMemberInfo& member : members)
      text += " " + member.user_id;
    return text;
  }
  void Add(const std::string& line) {
    calls.push_back(line);
    imnet::test::TestIOLoop::Wake();
  }
};

// A test on its own loop with the user's database open in a temporary
// folder.
class GroupDatabaseTest : public common::testing::SystemConfigFixture {
 protected:
  void SetUp() override {
    SystemConfigFixture::SetUp();
    // Created before the database opens and, in TearDown, released after it closes, so the loop is
    // there for the database's whole life.
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    // If this fails, gtest skips the test body but still runs TearDown.
    ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  }

  void TearDown() override {
    // EXPECT rather than ASSERT, so a failed close is reported and the loop and the base fixture
    // are still torn down.
    EXPECT_TRUE(im::test::LoopDatabase::Close());
    loop_.reset();
    SystemConfigFixture::TearDown();
  }

  template <typename... Results>
  void Wait(const std::shared_ptr<Answer<Results...>>& answer) {
    // The lambda holds its own reference to the answer while the loop runs. A failed ASSERT leaves
    // just this helper, so the calling test goes on unless it checks HasFatalFailure().
    ASSERT_TRUE(loop_->RunUntil([answer] { return answer->runs > 0; }));
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
};

// Records the events one module posts while it lives.
class EventLog {
 public:
  EventLog() {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    // The log is bound as the first argument of a captureless lambda; the event supplies the rest.
    // |this| is also the key under which the destructor unregisters.
    center->AddObserver(common::kNotifyUpdateGroupInfo, this,
                        imbase::BindRepeating(
                            [](EventLog* log, const std::string& group_id,
                               const GroupInfoModifyParam& param) {
                              log->group_info.emplace_back(group_id, param);
                            },
                            imbase::Unretained(this)));
    center->AddObserver(common::kNotifyStartMessageLongPolling, this,
                        imbase::BindRepeating(
                            [](EventLog* log, const std::string& group_id,
                               const std::string& key) {
                              log->started.emplace_back(group_id, key);
                            },
                            imbase::Unretained(this)));
    center->AddObserver(common::kNotifyStopMessageLongPolling, this,
                        imbase::BindRepeating(
                            [](EventLog* log, const std::string& group_id) {
                              log->stopped.push_back(group_id);
                            },
                            imbase::Unretained(this)));
    center->AddObserver(
        common::kNotifyUpdateGroupReceiveOption, this,
        imbase::BindRepeating(
            [](EventLog* log, const std::string& group_id,
               GroupMessageReceiveOption option) {
              log->receive_options.emplace_back(group_id, option);
            },
            imbase::Unretained(this)));
    center->AddObserver(
        common::kNotifyUpdateGroupUnreadInfo, this,
        imbase::BindRepeating(
            [](EventLog* log, const std::vector<GroupUnreadInfo>& infos) {
              // One entry per event with its whole batch: events of one and three infos give sizes
              // 1 and 3.
              log->unread.push_back(infos);
            },
            imbase::Unretained(this)));
  }
  // Unretained keeps nothing alive, so a registration that outlived the log would call into a
  // destroyed object. Each AddObserver above needs its RemoveObserver here.
  ~EventLog() {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->RemoveObserver(common::kNotifyUpdateGroupInfo, this);
    center->RemoveObserver(common::kNotifyStartMessageLongPolling, this);
    center->RemoveObserver(common::kNotifyStopMessageLongPolling, this);
    center->RemoveObserver(common::kNotifyUpdateGroupUnreadInfo, this);
    center->RemoveObserver(common::kNotifyUpdateGroupReceiveOption, this);
  }

  std::vector<std::pair<std::string, GroupInfoModifyParam>> group_info;
  std::vector<std::pair<std::string, std::string>> started;
  std::vector<std::string> stopped;
  std::vector<std::vector<GroupUnreadInfo>> unread;
  std::vector<std::pair<std::string, GroupMessageReceiveOption>>
      receive_options;
};

// A refusal of the service and the level its line is logged at: a group
// gone meanwhile (dismissed) is no fault, another refusal is one.
struct RefusalLevel {
  uint32_t code;
  LogLevel level;
};
// The rows differ in level as well as code, so a test running both shows that the level follows
// the code.
inline constexpr RefusalLevel kGoneOrRefused[] = {
    {10010, LogLevel::kInfo},
    {10004, LogLevel::kError},
};

}  // namespace test
}  // namespace group
}  // namespace im

#endif  // TESTS_CORE_MODULE_GROUP_GROUP_TEST_SUPPORT_H_
