// Join applications: the list read page by page until the service ends it,
// one fetch at a time, with user ids and profiles; the read report; answers
// to applications; logout. Against scripted answers of the service.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/group/group_application_logic.h"
#include "gtest/gtest.h"
#include "tests/core/module/group/group_reply_builder.h"
#include "tests/core/module/group/group_test_support.h"

namespace im {
namespace group {
namespace {

using test::Record;
using Applications = const std::vector<GroupApplication>&;

// Command names under which the scripted services keep the requests. A test hands one to Reply(),
// which answers a request of that command and returns its bytes for parsing.
constexpr char kGet[] = "group_open_svc.get_pendency";
constexpr char kReport[] = "group_open_svc.report_pendency";
constexpr char kApply[] = "group_open_svc.handle_apply_join_group_request";
constexpr char kInvite[] = "group_open_svc.handle_invite_join_group_request";

// Tiny id of user "u<i>": u7 is 10007. SetUp() registers i from 0 to 1199, so these ids end at
// 11199 and never meet 20000, the id of "me".
uint64_t TinyOf(int i) {
  return 10000 + static_cast<uint64_t>(i);
}

// A page of |count| applications of users |first|... to "me".
std::string Page(int first,
                 int count,
                 uint64_t next_start,
                 uint32_t unread,
                 uint64_t number = 0) {
  test::pb::GetPendencyReply reply;
  test::SetOK(reply.mutable_result());
  // A |count| of 0 still yields a successful page with its next start, unread count and number,
  // only without applications. A |first| past 1199 yields senders that no user id is registered
  // for: Page(5000, 2, ...) has 15000 and 15001.
  for (int i = first; i < first + count; ++i) {
    test::pb::Pendency* application = reply.add_applications();
    application->set_group_id("g1");
    application->set_from_tiny_id(TinyOf(i));
    application->set_to_tiny_id(20000);
    application->set_request_message("let me in " + std::to_string(i));
  }
  reply.set_next_start(next_start);
  reply.set_unread_count(unread);
  reply.set_number(number);
  return reply.SerializeAsString();
}

class GroupApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<imnet::test::TestIOLoop>();
    for (int i = 0; i < 1200; ++i)
      services_.tiny_ids["u" + std::to_string(i)] = TinyOf(i);
    services_.tiny_ids["me"] = 20000;
    // Only these two users have a profile. Every other sender converts to a user id but comes back
    // without nick name and face.
    relationship_.known = {"u0", "me"};
    logic_ = std::make_unique<GroupApplicationLogic>(&services_);
    logic_->SetRelationshipDelegate(&relationship_);
  }
  void TearDown() override {
    // Uninit() runs before the logic is destroyed, and the loop goes last. LogoutAnswersOnce has
    // already called Uninit() by then, so a second call must do no harm.
    logic_->Uninit();
    logic_.reset();
    loop_.reset();
  }

  // Starts a fetch and returns the record its callback writes to, so a test can look at it before
  // and after the answer. The results are, in order, the number, the unread count and the
  // applications.
  std::shared_ptr<test::Answer<uint64_t, uint64_t, Applications>> List() {
    auto [answer, callback] = Record<uint64_t, uint64_t, Applications>();
    logic_->GetGroupApplicationList(std::move(callback));
    return answer;
  }

  // The start the oldest list request asks for, answered with |reply|.
  uint64_t ReplyPage(const std::string& reply) {
    // The checks here hold for every page a test answers: the request names the user's own tiny id
    // and asks for ten applications. Only the start differs and is left to the caller.
    test::pb::GetPendencyRequest request;
    EXPECT_TRUE(request.ParseFromString(services_.Reply(kGet, reply)));
    EXPECT_EQ(request.self_tiny_id(), 20000u);
    EXPECT_EQ(request.count(), 10u);
    return request.start();
  }

  std::unique_ptr<imnet::test::TestIOLoop> loop_;
  test::ScriptedServices services_;
  test::FakeRelationship relationship_;
  // Holds pointers to the services and the relationship above, so it is declared after them and
  // would also be destroyed before them.
  std::unique_ptr<GroupApplicationLogic> logic_;
};

// Every page is read, also when none of the applications is unread; the
// numbers are the last page's.
TEST_F(GroupApplicationTest, EveryPageUntilTheServiceEndsTheList) {
  // Three pages of 10, 10 and 3 applications name the next starts 10, 20 and 0, so the requests
  // must ask for 0, 10 and 20. The 0 ends the list.
  auto list = List();
  EXPECT_EQ(ReplyPage(Page(0, 10, 10, 0, 1)), 0u);
  // Only one fetch at a time; the one running goes on.
  auto refused = List();
  EXPECT_EQ(refused->code, common::ERR_LAST_REQUEST_RUNNING);
  EXPECT_EQ(refused->message, "last request is running");
  EXPECT_EQ(ReplyPage(Page(10, 10, 20, 0, 2)), 10u);
  EXPECT_EQ(ReplyPage(Page(20, 3, 0, 4, 3)), 20u);
  // Nothing is left to answer: the last page asked for no further one, and the refused second
  // fetch never sent a request.
  EXPECT_TRUE(services_.requests.empty());
  ASSERT_EQ(list->runs, 1);
  EXPECT_EQ(list->code, 0);
  EXPECT_EQ(std::get<0>(list->results), 3u);
  EXPECT_EQ(std::get<1>(list->results), 4u);
  const std::vector<GroupApplication>& applications =
      std::get<2>(list->results);
  ASSERT_EQ(applications.size(), 23u);
  EXPECT_EQ(applications[0].from_user_id, "u0");
  EXPECT_EQ(applications[0].from_user_nick_name, "nick u0");
  EXPECT_EQ(applications[0].from_user_face_url, "face u0");
  EXPECT_EQ(applications[0].to_user_id, "me");
  EXPECT_EQ(applications[0].to_user_nick_name, "nick me");
  // A sender without a profile stays in the list with an empty nick name; a missing profile does
  // not fail the fetch.
  EXPECT_EQ(applications[22].from_user_id, "u22");
  EXPECT_EQ(applications[22].from_user_nick_name, "");
  EXPECT_EQ(applications[22].request_message, "let me in 22");
  // The user ids in list order, repeats included.
  ASSERT_EQ(relationship_.asked.size(), 1u);
  // One question covers the whole list: 23 applications with a sender and a receiver each make 46
  // ids, although "me" is in it 23 times.
  EXPECT_EQ(relationship_.asked[0].size(), 46u);

  // The next fetch may start.
  auto next = List();
  ReplyPage(Page(0, 0, 0, 0, 5));
  EXPECT_EQ(next->code, 0);
  EXPECT_EQ(std::get<0>(next->results), 5u);
  EXPECT_TRUE(std::get<2>(next->results).empty());
}

TEST_F(GroupApplicationTest, EndsOfAFetch) {
  struct Case {
    const char* name;
    // Answers given in this order, one for each request. The fetch has to end with the last of
    // them; a request beyond it is caught by the check at the end of the loop.
    std::vector<std::string> pages;
    // What the relationship answers with. A failure there reaches the caller as
    // ERR_INTERNAL_ERROR, not as this code.
    int relationship_code;
    bool delegate;
    int code;
    std::string message;
    // Expected list size. It is 0 for every failure, also when the first page had already brought
    // ten applications.
    size_t applications;
  };
  const Case cases[] = {
      // A page without applications ends the list, whatever its next start.
      {"empty page", {Page(0, 10, 10, 1), Page(0, 0, 20, 1)}, 0, true, 0, "OK",
       10},
      {"refused", {test::ErrorReply(10004, "no permission")}, 0, true, 10004,
       "no permission", 0},
      {"second page refused",
       {Page(0, 10, 10, 1), test::ErrorReply(10004, "no permission")}, 0, true,
       10004, "no permission", 0},
      {"no id converts", {Page(5000, 2, 0, 1)}, 0, true,
       common::ERR_INTERNAL_ERROR, "all user id is invalid", 0},
      {"profiles fail", {Page(0, 1, 0, 1)}, 7013, true,
       common::ERR_INTERNAL_ERROR, "get user info failed", 0},
      {"no delegate", {Page(0, 1, 0, 1)}, 0, false, common::ERR_INTERNAL_ERROR,
       "invalid delegate", 0},
  };
  // All cases share one logic, so each ending must also free it for the next fetch; otherwise the
  // following case would be refused with ERR_LAST_REQUEST_RUNNING.
  for (const Case& c : cases) {
    relationship_.code = c.relationship_code;
    logic_->SetRelationshipDelegate(c.delegate ? &relationship_ : nullptr);
    // From here on the receiver 20000 has no user id. That makes "no id converts" fail for senders
    // and receiver alike, while the other cases show that an unknown receiver alone does not fail
    // a fetch.
    services_.tiny_ids.erase("me");
    auto list = List();
    for (const std::string& page : c.pages)
      ReplyPage(page);
    ASSERT_EQ(list->runs, 1) << c.name;
    EXPECT_EQ(list->code, c.code) << c.name;
    EXPECT_EQ(list->message, c.message) << c.name;
    EXPECT_EQ(std::get<2>(list->results).size(), c.applications) << c.name;
    if (c.code != 0) {
      // The pages read before a failure carried an unread count of 1, which must not leak into the
      // failed answer.
      EXPECT_EQ(std::get<0>(list->results), 0u) << c.name;
      EXPECT_EQ(std::get<1>(list->results), 0u) << c.name;
    }
    EXPECT_TRUE(services_.requests.empty()) << c.name;
  }
}

// A list that never ends stops at the bound.
TEST_F(GroupApplicationTest, ALongListIsBounded) {
  auto list = List();
  int pages = 0;
  // The logic alone ends this loop, by sending no further request: each page names a next start
  // above 0. The 100 pages of ten make 1000 applications, and reaching the bound is a success, not
  // an error.
  while (!services_.requests.empty()) {
    ReplyPage(Page(pages % 100, 10, static_cast<uint64_t>(pages + 1), 1));
    ++pages;
  }
  EXPECT_EQ(pages, 100);
  EXPECT_EQ(list->code, 0);
  EXPECT_EQ(std::get<2>(list->results).size(),
            GroupApplicationLogic::kMaxApplications);
}

TEST_F(GroupApplicationTest, ReadReport) {
  // Half a second past a full one: the time is reported in seconds and must not be cut down to
  // 1'700'000'000.
  services_.now_ms = 1'700'000'000'500;
  auto [answer, callback] = Record<>();
  logic_->SetGroupApplicationListRead(std::move(callback));
  test::pb::ReportPendencyRequest request;
  ASSERT_TRUE(
      request.ParseFromString(services_.Reply(kReport, test::OKReply())));
  EXPECT_EQ(request.self_tiny_id(), 20000u);
  EXPECT_EQ(request.read_time(), 1'700'000'001u);
  EXPECT_EQ(answer->code, 0);

  auto [failed, failed_callback] = Record<>();
  logic_->SetGroupApplicationListRead(std::move(failed_callback));
  // Field 1 announces five bytes and only one follows, so the reply does not parse and the report
  // must fail.
  services_.Reply(kReport, "\x0A\x05\x08");
  EXPECT_EQ(failed->code, common::ERR_DECODE_RESPONSE_FAILED);
}

TEST_F(GroupApplicationTest, Answers) {
  struct Case {
    const char* name;
    GroupApplicationType type;
    GroupResponseType answer;
    // The request is looked up under this command, so an answer sent by the wrong one finds no
    // request to parse. Only kJoin takes kApply; an unset type goes the way of an invitation.
    const char* command;
    uint32_t agree;
  };
  const Case cases[] = {
      {"join accepted", GroupApplicationType::kJoin, GroupResponseType::kAgree,
       kApply, 1},
      {"join refused", GroupApplicationType::kJoin, GroupResponseType::kRefuse,
       kApply, 0},
      {"invitation", GroupApplicationType::kInvite, GroupResponseType::kAgree,
       kInvite, 1},
      {"no type", GroupApplicationType{}, GroupResponseType::kRefuse, kInvite,
       0},
  };
  for (const Case& c : cases) {
    GroupApplication application;
    application.group_id = "g1";
    application.from_user_id = "u7";
    application.to_user_id = "me";
    application.application_type = c.type;
    application.response_type = c.answer;
    application.response_message = "why";
    application.authentication = "auth";
    auto [answer, callback] = Record<>();
    logic_->ResponseGroupApplication(application, std::move(callback));
    test::pb::HandleApplicationRequest request;
    ASSERT_TRUE(
        request.ParseFromString(services_.Reply(c.command, test::OKReply())))
        << c.name;
    EXPECT_EQ(request.answer().group_id(), "g1") << c.name;
    // The user id "u7" is sent as its tiny id 10007, while the authentication and the message,
    // here called reason, pass unchanged.
    EXPECT_EQ(request.answer().from_tiny_id(), TinyOf(7)) << c.name;
    EXPECT_EQ(request.answer().agree(), c.agree) << c.name;
    EXPECT_EQ(request.answer().authentication(), "auth") << c.name;
    EXPECT_EQ(request.answer().reason(), "why") << c.name;
    EXPECT_EQ(answer->code, 0) << c.name;
  }

  auto [invalid, callback] = Record<>();
  // A default application names no group and no users. It is refused at once, before a request is
  // sent.
  logic_->ResponseGroupApplication(GroupApplication(), std::move(callback));
  EXPECT_EQ(invalid->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_TRUE(services_.requests.empty());
}

TEST_F(GroupApplicationTest, LogoutAnswersOnce) {
  auto list = List();
  // The first page is answered, so the fetch now waits for its second page when the logout comes.
  ReplyPage(Page(0, 10, 10, 1));
  auto [report, callback] = Record<>();
  logic_->SetGroupApplicationListRead(std::move(callback));
  logic_->Uninit();
  EXPECT_EQ(list->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(report->code, common::ERR_PENDING_REQUEST_ABORTED);
  // Both requests are still held by the services after Uninit(). Their late answers must find no
  // callback to run, which the two counts of 1 below confirm.
  ReplyPage(Page(10, 1, 0, 1));
  services_.Reply(kReport, test::OKReply());
  EXPECT_EQ(list->runs, 1);
  EXPECT_EQ(report->runs, 1);
  // A new fetch may start at once.
  auto next = List();
  // Only the new fetch's request is open. It stays unanswered until TearDown() ends it.
  EXPECT_EQ(services_.requests.size(), 1u);
  EXPECT_EQ(next->runs, 0);
}

}  // namespace
}  // namespace group
}  // namespace im
