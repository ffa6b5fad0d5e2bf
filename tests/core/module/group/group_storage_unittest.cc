// The group and member tables over a real user database on the test's
// loop.

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/group_info_storage.h"
#include "core/module/group/group_member_storage.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using GroupList = const std::vector<GroupInfo>&;
using MemberList = const std::vector<GroupMemberInfo>&;
using MemberMap = const std::map<std::string, std::vector<GroupMemberInfo>>&;

// Writes group and member records through their storages, reads them back and compares them as
// text. FullGroup and Member fill in records, and the Stored overloads flatten them together with
// fields that ToString alone is not relied on for. The fixtures turn reads with a callback into
// waiting ones. Writes have no callback, so the tests count on a read seeing the writes issued
// before it. ScriptedServices logs the statements, and its selects and executes show how many were
// run and how many values were bound.
GroupInfo FullGroup(const std::string& group_id) {
  GroupInfo info;
  info.group_id = group_id;
  info.group_name = "name " + group_id;
  info.group_type = "Public";
  info.face_url = "face";
  info.notification = "notice";
  info.introduction = "intro";
  info.create_time = 11;
  info.owner_user_id = "owner";
  // This is 2 to the power of 57 plus 1. It needs a 64-bit column, and a detour through a double,
  // with its 53 bits, would lose the final 1.
  info.owner_tiny_id = 144115188075855873ull;
  info.member_count = 5;
  info.member_max_count = 200;
  info.member_online_count = 3;
  info.add_option = GroupAddOption::kAllowAny;
  info.is_all_shutup = true;
  info.is_group_member_visiable = false;
  info.is_group_searchable = false;
  info.group_info_sequence = 4;
  info.group_info_timestamp = 1000;
  info.next_message_sequence = 77;
  info.last_message_timestamp = 1600000000;
  info.message_revoke_timestamp = 1600000001000ull;
  // One entry has an empty value, so a key without a value has to come back from the database as
  // well.
  info.custom_info = {{"k1", "v1"}, {"k2", ""}};
  info.last_update_time = 1700000000123ull;
  GroupMemberInfo& self = info.group_self_info;
  self.name_card = "card";
  self.join_time = 12;
  self.role = GroupMemberRole::kOwner;
  self.message_receive_option = GroupMessageReceiveOption::kNotReceive;
  self.message_read_sequence = 70;
  self.ignored_unread_sequence = {71, 75};
  return info;
}

// The stored fields of a record, for comparisons.
std::string Stored(const GroupInfo& info) {
  // A field that neither ToString nor the lines below print can be lost in the database unnoticed.
  // A new stored column therefore has to be added here unless ToString shows it.
  const GroupMemberInfo& self = info.group_self_info;
  std::string text = info.ToString();
  text += self.name_card + "|" + std::to_string(self.join_time) + "|" +
          std::to_string(static_cast<int>(self.role)) + "|" +
          std::to_string(static_cast<int>(self.message_receive_option)) + "|" +
          std::to_string(self.message_read_sequence) + "|";
  for (uint64_t sequence : self.ignored_unread_sequence)
    text += std::to_string(sequence) + ",";
  for (const auto& [key, value] : info.custom_info)
    text += key + "=" + value + ";";
  return text + std::to_string(info.last_update_time);
}

// Opens the storage over the base fixture's database and offers waiting versions of its reads. The
// helpers differ in what a missing group means: Get expects an error code for it, while GetMany
// leaves it out of a successful answer.
class GroupInfoStorageTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    // The base SetUp goes first because the storage works on the database it provides. TearDown
    // goes the other way round and drops the storage before the base fixture finishes.
    storage_ = std::make_unique<GroupInfoStorage>(&services_);
    storage_->Init();
  }
  void TearDown() override {
    storage_.reset();
    GroupDatabaseTest::TearDown();
  }

  // Takes the expected code so that the same helper serves for a missing group. The value returned
  // has a meaning only when that code is 0.
  GroupInfo Get(const std::string& group_id, int expected_code = 0) {
    auto [answer, callback] = Record<const GroupInfo&>();
    storage_->GetGroupInfo(group_id, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, expected_code) << answer->message;
    return answer->value();
  }

  std::vector<GroupInfo> GetMany(const std::vector<std::string>& group_ids) {
    auto [answer, callback] = Record<GroupList>();
    storage_->GetGroupsInfo(group_ids, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, 0) << answer->message;
    EXPECT_EQ(answer->runs, 1);
    return answer->value();
  }

  // Keeps the order of the answer, which the cases compare as well. In fields, 1 stands for the
  // group id, 2 for the name and 3 for both.
  std::vector<std::string> Search(const std::vector<std::string>& keywords,
                                  uint32_t fields) {
    auto [answer, callback] = Record<GroupList>();
    storage_->SearchGroups(keywords, fields, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, 0) << answer->message;
    std::vector<std::string> ids;
    for (const GroupInfo& info : answer->value())
      ids.push_back(info.group_id);
    return ids;
  }

  // Declared before storage_, which is given its address, so that it is built first and destroyed
  // last.
  test::ScriptedServices services_;
  std::unique_ptr<GroupInfoStorage> storage_;
};

TEST_F(GroupInfoStorageTest, RoundTripAndWholeRowReplace) {
  const GroupInfo full = FullGroup("g1");
  storage_->InsertGroupInfo(full);
  EXPECT_EQ(Stored(Get("g1")), Stored(full));

  // A later record for the same group replaces every column, blobs and
  // update time included.
  GroupInfo later;
  // Fields left at their defaults must overwrite the old values too. If the two records were
  // merged, the introduction and the keys k1 and k2 of the first would still be there.
  later.group_id = "g1";
  later.group_name = "renamed";
  later.custom_info = {{"k3", "v3"}};
  later.last_update_time = 5;
  storage_->InsertGroupInfo(later);
  EXPECT_EQ(Stored(Get("g1")), Stored(later));

  // A record without a group id is never written.
  GroupInfo nameless = FullGroup("");
  // The record without an id is skipped without holding up the rest of the batch: of the two ids
  // asked for below, g2 alone is found.
  storage_->InsertGroupInfo(std::vector<GroupInfo>{nameless, FullGroup("g2")});
  EXPECT_EQ(GetMany({"", "g2"}).size(), 1u);

  Get("absent", common::ERR_NOT_FOUND);
  storage_->DeleteGroupInfo(std::vector<std::string>{"g1", "g2"});
  EXPECT_TRUE(GetMany({"g1", "g2"}).empty());
}

TEST_F(GroupInfoStorageTest, ReadsGoFiftyIdsAStatement) {
  std::vector<GroupInfo> stored;
  std::vector<std::string> asked;
  for (int i = 0; i < 120; ++i) {
    const std::string group_id = "g" + std::to_string(i);
    asked.push_back(group_id);
    // Every fourth group is stored, 0, 4 and so on up to 116, which makes 30 of the 120 asked for.
    if (i % 4 == 0)
      stored.push_back(FullGroup(group_id));
  }
  storage_->InsertGroupInfo(stored);
  // Cleared after the insert so that the counts below belong to the read alone. The 120 ids go out
  // as 50, 50 and 20, and the rows of the three statements are gathered into one answer, as
  // GetMany checks that its callback runs once.
  services_.selects.clear();
  EXPECT_EQ(GetMany(asked).size(), 30u);
  ASSERT_EQ(services_.selects.size(), 3u);
  EXPECT_EQ(services_.selects[0].bound, 50u);
  EXPECT_EQ(services_.selects[1].bound, 50u);
  EXPECT_EQ(services_.selects[2].bound, 20u);

  // No id: answered at once, without a statement.
  auto [answer, callback] = Record<GroupList>();
  // There is no Wait here: the callback has to run inside the call itself.
  storage_->GetGroupsInfo({}, std::move(callback));
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(services_.selects.size(), 3u);
}

TEST_F(GroupInfoStorageTest, UpdatesWriteTheFlaggedColumns) {
  storage_->InsertGroupInfo(FullGroup("g1"));
  GroupInfoModifyParam param;
  param.group_info.group_id = "g1";
  param.group_info.group_name = "new";
  param.group_info.introduction = "changed but not flagged";
  param.group_info.custom_info = {{"only", "this"}};
  param.group_info.owner_user_id = "heir";
  param.group_info.owner_tiny_id = 144115188075855999ull;
  // The owner flag covers two columns, the user id and the tiny id, which have to change together.
  // The custom information is replaced as a whole, so k1 and k2 are gone and not merged with the
  // new key.
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName |
                      GroupInfoModifyParam::kModifyCustomInfo |
                      GroupInfoModifyParam::kModifyOwner;
  storage_->UpdateGroupInfo(param);
  GroupInfo expected = FullGroup("g1");
  expected.group_name = "new";
  expected.custom_info = {{"only", "this"}};
  expected.owner_user_id = "heir";
  expected.owner_tiny_id = 144115188075855999ull;
  EXPECT_EQ(Stored(Get("g1")), Stored(expected));

  // Without a flag or a group id nothing is written.
  const size_t writes = services_.executes.size();
  param.modify_flag = 0;
  storage_->UpdateGroupInfo(param);
  param.modify_flag = GroupInfoModifyParam::kModifyGroupName;
  param.group_info.group_id.clear();
  storage_->UpdateGroupInfo(param);
  EXPECT_EQ(services_.executes.size(), writes);

  storage_->UpdateGroupUnreadInfo("g1", 80, {81, 90});
  const GroupInfo unread = Get("g1");
  EXPECT_EQ(unread.group_self_info.message_read_sequence, 80u);
  EXPECT_EQ(unread.group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{81, 90}));
  // An empty set is a value to be stored and not a sign to leave the column alone, so 81 and 90
  // have to disappear.
  storage_->UpdateGroupUnreadInfo("g1", 95, {});
  EXPECT_TRUE(Get("g1").group_self_info.ignored_unread_sequence.empty());
}

TEST_F(GroupInfoStorageTest, MemberCountChangesInOneStatementWithinBounds) {
  GroupInfo group = FullGroup("g1");
  group.member_count = 1;
  storage_->InsertGroupInfo(group);
  // The steps build on each other, starting from 1: plus 2 gives 3, minus 3 gives 0, minus 1 stays
  // at 0, and plus 5 gives 5. The last one shows that 0 itself was stored, since a stored -1 would
  // have led to 4.
  struct Step {
    int delta;
    uint32_t count;
  } steps[] = {{2, 3}, {-3, 0}, {-1, 0}, {5, 5}};
  for (const Step& step : steps) {
    const size_t writes = services_.executes.size();
    const size_t reads = services_.selects.size();
    storage_->UpdateGroupMemberCount("g1", step.delta);
    // One write and no read: the sum is made inside the statement. Reading the count first and
    // writing it back would let two changes start from the same old value and lose one of them.
    EXPECT_EQ(services_.executes.size(), writes + 1);
    EXPECT_EQ(services_.selects.size(), reads);
    EXPECT_EQ(Get("g1").member_count, step.count) << step.delta;
  }
  // A group without a row stays without one.
  storage_->UpdateGroupMemberCount("absent", 4);
  Get("absent", common::ERR_NOT_FOUND);
}

TEST_F(GroupInfoStorageTest, SearchMatchesKeywordsAsPlainText) {
  // The timestamps set the order of the results, newest first. This is why x100% with 6 comes
  // before g3 with 3, and g5 with 5 before g1 with 1.
  struct Named {
    const char* group_id;
    const char* name;
    uint32_t timestamp;
  } groups[] = {
      {"g1", "a'b", 1}, {"g2", "1000", 2}, {"g3", "100%x", 3},
      {"g4", "a_c", 4}, {"g5", "abc", 5},  {"x100%", "other", 6},
  };
  std::vector<GroupInfo> infos;
  for (const Named& named : groups) {
    GroupInfo info = FullGroup(named.group_id);
    info.group_name = named.name;
    info.group_info_timestamp = named.timestamp;
    infos.push_back(info);
  }
  storage_->InsertGroupInfo(infos);
  // Characters special to SQL must match themselves. As a wildcard, the percent sign in 100% would
  // also find g2, named 1000, and the underscore would match any character instead of g4 alone.
  // The quote must not end the text, and a lone backslash finds nothing. Letter case is ignored,
  // as ABC finds abc, and one matching keyword out of several is enough.
  struct Case {
    std::vector<std::string> keywords;
    uint32_t fields;
    std::vector<std::string> found;
  } cases[] = {
      {{"a'b"}, 2, {"g1"}},
      {{"100%"}, 2, {"g3"}},
      {{"100%"}, 3, {"x100%", "g3"}},
      {{"100%"}, 1, {"x100%"}},
      {{"_"}, 2, {"g4"}},
      {{"ABC", "a'"}, 2, {"g5", "g1"}},
      {{"\\"}, 3, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search(c.keywords, c.fields), c.found) << c.keywords[0];

  auto [empty, callback] = Record<GroupList>();
  // Refused before any statement is needed, so the answer is there without running the loop.
  storage_->SearchGroups({}, 3, std::move(callback));
  EXPECT_EQ(empty->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(empty->message, "empty keyword_list");
}

TEST_F(GroupInfoStorageTest, UninitAnswersWaitingReadsAndDropsLateRows) {
  storage_->InsertGroupInfo(FullGroup("g1"));
  auto [many, many_callback] = Record<GroupList>();
  auto [one, one_callback] = Record<const GroupInfo&>();
  auto [found, found_callback] = Record<GroupList>();
  storage_->GetGroupsInfo({"g1"}, std::move(many_callback));
  storage_->GetGroupInfo("g1", std::move(one_callback));
  storage_->SearchGroups({"g"}, 1, std::move(found_callback));
  // The loop has not run since the three reads were issued, so none is answered yet. Uninit has to
  // answer each of them within the call, or their callers would wait for good.
  storage_->Uninit();
  for (int runs : {many->runs, one->runs, found->runs})
    EXPECT_EQ(runs, 1);
  EXPECT_EQ(many->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(one->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(found->code, common::ERR_PENDING_REQUEST_ABORTED);

  // The rows the database still answers reach nobody.
  storage_->Init();
  // This read runs the loop, which also gives the database's answers to the earlier reads the
  // chance to arrive. They must neither run the old callbacks a second time nor put rows into the
  // old answers.
  EXPECT_EQ(GetMany({"g1"}).size(), 1u);
  EXPECT_EQ(many->runs, 1);
  EXPECT_TRUE(many->value().empty());
}

TEST_F(GroupInfoStorageTest, FailedReadsReportTheDatabasesCode) {
  // The database is closed behind the storage's back, so both reads are accepted and fail later.
  // Their failure must still reach the callbacks, and as an error, not as an empty result.
  ASSERT_TRUE(im::test::LoopDatabase::Close());
  auto [many, many_callback] = Record<GroupList>();
  storage_->GetGroupsInfo({"g1"}, std::move(many_callback));
  auto [found, found_callback] = Record<GroupList>();
  storage_->SearchGroups({"g"}, 1, std::move(found_callback));
  Wait(many);
  Wait(found);
  EXPECT_EQ(many->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(found->code, common::ERR_DATABASE_FAILED);
  // Leaves the database open again, as SetUp had left it, for the teardown that follows.
  ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
}

// ---- Members ----

GroupMemberInfo Member(const std::string& group_id,
                       const std::string& user_id) {
  // Most texts are the same for each member, but the name card and the nickname contain the user
  // id, so rows of different users can be told apart.
  GroupMemberInfo member;
  member.group_id = group_id;
  member.user_id = user_id;
  member.tiny_id = 144115188075855873ull;
  member.name_card = "card " + user_id;
  member.remark = "remark";
  member.nick_name = "nick " + user_id;
  member.face_url = "face";
  member.join_time = 9;
  member.shutup_time = 10;
  member.role = GroupMemberRole::kAdministrator;
  member.message_receive_option =
      GroupMessageReceiveOption::kReceiveWithNoOfflinePush;
  member.message_read_sequence = 8;
  member.custom_info = {{"k", "v"}};
  member.last_update_time = 1700000000000ull;
  return member;
}

// The counterpart for members. It adds just the custom information and the update time to
// ToString, so the same care is needed when a column is added.
std::string Stored(const GroupMemberInfo& member) {
  std::string text = member.ToString();
  for (const auto& [key, value] : member.custom_info)
    text += key + "=" + value + ";";
  return text + std::to_string(member.last_update_time);
}

class GroupMemberStorageTest : public test::GroupDatabaseTest {
 protected:
  void SetUp() override {
    GroupDatabaseTest::SetUp();
    // Built over the open database of the base fixture, just like the group storage, and dropped
    // before that fixture's TearDown.
    storage_ = std::make_unique<GroupMemberStorage>(&services_);
    storage_->Init();
  }
  void TearDown() override {
    storage_.reset();
    GroupDatabaseTest::TearDown();
  }

  // Returns the whole answer because the code matters here as much as the rows. Finding some of
  // the users gives 0, while finding none gives ERR_NOT_FOUND, unlike the list of groups, which is
  // then empty with 0.
  std::shared_ptr<test::Answer<MemberList>> Lookup(
      const std::string& group_id,
      const std::vector<std::string>& user_ids) {
    auto [answer, callback] = Record<MemberList>();
    storage_->GetGroupMemberList(group_id, user_ids, std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->runs, 1);
    return answer;
  }

  // Reduces the answer to user ids by group. A group appears in the result only when it has at
  // least one member found, so an empty list in the answer would not show.
  std::map<std::string, std::vector<std::string>> Search(
      const std::vector<std::string>& group_ids,
      const std::vector<std::string>& keywords,
      uint32_t mask) {
    auto [answer, callback] = Record<MemberMap>();
    storage_->SearchGroupMembers(group_ids, keywords, mask,
                                 std::move(callback));
    Wait(answer);
    EXPECT_EQ(answer->code, 0) << answer->message;
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& [group_id, members] : answer->value()) {
      for (const GroupMemberInfo& member : members)
        found[group_id].push_back(member.user_id);
    }
    return found;
  }

  test::ScriptedServices services_;
  std::unique_ptr<GroupMemberStorage> storage_;
};

TEST_F(GroupMemberStorageTest, RoundTripAndWholeRowReplace) {
  const GroupMemberInfo alice = Member("g1", "alice");
  // Of the three records alice alone has both ids. The other two are dropped and do not keep her
  // from being stored.
  storage_->InsertGroupMemberList({alice, Member("g1", ""), Member("", "x")});
  auto found = Lookup("g1", {"alice"});
  ASSERT_EQ(found->value().size(), 1u);
  EXPECT_EQ(Stored(found->value()[0]), Stored(alice));

  // With just the ids set, the second insert must clear the name card and the custom information
  // while the row count stays at one.
  GroupMemberInfo again;
  again.group_id = "g1";
  again.user_id = "alice";
  storage_->InsertGroupMemberList({again});
  found = Lookup("g1", {"alice"});
  ASSERT_EQ(found->value().size(), 1u);
  EXPECT_EQ(found->value()[0].name_card, "");
  EXPECT_TRUE(found->value()[0].custom_info.empty());

  // Nothing was stored for an empty id.
  EXPECT_EQ(Lookup("g1", {""})->code, common::ERR_NOT_FOUND);
  // An empty group id or an empty user list is an invalid request. A list that holds an empty user
  // id is a valid one that finds nothing, as the check above shows.
  EXPECT_EQ(Lookup("", {"x"})->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(Lookup("g1", {})->code, common::ERR_INVALID_PARAMETERS);
}

TEST_F(GroupMemberStorageTest, LookupsGoFiftyUsersAStatement) {
  std::vector<GroupMemberInfo> members;
  std::vector<std::string> asked;
  for (int i = 0; i < 120; ++i) {
    const std::string user_id = "u" + std::to_string(i);
    asked.push_back(user_id);
    if (i % 4 == 0)
      members.push_back(Member("g1", user_id));
  }
  // The same user id in another group. u1 is not among the users stored for g1, so the lookup must
  // still give 30 rows, and asking g1 for u1 at the end must find nothing.
  members.push_back(Member("g2", "u1"));
  storage_->InsertGroupMemberList(members);
  services_.selects.clear();
  auto found = Lookup("g1", asked);
  EXPECT_EQ(found->code, 0);
  EXPECT_EQ(found->value().size(), 30u);
  ASSERT_EQ(services_.selects.size(), 3u);
  // Two values per user: the group and the user.
  EXPECT_EQ(services_.selects[0].bound, 100u);
  EXPECT_EQ(services_.selects[1].bound, 100u);
  EXPECT_EQ(services_.selects[2].bound, 40u);
  EXPECT_EQ(Lookup("g1", {"nobody", "u1"})->code, common::ERR_NOT_FOUND);
}

TEST_F(GroupMemberStorageTest, DeletesAndUpdatesTouchTheirRowsOnly) {
  storage_->InsertGroupMemberList({Member("g1", "a"), Member("g1", "b"),
                                   Member("g2", "a"), Member("g2", "b")});
  GroupMemberInfoModifyParam param;
  param.member_info.group_id = "g1";
  param.member_info.user_id = "a";
  param.member_info.name_card = "new card";
  // The role is set but not flagged, so the row must keep kAdministrator.
  param.member_info.role = GroupMemberRole::kMember;
  param.member_info.custom_info = {{"x", "y"}};
  param.modify_flag = GroupMemberInfoModifyParam::kModifyNameCard |
                      GroupMemberInfoModifyParam::kModifyCustomInfo;
  storage_->UpdateGroupMember(param);
  imbase::Value profile(imbase::Value::Type::kDict);
  profile.SetStringKey("nick_name", "everywhere");
  // This overload takes no group: the change goes to the rows of "b" in g1 and in g2. The key in
  // the dictionary names the column to write.
  storage_->UpdateGroupMember("b", std::move(profile));

  GroupMemberInfo a1 = Lookup("g1", {"a"})->value().at(0);
  EXPECT_EQ(a1.name_card, "new card");
  EXPECT_EQ(a1.role, GroupMemberRole::kAdministrator);
  EXPECT_EQ(a1.custom_info, (std::map<std::string, std::string>{{"x", "y"}}));
  EXPECT_EQ(Lookup("g2", {"a"})->value().at(0).name_card, "card a");
  EXPECT_EQ(Lookup("g1", {"b"})->value().at(0).nick_name, "everywhere");
  EXPECT_EQ(Lookup("g2", {"b"})->value().at(0).nick_name, "everywhere");

  storage_->DeleteGroupMemberList("g1", std::vector<std::string>{"a"});
  // An empty list deletes nobody. It must not be taken for the overload without a list, used for
  // g2 below, which removes the whole group. This is why "b" is still found in g1.
  storage_->DeleteGroupMemberList("g1", std::vector<std::string>{});
  EXPECT_EQ(Lookup("g1", {"a", "b"})->value().size(), 1u);
  storage_->DeleteGroupMemberList("g2");
  EXPECT_EQ(Lookup("g2", {"a", "b"})->code, common::ERR_NOT_FOUND);
  EXPECT_EQ(Lookup("g1", {"b"})->value().size(), 1u);
}

TEST_F(GroupMemberStorageTest, SearchByColumnsAndGroups) {
  std::vector<GroupMemberInfo> members;
  auto add = [&members](const std::string& group_id, const std::string& user,
                        const std::string& nick, const std::string& card) {
    GroupMemberInfo member = Member(group_id, user);
    member.nick_name = nick;
    member.name_card = card;
    member.remark = "";
    members.push_back(member);
  };
  add("g1", "alice", "O'Neil", "c1");
  add("g1", "bob", "Bobby", "50%off");
  add("g2", "carol", "Carol", "500 off");
  add("g2", "dave", "x", "y");
  storage_->InsertGroupMemberList(members);
  using Found = std::map<std::string, std::vector<std::string>>;
  // The quote is part of the text searched for and the case of the letters does not matter, so
  // o'neil finds O'Neil.
  EXPECT_EQ(Search({}, {"o'neil"}, GroupMemberStorage::kSearchNickName),
            (Found{{"g1", {"alice"}}}));
  // As a wildcard the percent sign would also find carol's "500 off". Taken literally, "0%" is in
  // bob's "50%off" alone.
  EXPECT_EQ(Search({}, {"0%"}, GroupMemberStorage::kSearchNameCard),
            (Found{{"g1", {"bob"}}}));
  EXPECT_EQ(Search({}, {"o"}, GroupMemberStorage::kSearchUserID),
            (Found{{"g1", {"bob"}}, {"g2", {"carol"}}}));
  // carol matches in both columns, by user id and by nickname, and is still listed once. bob would
  // match too but is in a group that was not asked for.
  EXPECT_EQ(Search({"g2"}, {"o"},
                   GroupMemberStorage::kSearchUserID |
                       GroupMemberStorage::kSearchNickName),
            (Found{{"g2", {"carol"}}}));
  // A search without a hit is a success with an empty map, since the helper expects code 0. A
  // lookup without a hit is an error.
  EXPECT_EQ(Search({"g3"}, {"a"}, GroupMemberStorage::kSearchUserID), Found());

  // No group: one statement over all; 120 groups: three.
  services_.selects.clear();
  Search({}, {"a"}, GroupMemberStorage::kSearchUserID);
  EXPECT_EQ(services_.selects.size(), 1u);
  std::vector<std::string> groups;
  for (int i = 0; i < 120; ++i)
    groups.push_back("g" + std::to_string(i));
  services_.selects.clear();
  // g1 and g2 are both among the first 50 groups, yet the other two statements run as well, and
  // the results are put together in one answer.
  EXPECT_EQ(Search(groups, {"a"}, GroupMemberStorage::kSearchUserID),
            (Found{{"g1", {"alice"}}, {"g2", {"carol", "dave"}}}));
  EXPECT_EQ(services_.selects.size(), 3u);

  // Both requests are refused before a statement is made, so the answer is read without waiting.
  // The second has a keyword, but its mask of 0x10 names no column that can be searched.
  for (auto [keywords, mask, message] :
       {std::tuple{std::vector<std::string>{}, 1u,
                   "keyword_list cannot be empty"},
        std::tuple{std::vector<std::string>{"a"}, 0x10u,
                   "search field is invalid"}}) {
    auto [answer, callback] = Record<MemberMap>();
    storage_->SearchGroupMembers({}, keywords, mask, std::move(callback));
    EXPECT_EQ(answer->code, common::ERR_INVALID_PARAMETERS);
    EXPECT_EQ(answer->message, message);
  }
}

TEST_F(GroupMemberStorageTest, LargeCustomInformationIsLoggedAndKept) {
  // Has to exist before the insert in order to catch the message.
  common::test::LogCollector log;
  GroupMemberInfo member = Member("g1", "alice");
  // The size logged is that of the encoded field: 11000 bytes for the value and 11 for the key and
  // the encoding around them. Going over the size is reported but does not stop the write, and the
  // value comes back uncut.
  member.custom_info = {{"big", std::string(11000, 'x')}};
  storage_->InsertGroupMemberList({member});
  EXPECT_TRUE(log.Has("invalid byte_size:11011"));
  EXPECT_EQ(Lookup("g1", {"alice"})->value().at(0).custom_info,
            member.custom_info);
}

TEST_F(GroupMemberStorageTest, UninitAnswersWaitingReads) {
  storage_->InsertGroupMemberList({Member("g1", "a")});
  auto [lookup, lookup_callback] = Record<MemberList>();
  auto [search, search_callback] = Record<MemberMap>();
  storage_->GetGroupMemberList("g1", {"a"}, std::move(lookup_callback));
  storage_->SearchGroupMembers({}, {"a"}, 1, std::move(search_callback));
  // Both reads are still waiting because the loop has not run. Each is answered once with the
  // abort code before Uninit returns.
  storage_->Uninit();
  EXPECT_EQ(lookup->runs, 1);
  EXPECT_EQ(lookup->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(search->runs, 1);
  EXPECT_EQ(search->code, common::ERR_PENDING_REQUEST_ABORTED);
  storage_->Init();
  // What was written before Uninit is found again after Init. The wait in this lookup also lets
  // late rows of the two aborted reads come in, and their callbacks must not run again.
  EXPECT_EQ(Lookup("g1", {"a"})->code, 0);
  EXPECT_EQ(lookup->runs, 1);
  EXPECT_EQ(search->runs, 1);
}

}  // namespace
}  // namespace group
}  // namespace im
