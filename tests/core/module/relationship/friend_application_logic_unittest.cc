// FriendApplicationLogic over scripted services.

#include "core/module/relationship/friend_application_logic.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "gtest/gtest.h"
#include "relationship.pb.h"
#include "tests/core/module/relationship/relationship_test_support.h"

namespace im {
namespace relationship {
namespace {

using test::ApplicationOutcome;
using test::MakeOutcome;
using test::Record;
using test::RecordApplications;

// The fake services find requests by these command names, so they must equal what the logic sends.
constexpr char kGet[] = "Sns.PendencyGet_PB";
constexpr char kReport[] = "Sns.PendencyReport_PB";
constexpr char kDelete[] = "Sns.PendencyDelete_PB";

// The type is the word used on the wire, not the enumerator that callers see.
struct Pending {
  uint64_t tiny_id;
  const char* type;
  const char* nick;
};

// Builds a successful reply. A next start index other than 0 makes the logic ask for another page;
// 0 ends the read.
std::string Page(const std::vector<Pending>& applications,
                 uint64_t next_start_index,
                 uint64_t unread,
                 uint64_t sequence) {
  jov::standin::PendencyGetReply reply;
  reply.set_error_code(0);
  for (const Pending& application : applications) {
    auto* entry = reply.add_pendencies();
    entry->set_tiny_id(application.tiny_id);
    entry->set_pendency_type(application.type);
    entry->set_nick_name(application.nick);
    entry->set_add_time(100);
  }
  reply.set_next_start_index(next_start_index);
  reply.set_unread_count(unread);
  reply.set_sequence(sequence);
  return reply.SerializeAsString();
}

// "user:nick:face:type" per application.
std::vector<std::string> Texts(const std::vector<FriendApplication>& list) {
  // An empty part stays visible between its colons: "bob:B::2" is an application without a face.
  std::vector<std::string> texts;
  for (const FriendApplication& application : list) {
    texts.push_back(
        application.user_id + ":" + application.nick_name + ":" +
        application.face_url + ":" +
        std::to_string(static_cast<int>(application.application_type)));
  }
  return texts;
}

class FriendApplicationLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bob has a tiny id but no profile, so converting a user and finding the profile can be told
    // apart.
    services_.directory = {{"alice", 20001}, {"bob", 20002}};
    profiles_.profiles["alice"].user_id = "alice";
    profiles_.profiles["alice"].face_url = "alice.png";
    logic_.SetUserInfoDelegate(&profiles_);
    logic_.Init();
  }

  void TearDown() override { logic_.Uninit(); }

  // Only starts the read. The outcome stays at zero runs until the test replies, or until the read
  // ends in another way.
  std::shared_ptr<ApplicationOutcome> Read() {
    auto outcome = std::make_shared<ApplicationOutcome>();
    logic_.GetFriendApplicationList(RecordApplications(outcome));
    return outcome;
  }

  test::FakeServices services_;
  test::FakeUserInfoDelegate profiles_;
  // Declared last, so it is destroyed before the fakes it points to.
  FriendApplicationLogic logic_{&services_};
};

// Callers during a read share it; the pages follow one another and the
// last page's unread count is answered.
TEST_F(FriendApplicationLogicTest, CallersShareOneReadOfEveryPage) {
  auto first = Read();
  auto second = Read();
  // The second caller joined the read under way and sent nothing.
  ASSERT_EQ(services_.Count(kGet), 1u);
  jov::standin::PendencyGetRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kGet)[0]->body));
  EXPECT_EQ(request.own_tiny_id(), 7u);
  EXPECT_EQ(request.pendency_type(), "Pendency_Type_Both");
  EXPECT_EQ(request.start_index(), 0u);
  EXPECT_EQ(request.sequence(), 0u);
  EXPECT_EQ(request.page_size(), 100u);
  services_.Reply(kGet, Page({{20001, "Pendency_Type_ComeIn", "A"}}, 1, 5, 8));
  // The answered request no longer waits, so the first one waiting is now the second page. It
  // repeats the start index 1 and sequence 8 of the reply before.
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kGet)[0]->body));
  EXPECT_EQ(request.start_index(), 1u);
  EXPECT_EQ(request.sequence(), 8u);
  // Bob has no profile; the tiny id without a user id keeps an empty one.
  services_.Reply(kGet, Page({{20002, "Pendency_Type_SendOut", "B"},
                              {99999, "Pendency_Type_Both", "X"}},
                             0, 2, 9));
  // The count is the 2 of the last page, not 5 and not the sum 7. Nicknames come from the reply
  // and faces from the profiles. The word for both directions reads as type 0, although deleting
  // uses 3 for it.
  for (const auto& outcome : {first, second}) {
    ASSERT_EQ(outcome->runs, 1);
    EXPECT_EQ(outcome->code, 0);
    EXPECT_EQ(outcome->unread_count, 2u);
    EXPECT_EQ(
        Texts(outcome->applications),
        (std::vector<std::string>{"alice:A:alice.png:1", "bob:B::2", ":X::0"}));
  }
  // The profiles are looked up once, after the last page, and only for the users whose tiny ids
  // converted.
  ASSERT_EQ(profiles_.lookups.size(), 1u);
  EXPECT_EQ(profiles_.lookups[0].user_ids,
            (std::vector<std::string>{"alice", "bob"}));
  EXPECT_FALSE(profiles_.lookups[0].force_update);
  EXPECT_TRUE(profiles_.lookups[0].store);
}

// The unread count is still answered, although there is nobody to convert or look up.
TEST_F(FriendApplicationLogicTest, NoApplicationNeedsNoConversion) {
  auto outcome = Read();
  services_.Reply(kGet, Page({}, 0, 3, 1));
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->unread_count, 3u);
  EXPECT_TRUE(outcome->applications.empty());
  EXPECT_EQ(services_.conversions, 0);
  EXPECT_TRUE(profiles_.lookups.empty());
}

TEST_F(FriendApplicationLogicTest, FailedReadsAnswerEveryCaller) {
  // A good page with unread count 4, so the cases that use it can fail only at the lookup.
  const std::string one = Page({{20001, "Pendency_Type_ComeIn", "A"}}, 0, 4, 1);
  const struct {
    const char* name;
    int transport;
    std::string body;
    int lookup_code;
    bool delegate;
    // A failed lookup shows as an internal error here; its own code 7010 is not passed on.
    int code;
  } cases[] = {
      {"transport", 9520, "", 0, true, 9520},
      {"service", 0, test::ServiceErrorReply(), 0, true, 30001},
      {"not a reply", 0, "\xFF", 0, true, common::ERR_DECODE_RESPONSE_FAILED},
      {"lookup fails", 0, one, 7010, true, common::ERR_INTERNAL_ERROR},
      {"no delegate", 0, one, 0, false, common::ERR_INTERNAL_ERROR},
  };
  for (const auto& test_case : cases) {
    // The code and the delegate are set in each round, so nothing remains from the case before.
    profiles_.code = test_case.lookup_code;
    logic_.SetUserInfoDelegate(test_case.delegate ? &profiles_ : nullptr);
    // One reply must answer both callers. It must also end the read, or the next round would join
    // it instead of sending its own request.
    auto first = Read();
    auto second = Read();
    services_.Reply(kGet, test_case.body, test_case.transport, "down");
    for (const auto& outcome : {first, second}) {
      EXPECT_EQ(outcome->runs, 1) << test_case.name;
      EXPECT_EQ(outcome->code, test_case.code) << test_case.name;
      EXPECT_EQ(outcome->unread_count, 0u) << test_case.name;
      EXPECT_TRUE(outcome->applications.empty()) << test_case.name;
    }
  }
}

TEST_F(FriendApplicationLogicTest, PagesAreBounded) {
  // The first reply moves the start from 0 to 5. The second names 5 again, which would request the
  // same page without end, so the read fails.
  auto standing = Read();
  services_.Reply(kGet, Page({}, 5, 0, 1));
  services_.Reply(kGet, Page({}, 5, 0, 1));
  EXPECT_EQ(standing->code, common::ERR_INTERNAL_ERROR);
  auto endless = Read();
  // These pages do advance, by one each time, so only the page limit can stop them. The assertion
  // keeps the test itself from looping forever if that limit is lost.
  for (uint64_t page = 1; endless->runs == 0; ++page) {
    ASSERT_LE(page, static_cast<uint64_t>(FriendApplicationLogic::kMaxPages));
    services_.Reply(kGet, Page({}, page, 0, page));
  }
  EXPECT_EQ(endless->code, common::ERR_INTERNAL_ERROR);
}

TEST_F(FriendApplicationLogicTest, MarkReadSendsTheNextSecond) {
  // Half a second past 1'700'000'000 s. Cutting off the milliseconds would give a time before now,
  // so the request must carry 1'700'000'001.
  services_.now_ms = 1'700'000'000'500;
  auto outcome = MakeOutcome<>();
  logic_.SetFriendApplicationListRead(Record(outcome));
  jov::standin::PendencyReportRequest request;
  ASSERT_TRUE(request.ParseFromString(services_.Waiting(kReport)[0]->body));
  EXPECT_EQ(request.read_time(), 1'700'000'001u);
  services_.Reply(kReport, test::ServiceErrorReply());
  EXPECT_EQ(outcome->code, 30001);
  EXPECT_EQ(outcome->message, "refused");

  auto done = MakeOutcome<>();
  logic_.SetFriendApplicationListRead(Record(done));
  jov::standin::SnsErrorOnly ok;
  ok.set_error_code(0);
  services_.Reply(kReport, ok.SerializeAsString());
  EXPECT_EQ(done->code, 0);
  EXPECT_EQ(done->message, "OK");
}

// Types are plain numbers here so that 9, which has no wire word, can be cast. Such a type still
// sends the request, only without the type field.
TEST_F(FriendApplicationLogicTest, Delete) {
  const struct {
    int type;
    const char* word;
  } cases[] = {{1, "Pendency_Type_ComeIn"},
               {2, "Pendency_Type_SendOut"},
               {3, "Pendency_Type_Both"},
               {9, nullptr}};
  jov::standin::SnsErrorOnly ok;
  ok.set_error_code(0);
  for (const auto& test_case : cases) {
    auto outcome = MakeOutcome<>();
    logic_.DeleteFriendApplication(
        "bob", static_cast<FriendApplicationType>(test_case.type),
        Record(outcome));
    jov::standin::PendencyDeleteRequest request;
    ASSERT_TRUE(request.ParseFromString(services_.Waiting(kDelete)[0]->body));
    EXPECT_EQ(request.tiny_id(), 20002u);
    EXPECT_EQ(request.has_pendency_type(), test_case.word != nullptr);
    if (test_case.word)
      EXPECT_EQ(request.pendency_type(), test_case.word);
    services_.Reply(kDelete, ok.SerializeAsString());
    EXPECT_EQ(outcome->code, 0) << test_case.type;
  }

  // The three calls below fail before anything is sent, so this count must not change.
  const size_t sent = services_.sent.size();
  auto no_user = MakeOutcome<>();
  logic_.DeleteFriendApplication("", FriendApplicationType::kComeIn,
                                 Record(no_user));
  auto no_type = MakeOutcome<>();
  // The value-initialized type is 0 and is refused, unlike the unknown 9 above.
  logic_.DeleteFriendApplication("bob", FriendApplicationType{},
                                 Record(no_type));
  auto ghost = MakeOutcome<>();
  logic_.DeleteFriendApplication("ghost", FriendApplicationType::kComeIn,
                                 Record(ghost));
  EXPECT_EQ(no_user->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(no_type->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_EQ(ghost->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(services_.sent.size(), sent);
}

// Uninit answers every waiting caller; late answers of that read go
// nowhere, and the next read is its own.
TEST_F(FriendApplicationLogicTest, UninitAnswersAndDropsLateAnswers) {
  auto read = Read();
  auto marked = MakeOutcome<>();
  logic_.SetFriendApplicationListRead(Record(marked));
  // Both callers are answered during this call, without a reply from the services.
  logic_.Uninit();
  EXPECT_EQ(read->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(marked->code, common::ERR_PENDING_REQUEST_ABORTED);
  logic_.Init();
  // Next index 3 would ask for another page if the reply were still accepted; the request count
  // shows that it was not. Init ran first, so being active again must not revive the old read.
  services_.Reply(kGet, Page({}, 3, 0, 1));
  services_.Reply(kReport, test::ServiceErrorReply());
  EXPECT_EQ(services_.Count(kGet), 1u);
  EXPECT_EQ(read->runs, 1);
  EXPECT_EQ(marked->runs, 1);

  // Holds back the profile lookup until Release, which leaves the read past its last page but
  // unanswered.
  profiles_.hold = true;
  auto looking = Read();
  services_.Reply(kGet, Page({{20001, "Pendency_Type_ComeIn", "A"}}, 0, 1, 1));
  logic_.Uninit();
  logic_.Init();
  auto next = Read();
  // The old lookup answers while a new read is under way. It must neither run the old caller a
  // second time nor finish the new read.
  profiles_.Release();
  EXPECT_EQ(looking->runs, 1);
  EXPECT_EQ(next->runs, 0);
  services_.Reply(kGet, Page({}, 0, 0, 1));
  EXPECT_EQ(next->runs, 1);
  // Alice from the dropped read must not appear in this one.
  EXPECT_TRUE(next->applications.empty());
}

}  // namespace
}  // namespace relationship
}  // namespace im
