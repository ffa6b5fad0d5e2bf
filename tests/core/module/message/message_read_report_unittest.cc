// Read reports and receipts through the message center: what the service
// is told when the user marks a one-to-one or group conversation read, what
// the conversation and group modules hear and in which order against the
// caller's completion, the failures, and the read and receipt notices the
// service pushes. The services outside the module answer from the test; the
// storage is a real message database.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/userconfig/user_config.h"
#include "core/include/im_conversation.h"
#include "core/module/message/message_center.h"
#include "core/module/utility/message_sub_type.h"
#include "gtest/gtest.h"
#include "read_revoke.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/service/message_records.h"

namespace im {
namespace message {
namespace {

using jov::standin::MessageRecord;
using test::C2CRecord;
using test::GroupRecord;
using test::kBob;
using test::kCarol;
using test::kMallory;
using test::kMe;
using test::Answered;
using test::kService;
using test::PushBody;

// Command name the one-to-one reports go out under. Tests look requests up by it, so one-to-one
// and group reports are counted apart even though they land in the same request list.
constexpr char kC2CReport[] = "im_open_msg.msg_report";
constexpr char kGroupReport[] = "group_open_svc.group_msg_report";
// A tiny id no user has.
constexpr uint64_t kNobody = 29999;

// Builds the body of a service answer for both kinds of report. The code set here is the service's
// own verdict inside the reply, separate from the transport code that Answer takes as its second
// argument: a report can arrive fine (0) and still be refused (20001 here).
std::string ReportReply(uint32_t code, const std::string& text) {
  jov::standin::ReadReportReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(text);
  return reply.SerializeAsString();
}

// Completions and the delegates' posts are written to the one log_, which is what lets a test
// compare their order. Bob's stored messages give the unread counts: a read time of 1700000015
// leaves those at 20 and 30 past, so 2.
class MessageReadReportTest : public test::MessageCenterTestBase {
 protected:
  void SetUp() override {
    MessageCenterTestBase::SetUp();
    // The preference is process-wide: every test starts from the default.
    common::UserConfig::GetInstance()->SetUserPreference(UserPreference());
    // Bob wrote at 10, 20 and 30 past; the user answered at 40.
    for (uint32_t i = 1; i <= 3; ++i)
      StoreC2C(/*from_me=*/false, i, 1700000000 + 10 * i);
    // The user's own message is later than every one of bob's, yet it must not raise the count:
    // the cases that read up to 1700000030 expect 0 unread.
    StoreC2C(/*from_me=*/true, 4, 1700000040);
    test::WaitForWrites();
  }

  // The preference outlives the fixture, so it is put back before the base is torn down; otherwise
  // a test that turned receipts off would leak that into tests of other fixtures.
  void TearDown() override {
    common::UserConfig::GetInstance()->SetUserPreference(UserPreference());
    MessageCenterTestBase::TearDown();
  }

  // Starts from an outgoing text to bob and, for an incoming one, turns sender and receiver round.
  // The client time is set one second before the server time, so the two can be told apart.
  void StoreC2C(bool from_me, uint32_t sequence, uint64_t server_time) {
    std::unique_ptr<Message> message = test::OutgoingText(
        MessageType::kC2C, "bob", "m" + std::to_string(sequence), sequence,
        kMe);
    if (!from_me) {
      message->is_message_sender = false;
      message->sender_user_id = "bob";
      message->sender_tiny_id = kBob;
      message->receiver_user_id = "me";
    }
    message->sequence = sequence;
    message->server_time = server_time;
    message->client_time = server_time - 1;
    center_->storage_for_testing()->InsertMessage(message.get(), true);
  }

  // A stored one-to-one conversation with bob.
  Conversation* StoreBobConversation() {
    Conversation* stored =
        delegates_.StoreConversation(ConversationType::kC2C, "bob");
    stored->c2c_tiny_id = kBob;
    return stored;
  }

  // The latest sequence matters when a group is marked read with sequence 0: the report then
  // carries this value instead.
  Conversation* StoreGroupConversation(const std::string& group_id,
                                       uint64_t latest_sequence) {
    Conversation* stored =
        delegates_.StoreConversation(ConversationType::kGroup, group_id);
    stored->group_latest_sequence = latest_sequence;
    return stored;
  }

  // Starts the report and returns at once. The result is shared with the completion, which may run
  // much later, so the caller can check that runs is still 0 before the service has answered and 1
  // afterwards.
  std::shared_ptr<Answered> MarkC2CRead(const std::string& user_id,
                                        uint64_t read_time) {
    auto answered = std::make_shared<Answered>();
    center_->SetC2CMessageRead(user_id, read_time,
                              test::RecordAnswer(answered, &log_));
    return answered;
  }

  std::shared_ptr<Answered> MarkGroupRead(const std::string& group_id,
                                          uint64_t read_sequence) {
    auto answered = std::make_shared<Answered>();
    center_->SetGroupMessageRead(group_id, read_sequence,
                                test::RecordAnswer(answered, &log_));
    return answered;
  }

  // Whether |first| was logged before |second| (both logged).
  bool LoggedBefore(const std::string& first, const std::string& second) {
    // Matches by prefix and takes the first hit of each. An index equal to the log's size means
    // "not found", so the result is false when either event is missing: without |first| its index
    // cannot be below a valid |second|, and without |second| the last test fails.
    const std::vector<std::string>& events = log_.events();
    size_t first_at = events.size();
    size_t second_at = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      if (first_at == events.size() && events[i].rfind(first, 0) == 0)
        first_at = i;
      if (second_at == events.size() && events[i].rfind(second, 0) == 0)
        second_at = i;
    }
    return first_at < second_at && second_at < events.size();
  }

  void Deliver(MessageRecord record) { DeliverAndWait(PushBody(record, "s")); }
};

// ---- One-to-one reports ----

TEST_F(MessageReadReportTest, OneToOneReportsRecountBeforeAnswering) {
  // The first three values store a conversation and differ in its last message, which decides what
  // a read time of 0 turns into. With kNotStored the report has to work without any stored
  // conversation.
  enum Stored { kNoLastMessage, kLastWithServerTime, kLastWithClientTime,
                kNotStored };
  // wire_time is what the request must carry, while unread is recounted from bob's messages at 10,
  // 20 and 30 past. Reading up to 1700000020 leaves 1, so a message exactly at the read time
  // counts as read. For 0x100000005 the wire carries 5 but the count is 0; counting from the cut
  // value would give 3.
  struct Case {
    const char* name;
    uint64_t read_time;
    Stored stored;
    bool receipt;
    uint32_t wire_time;
    uint64_t unread;
  } cases[] = {
      {"a time", 1700000015, kNoLastMessage, true, 1700000015, 2},
      {"0: the last message's time", 0, kLastWithServerTime, true, 1700000020,
       1},
      {"0: the last message's client time", 0, kLastWithClientTime, true,
       1700000030, 0},
      {"0 without a last message: now", 0, kNoLastMessage, true, 1700000100,
       0},
      // Only 32 bits travel; the count takes the whole time.
      {"a time beyond 32 bits", 0x100000000ull + 5, kNoLastMessage, true, 5,
       0},
      {"no receipt wanted", 1700000015, kNoLastMessage, false, 1700000015, 2},
      {"a conversation not stored yet", 1700000005, kNotStored, true,
       1700000005, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Conversations left from the previous case would make the kNotStored case meaningless, and an
    // old last message could supply the read time.
    delegates_.conversations.clear();
    UserPreference preference;
    preference.enable_read_receipt = c.receipt;
    common::UserConfig::GetInstance()->SetUserPreference(preference);
    if (c.stored != kNotStored) {
      Conversation* conversation = StoreBobConversation();
      if (c.stored != kNoLastMessage) {
        auto last = std::make_shared<Message>();
        // A server time of 0 makes the report fall back to the client time, 1700000030. When the
        // server time is set it wins, although the client time is later.
        last->server_time = c.stored == kLastWithServerTime ? 1700000020 : 0;
        last->client_time = 1700000030;
        conversation->last_message = last;
      }
    }
    // Requests pile up over the cases, so the one to wait for is the next after those already
    // there, not the first.
    const size_t number = services_->RequestsOf(kC2CReport).size() + 1;
    std::shared_ptr<Answered> answered = MarkC2CRead("bob", c.read_time);
    const size_t index = WaitForRequest(kC2CReport, number);
    // An index past the end means the request did not come; stopping here keeps the next lines
    // from reading outside the vector.
    ASSERT_LT(index, services_->requests.size());
    jov::standin::C2CReadReport request;
    ASSERT_TRUE(request.ParseFromString(services_->requests[index].body));
    EXPECT_EQ(request.position().peer_tiny_id(), kBob);
    EXPECT_EQ(request.position().read_time(), c.wire_time);
    EXPECT_EQ(request.position().receipt(), c.receipt ? 1u : 0u);
    // The completion must wait for the service's answer; sending the request is not enough.
    EXPECT_EQ(answered->runs, 0);

    services_->Answer(index, 0, "", ReportReply(0, ""));
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, 0);
    EXPECT_EQ(answered->message, "");
    // The post carries the time as resolved, not as passed. A 0 becomes the time that was
    // reported, but a time beyond 32 bits is posted whole, although the wire carried only its low
    // half.
    const uint64_t read_time =
        c.read_time == 0 ? c.wire_time : c.read_time;
    const std::string unread = "10006 bob(20002) read=" +
                               std::to_string(read_time) +
                               " unread=" + std::to_string(c.unread);
    // Comparing the whole filtered list also rules out a second recount for the same report.
    EXPECT_EQ(log_.Filter("10006"), std::vector<std::string>{unread});
    EXPECT_TRUE(LoggedBefore("10006", "completion")) << Events();
    EXPECT_EQ(answered->runs, 1);
  }
}

TEST_F(MessageReadReportTest, OneToOneReportFailures) {
  // kNoRequest marks failures found before anything is sent; the others say how the service
  // answers a request that did go out.
  enum Reply { kNoRequest, kTransport, kRefused, kGarbage, kEmpty };
  // The code and message expected come from different places: a transport failure passes on 9520,
  // a refusal passes on the service's 20001 and text, and the 60xx ones are set on the client's
  // side.
  struct Case {
    const char* name;
    std::string user_id;
    bool lookup_fails;
    Reply reply;
    int code;
    std::string message;
  } cases[] = {
      {"no user", "", false, kNoRequest, 6017, "invalid params"},
      {"a user without a tiny id", "nobody", false, kNoRequest, 6011,
       "convert userid to tinyid failed"},
      {"the lookup answers no conversation", "bob", true, kNoRequest, 6004,
       "invalid conversation"},
      {"the request fails", "bob", false, kTransport, 9520, "ack timeout"},
      {"the service refuses", "bob", false, kRefused, 20001, "refused"},
      {"a reply that does not parse", "bob", false, kGarbage, 6001,
       "decode pb failed"},
      {"an empty reply is a success", "bob", false, kEmpty, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    if (c.lookup_fails)
      delegates_.conversation_failure = 6004;
    else
      delegates_.conversation_failure.reset();
    // Counted before the call, so that the check at the end of the case can show that a kNoRequest
    // failure sent nothing.
    const size_t requests = services_->RequestsOf(kC2CReport).size();
    std::shared_ptr<Answered> answered = MarkC2CRead(c.user_id, 1700000015);
    if (c.reply != kNoRequest) {
      const size_t index = WaitForRequest(kC2CReport, requests + 1);
      ASSERT_LT(index, services_->requests.size());
      switch (c.reply) {
        case kTransport:
          services_->Answer(index, 9520, "ack timeout", "");
          break;
        case kRefused:
          services_->Answer(index, 0, "", ReportReply(20001, "refused"));
          break;
        case kGarbage:
          // Both bytes have the varint continuation bit set, so the first field tag never ends and
          // parsing must fail.
          services_->Answer(index, 0, "", "\xFF\xFF");
          break;
        default:
          // Only kEmpty gets here. Zero bytes are a valid message with every field unset, and an
          // unset code reads as 0, hence the success. The group report treats the same empty reply
          // as a failure.
          services_->Answer(index, 0, "", "");
      }
    }
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, c.code);
    EXPECT_EQ(answered->message, c.message);
    // The recount is posted only after a successful report; on failure the conversation module
    // hears nothing.
    EXPECT_EQ(log_.Count("10006"), c.code == 0 ? 1u : 0u) << Events();
    if (c.reply == kNoRequest)
      EXPECT_EQ(services_->RequestsOf(kC2CReport).size(), requests);
  }
  delegates_.conversation_failure.reset();

  // Without the conversation module nothing can be looked up.
  center_->SetConversationDelegate(nullptr);
  // This comes last because the center has no conversation delegate from here on. The code is 6004
  // as for the failed lookup above, so it is the message that tells the two apart.
  std::shared_ptr<Answered> answered = MarkC2CRead("bob", 1);
  WaitForAnswer(answered);
  EXPECT_EQ(answered->code, 6004);
  EXPECT_EQ(answered->message, "conversation delete is null");
}

// ---- Group reports ----

TEST_F(MessageReadReportTest, GroupReports) {
  // Codes 10010 and 10007 from the service mean there is no membership left to report for, so the
  // caller gets 0 and the position is posted all the same. Another code, such as 10015, is passed
  // on and nothing is posted, at-mentions included.
  struct Case {
    const char* name;
    uint64_t read_sequence;
    bool at_records;
    std::string reply;
    int code;
    std::string message;
    std::vector<std::string> posts;
  } cases[] = {
      {"accepted", 5, false, ReportReply(0, ""), 0, "", {"10017 g1 5"}},
      {"0: the latest sequence", 0, false, ReportReply(0, ""), 0, "",
       {"10017 g1 9"}},
      {"at-mentions go too", 5, true, ReportReply(0, ""), 0, "",
       {"10013 g1 all", "10017 g1 5"}},
      {"the group is gone", 5, false, ReportReply(10010, "no group"), 0, "",
       {"10017 g1 5"}},
      {"no longer a member", 5, false, ReportReply(10007, "not member"), 0,
       "", {"10017 g1 5"}},
      {"refused", 5, true, ReportReply(10015, "refused"), 10015, "refused",
       {}},
      {"an empty reply", 5, false, "", 6001, "decode pb failed", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Conversation* conversation = StoreGroupConversation("g1", 9);
    if (c.at_records)
      conversation->group_at_info_list.emplace_back();
    const size_t number = services_->RequestsOf(kGroupReport).size() + 1;
    std::shared_ptr<Answered> answered = MarkGroupRead("g1", c.read_sequence);
    const size_t index = WaitForRequest(kGroupReport, number);
    ASSERT_LT(index, services_->requests.size());
    jov::standin::GroupReadReport request;
    ASSERT_TRUE(request.ParseFromString(services_->requests[index].body));
    EXPECT_EQ(request.group_id(), "g1");
    // A sequence of 0 is replaced before sending: with a latest sequence of 9 the request says 9,
    // not 0.
    EXPECT_EQ(request.read_sequence(), c.read_sequence ? c.read_sequence : 9);

    services_->Answer(index, 0, "", c.reply);
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, c.code);
    EXPECT_EQ(answered->message, c.message);
    // The short prefix takes in 10013 and 10017 alike in the order they were logged, so the
    // comparison checks their order and shows any other post numbered 100xx.
    std::vector<std::string> posts = log_.Filter("100");
    EXPECT_EQ(posts, c.posts);
    // Only the last post is compared with the completion; the list above has already fixed the
    // order of the earlier ones, so they precede it too.
    if (!c.posts.empty())
      EXPECT_TRUE(LoggedBefore(c.posts.back(), "completion")) << Events();
  }
}

TEST_F(MessageReadReportTest, UninitAnswersReportsUnderWayAndDropsTheirReplies) {
  std::shared_ptr<Answered> answered = MarkC2CRead("bob", 1700000015);
  const size_t index = WaitForRequest(kC2CReport);
  ASSERT_LT(index, services_->requests.size());

  // The pending report is answered inside Uninit: the checks follow without running the loop in
  // between, so its caller is not left waiting for a reply that will be dropped.
  center_->Uninit();
  EXPECT_EQ(answered->runs, 1);
  EXPECT_EQ(answered->code, 6222);
  // The center is brought up again so that the late reply meets a running module; its being
  // ignored then comes from belonging to the old login, not from nothing being there.
  center_->Init();

  // The old login's reply reaches nobody.
  services_->Answer(index, 0, "", ReportReply(0, ""));
  // Pending work is drained first, since a stray recount or a second completion would show up only
  // after the loop has run.
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_EQ(answered->runs, 1);
  EXPECT_EQ(log_.Count("10006"), 0u) << Events();
}

// ---- Notices ----

TEST_F(MessageReadReportTest, ReadNoticesPostGroupPositionsFirst) {
  // Has to exist before the notice is delivered, as the failed id lookup is visible only in the
  // log text.
  common::test::LogCollector logs;
  MessageRecord record = C2CRecord(kMe, kBob, 1, 1, "");
  // One notice carries both kinds of position. The entry for kNobody cannot be turned into a user
  // id; it must be skipped with a log line without holding back bob's.
  jov_stand_in::SetNotice(
      &record, jov_stand_in::kSubTypeReadNotice,
      jov_stand_in::MakeReadNotice({{kBob, 1700000015}, {kNobody, 5}},
                                   {{"g1", 8}}));
  Deliver(record);
  // The one-to-one post is expected last, so waiting for it covers the group one too. The drain
  // that follows gives an unwanted extra post the chance to appear before the exact lists are
  // compared.
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10006") > 0; }))
      << Events();
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_EQ(log_.Filter("10017"), std::vector<std::string>{"10017 g1 8"});
  EXPECT_EQ(log_.Filter("10006"),
            std::vector<std::string>{"10006 bob(20002) read=1700000015 "
                                     "unread=2"});
  EXPECT_TRUE(LoggedBefore("10017", "10006")) << Events();
  EXPECT_TRUE(logs.Has("get user id for 29999 failed"));
}

TEST_F(MessageReadReportTest, ReadNoticesOnlyFromTheUserOrTheService) {
  // A group-typed notice from an ordinary member must be ignored, or any member could move the
  // user's read positions. The user's own account and the service are obeyed.
  struct Case {
    const char* name;
    bool group_typed;
    uint64_t sender;
    bool obeyed;
  } cases[] = {
      {"one-to-one from the user's own account", false, kMe, true},
      {"group-typed from the service", true, kService, true},
      {"group-typed from the user's own account", true, kMe, true},
      {"group-typed from another member", true, kMallory, false},
  };
  // Gives each push its own sequence and random number, so that a later case is not taken for a
  // repeat of an earlier one.
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    ++number;
    MessageRecord record = c.group_typed
                               ? GroupRecord(c.sender, "g1", number, number, "")
                               : C2CRecord(c.sender, kBob, number, number, "");
    // The notice names g2 while the group-typed records travel in g1, so the post for g2 shows
    // that the position comes from the notice's content and not from the group that carried it.
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeReadNotice,
                            jov_stand_in::MakeReadNotice({}, {{"g2", number}}));
    Deliver(record);
    // No wait for a post here, because the ignored case produces none; the loop is simply run
    // until nothing is left.
    loop_->RunUntilIdle();
    EXPECT_EQ(log_.Count("10017 g2"), c.obeyed ? 1u : 0u) << Events();
  }
}

TEST_F(MessageReadReportTest, ReceiptsArePostedInOrderThenReportedTogether) {
  MessageRecord record = C2CRecord(kBob, kMe, 1, 1, "");
  // The times are out of order on purpose: the 5 stays last in the posts and in the joint report,
  // so receipts keep the notice's order and are not sorted.
  jov_stand_in::SetNotice(
      &record, jov_stand_in::kSubTypeReceiptNotice,
      jov_stand_in::MakeReceiptNotice(kBob, {1700000010, 1700000030, 5}));
  Deliver(record);
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("receipts") > 0; }))
      << Events();
  EXPECT_EQ(log_.Filter("10007"),
            (std::vector<std::string>{"10007 bob 1700000010",
                                      "10007 bob 1700000030", "10007 bob 5"}));
  EXPECT_EQ(log_.Filter("receipts"),
            std::vector<std::string>{
                "receipts bob@1700000010 bob@1700000030 bob@5"});
  // The last single post comes before the joint report, and with the order checked above so do the
  // other two.
  EXPECT_TRUE(LoggedBefore("10007 bob 5", "receipts")) << Events();

  // A notice reports at most so many receipts.
  log_.Clear();
  // One receipt more than the limit, all with the same time. The expected count is the full limit,
  // so the surplus one is cut off and equal receipts are not merged.
  std::vector<uint32_t> times(MessageReadReport::kMaxNoticeReceipts + 1, 9);
  MessageRecord many = C2CRecord(kBob, kMe, 3, 3, "");
  jov_stand_in::SetNotice(&many, jov_stand_in::kSubTypeReceiptNotice,
                          jov_stand_in::MakeReceiptNotice(kBob, times));
  Deliver(many);
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("receipts") > 0; }))
      << Events();
  EXPECT_EQ(log_.Count("10007"), MessageReadReport::kMaxNoticeReceipts);

  // A reader who cannot be named yet: the push is left for a later
  // delivery, as every push whose sender cannot be named, and nothing is
  // reported under an empty user id.
  log_.Clear();
  const size_t acks = services_->Acks().size();
  MessageRecord unknown = C2CRecord(kNobody, kMe, 2, 2, "");
  jov_stand_in::SetNotice(&unknown, jov_stand_in::kSubTypeReceiptNotice,
                          jov_stand_in::MakeReceiptNotice(kNobody, {7}));
  // Sent without waiting for it to be handled, since this push is meant to stay unhandled; the
  // drain below then gives a wrong post time to appear.
  test::DeliverPush(PushBody(unknown, "s"));
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_EQ(log_.Count("10007"), 0u) << Events();
  EXPECT_EQ(log_.Count("receipts"), 0u);
  // An unchanged count shows that the push was not acknowledged, which is what leaves it open for
  // a later delivery.
  EXPECT_EQ(services_->Acks().size(), acks);
}

// The notice's sender was named on its way here, but the reader its
// receipt names cannot be found now (the id service is not answering): the
// receipt is neither posted nor reported, as no one's.
TEST_F(MessageReadReportTest, AReceiptWhoseReaderCannotBeFoundIsLeftOut) {
  // The id service stays silent about carol, so the lookup for the receipt's reader gets no
  // answer.
  services_->unanswered = {kCarol};
  auto notice = std::make_shared<Message>();
  notice->message_type = MessageType::kC2C;
  notice->message_sub_type = ToWire(MessageSubType::kReceiptNotice);
  notice->sender_tiny_id = kCarol;
  notice->sender_user_id = "carol";
  notice->message_content =
      jov_stand_in::MakeReceiptNotice(kCarol, {7}).SerializeAsString();
  // Handing the notice over directly skips the push path, where a sender without a name would stop
  // it. The sender's user id is already filled in, so only the reader inside the receipt needs a
  // lookup.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
      notice);
  // Waits until the lookup has really been tried; without this the zero counts below would also
  // hold if the notice had not been handled yet.
  ASSERT_TRUE(loop_->RunUntil([this] {
    return log_.Count("convert tiny ids " + std::to_string(kCarol)) > 0;
  })) << Events();
  loop_->RunUntilIdle();
  EXPECT_EQ(log_.Count("10007"), 0u) << Events();
  EXPECT_EQ(log_.Count("receipts"), 0u) << Events();
}

}  // namespace
}  // namespace message
}  // namespace im
