// FriendInfoStorage over a real user database on the test's loop.

#include "core/module/relationship/friend_info_storage.h"

#include <stdint.h>

#include <algorithm>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using im::test::LoopDatabase;
using test::ListItem;
using test::MakeOutcome;
using test::NumberItem;
using test::Record;
using test::TextItem;

using FriendList = std::vector<FriendInfo>;
using UserList = std::vector<UserInfo>;

// Keeps the selects it makes, with the number of values each binds.
class WatchedStorage : public FriendInfoStorage {
 public:
  // One entry for each select, in the order they were made. Tests clear it after their setup so
  // that only the reads under test are counted.
  std::vector<size_t> select_bounds;

 protected:
  // The size is taken before |bound| is moved on to the base class, as the list can't be relied on
  // after the move. The values must come as a list, and the statement itself runs unchanged.
  void Select(const std::string& sql,
              imbase::Value bound,
              common::DataBase::QueryCallback callback) override {
    select_bounds.push_back(bound.GetList().size());
    FriendInfoStorage::Select(sql, std::move(bound), std::move(callback));
  }
};

// The columns get values other than empty or zero, so an update that clears one it should leave
// alone shows up. The relation makes the row count as a friend for lists and searches. The nick
// name contains the user id, which matters to tests that search by nick name.
FriendInfo MakeFriend(const std::string& user_id,
                      uint64_t tiny_id,
                      const std::string& remark) {
  FriendInfo info;
  info.user_id = user_id;
  info.tiny_id = tiny_id;
  info.nick_name = "nick of " + user_id;
  info.face_url = "face";
  info.remark = remark;
  info.relation_type = RelationType::kBothFriend;
  info.add_time = 77;
  info.last_update_time = 1000;
  return info;
}

class FriendInfoStorageTest : public test::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    storage_ = std::make_unique<WatchedStorage>();
  }

  // A test may already have dropped the storage itself; resetting an empty pointer again does
  // nothing.
  void TearDown() override {
    DatabaseTest::TearDown();
    storage_.reset();
  }

  // Reads through the storage: behind whatever it still does.
  std::shared_ptr<test::Outcome<FriendList>> ReadFriends(
      const std::vector<std::string>& user_ids) {
    auto outcome = MakeOutcome<FriendList>();
    storage_->GetFriendInfoList(user_ids, Record(outcome));
    Wait(outcome);
    return outcome;
  }
  // A missing row is reported as a failure and answered with a default record, so the test goes on
  // instead of taking the front of an empty list.
  FriendInfo ReadFriend(const std::string& user_id) {
    auto outcome = ReadFriends({user_id});
    EXPECT_EQ(outcome->value().size(), 1u) << user_id;
    return outcome->value().empty() ? FriendInfo() : outcome->value().front();
  }
  std::shared_ptr<test::Outcome<FriendList>> ReadAllFriends() {
    auto outcome = MakeOutcome<FriendList>();
    storage_->GetFriendInfoList(Record(outcome));
    Wait(outcome);
    return outcome;
  }
  // |fields| is a mask here: 1 for the user id, 2 for the nick name, 4 for the remark, so 7 means
  // all three.
  std::shared_ptr<test::Outcome<FriendList>> Search(
      const std::vector<std::string>& keywords,
      uint32_t fields) {
    auto outcome = MakeOutcome<FriendList>();
    storage_->SearchFriendList(keywords, fields, Record(outcome));
    Wait(outcome);
    return outcome;
  }

  // The stored row of |user_id| as the table holds it.
  static imbase::Value Row(const std::string& user_id) {
    // This goes to the database past the storage. Tests therefore read through the storage first
    // where an update may still be under way, and only then compare the raw row.
    imbase::Value rows = LoopDatabase::Select(
        "select * from userinfo where user_id = '" + user_id + "';");
    // The failure is not fatal, so an empty dictionary is returned and a comparison with a real
    // row then fails too.
    if (!rows.is_list() || rows.GetList().size() != 1) {
      ADD_FAILURE() << "no single row of " << user_id;
      return imbase::Value(imbase::Value::Type::kDict);
    }
    return std::move(rows.GetList().front());
  }

  // Held as the watching type and not as the base class, so that tests can reach select_bounds.
  std::unique_ptr<WatchedStorage> storage_;
};

std::vector<std::string> UserIDs(const FriendList& friends) {
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends)
    ids.push_back(info.user_id);
  return ids;
}

// Each item writes its column, and only that one.
TEST_F(FriendInfoStorageTest, ItemsWriteTheColumnsTheyName) {
  struct Case {
    UserInfoItem item;
    const char* column;
    imbase::Value value;
  };
  std::vector<Case> cases;
  auto add = [&cases](UserInfoItem item, const char* column,
                      imbase::Value value) {
    cases.push_back({std::move(item), column, std::move(value)});
  };
  add(TextItem("Tag_Profile_IM_Nick", "N"), "nick_name", imbase::Value("N"));
  add(TextItem("Tag_Profile_IM_Image", "I"), "face_url", imbase::Value("I"));
  // Gender arrives as text and is stored as a number: male is 1, female 2 and unknown 0.
  add(TextItem("Tag_Profile_IM_Gender", "Gender_Type_Male"), "gender",
      imbase::Value(1ull));
  add(TextItem("Tag_Profile_IM_Gender", "Gender_Type_Female"), "gender",
      imbase::Value(2ull));
  add(TextItem("Tag_Profile_IM_Gender", "Gender_Type_Unknown"), "gender",
      imbase::Value(0ull));
  add(NumberItem("Tag_Profile_IM_BirthDay", 19800101), "birthday",
      imbase::Value(19800101ull));
  add(NumberItem("Tag_Profile_IM_Language", 2), "language",
      imbase::Value(2ull));
  add(TextItem("Tag_Profile_IM_Location", "L"), "location", imbase::Value("L"));
  add(TextItem("Tag_Profile_IM_SelfSignature", "S"), "signature",
      imbase::Value("S"));
  add(NumberItem("Tag_Profile_IM_Level", 4), "level", imbase::Value(4ull));
  add(NumberItem("Tag_Profile_IM_Role", 5), "role", imbase::Value(5ull));
  // The allow type is mapped from text in the same way: confirmation needed is 1, deny 2 and allow
  // 0.
  add(TextItem("Tag_Profile_IM_AllowType", "AllowType_Type_NeedConfirm"),
      "allow_type", imbase::Value(1ull));
  add(TextItem("Tag_Profile_IM_AllowType", "AllowType_Type_DenyAny"),
      "allow_type", imbase::Value(2ull));
  add(TextItem("Tag_Profile_IM_AllowType", "AllowType_Type_AllowAny"),
      "allow_type", imbase::Value(0ull));
  // A text that is none of the known ones ends up as 0, the same value as allowing anyone.
  add(TextItem("Tag_Profile_IM_AllowType", "other"), "allow_type",
      imbase::Value(0ull));
  add(TextItem("Tag_SNS_IM_Remark", "R"), "remark", imbase::Value("R"));
  add(NumberItem("Tag_SNS_IM_AddTime", 99), "add_time", imbase::Value(99ull));
  add(TextItem("Tag_SNS_IM_AddSource", "AddSource_Type_X"), "add_source",
      imbase::Value("AddSource_Type_X"));
  add(TextItem("Tag_SNS_IM_AddWording", "W"), "add_wording",
      imbase::Value("W"));
  // The groups are given as "b", "a" but expected with "a" first: they are stored in sorted order,
  // like the std::set that FriendInfo is compared with.
  add(ListItem("Tag_SNS_IM_Group", {"b", "a"}), "friend_groups",
      imbase::Value(std::vector<uint8_t>{0x0A, 0x01, 'a', 0x0A, 0x01, 'b'}));

  for (const Case& test_case : cases) {
    // The row is written anew for each case, so what one item changed can't hide a mistake in the
    // next.
    storage_->InsertFriendInfoList({MakeFriend("u", 20001, "old")});
    const imbase::Value before = Row("u");
    storage_->UpdateFriendInfo("u", {test_case.item});
    // The result is not needed. Reading through the storage waits until the update has been
    // carried out, and only then is the raw row looked at.
    ReadFriend("u");
    imbase::Value expected = before.Clone();
    // The expected row is the old one with a single column replaced. For the male gender item,
    // gender becomes 1 and a change in any other column fails the comparison.
    expected.SetKey(test_case.column, test_case.value.Clone());
    EXPECT_EQ(Row("u"), expected) << test_case.item.ToString();
  }

  // By tiny id, the same; a key of no column changes nothing.
  storage_->InsertFriendInfoList({MakeFriend("u", 20001, "old")});
  storage_->UpdateFriendInfo(20001, {TextItem("Tag_SNS_IM_Remark", "by tiny")});
  EXPECT_EQ(ReadFriend("u").remark, "by tiny");
  const imbase::Value before = Row("u");
  storage_->UpdateUserInfo("u", {TextItem("Tag_Nothing", "x")});
  ReadFriend("u");
  EXPECT_EQ(Row("u"), before);
}

// An update naming some custom fields keeps the others: it never wipes what
// it does not name.
TEST_F(FriendInfoStorageTest, CustomItemsAreMergedIntoTheStoredFields) {
  // Both groups of custom fields, those of the profile and those of the friend, start with entries
  // that the updates below partly leave unnamed.
  FriendInfo stored = MakeFriend("u", 20001, "r");
  stored.custom_info_string = {{"Tag_Profile_Custom_a", "1"},
                               {"Tag_Profile_Custom_b", "2"}};
  stored.friend_custom_info_number = {{"Tag_SNS_Custom_n", 5}};
  stored.friend_custom_info_string = {{"Tag_SNS_Custom_t", "x"}};
  storage_->InsertFriendInfoList({stored});

  // One call mixes a replaced custom text, a new custom number and a plain column, so the merge
  // and the ordinary column write both have to take effect.
  storage_->UpdateUserInfo("u", {TextItem("Tag_Profile_Custom_b", "two"),
                                 NumberItem("Tag_Profile_Custom_c", 3),
                                 TextItem("Tag_Profile_IM_Nick", "new nick")});
  // A number now where there was a text, and a new text.
  storage_->UpdateFriendInfo(20001, {NumberItem("Tag_SNS_Custom_t", 9),
                                     TextItem("Tag_SNS_Custom_u", "y"),
                                     TextItem("Tag_SNS_IM_Remark", "rr")});
  const FriendInfo merged = ReadFriend("u");
  EXPECT_EQ(merged.custom_info_string, (std::map<std::string, std::string>{
                                           {"Tag_Profile_Custom_a", "1"},
                                           {"Tag_Profile_Custom_b", "two"}}));
  EXPECT_EQ(merged.custom_info_number,
            (std::map<std::string, uint64_t>{{"Tag_Profile_Custom_c", 3}}));
  // The field "t" was the text "x" and is now the number 9. It must leave the text map when it
  // enters the number map, since a key left in both would have two values. The field "n" is not
  // named and keeps its 5.
  EXPECT_EQ(merged.friend_custom_info_number,
            (std::map<std::string, uint64_t>{{"Tag_SNS_Custom_n", 5},
                                             {"Tag_SNS_Custom_t", 9}}));
  EXPECT_EQ(merged.friend_custom_info_string,
            (std::map<std::string, std::string>{{"Tag_SNS_Custom_u", "y"}}));
  EXPECT_EQ(merged.nick_name, "new nick");
  EXPECT_EQ(merged.remark, "rr");
}

// A whole record written while a merge is under way is not overwritten by
// the merge, and the merge of a user without a row writes nothing.
TEST_F(FriendInfoStorageTest, WritesKeepTheirOrderAroundAMerge) {
  storage_->InsertFriendInfoList({MakeFriend("u", 20001, "r")});
  // A custom field can't be written without reading the row first, so this merge is still between
  // its read and its write when the next insert is called.
  storage_->UpdateFriendInfo("u", {TextItem("Tag_SNS_Custom_a", "merged")});
  FriendInfo replaced = MakeFriend("u", 20001, "replaced");
  replaced.friend_custom_info_string = {{"Tag_SNS_Custom_z", "whole"}};
  storage_->InsertFriendInfoList({replaced});
  storage_->UpdateUserInfo("nobody", {TextItem("Tag_Profile_Custom_a", "x")});
  // The later insert has to win completely. If the merge wrote last, or its old read were used,
  // "Tag_SNS_Custom_a" would appear here or the remark would be "r" again.
  const FriendInfo found = ReadFriend("u");
  EXPECT_EQ(found.remark, "replaced");
  EXPECT_EQ(
      found.friend_custom_info_string,
      (std::map<std::string, std::string>{{"Tag_SNS_Custom_z", "whole"}}));
  // Had the merge created a row for "nobody", this read would find it.
  EXPECT_EQ(ReadFriends({"nobody"})->code, common::ERR_NOT_FOUND);
}

TEST_F(FriendInfoStorageTest, ProfilesKeepTheFriendColumnsOfExistingRows) {
  FriendInfo known = MakeFriend("friend", 20001, "my friend");
  known.friend_groups = {"g"};
  known.friend_custom_info_string = {{"Tag_SNS_Custom_a", "1"}};
  storage_->InsertFriendInfoList({known});

  // A profile for a user who is already a friend. It knows nothing of remark, relation or groups,
  // so writing it as a whole new row would wipe those columns.
  UserInfo changed;
  changed.user_id = "friend";
  changed.tiny_id = 20001;
  changed.nick_name = "changed";
  changed.standard_sequence = 3;
  changed.last_update_time = 2000;
  UserInfo stranger;
  stranger.user_id = "stranger";
  stranger.tiny_id = 20002;
  stranger.nick_name = "s";
  // This record has a tiny id but no user id, and it is expected to be skipped without harming the
  // two others in the same call.
  UserInfo nameless;
  nameless.tiny_id = 20003;
  storage_->InsertUserInfoList({changed, stranger, nameless});

  // The profile columns come from the new record, such as the update time going from 1000 to 2000,
  // while the friend columns still hold what was inserted first.
  const FriendInfo friend_row = ReadFriend("friend");
  EXPECT_EQ(friend_row.nick_name, "changed");
  EXPECT_EQ(friend_row.standard_sequence, 3u);
  EXPECT_EQ(friend_row.last_update_time, 2000u);
  EXPECT_EQ(friend_row.remark, "my friend");
  EXPECT_EQ(friend_row.relation_type, RelationType::kBothFriend);
  EXPECT_EQ(friend_row.friend_groups, std::set<std::string>{"g"});
  EXPECT_EQ(friend_row.friend_custom_info_string.size(), 1u);
  const FriendInfo stranger_row = ReadFriend("stranger");
  EXPECT_EQ(stranger_row.relation_type, RelationType::kNone);
  EXPECT_EQ(stranger_row.nick_name, "s");
  // Nothing without a user id reaches the table.
  EXPECT_EQ(LoopDatabase::Select("select * from userinfo;").GetList().size(),
            2u);
}

TEST_F(FriendInfoStorageTest, DeletedFriendsStayKnownAsUsers) {
  storage_->InsertFriendInfoList(
      {MakeFriend("a", 20001, "ra"), MakeFriend("b", 20002, "rb")});
  EXPECT_EQ(UserIDs(ReadAllFriends()->value()),
            (std::vector<std::string>{"a", "b"}));
  // Deleting clears the friend columns of the row and does not remove it: add_time goes from 77 to
  // 0, while the nick name and the tiny id stay and the user can still be read as a profile.
  storage_->DeleteFriendList({"a"});

  EXPECT_EQ(UserIDs(ReadAllFriends()->value()), std::vector<std::string>{"b"});
  const FriendInfo a = ReadFriend("a");
  EXPECT_EQ(a.relation_type, RelationType::kNone);
  EXPECT_EQ(a.remark, "");
  EXPECT_EQ(a.add_time, 0u);
  EXPECT_EQ(a.nick_name, "nick of a");
  auto profile = MakeOutcome<UserList>();
  storage_->GetUserInfoList({"a"}, Record(profile));
  Wait(profile);
  ASSERT_EQ(profile->value().size(), 1u);
  EXPECT_EQ(profile->value()[0].tiny_id, 20001u);
}

TEST_F(FriendInfoStorageTest, ReadsGoFiftyIdsAStatement) {
  std::vector<FriendInfo> rows;
  std::vector<std::string> ids;
  for (int i = 0; i < 120; ++i) {
    const std::string id = "user" + std::to_string(i);
    ids.push_back(id);
    // Only the even numbers get a row, so 60 of the 120 ids can be found and the read has to cope
    // with gaps in each batch.
    if (i % 2 == 0)
      rows.push_back(MakeFriend(id, 20000 + i, ""));
  }
  storage_->InsertFriendInfoList(rows);
  // Forgets selects made so far, so that the list below holds only those of the read under test.
  storage_->select_bounds.clear();
  auto outcome = ReadFriends(ids);
  // Missing ids do not make the read fail as long as some row is found.
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "OK");
  EXPECT_EQ(outcome->value().size(), 60u);
  // 120 ids are split as 50, 50 and 20, with one bound value for each id. The caller still gets a
  // single answer with the rows of all three statements.
  EXPECT_EQ(storage_->select_bounds, (std::vector<size_t>{50, 50, 20}));

  // The three outcomes of a read: no row for any id is an error, one row out of two is a success
  // with just that row, and an empty list of ids is refused as invalid.
  struct Case {
    std::vector<std::string> ids;
    int code;
    const char* message;
    size_t found;
  } cases[] = {
      {{"user1", "user3"}, common::ERR_NOT_FOUND, "not found", 0},
      {{"user1", "user2"}, 0, "OK", 1},
      {{}, common::ERR_INVALID_PARAMETERS, "invalid params", 0},
  };
  for (const Case& test_case : cases) {
    auto answer = ReadFriends(test_case.ids);
    EXPECT_EQ(answer->code, test_case.code);
    EXPECT_EQ(answer->message, test_case.message);
    EXPECT_EQ(answer->value().size(), test_case.found);
  }
}

// The friend search finds friends, never other users the table holds.
TEST_F(FriendInfoStorageTest, SearchFindsFriendsOnly) {
  FriendInfo ab = MakeFriend("xaby", 20001, "");
  // MakeFriend would have put "nick of xaby" here, which contains "ab" and would also be found by
  // the nick name search below. This row is to match by its user id alone.
  ab.nick_name = "plain";
  ab.last_update_time = 1;
  FriendInfo cd = MakeFriend("u2", 20002, "has cd");
  cd.last_update_time = 3;
  FriendInfo nick = MakeFriend("u3", 20003, "");
  nick.nick_name = "ab in nick";
  nick.last_update_time = 2;
  FriendInfo quote = MakeFriend("u4", 20004, "it's");
  // Its user id still contains "ab" after the deletion, so only the missing relation keeps it out
  // of the results.
  FriendInfo gone = MakeFriend("ab-deleted", 20005, "cd");
  storage_->InsertFriendInfoList({ab, cd, nick, quote, gone});
  storage_->DeleteFriendList({"ab-deleted"});
  UserInfo stranger;
  stranger.user_id = "ab-stranger";
  stranger.nick_name = "cd";
  storage_->InsertUserInfoList({stranger});

  // User id or remark holding "ab" or "cd", newest first.
  EXPECT_EQ(UserIDs(Search({"ab", "cd"}, 1 | 4)->value()),
            (std::vector<std::string>{"u2", "xaby"}));
  EXPECT_EQ(UserIDs(Search({"ab"}, 2)->value()), std::vector<std::string>{"u3"});
  // A single quote in a keyword is matched as text and must not end the string in the statement.
  EXPECT_EQ(UserIDs(Search({"'s"}, 4)->value()), std::vector<std::string>{"u4"});
  auto none = Search({"zzz"}, 7);
  EXPECT_EQ(none->code, 0);
  EXPECT_TRUE(none->value().empty());
  // No keyword at all is an error, unlike a keyword that matches nothing, which gives code 0 and
  // an empty list.
  auto no_keyword = Search({}, 7);
  EXPECT_EQ(no_keyword->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(no_keyword->message, "empty keyword_list");
}

// "%", "_" and the escape character in a keyword match only themselves.
TEST_F(FriendInfoStorageTest, SearchKeywordsMatchLiterally) {
  // The rows are chosen so that a wildcard would show: "%" or "_" taken as a pattern would match
  // all four remarks, and "a_b" would find "axb" as well.
  storage_->InsertFriendInfoList(
      {MakeFriend("u1", 20001, "100%"), MakeFriend("u2", 20002, "a_b"),
       MakeFriend("u3", 20003, "back\\slash"), MakeFriend("u4", 20004, "axb")});
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"%", {"u1"}},  {"_", {"u2"}},    {"a_b", {"u2"}},
      {"\\", {"u3"}}, {"k\\s", {"u3"}},
  };
  for (const auto& [keyword, found] : cases) {
    std::vector<std::string> ids = UserIDs(Search({keyword}, 4)->value());
    // The rows all have the same update time, so the order of the results says nothing and is
    // taken out of the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, found) << keyword;
  }
}

TEST_F(FriendInfoStorageTest, LargeCustomFieldsAreLoggedAndKept) {
  // Created before the insert, so that the message is caught whenever the storage writes it.
  common::test::LogCollector log;
  FriendInfo big = MakeFriend("u", 20001, "");
  big.friend_custom_info_string = {
      {"Tag_SNS_Custom_big", std::string(11000, 'x')}};
  storage_->InsertFriendInfoList({big});
  EXPECT_EQ(ReadFriend("u").friend_custom_info_string,
            big.friend_custom_info_string);
  // Only the first digits of the size are compared: the text alone has 11000 bytes, and the
  // field's name and encoding add a little more. The size is logged, but the read above shows that
  // the value is stored in full.
  EXPECT_TRUE(log.Has("invalid byte_size:110")) << log.All();
}

// A read under way at Uninit ends there, for the login it belonged to.
TEST_F(FriendInfoStorageTest, ReadsUnderWayAtUninitAnswerAborted) {
  storage_->InsertFriendInfoList({MakeFriend("u", 20001, "")});
  auto outcome = MakeOutcome<FriendList>();
  // The loop does not run between this call and Uninit, so the answer can't have been delivered
  // yet. The row exists, which makes an aborted and empty answer the work of Uninit and not of a
  // missing row.
  storage_->GetFriendInfoList({"u"}, Record(outcome));
  storage_->Uninit();
  Wait(outcome);
  EXPECT_EQ(outcome->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_TRUE(outcome->value().empty());
}

// The storage may go while its statements are still on the database thread
// (a write waits there for its transaction to commit): their answers then
// come to nobody.
TEST_F(FriendInfoStorageTest, AnswersAfterTheStorageIsGoneReachNothing) {
  storage_->InsertFriendInfoList({MakeFriend("u", 20001, "")});
  // The custom field makes this a merge, whose read would be followed by a write. The storage is
  // gone by the time the read could be answered.
  storage_->UpdateFriendInfo("u", {TextItem("Tag_SNS_Custom_a", "merged")});
  // Sets all bits of the mask, and the callback does nothing, since this test is only about where
  // the answer goes.
  storage_->SearchFriendList({"nick"}, 0xFFFFFFFF,
                             imbase::BindOnce([](const int&, const std::string&,
                                                 const FriendList&) {}));
  // Destroys the storage with the insert, the merge and the search still under way.
  storage_.reset();
  // Answered with the same commit as the statements before it, and after
  // them.
  EXPECT_EQ(LoopDatabase::Execute(
                "update userinfo set remark = 'later' where user_id = 'u';",
                imbase::Value(imbase::Value::Type::kList)),
            0);
  // Lets the answers still queued on the loop arrive now that the storage is gone; one that
  // touched it would use freed memory.
  loop_->RunUntilIdle();
  const imbase::Value row = Row("u");
  // Stops the test here if the column is missing or not a string, since the next line dereferences
  // the pointer.
  ASSERT_TRUE(row.FindStringKey("remark"));
  EXPECT_EQ(*row.FindStringKey("remark"), "later");
}

}  // namespace
}  // namespace relationship
}  // namespace im
