// FriendInfoLogic over scripted services, with the user table in a real
// database.

#include "core/module/relationship/friend_info_logic.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/module/relationship/friend_info_storage.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::MakeOutcome;
using test::NumberItem;
using test::Record;
using test::TextItem;

using Friends = std::vector<FriendInfo>;
using Results = std::vector<FriendInfoGetResult>;

// These three names are the keys under which the tests look up waiting requests, count them and
// answer them, so they have to equal the commands the logic sends. With a wrong name, Settle would
// look for a request that never shows up under that key.
constexpr char kList[] = "Sns.FriendGet_PB";
constexpr char kInfo[] = "Sns.FriendGetSpecified_PB";
constexpr char kUpdate[] = "Sns.FriendUpdate_PB";

// One user's part of a scripted information reply. The text pointers are not owned; the tests fill
// them with string literals, which live as long as the reply is being built.
struct Entry {
  uint64_t tiny_id;
  const char* relation;
  uint64_t result_code;
  const char* remark;
};

// Builds the serialized body that services_.Reply hands back for kInfo. Each entry carries both a
// remark and a nick item, even when its result_code reports a failure; {20001, ..., 0, "ra"} gives
// the remark "ra" and the nick "nick ra".
std::string InfoReply(const std::vector<Entry>& entries,
                      uint64_t error_code = 0) {
  jov::standin::FriendGetSpecifiedReply reply;
  reply.set_error_code(error_code);
  for (const Entry& e : entries) {
    auto* entry = reply.add_entries();
    entry->set_tiny_id(e.tiny_id);
    entry->set_result_code(e.result_code);
    entry->set_relation(e.relation);
    auto* remark = entry->add_items();
    remark->set_tag("Tag_SNS_IM_Remark");
    remark->set_text(e.remark);
    auto* nick = entry->add_items();
    nick->set_tag("Tag_Profile_IM_Nick");
    nick->set_text(std::string("nick ") + e.remark);
  }
  return reply.SerializeAsString();
}

// Builds a list that ends with this one reply, as complete is set to 1. The entries carry only a
// remark and no relation, and an empty argument gives a valid reply without friends rather than an
// error.
std::string ListReply(
    const std::vector<std::pair<uint64_t, const char*>>& friends) {
  jov::standin::FriendGetReply reply;
  reply.set_error_code(0);
  for (const auto& [tiny_id, remark] : friends) {
    auto* entry = reply.add_friends();
    entry->set_tiny_id(tiny_id);
    auto* item = entry->add_items();
    item->set_tag("Tag_SNS_IM_Remark");
    item->set_text(remark);
  }
  reply.set_complete(1);
  return reply.SerializeAsString();
}

// The error code of the whole reply stays 0 and |code| goes into the result of the single friend,
// so a refusal can be seen only there. UpdateReply(20001, 40002) therefore checks that the logic
// looks past the outer code.
std::string UpdateReply(uint64_t tiny_id, uint64_t code) {
  jov::standin::SnsResultReply reply;
  reply.set_error_code(0);
  auto* result = reply.add_results();
  result->set_tiny_id(tiny_id);
  result->set_result_code(code);
  result->set_result_info(code ? "refused" : "");
  return reply.SerializeAsString();
}

// Order and repeats are kept, so comparing the returned ids also checks the order of the friends.
std::vector<std::string> UserIDs(const Friends& friends) {
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends)
    ids.push_back(info.user_id);
  return ids;
}

class FriendInfoLogicTest : public test::DatabaseTest {
 protected:
  // The base class sets up first, then the logic is given its storage and delegate before Init.
  // The directory knows only "a", "b" and "c"; ChangesThatFail relies on "ghost" not being in it.
  void SetUp() override {
    DatabaseTest::SetUp();
    services_.directory = {{"a", 20001}, {"b", 20002}, {"c", 20003}};
    storage_ = std::make_shared<FriendInfoStorage>();
    logic_ = std::make_unique<FriendInfoLogic>(&services_);
    logic_->SetFriendInfoStorage(storage_);
    logic_->SetUserInfoDelegate(&profiles_);
    logic_->Init();
  }

  void TearDown() override {
    DatabaseTest::TearDown();
    logic_.reset();
    storage_.reset();
  }

  // Runs the loop until the call was answered or a request for |command| waits, because either may
  // come first: offline there is only the answer, while a first list stops at its request. If such
  // a request is already waiting, the condition holds from the start. ASSERT_TRUE needs a void
  // function and leaves only Settle, so the calling test goes on after a failure.
  template <typename Outcome>
  void Settle(const std::shared_ptr<Outcome>& outcome, const char* command) {
    ASSERT_TRUE(loop_->RunUntil([&] {
      return outcome->runs > 0 || !services_.Waiting(command).empty();
    }));
  }

  // Returns with the request waiting or the answer recorded. In the first case the test has to
  // call Reply before Wait, as nothing else would end the request. The outcome is shared between
  // the callback and the test.
  std::shared_ptr<test::Outcome<Friends>> GetList() {
    auto outcome = MakeOutcome<Friends>();
    logic_->GetFriendList(Record(outcome));
    Settle(outcome, kList);
    return outcome;
  }

  std::shared_ptr<test::Outcome<Results>> GetInfo(
      const std::vector<std::string>& user_ids) {
    auto outcome = MakeOutcome<Results>();
    logic_->GetFriendsInfo(user_ids, Record(outcome));
    Settle(outcome, kInfo);
    return outcome;
  }

  // The stored record of |user_id|, or none.
  std::optional<FriendInfo> Stored(const std::string& user_id) {
    return StoredFriend(storage_.get(), user_id);
  }

  std::shared_ptr<test::Outcome<Friends>> Search(
      const std::vector<std::string>& keywords,
      const std::vector<uint32_t>& fields) {
    FriendSearchParam param;
    param.keyword_list = keywords;
    param.search_field_list = fields;
    auto outcome = MakeOutcome<Friends>();
    logic_->SearchFriends(param, Record(outcome));
    // The answer may already have come inside SearchFriends, so the loop is run only for one that
    // is still due.
    if (outcome->runs == 0)
      Wait(outcome);
    return outcome;
  }

  // This and profiles_ are handed to the logic by address. Members are destroyed in reverse order
  // of declaration, so keeping both above logic_ lets them outlive it.
  test::FakeServices services_;
  test::FakeUserInfoDelegate profiles_;
  std::shared_ptr<FriendInfoStorage> storage_;
  std::unique_ptr<FriendInfoLogic> logic_;
  // Records the announced changes as text, one string for each user with its tags and values,
  // which the tests compare as a whole.
  test::UserInfoEvents events_;
};

// The first list of a login comes from the service, whatever the table
// holds; later ones from the table.
TEST_F(FriendInfoLogicTest, FirstListFromTheServiceThenFromTheTable) {
  // The table already holds "c" as a friend. If the first list came from the table, or the reply
  // were only added to it, "c" would appear beside "a" and "b" in the checks below.
  FriendInfo old_friend;
  old_friend.user_id = "c";
  old_friend.relation_type = RelationType::kBothFriend;
  storage_->InsertFriendInfoList({old_friend});

  auto first = GetList();
  services_.Reply(kList, ListReply({{20001, "ra"}, {20002, "rb"}}));
  Wait(first);
  EXPECT_EQ(first->code, 0);
  EXPECT_EQ(UserIDs(first->value()), (std::vector<std::string>{"a", "b"}));

  auto second = GetList();
  Wait(second);
  // The count is still 1, so the second list was answered without a request. That "c" is missing
  // from it too shows that the service's list replaced the friends in the table.
  EXPECT_EQ(services_.Count(kList), 1u);
  EXPECT_EQ(second->code, 0);
  EXPECT_EQ(UserIDs(second->value()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(second->value()[0].remark, "ra");

  // A new login asks the service again.
  logic_->Uninit();
  logic_->Init();
  auto third = GetList();
  EXPECT_EQ(services_.Count(kList), 2u);
  services_.Reply(kList, ListReply({}));
  Wait(third);
  // No Reply follows, so this Wait can end only with an answer from the table. A known empty list
  // is a success with its own message and not a reason to ask the service again.
  auto empty = GetList();
  Wait(empty);
  EXPECT_EQ(empty->code, 0);
  EXPECT_EQ(empty->message, "empty friendlist");
}

// Only a successful list may switch the login over to the table. After the transport error 9520
// the count goes to 2, where a list wrongly taken as fetched would leave it at 1.
TEST_F(FriendInfoLogicTest, AFailedListLeavesTheNextOneToTheService) {
  auto failed = GetList();
  services_.Reply(kList, "", 9520, "timeout");
  Wait(failed);
  EXPECT_EQ(failed->code, 9520);
  auto next = GetList();
  EXPECT_EQ(services_.Count(kList), 2u);
}

// What the service returns for a user is stored, announced and answered
// from the table for the rest of the login; a failed result touches nothing.
TEST_F(FriendInfoLogicTest, FriendInformationFromTheServiceIsKept) {
  // The row of "c" has a nick and a remark so that an overwrite would show. The failed entry for
  // 20003 below carries the nick "nick " and an empty remark, and neither may reach the table.
  FriendInfo kept;
  kept.user_id = "c";
  kept.tiny_id = 20003;
  kept.nick_name = "stored nick";
  kept.remark = "stored remark";
  storage_->InsertFriendInfoList({kept});

  auto first = GetInfo({"a", "b", "c"});
  services_.Reply(kInfo,
                  InfoReply({{20001, "CheckResult_Type_BothWay", 0, "ra"},
                             {20002, "CheckResult_Type_NoRelation", 0, "rb"},
                             {20003, "CheckResult_Type_BothWay", 30001, ""}}));
  Wait(first);
  EXPECT_EQ(first->code, 0);
  ASSERT_EQ(first->value().size(), 3u);
  EXPECT_EQ(first->value()[2].result_code, 30001);
  // "b" is announced although it has no relation, and "c" is left out because its result failed.
  // The image is empty in both events, as the reply has no image item.
  EXPECT_EQ(events_.events(),
            (std::vector<std::string>{
                "a Tag_Profile_IM_Nick:nick ra Tag_Profile_IM_Image: "
                "Tag_SNS_IM_Remark:ra",
                "b Tag_Profile_IM_Nick:nick rb Tag_Profile_IM_Image: "
                "Tag_SNS_IM_Remark:rb"}));
  EXPECT_EQ(Stored("a")->remark, "ra");
  EXPECT_EQ(Stored("b")->relation_type, RelationType::kNone);
  EXPECT_EQ(Stored("c")->nick_name, "stored nick");
  EXPECT_EQ(Stored("c")->remark, "stored remark");

  // "a" is a friend fetched in this login: the table answers for it.
  auto second = GetInfo({"a", "b"});
  // "b" was stored as well, but without being a friend, so it is asked for again. The request
  // holds just 20002, while "a" comes from the table.
  ASSERT_EQ(services_.Waiting(kInfo).size(), 1u);
  jov::standin::FriendGetSpecifiedRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kInfo)[0]->body));
  EXPECT_EQ(request.tiny_ids_size(), 1);
  EXPECT_EQ(request.tiny_ids(0), 20002u);
  services_.Reply(kInfo,
                  InfoReply({{20002, "CheckResult_Type_NoRelation", 0, "rb"}}));
  Wait(second);
  ASSERT_EQ(second->value().size(), 2u);
  EXPECT_EQ(second->value()[0].user_id, "a");
  EXPECT_EQ(second->value()[0].result_info, "OK");
}

// A failure of the service is no success, even with some results.
TEST_F(FriendInfoLogicTest, AFailureOfTheServiceIsPassedOn) {
  // The transport reports success with an empty body. That must end as a decoding error and not as
  // a success without results.
  auto outcome = GetInfo({"a"});
  services_.Reply(kInfo, "", 0);
  Wait(outcome);
  EXPECT_EQ(outcome->code, common::ERR_DECODE_RESPONSE_FAILED);
  EXPECT_TRUE(events_.events().empty());
}

// Being offline is not an error here: "b" has no row and is simply left out, so the answer has
// code 0 and fewer results than ids asked for.
TEST_F(FriendInfoLogicTest, OfflineOnlyTheTableAnswers) {
  FriendInfo kept;
  kept.user_id = "a";
  kept.tiny_id = 20001;
  storage_->InsertFriendInfoList({kept});
  services_.connected = false;
  auto outcome = GetInfo({"a", "b"});
  Wait(outcome);
  EXPECT_EQ(outcome->code, 0);
  ASSERT_EQ(outcome->value().size(), 1u);
  EXPECT_EQ(outcome->value()[0].user_id, "a");
  EXPECT_TRUE(services_.sent.empty());
}

// After the first fetch a single "a" would need no request. Naming it twice still sends one, and
// the caller gets two results for the two ids.
TEST_F(FriendInfoLogicTest, AUserAskedTwiceIsAnsweredFromBothSources) {
  auto fetched = GetInfo({"a"});
  services_.Reply(kInfo,
                  InfoReply({{20001, "CheckResult_Type_BothWay", 0, "ra"}}));
  Wait(fetched);
  auto twice = GetInfo({"a", "a"});
  ASSERT_EQ(services_.Waiting(kInfo).size(), 1u);
  services_.Reply(kInfo,
                  InfoReply({{20001, "CheckResult_Type_BothWay", 0, "ra"}}));
  Wait(twice);
  EXPECT_EQ(twice->value().size(), 2u);
}

TEST_F(FriendInfoLogicTest, RemarkChange) {
  FriendInfo kept;
  kept.user_id = "a";
  kept.tiny_id = 20001;
  kept.remark = "old";
  storage_->InsertFriendInfoList({kept});

  auto outcome = MakeOutcome<>();
  logic_->SetFriendInfo("a", {TextItem("Tag_SNS_IM_Remark", "new")},
                        Record(outcome));
  jov::standin::FriendUpdateRequest request;
  // The request is read right after SetFriendInfo without running the loop, so it has to be sent
  // within that call; otherwise there would be no first element to take.
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kUpdate)[0]->body));
  EXPECT_EQ(request.own_tiny_id(), 7u);
  EXPECT_EQ(request.friend_().tiny_id(), 20001u);
  services_.Reply(kUpdate, UpdateReply(20001, 0));
  // The outcome is checked without Wait, so the callback must run within Reply. The remark is then
  // read through the storage, behind the write.
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  EXPECT_EQ(Stored("a")->remark, "new");
  EXPECT_EQ(events_.events(),
            std::vector<std::string>{"a Tag_SNS_IM_Remark:new"});
}

// A change of custom fields is answered at once; the stored record then
// takes it and keeps the fields it does not name.
TEST_F(FriendInfoLogicTest, CustomFieldChangeIsMergedAfterTheAnswer) {
  // This fetch gives "a" a stored row with the custom field "keep", which the later change does
  // not name and must not lose.
  auto fetched = GetInfo({"a"});
  jov::standin::FriendGetSpecifiedReply reply;
  reply.set_error_code(0);
  auto* entry = reply.add_entries();
  entry->set_tiny_id(20001);
  entry->set_relation("CheckResult_Type_BothWay");
  auto* keep = entry->add_items();
  keep->set_tag("Tag_SNS_Custom_keep");
  keep->set_text("k");
  services_.Reply(kInfo, reply.SerializeAsString());
  Wait(fetched);

  auto outcome = MakeOutcome<>();
  logic_->SetFriendInfo("a", {NumberItem("Tag_SNS_Custom_n", 3)},
                        Record(outcome));
  services_.Reply(kUpdate, UpdateReply(20001, 0));
  // Checked directly after Reply: the caller does not wait for the stored record to be read and
  // merged.
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  // The merge reads the record first: a read behind that one comes after
  // the merged record was written.
  Stored("a");
  const FriendInfo merged = *Stored("a");
  EXPECT_EQ(merged.friend_custom_info_string.at("Tag_SNS_Custom_keep"), "k");
  EXPECT_EQ(merged.friend_custom_info_number.at("Tag_SNS_Custom_n"), 3u);
}

TEST_F(FriendInfoLogicTest, ChangesThatFail) {
  struct Case {
    const char* name;
    std::string user_id;
    std::vector<UserInfoItem> items;
    // The transport status for the scripted reply. It goes unused in the cases that are answered
    // without a request.
    int transport;
    std::string reply;
    int code;
  } cases[] = {
      {"no user",
       "",
       {TextItem("Tag_SNS_IM_Remark", "x")},
       0,
       "",
       common::ERR_INVALID_PARAMETERS},
      {"no items", "a", {}, 0, "", common::ERR_INVALID_PARAMETERS},
      {"no tiny id",
       "ghost",
       {TextItem("Tag_SNS_IM_Remark", "x")},
       0,
       "",
       common::ERR_CONVERT_USER_ID_FAILED},
      {"transport", "a", {TextItem("Tag_SNS_IM_Remark", "x")}, 9520, "", 9520},
      {"refused for the friend",
       "a",
       {TextItem("Tag_SNS_IM_Remark", "x")},
       0,
       UpdateReply(20001, 40002),
       40002},
      {"result without tiny id",
       "a",
       {TextItem("Tag_SNS_IM_Remark", "x")},
       0,
       UpdateReply(0, 0),
       common::ERR_INVALID_TINY_ID},
      {"no result",
       "a",
       {TextItem("Tag_SNS_IM_Remark", "x")},
       0,
       jov::standin::SnsErrorOnly().SerializeAsString() + "\xC8\x3E" +
           std::string(1, '\0'),
       common::ERR_INTERNAL_ERROR},
  };
  for (const Case& test_case : cases) {
    auto outcome = MakeOutcome<>();
    logic_->SetFriendInfo(test_case.user_id, test_case.items, Record(outcome));
    // The first three cases are turned down inside the call, so there is no request to answer. The
    // others wait for the scripted reply. A single run is expected either way, which also catches
    // a callback that is run twice.
    if (outcome->runs == 0)
      services_.Reply(kUpdate, test_case.reply, test_case.transport, "failed");
    EXPECT_EQ(outcome->runs, 1) << test_case.name;
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
  }
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(FriendInfoLogicTest, SearchParameters) {
  FriendInfo friend_row;
  friend_row.user_id = "a";
  friend_row.nick_name = "alpha";
  friend_row.relation_type = RelationType::kBothFriend;
  // "alphabet" matches "alp" as well as "alpha" does, but this row is given no relation, so
  // finding only "a" shows that the search is limited to friends.
  FriendInfo stranger;
  stranger.user_id = "b";
  stranger.nick_name = "alphabet";
  storage_->InsertFriendInfoList({friend_row, stranger});

  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    // Here the fields come as a list of single bits: 1 is the user id, 2 the nick name and 4 the
    // remark. The value 8 is dropped, so {8, 2} still searches nick names while {8} alone leaves
    // nothing to search.
    std::vector<uint32_t> fields;
    int code;
    std::vector<std::string> found;
  } cases[] = {
      {"nick names of friends", {" alp "}, {2}, 0, {"a"}},
      {"an unknown field alone",
       {"alp"},
       {8},
       common::ERR_INVALID_PARAMETERS,
       {}},
      {"an unknown field with nick names", {"alp"}, {8, 2}, 0, {"a"}},
      {"six keywords",
       {"1", "2", "3", "4", "5", "6"},
       {2},
       common::ERR_INVALID_PARAMETERS,
       {}},
      {"six with one blank", {"1", "2", "3", "4", "alp", "  "}, {2}, 0, {"a"}},
      {"blank only", {"   "}, {2}, common::ERR_INVALID_PARAMETERS, {}},
      {"nothing found", {"zzz"}, {1, 4}, 0, {}},
  };
  // Keywords are trimmed and blank ones dropped before they are counted: " alp " finds "alpha",
  // and six keywords with one blank leave five, which pass, while six real ones are refused.
  // Finding nothing is a success with an empty list.
  for (const Case& test_case : cases) {
    auto outcome = Search(test_case.keywords, test_case.fields);
    EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
    EXPECT_EQ(UserIDs(outcome->value()), test_case.found) << test_case.name;
  }
}

TEST_F(FriendInfoLogicTest, AddedAndDeletedFriends) {
  // The event has no callback. The request it causes is answered right after the call, so it must
  // already be waiting by then.
  logic_->NotifyAddFriendEvent({"a"});
  services_.Reply(kInfo,
                  InfoReply({{20001, "CheckResult_Type_BothWay", 0, "ra"}}));
  ASSERT_TRUE(Stored("a").has_value());
  EXPECT_EQ(Stored("a")->relation_type, RelationType::kBothFriend);

  // The row stays in the table after the deletion, but its relation and remark are cleared.
  logic_->NotifyDeleteFriendEvent({"a"});
  EXPECT_EQ(Stored("a")->relation_type, RelationType::kNone);
  EXPECT_EQ(Stored("a")->remark, "");
  // No longer fresh as a friend: asked of the service again.
  auto info = GetInfo({"a"});
  EXPECT_EQ(services_.Waiting(kInfo).size(), 1u);
}

TEST_F(FriendInfoLogicTest, UninitAnswersEverythingUnderWay) {
  auto list = GetList();
  auto info = GetInfo({"a"});
  auto change = MakeOutcome<>();
  logic_->SetFriendInfo("a", {TextItem("Tag_SNS_IM_Remark", "x")},
                        Record(change));
  logic_->Uninit();
  // The codes are read without running the loop, so Uninit itself has to run the three callbacks
  // before it returns.
  for (int code : {list->code, info->code, change->code})
    EXPECT_EQ(code, common::ERR_PENDING_REQUEST_ABORTED);

  // These replies arrive after their requests were aborted. They must not run a callback again,
  // announce anything or write a row for "a".
  services_.Reply(kInfo,
                  InfoReply({{20001, "CheckResult_Type_BothWay", 0, "late"}}));
  services_.Reply(kUpdate, UpdateReply(20001, 0));
  // Gives work started by the late replies the chance to run, so that the checks below would
  // notice it.
  loop_->RunUntilIdle();
  EXPECT_EQ(info->runs, 1);
  EXPECT_EQ(change->runs, 1);
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(Stored("a").has_value());
}

}  // namespace
}  // namespace relationship
}  // namespace im
