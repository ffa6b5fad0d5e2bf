// The joined-group list and group profile fetchers against scripted
// answers of the service.

#include <stdint.h>

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/group_info_fetcher.h"
#include "core/module/group/group_list_fetcher.h"
#include "core/module/group/group_util.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::BaseGroup;
using test::BaseReply;
using test::Record;
using test::RequestedIds;
using Results = const std::vector<GroupInfoGetResult>&;
using Groups = const std::vector<GroupInfo>&;

// Plays the service to two fetchers: one turns group ids into profiles, the other pages through
// the joined groups and then asks for their profiles in one go. services_.requests holds what was
// sent and not yet answered, so a test can loop until it is empty or count what runs side by side.
// An answer may set off the next request within the same Reply call, so the order of replies in a
// test follows the steps of the fetch. kInfo carries both base profiles and the user's own member
// records, so there only the order or the body tells them apart.
constexpr char kInfo[] = "group_open_svc.get_group_info";
constexpr char kPublic[] = "group_open_svc.get_group_public_info";
constexpr char kList[] = "group_open_tcp_svc.get_group_list";

// Zero padding makes text order equal number order, so the first and last results can be named:
// Ids(120) runs from g000 to g119. The buffer holds "g", three digits and the terminator with room
// to spare.
std::vector<std::string> Ids(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    char id[8];
    snprintf(id, sizeof(id), "g%03d", i);
    ids.push_back(id);
  }
  return ids;
}

class GroupInfoFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    fetcher_ = std::make_unique<GroupInfoFetcher>(&services_);
  }
  void TearDown() override {
    fetcher_.reset();
    loop_.reset();
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  test::ScriptedServices services_;
  std::unique_ptr<GroupInfoFetcher> fetcher_;
};

// Asks for 121 ids of which 120 differ, so the batches are 50, 50 and 20. Joined-list mode, the
// true argument, keeps own-member requests out, so whatever the loop finds in the queue is a base
// request.
TEST_F(GroupInfoFetcherTest, BatchesOfFiftyOneAfterAnother) {
  services_.tiny_ids = {{"owner", 144115188075855900ull}};
  auto [answer, callback] = Record<Results>();
  std::vector<std::string> asked = Ids(120);
  // Duplicates collapse to one result.
  asked.push_back("g000");
  fetcher_->GetGroupsInfo(asked, std::move(callback), true);
  std::vector<size_t> batches;
  while (!services_.requests.empty()) {
    // Checked on each turn: the next batch must not be sent until the reply to the one before has
    // come, and Reply() is what brings it into the queue.
    ASSERT_EQ(services_.requests.size(), 1u) << "batches run one at a time";
    const std::vector<std::string> ids =
        RequestedIds(services_.requests.front().body);
    batches.push_back(ids.size());
    std::vector<test::pb::BaseEntry> entries;
    for (const std::string& id : ids)
      entries.push_back(BaseGroup(id, "Public", 144115188075855900ull));
    // The service may name a group nobody asked for; it is ignored.
    entries.push_back(BaseGroup("stranger"));
    services_.Reply(kInfo, BaseReply(entries));
  }
  EXPECT_EQ(batches, (std::vector<size_t>{50, 50, 20}));
  ASSERT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);
  const std::vector<GroupInfoGetResult>& results = answer->value();
  ASSERT_EQ(results.size(), 120u);
  EXPECT_EQ(results.front().group_id, "g000");
  EXPECT_EQ(results.back().group_id, "g119");
  for (const GroupInfoGetResult& result : results) {
    EXPECT_EQ(result.group_info.owner_user_id, "owner");
    EXPECT_EQ(result.group_info.last_update_time, services_.now_ms);
  }
}

// Outside joined-list mode every group the user is in gets its own member
// record, groups the user is not in their public profile, rooms a record
// made locally; a failed request loses only its part.
TEST_F(GroupInfoFetcherTest, OwnMemberAndPublicChains) {
  // a and b lead to requests for the user's own record, c and d are rooms, e is refused with 10007
  // and f with 10010. Of the two refusals only 10007 is followed up through the public profile.
  auto [answer, callback] = Record<Results>();
  fetcher_->GetGroupsInfo({"a", "b", "c", "d", "e", "f"}, std::move(callback),
                          false);
  services_.Reply(
      kInfo,
      BaseReply({BaseGroup("a"), BaseGroup("b", "Private"),
                 BaseGroup("c", "AVChatRoom"), BaseGroup("d", "BChatRoom"),
                 test::FailedGroup("e", 10007, "not member"),
                 test::FailedGroup("f", 10010, "dismissed")}));
  // Own records of a and b, one request each, while e's public profile is
  // asked for side by side.
  ASSERT_EQ(services_.requests.size(), 2u);
  test::pb::GetGroupInfoRequest own;
  own.ParseFromString(services_.requests[0].body);
  EXPECT_EQ(own.form(), 8u);
  EXPECT_EQ(own.own_member().group_id(), "a");
  // Answers a's own record; b's is sent only now and lines up behind e's public request, so e is
  // first in the queue below.
  services_.Reply(kInfo, test::OwnMemberReply("a", 7, {8, 9}));
  EXPECT_EQ(RequestedIds(services_.requests[0].body),
            std::vector<std::string>{"e"});
  services_.Reply(kPublic, test::PublicReply({"e"}));
  EXPECT_EQ(answer->runs, 0);
  // The kInfo request left is b's own record, so the timeout costs b that record and nothing else.
  services_.Fail(kInfo, 9520, "timeout");
  ASSERT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);

  std::map<std::string, GroupInfoGetResult> by_id;
  for (const GroupInfoGetResult& result : answer->value())
    by_id[result.group_id] = result;
  ASSERT_EQ(by_id.size(), 6u);
  EXPECT_EQ(by_id["a"].group_info.group_self_info.message_read_sequence, 7u);
  EXPECT_EQ(by_id["a"].group_info.group_self_info.user_id, "me");
  EXPECT_EQ(by_id["a"].group_info.group_self_info.ignored_unread_sequence,
            (std::set<uint64_t>{8, 9}));
  EXPECT_EQ(by_id["b"].result_code, 0);
  EXPECT_TRUE(by_id["b"].group_info.group_self_info.user_id.empty());
  for (const char* room : {"c", "d"}) {
    // No request was sent for c or d; their record is filled in locally with the group and the
    // current user.
    const GroupMemberInfo& self = by_id[room].group_info.group_self_info;
    EXPECT_EQ(self.group_id, room);
    EXPECT_EQ(self.user_id, "me");
    EXPECT_EQ(self.tiny_id, 20000u);
  }
  EXPECT_EQ(by_id["e"].result_code, 0);
  // The public profile replaces the earlier refusal as well: 10007 "not member" is gone from both
  // code and text.
  EXPECT_EQ(by_id["e"].result_info, "OK");
  EXPECT_EQ(by_id["e"].group_info.group_name, "public e");
  EXPECT_EQ(by_id["f"].result_code, 10010);
  EXPECT_EQ(by_id["f"].result_info, "dismissed");
}

// A group dismissed between its profile and the user's own record in it is
// no fault; an own record refused otherwise is one. Either way the group
// keeps its profile.
TEST_F(GroupInfoFetcherTest, OwnRecordsRefusedAreLoggedByTheirCause) {
  for (const test::RefusalLevel& c : test::kGoneOrRefused) {
    SCOPED_TRACE(c.code);
    // A new collector for each code, so a line logged for an earlier code cannot satisfy the
    // check.
    common::test::LogCollector log;
    auto [answer, callback] = Record<Results>();
    fetcher_->GetGroupsInfo({"a"}, std::move(callback), false);
    services_.Reply(kInfo, BaseReply({BaseGroup("a")}));
    services_.Reply(kInfo, test::ErrorReply(c.code, "refused"));
    ASSERT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, 0);
    ASSERT_EQ(answer->value().size(), 1u);
    EXPECT_EQ(answer->value()[0].result_code, 0);
    EXPECT_EQ(log.LevelOf("error_code:" + std::to_string(c.code)), c.level)
        << log.All();
  }
}

// These end the fetch as a whole: one code, one message and an empty list, even where part of the
// data had arrived. In the last case 60 ids make batches of 50 and 10; g000 came with the first,
// and the timeout of the second discards it.
TEST_F(GroupInfoFetcherTest, FailuresOfTheWholeFetch) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    LoginStatus status;
    // Answers to the base requests, in order; empty: a timeout.
    std::vector<std::string> replies;
    int code;
    std::string message;
  } cases[] = {
      {"no id", {}, LoginStatus::kLogined, {}, 6017, "invalid params"},
      {"not logged in", {"a"}, LoginStatus::kLogouting, {}, 6014, "not login"},
      {"no group at all",
       {"a"},
       LoginStatus::kLogined,
       {BaseReply({})},
       7012,
       "internal error"},
      {"server code",
       {"a"},
       LoginStatus::kLogined,
       {test::ErrorReply(10004, "busy")},
       10004,
       "busy"},
      {"second batch times out",
       Ids(60),
       LoginStatus::kLogined,
       {BaseReply({BaseGroup("g000")}), ""},
       9520,
       "timeout"},
  };
  for (const Case& c : cases) {
    // The services are shared by the cases, so the status is set again on every turn; otherwise
    // the logged-out case would spoil those after it.
    services_.login_status = c.status;
    auto [answer, callback] = Record<Results>();
    fetcher_->GetGroupsInfo(c.ids, std::move(callback), false);
    for (const std::string& reply : c.replies) {
      if (reply.empty())
        services_.Fail(kInfo, 9520, "timeout");
      else
        services_.Reply(kInfo, reply);
    }
    EXPECT_TRUE(services_.requests.empty()) << c.name;
    ASSERT_EQ(answer->runs, 1) << c.name;
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(answer->message, c.message) << c.name;
    EXPECT_TRUE(answer->value().empty()) << c.name;
  }
}

TEST_F(GroupInfoFetcherTest, UninitAnswersAndDropsLateAnswers) {
  auto [answer, callback] = Record<Results>();
  fetcher_->GetGroupsInfo({"a"}, std::move(callback), false);
  fetcher_->Uninit();
  ASSERT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_PENDING_REQUEST_ABORTED);
  // Outside joined-list mode a base reply like this would start the request for the own record;
  // the empty queue shows that it was dropped before that.
  services_.Reply(kInfo, BaseReply({BaseGroup("a")}));
  EXPECT_TRUE(services_.requests.empty());
  EXPECT_EQ(answer->runs, 1);
}

// Adds the list fetcher on top of the profile fixture for its loop and services. The inherited
// fetcher_ stays idle: GroupListFetcher is given only the services.
class GroupListFetcherTest : public GroupInfoFetcherTest {
 protected:
  void SetUp() override {
    GroupInfoFetcherTest::SetUp();
    list_ = std::make_unique<GroupListFetcher>(&services_);
  }
  void TearDown() override {
    list_.reset();
    GroupInfoFetcherTest::TearDown();
  }

  // The cursor a page request names.
  static uint64_t Cursor(const std::string& body) {
    test::pb::GetGroupListRequest request;
    EXPECT_TRUE(request.ParseFromString(body));
    EXPECT_EQ(request.query().page_size(), 100u);
    // The cursor is sent twice, in full and as its low 32 bits: 0x100000005 goes out with
    // cursor_low 5.
    EXPECT_EQ(request.query().cursor_low(),
              static_cast<uint32_t>(request.query().cursor()));
    return static_cast<uint64_t>(request.query().cursor());
  }

  std::unique_ptr<GroupListFetcher> list_;
};

// Two callers ask before the first page arrives and share one fetch: there is a single chain of
// pages and a single profile request, and both get the same list.
TEST_F(GroupListFetcherTest, PagesThenOneProfileFetchForAll) {
  auto [first, first_callback] = Record<Groups>();
  auto [second, second_callback] = Record<Groups>();
  list_->GetJoinedGroupList(std::move(first_callback));
  list_->GetJoinedGroupList(std::move(second_callback));
  // Does not fit in 32 bits, so a cursor cut short on the way would come back as 5.
  const uint64_t big_cursor = 0x100000005ull;
  // Reply() returns the request it has just answered, so the cursor checked here is the one sent
  // before this page; a page's own cursor shows up in the next request. The sequence is 0,
  // big_cursor, 9.
  EXPECT_EQ(Cursor(services_.Reply(
                kList, test::ListPage({"g2", "g1"}, false, big_cursor))),
            0u);
  EXPECT_EQ(
      Cursor(services_.Reply(kList, test::ListPage({"g3", "g1"}, false, 9))),
      big_cursor);
  EXPECT_EQ(Cursor(services_.Reply(kList, test::ListPage({}, true, 0))), 9u);

  // One profile fetch for all listed groups, without own-member requests.
  ASSERT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(RequestedIds(services_.requests.front().body),
            (std::vector<std::string>{"g1", "g2", "g3"}));
  test::pb::BaseEntry g1 = BaseGroup("g1");
  g1.set_name("fetched");
  services_.Reply(kInfo,
                  BaseReply({g1, BaseGroup("g2"),
                             test::FailedGroup("g3", 10004, "busy")}));
  EXPECT_TRUE(services_.requests.empty());
  for (const auto& answer : {first, second}) {
    ASSERT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, 0);
    const std::vector<GroupInfo>& groups = answer->value();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].group_id, "g1");
    EXPECT_EQ(groups[0].group_name, "fetched");
    // The page's own record and revoke time stay over the profile.
    EXPECT_EQ(groups[0].message_revoke_timestamp, 555u);
    EXPECT_EQ(groups[0].group_self_info.message_read_sequence, 4u);
    EXPECT_EQ(groups[0].group_self_info.user_id, "me");
    EXPECT_EQ(groups[0].last_update_time, services_.now_ms);
    // A group whose profile failed stays as the page gave it.
    EXPECT_EQ(groups[2].group_id, "g3");
    EXPECT_TRUE(groups[2].group_name.empty());
    EXPECT_EQ(groups[2].message_revoke_timestamp, 555u);
  }
}

// The list ends without a profile request in the three cases. An empty first page is a success
// with its own message; an error on the second page discards the g1 already collected.
TEST_F(GroupListFetcherTest, EndsOfAFetch) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    int code;
    std::string message;
  } cases[] = {
      {"no group", {test::ListPage({}, true, 0)}, 0, "have not join any group"},
      {"page refused",
       {test::ListPage({"g1"}, false, 1), test::ErrorReply(10004, "busy")},
       10004,
       "busy"},
      {"page not protobuf", {"\x0A\x05"}, 6001, "decode response failed"},
  };
  for (const Case& c : cases) {
    auto [answer, callback] = Record<Groups>();
    list_->GetJoinedGroupList(std::move(callback));
    for (const std::string& page : c.pages)
      services_.Reply(kList, page);
    EXPECT_TRUE(services_.requests.empty()) << c.name;
    ASSERT_EQ(answer->runs, 1) << c.name;
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(answer->message, c.message) << c.name;
    EXPECT_TRUE(answer->value().empty()) << c.name;
  }
}

// A listed group whose profile the service no longer has was dismissed
// between the list and the profile fetch, which is no fault; a profile that
// fails otherwise is one.
TEST_F(GroupListFetcherTest, ProfilesThatFailAreLoggedByTheirCause) {
  constexpr uint64_t kOwner = 144115188075855900ull;
  for (const test::RefusalLevel& c : test::kGoneOrRefused) {
    SCOPED_TRACE(c.code);
    common::test::LogCollector log;
    auto [answer, callback] = Record<Groups>();
    list_->GetJoinedGroupList(std::move(callback));
    services_.Reply(kList, test::ListPage({"g1", "g2"}, true, 0));
    // Drops the lookups made up to here, so the check at the end sees those of the profile reply
    // alone.
    services_.user_id_lookups.clear();
    services_.Reply(kInfo, BaseReply({BaseGroup("g1", "Public", kOwner),
                                      test::FailedGroup("g2", c.code, "no")}));
    ASSERT_EQ(answer->runs, 1);
    EXPECT_EQ(answer->code, 0);
    // A group gone meanwhile is not joined any more; one refused otherwise
    // stays as the page gave it.
    const bool gone = c.code == static_cast<uint32_t>(kServerGroupNotFound);
    EXPECT_EQ(answer->value().size(), gone ? 1u : 2u);
    EXPECT_EQ(answer->value().back().group_id, gone ? "g1" : "g2");
    EXPECT_EQ(log.LevelOf("group info get failed, group_id:g2"), c.level)
        << log.All();
    // Only g1's owner is looked up: g2 has no profile to name one.
    EXPECT_EQ(services_.user_id_lookups,
              std::vector<std::set<uint64_t>>{{kOwner}});
  }
}

TEST_F(GroupListFetcherTest, AListThatNeverEndsIsCutOff) {
  auto [answer, callback] = Record<Groups>();
  list_->GetJoinedGroupList(std::move(callback));
  int pages = 0;
  // The bound of 5000 keeps the test itself from looping forever if the limit were missing;
  // kMaxPages must not exceed it for the count below to match.
  while (!services_.requests.empty() && pages < 5000) {
    services_.Reply(kList, test::ListPage({"g1"}, false, 1));
    ++pages;
  }
  EXPECT_EQ(pages, GroupListFetcher::kMaxPages);
  ASSERT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_INTERNAL_ERROR);
}

// Nothing of one login reaches the next: the waiting callers hear 6222, and
// a page that comes late is neither followed nor collected.
TEST_F(GroupListFetcherTest, UninitEndsTheFetch) {
  auto [before, before_callback] = Record<Groups>();
  list_->GetJoinedGroupList(std::move(before_callback));
  services_.Reply(kList, test::ListPage({"old"}, false, 1));
  list_->Uninit();
  ASSERT_EQ(before->runs, 1);
  EXPECT_EQ(before->code, common::ERR_PENDING_REQUEST_ABORTED);
  // Marked as the last page, so a fetch that still listened would go on to the profile request;
  // the queue stays empty instead.
  services_.Reply(kList, test::ListPage({"late"}, true, 0));
  EXPECT_TRUE(services_.requests.empty());

  auto [after, after_callback] = Record<Groups>();
  list_->GetJoinedGroupList(std::move(after_callback));
  // Cursor 0, not the 1 of the aborted fetch, and below only "new" is asked for, so neither "old"
  // nor "late" was kept.
  EXPECT_EQ(Cursor(services_.Reply(kList, test::ListPage({"new"}, true, 0))),
            0u);
  EXPECT_EQ(RequestedIds(services_.requests.front().body),
            std::vector<std::string>{"new"});
  services_.Reply(kInfo, BaseReply({BaseGroup("new")}));
  ASSERT_EQ(after->runs, 1);
  ASSERT_EQ(after->value().size(), 1u);
  EXPECT_EQ(after->value()[0].group_id, "new");
  EXPECT_EQ(before->runs, 1);
}

}  // namespace
}  // namespace group
}  // namespace im
