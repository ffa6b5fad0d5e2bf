// The send road through the message center: what the caller and the other
// modules see, in order, for one-to-one, group, live-broadcast and
// online-only messages; uploads and their failures; merged-forward lists
// inline and stored apart; cancel before and after the request; replaced
// sends; and the local operations that answer with the database's result.
// The services outside the module answer from the test; the storage is a
// real message database.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/database/database.h"
#include "core/include/im_message_element.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/message/codec/message_sender_codec.h"
#include "core/module/message/message_center.h"
#include "core/module/utility/message_storage_codec.h"
#include "gtest/gtest.h"
#include "message_commands.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/message/message_test_support.h"

namespace im {
namespace message {
namespace {

using test::kBob;
using test::kMe;

// Command names under which the fake services file the requests they receive: RequestsOf looks
// them up by these strings, and the event log shows them after "send".
constexpr char kC2CSend[] = "im_open_msg.msg_send";
constexpr char kGroupSend[] = "group_open_svc.group_msg_send";
constexpr char kRelaySave[] = "im_long_msg.save_relay_pb_msg";
// Later than the 1700000100 a row holds before its answer, so a row's time column tells whether
// the service's time was written: "1 1000 1700000100" becomes "2 1000 1700000200".
constexpr uint32_t kServerTime = 1700000200;

// What one callback delivered. The code starts at -1, so a callback that did not run cannot pass
// for a success with code 0, and runs is a count, so that a second completion shows.
struct Outcome {
  int runs = 0;
  int code = -1;
  std::string message;
  std::unique_ptr<Message> result;
};

// A serialized one-to-one reply. It carries no sequence, so a one-to-one message keeps the one it
// was sent with; any code other than 0 comes with the text "refused".
std::string C2CReply(uint32_t code, uint32_t server_time) {
  jov::standin::C2CSendReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(code ? "refused" : "OK");
  reply.set_server_time(server_time);
  return reply.SerializeAsString();
}

// The group reply also carries the sequence the service assigned, which replaces the sender's
// guess: with the latest at 40 a message is stored as 41, and a reply with 45 moves its row to 45.
std::string GroupReply(uint32_t code, uint32_t sequence, uint32_t server_time) {
  jov::standin::GroupSendReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(code ? "not a member" : "OK");
  reply.set_sequence(sequence);
  reply.set_server_time(server_time);
  return reply.SerializeAsString();
}

// The record a send request carried.
jov::standin::MessageRecord RecordOf(const std::string& body) {
  // An unreadable body marks the test as failed but does not stop it, since a function that
  // returns a value cannot use the ASSERT macros.
  jov::standin::SendRequest request;
  EXPECT_TRUE(request.ParseFromString(body));
  return request.record();
}

// The random is part of what tells messages apart. Two calls with the same arguments give the same
// message to the center, so a test that needs separate messages or rows has to pass different
// randoms.
std::unique_ptr<Message> Text(MessageType type,
                              const std::string& to,
                              const std::string& text,
                              uint64_t random = 7) {
  return test::OutgoingText(type, to, text, random, kMe);
}

// Drives one send by hand. Send starts it, WaitForRequest runs the loop until the fake services
// hold its request, Answer on the services delivers a reply, and Completed waits for the callback.
// Notifications, outgoing requests, progress and completions all land in log_, so comparing its
// events checks their order across modules; the Rows functions then read what the database kept.
class MessageSendTest : public test::MessageCenterTestBase {
 protected:
  // Sends |message|; its completion is recorded in |outcome| and the log.
  std::shared_ptr<Outcome> Send(std::unique_ptr<Message> message) {
    // Shared between the test and the callback, so a completion that comes after the test dropped
    // its copy still writes into live memory.
    auto outcome = std::make_shared<Outcome>();
    center_->SendMessage(
        std::move(message),
        [this](const unsigned int& index, const unsigned int& current,
               const unsigned int& total) {
          // The index is that of the message's element and not that of the upload, so "progress 1
          // 50/100" speaks of the second element.
          log_.Add("progress " + std::to_string(index) + " " +
                   std::to_string(current) + "/" + std::to_string(total));
        },
        Record(outcome, "complete"));
    return outcome;
  }

  // Makes a one-shot callback that stores what it is given and logs it under |name|, which keeps
  // the completions of sends, cancels and inserts apart in the one log. It holds a plain pointer
  // to log_, so the fixture has to outlive it.
  MessageCenter::MessageCallback Record(std::shared_ptr<Outcome> outcome,
                                        const std::string& name) {
    return imbase::BindOnce(
        [](test::EventLog* log, std::shared_ptr<Outcome> outcome,
           std::string name, const int& code, const std::string& message,
           std::unique_ptr<Message> result) {
          ++outcome->runs;
          outcome->code = code;
          outcome->message = message;
          outcome->result = std::move(result);
          // With an empty message the entry ends in a blank, which is why tests expect "cancel 0 "
          // and "complete 6008 ".
          log->Add(name + " " + std::to_string(code) + " " + message);
        },
        &log_, outcome, name);
  }

  // Waits for the completion of a send: one the service accepted ends once
  // its row is written.
  bool Completed(const std::shared_ptr<Outcome>& outcome) {
    // True as soon as the callback ran, whatever its code; the callers check the code themselves.
    // A failed or refused send can end without any wait, so not every test needs this.
    return loop_->RunUntil([outcome] { return outcome->runs > 0; });
  }

  // Tests read the returned outcome without running the loop: the center answers a cancel,
  // accepted or refused, inside the call.
  std::shared_ptr<Outcome> Cancel(const std::string& message_id) {
    auto outcome = std::make_shared<Outcome>();
    center_->CancelSendingMessage(message_id, Record(outcome, "cancel"));
    return outcome;
  }

  // Waits until |count| requests of |command| went out; the last.
  const test::FakeMessageServices::Request* WaitForRequest(
      const std::string& command,
      size_t count = 1) {
    // A failed wait prints the event log, which shows how far the send got.
    EXPECT_TRUE(loop_->RunUntil([&] {
      return services_->RequestsOf(command).size() >= count;
    })) << Events();
    // Looked up again after the wait, because the pointers lead into the services' request list,
    // and that list may have moved its entries while it grew.
    std::vector<const test::FakeMessageServices::Request*> found =
        services_->RequestsOf(command);
    // |count| starts at 1: a count of 2 gives found[1], the second request of the command. The
    // result is null when the wait ran out, so callers assert on it before use.
    return found.size() >= count ? found[count - 1] : nullptr;
  }

  // The distance of the entry from the start of the request list, so the third request gives 2.
  // Take it while the pointer is fresh; unlike the pointer, the index still holds after more
  // requests are added.
  size_t IndexOf(const test::FakeMessageServices::Request* request) const {
    return request - services_->requests.data();
  }

  // Sends |text| of |type| to bob or to g1 (one-to-one ones with sequence
  // 1000) with |random| and waits for its request; the request's index, or
  // the number of requests when none went out.
  size_t SendAndWait(MessageType type,
                     const std::string& text,
                     uint64_t random,
                     std::shared_ptr<Outcome>* outcome) {
    // Set anew for every send, so that one-to-one sends in a loop all expect sequence 1000.
    // Without it the next would get 1001, as the resending test shows.
    services_->next_sequence = 1000;
    const bool group = type == MessageType::kGroup;
    const char* command = group ? kGroupSend : kC2CSend;
    // Counted before the send, so that the wait below is for this send's own request and not for
    // one left by an earlier case.
    const size_t count = services_->RequestsOf(command).size() + 1;
    *outcome = Send(Text(type, group ? "g1" : "bob", text, random));
    const auto* request = WaitForRequest(command, count);
    // The list's size is one past the last valid index, so the callers' ASSERT_LT(index,
    // requests.size()) catches a request that never went out.
    return request ? IndexOf(request) : services_->requests.size();
  }

  // The record of the only stored row, after every write.
  std::vector<uint8_t> StoredRecord() {
    // Writes are queued, so a select made without this wait could still see the state before them.
    test::WaitForWrites();
    const imbase::Value found =
        test::SelectMessageRows("select content from message;");
    // Reported with ADD_FAILURE because the function has to return something; the empty record
    // then fails the caller's decoding or comparison too.
    if (found.GetList().size() != 1) {
      ADD_FAILURE() << found.GetList().size() << " rows";
      return {};
    }
    const imbase::Value::BlobStorage* blob =
        found.GetList()[0].FindBlobKey("content");
    // A row without a content blob gives an empty record, the same as a row that could not be
    // read.
    return blob ? *blob : std::vector<uint8_t>();
  }

  // The stored rows: "<status> <seq> <time>" each, after every write.
  std::vector<std::string> Rows() { return RowsWhere("1"); }

  // The stored rows of the messages of |random|, as Rows.
  std::vector<std::string> RowsOf(uint64_t random) {
    // The message's random is stored in the column "rand", which lets a loop over several cases
    // look at one case's row and leave the others out.
    return RowsWhere("rand = " + std::to_string(random));
  }

  // |condition| is put into the where clause as it stands; "1" selects every row. In these
  // strings, as in the logged events, status 1 is sending, 2 sent and 3 failed, so "2 1000
  // 1700000200" is a sent message with sequence 1000.
  std::vector<std::string> RowsWhere(const std::string& condition) {
    test::WaitForWrites();
    std::vector<std::string> rows;
    const imbase::Value found =
        test::SelectMessageRows("select status, seq, time from message where " +
                                condition + " order by id;");
    for (const imbase::Value& row : found.GetList()) {
      rows.push_back(std::to_string(*row.FindUint64Key("status")) + " " +
                     std::to_string(*row.FindUint64Key("seq")) + " " +
                     std::to_string(*row.FindUint64Key("time")));
    }
    return rows;
  }
};

// Fixes the whole order of a successful send: the row is written and announced as sending before
// the request goes out, and after the answer the row and its announcement change to sent before
// the caller's completion runs.
TEST_F(MessageSendTest, OneToOneOrderOfEvents) {
  services_->next_sequence = 1000;
  std::shared_ptr<Outcome> outcome = Send(Text(MessageType::kC2C, "bob", "hi"));
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  const jov::standin::MessageRecord record = RecordOf(request->body);
  EXPECT_EQ(record.head().routing().c2c_sequence(), 1000u);
  EXPECT_EQ(record.head().routing().random(), 7u);
  EXPECT_EQ(record.head().content().c2c().receiver_tiny_id(), kBob);
  // Read while the request is still unanswered: the row already exists, with the sending status
  // and the time from before the answer.
  EXPECT_EQ(Rows(), std::vector<std::string>{"1 1000 1700000100"});

  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->message, "Success");
  EXPECT_EQ(outcome->result->message_status, MessageStatus::kSuccess);
  EXPECT_EQ(outcome->result->server_time, kServerTime);
  // The complete log is compared, so an additional announcement or a completion that overtakes the
  // notification fails the test as well.
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{
                "10004 c2c_bob source=2 c2c me>bob seq=1000 status=1 text=hi",
                "send im_open_msg.msg_send",
                "10004 c2c_bob source=2 c2c me>bob seq=1000 status=2 text=hi",
                "complete 0 Success"}))
      << Events();
  EXPECT_EQ(Rows(), std::vector<std::string>{"2 1000 1700000200"});
  // A success gives one quality report and no event report; the failure test expects an event
  // report as its first.
  EXPECT_EQ(services_->reports, std::vector<std::string>{"quality 4 code=0"});
}

// The center guesses a group message's sequence as the latest known plus one, here 40 + 1 = 41,
// and stores and announces it so. The service's 45 then replaces the guess in the result, in the
// row and in the second announcement, and is told by itself as "10017 g1 45" before that
// announcement.
TEST_F(MessageSendTest, GroupOrderOfEventsAndTheServicesSequence) {
  delegates_.latest_sequences["g1"] = 40;
  std::shared_ptr<Outcome> outcome = Send(Text(MessageType::kGroup, "g1", "all"));
  const auto* request = WaitForRequest(kGroupSend);
  ASSERT_TRUE(request);
  EXPECT_EQ(Rows(), std::vector<std::string>{"1 41 1700000100"});
  services_->Answer(IndexOf(request), 0, "", GroupReply(0, 45, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(outcome->result->sequence, 45u);
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{
                "10004 group_g1 source=2 group g1 seq=41 status=1 text=all",
                "send group_open_svc.group_msg_send",
                "10017 g1 45",
                "10004 group_g1 source=2 group g1 seq=45 status=2 text=all",
                "complete 0 Success"}))
      << Events();
  EXPECT_EQ(Rows(), std::vector<std::string>{"2 45 1700000200"});
}

// Checks that every kind of failure ends the same way: status failed, the row kept, an event
// report with the code, and no 10017 event.
TEST_F(MessageSendTest, AFailedSendKeepsItsRowAndNeverMovesTheReadSequence) {
  delegates_.latest_sequences["g1"] = 40;
  // Where the code comes from differs by case. A transport code other than 0 is passed on as it is
  // (9520); with transport code 0 the reply's own code counts (10007, 20003); and a reply that
  // cannot be read gives 6001.
  struct Case {
    const char* name;
    MessageType type;
    int transport_code;
    std::string body;
    int code;
  } cases[] = {
      {"group refused", MessageType::kGroup, 0, GroupReply(10007, 0, 0),
       10007},
      {"group not answered", MessageType::kGroup, 9520, "", 9520},
      {"one-to-one refused", MessageType::kC2C, 0, C2CReply(20003, 0), 20003},
      {"one-to-one reply not readable", MessageType::kC2C, 0, "", 6001},
  };
  // Raised for every case, so that each sends a message of its own and the final check sees a
  // separate row for each.
  uint64_t random = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    services_->reports.clear();
    const bool group = c.type == MessageType::kGroup;
    std::shared_ptr<Outcome> outcome =
        Send(Text(c.type, group ? "g1" : "bob", "x", ++random));
    // Taken after Send, which relies on the request going out only when the loop runs: the size is
    // still that of the earlier requests, and adding one gives this send's place.
    const size_t count = services_->RequestsOf(group ? kGroupSend : kC2CSend)
                             .size() + 1;
    const auto* request = WaitForRequest(group ? kGroupSend : kC2CSend, count);
    ASSERT_TRUE(request);
    services_->Answer(IndexOf(request), c.transport_code, "transport",
                      c.body);
    // No wait is needed here: a failed send completes inside Answer, while an accepted one first
    // waits for its row to be written.
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->result->message_status, MessageStatus::kSendFailed);
    EXPECT_EQ(log_.Count("10017"), 0u) << Events();
    // Looks at the last message announcement, since the first one, made before the request, still
    // says status=1.
    EXPECT_EQ(log_.Filter("10004").back().find("status=3") != std::string::npos,
              true);
    ASSERT_FALSE(services_->reports.empty());
    // rfind with position 0 matches only at the start of the string, so this checks that the
    // report begins with the event and the code.
    EXPECT_EQ(services_->reports[0].rfind(
                  "event 6 code=" + std::to_string(c.code), 0),
              0u);
    EXPECT_NE(services_->reports[0].find(group ? "|group_id:g1"
                                               : "|to_user_id:bob"),
              std::string::npos);
  }
  // All the rows are read together at the end: the first two characters are the status and a
  // blank, and none may be left as sending.
  for (const std::string& row : Rows())
    EXPECT_EQ(row.substr(0, 2), "3 ");
}

// The answers a sent message's row is written from, with what they leave
// stored: "<status> <seq> <time> <flag>".
struct SentCase {
  // |row| is compared with four columns, one more than Rows gives: the flag tells the refused
  // message (1) from the sent ones (0).
  const char* name;
  MessageType type;
  std::string reply;
  const char* row;
};

// The refused case keeps sequence 1000 and time 1700000100: the server time of 0 in its reply does
// not reach the row. The sent ones take the service's time, and the group one its sequence too.
std::vector<SentCase> SentCases() {
  return {
      {"one-to-one sent", MessageType::kC2C, C2CReply(0, kServerTime),
       "2 1000 1700000200 0"},
      {"group sent", MessageType::kGroup, GroupReply(0, 45, kServerTime),
       "2 45 1700000200 0"},
      {"one-to-one refused", MessageType::kC2C, C2CReply(20003, 0),
       "3 1000 1700000100 1"},
  };
}

// Looks closer at what the answer does to a row, including the record in its content column, for
// the three answers of SentCases.
class SentRowTest : public MessageSendTest {
 protected:
  void SetUp() override {
    MessageSendTest::SetUp();
    // Makes a group send guess 41, so the 45 expected afterwards can only come from the reply.
    delegates_.latest_sequences["g1"] = 40;
  }

  // Sends a text of |c| with |random| and waits for its request; the
  // request's index.
  size_t SendAndWait(const SentCase& c,
                     uint64_t random,
                     std::shared_ptr<Outcome>* outcome) {
    // This overload hides the base's function of the same name, so the call has to name the base
    // class.
    return MessageSendTest::SendAndWait(c.type, "hello", random, outcome);
  }

  // The row of |random|: its columns, and its record in |content|.
  std::string Row(uint64_t random, std::vector<uint8_t>* content) {
    test::WaitForWrites();
    const imbase::Value found = test::SelectMessageRows(
        "select status, seq, time, flag, content from message where rand = " +
        std::to_string(random) + ";");
    // The problem is returned as text, so the caller's comparison with the expected row fails and
    // prints the number of rows found.
    if (found.GetList().size() != 1)
      return "rows: " + std::to_string(found.GetList().size());
    const imbase::Value& row = found.GetList()[0];
    const imbase::Value::BlobStorage* blob = row.FindBlobKey("content");
    content->assign(blob ? blob->begin() : content->end(),
                    blob ? blob->end() : content->end());
    return std::to_string(*row.FindUint64Key("status")) + " " +
           std::to_string(*row.FindUint64Key("seq")) + " " +
           std::to_string(*row.FindUint64Key("time")) + " " +
           std::to_string(*row.FindUint64Key("flag"));
  }

  // Runs |sql| on the message database behind the storage's back.
  void ExecuteOnMessages(const std::string& sql) {
    // Held by both the callback and the wait below, so it stays valid whichever of them ends last.
    auto done = std::make_shared<bool>(false);
    common::DataBase::GetInstance()->AdvanceExecute(
        sql, imbase::Value(imbase::Value::Type::kList),
        imbase::BindOnce(
            [](std::shared_ptr<bool> done, const int& code,
               const std::string&) {
              EXPECT_EQ(code, 0);
              *done = true;
              // Wakes the loop after the flag is set, so that the RunUntil below looks at its
              // condition again.
              imnet::test::TestIOLoop::Wake();
            },
            done),
        true);
    ASSERT_TRUE(loop_->RunUntil([done] { return *done; }));
  }
};

// After the answer the row is the one a whole write of the sent message
// would give: the answer's columns, and the sent message's full record.
TEST_F(SentRowTest, TheRowIsAWholeWriteOfTheSentMessage) {
  // Created before the first send, so that it is there to catch the log line of every completion.
  common::test::LogCollector logs;
  uint64_t random = 500;
  for (const SentCase& c : SentCases()) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Outcome> outcome;
    const size_t request = SendAndWait(c, ++random, &outcome);
    ASSERT_LT(request, services_->requests.size());
    std::vector<uint8_t> stored;
    // Only the record is wanted here: it is what the first write stored, before the answer, and is
    // compared with the final one below.
    Row(random, &stored);
    services_->Answer(request, 0, "", c.reply);
    ASSERT_TRUE(Completed(outcome));
    EXPECT_EQ(outcome->runs, 1);
    std::vector<uint8_t> content;
    EXPECT_EQ(Row(random, &content), c.row);
    std::vector<uint8_t> whole;
    // Encodes the message handed to the caller with the storage codec, which gives the record a
    // whole write of it would store now.
    ASSERT_TRUE(MessageStorageCodec().Encode(outcome->result.get(), whole));
    EXPECT_EQ(content, whole);
    // The record is also the same as before the answer: for these texts the new status, time and
    // sequence show in the columns and do not alter the encoded bytes.
    EXPECT_EQ(content, stored);
    // The completion's info line, with the message's brief text.
    EXPECT_TRUE(logs.Has("|error code:" + std::to_string(outcome->code) +
                         "|error message:" + outcome->message +
                         "|message:\n" + outcome->result->ToBriefString() +
                         "\n"));
  }
}

// The answer changes only status, time and sequence, which have columns of
// their own: the final update writes those and leaves the stored record
// alone (here replaced behind the storage's back, so that a rewrite shows).
TEST_F(SentRowTest, TheFinalUpdateLeavesAnUnchangedRecordAlone) {
  // Has to match the hex literal in the update statement below. It is no record the codec would
  // write for these texts, so a rewrite of the column cannot go unnoticed.
  const std::vector<uint8_t> kMarker = {0x7a, 0x00, 0x7a};
  uint64_t random = 600;
  for (const SentCase& c : SentCases()) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Outcome> outcome;
    const size_t request = SendAndWait(c, ++random, &outcome);
    ASSERT_LT(request, services_->requests.size());
    // The first write has to be done before the marker goes in; otherwise the update could find no
    // row, or the marker could be overwritten by that write.
    test::WaitForWrites();
    ExecuteOnMessages("update message set content = x'7a007a' where rand = " +
                      std::to_string(random) + ";");
    services_->Answer(request, 0, "", c.reply);
    ASSERT_TRUE(Completed(outcome));
    EXPECT_EQ(outcome->runs, 1);
    std::vector<uint8_t> content;
    // The columns still have to change as expected: the answer does update the row, just not its
    // content.
    EXPECT_EQ(Row(random, &content), c.row);
    EXPECT_EQ(content, kMarker);
  }
}

// A send the service accepted is answered as sent only once its row says
// so. Here the user's store closed before the answer came (as at a logout):
// the write fails, and so does the send, with the storage's answer; the
// row, left sending, is failed when the store opens again.
TEST_F(MessageSendTest, ASendWhoseRowCannotBeWrittenFails) {
  std::shared_ptr<Outcome> outcome;
  const size_t request = SendAndWait(MessageType::kC2C, "x", 7, &outcome);
  ASSERT_LT(request, services_->requests.size());
  // Lets the row reach the database as sending before the store closes; that row is the one looked
  // for after the store is opened again.
  test::WaitForWrites();
  ASSERT_TRUE(im::test::LoopDatabase::Close());
  // Kept in step by hand with each Close and Open in the tests, since the fixture does not see
  // these calls.
  database_open_ = false;
  log_.Clear();

  services_->Answer(request, 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  EXPECT_EQ(outcome->runs, 1);
  // The service's answer was a success, yet the caller gets the storage's error, because the sent
  // state could not be written.
  EXPECT_EQ(outcome->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(outcome->message, common::DataBase::kNotInitedMessage);
  ASSERT_TRUE(outcome->result);
  EXPECT_EQ(outcome->result->message_status, MessageStatus::kSendFailed);
  // Only the failed status is announced; status=2 does not appear, so no listener is told of a
  // sent message that the store does not have.
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{
                "10004 c2c_bob source=2 c2c me>bob seq=1000 status=3 text=x",
                "complete 7010 database is not inited"}))
      << Events();

  ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  database_open_ = true;
  // Stands for the next login. The row was left with status 1, and after this pair of calls it
  // reads 3, with its sequence and time unchanged.
  center_->Uninit();
  center_->Init();
  EXPECT_EQ(Rows(), std::vector<std::string>{"3 1000 1700000100"});
}

// Neither kind leaves a row or a message announcement: the log holds the request and the
// completion and nothing else.
TEST_F(MessageSendTest, LiveBroadcastAndOnlineOnlyMessagesAreNotStored) {
  // The group's type, as the delegate reports it, makes the center treat messages to "live" as
  // live-broadcast ones; nothing in the message itself says so.
  delegates_.group_types["live"] = "AVChatRoom";
  delegates_.latest_sequences["live"] = 9;
  struct Case {
    const char* name;
    std::unique_ptr<Message> message;
    const char* command;
    std::string reply;
    const char* quality;
  };
  // Built ahead of the table because the online-only mark has to be set on the message before it
  // is moved in.
  std::unique_ptr<Message> online = Text(MessageType::kC2C, "bob", "now", 8);
  online->SetOnlineOnly(true);
  Case cases[] = {
      {"a live-broadcast group", Text(MessageType::kGroup, "live", "hey", 9),
       kGroupSend, GroupReply(0, 10, kServerTime), "quality 6 code=0"},
      {"an online-only message", std::move(online), kC2CSend,
       C2CReply(0, kServerTime), "quality 4 code=0"},
  };
  // Not const, since each message is moved out of its case when it is sent.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    services_->reports.clear();
    std::shared_ptr<Outcome> outcome = Send(std::move(c.message));
    const auto* request = WaitForRequest(c.command);
    ASSERT_TRUE(request);
    services_->Answer(IndexOf(request), 0, "", c.reply);
    // Checked without a wait: there is no row to write, so the accepted send completes inside
    // Answer.
    EXPECT_EQ(outcome->code, 0);
    // The live group's reply carries sequence 10, and still no 10017 event is expected.
    EXPECT_EQ(log_.events(),
              (std::vector<std::string>{std::string("send ") + c.command,
                                        "complete 0 Success"}))
        << Events();
    EXPECT_EQ(services_->reports, std::vector<std::string>{c.quality});
  }
  EXPECT_TRUE(Rows().empty());
}

TEST_F(MessageSendTest, RefusedMessagesAreNeitherStoredNorAnnounced) {
  // A valid text whose type is changed afterwards, so that the type alone is the reason for the
  // refusal.
  auto copy = Text(MessageType::kC2C, "bob", "x");
  copy->message_type = MessageType::kMultipleSynchronize;
  struct Case {
    const char* name;
    std::unique_ptr<Message> message;
    int code;
    const char* text;
  };
  Case cases[] = {
      {"no message", nullptr, 6017, "invalid message"},
      {"another type", std::move(copy), 6017, "invalid message_type"},
      {"no receiver", Text(MessageType::kC2C, "", "x"), 6017,
       "receiver is empty"},
      {"no group", Text(MessageType::kGroup, "", "x"), 6017,
       "group_id is empty"},
      {"a receiver the service does not know",
       Text(MessageType::kC2C, "nobody", "x"), 6017,
       "convert user_id to tiny_id failed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Outcome> outcome = Send(std::move(c.message));
    // The loop has to run because not every refusal is immediate: the unknown receiver is found
    // only when the conversion to a tiny id answers.
    ASSERT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_EQ(outcome->message, c.text);
  }
  // Now the conversion itself fails. Its code and text reach the caller unchanged, unlike the 6017
  // for a receiver that was looked up and not found.
  delegates_.profile_code = 70001;
  std::shared_ptr<Outcome> outcome = Send(Text(MessageType::kC2C, "bob", "x"));
  ASSERT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
  EXPECT_EQ(outcome->code, 70001);
  EXPECT_EQ(outcome->message, "profile failed");

  // Without the delegate there is nothing to resolve the receiver with, and the send is answered
  // with 6013 instead of being left open.
  center_->SetRelationshipDelegate(nullptr);
  outcome = Send(Text(MessageType::kC2C, "bob", "x", 9));
  ASSERT_TRUE(loop_->RunUntil([outcome] { return outcome->runs > 0; }));
  EXPECT_EQ(outcome->code, 6013);
  EXPECT_EQ(outcome->message, "relationship delegate is null");

  // Holds for all seven sends above: a message refused this early leaves no announcement, request,
  // report or row.
  EXPECT_EQ(log_.Count("10004"), 0u) << Events();
  EXPECT_TRUE(services_->requests.empty());
  EXPECT_TRUE(services_->reports.empty());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(MessageSendTest, MediaIsUploadedBeforeTheRequest) {
  auto message = Text(MessageType::kC2C, "bob", "");
  // Drops the text element, so the image is element 0 and the video element 1 in the progress
  // events, the request and the stored record.
  message->elements.clear();
  auto image = std::make_unique<ImageElement>();
  image->origin_image_file_path = "/tmp/a.png";
  message->elements.push_back(std::move(image));
  auto video = std::make_unique<VideoElement>();
  video->snapshot_file_path = "/tmp/v.jpg";
  video->video_file_path = "/tmp/v.mp4";
  message->elements.push_back(std::move(video));
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  // Two elements make three uploads: 0 is the image, 1 the video's snapshot and 2 the video file.
  // The indexes below are those of the uploads.
  ASSERT_TRUE(loop_->RunUntil([this] { return services_->uploads.size() == 3; }));
  EXPECT_EQ(services_->uploads[0].type, FileType::kImage);
  EXPECT_EQ(services_->uploads[1].path, "/tmp/v.jpg");
  EXPECT_EQ(services_->uploads[2].type, FileType::kVideo);
  // Progress of the snapshot is not reported; the video's is, under the
  // video element.
  services_->ProgressUpload(1, 5, 10);
  // Upload 2 is reported as "progress 1 50/100", under the index of its element; the snapshot's
  // 5/10 before it leaves no entry.
  services_->ProgressUpload(2, 50, 100);
  services_->ProgressUpload(0, 1, 2);
  EXPECT_EQ(log_.Filter("progress"),
            (std::vector<std::string>{"progress 1 50/100", "progress 0 1/2"}));

  VardoFileInfo origin;
  origin.url = "http://store/a";
  origin.uuid = "ua";
  origin.size = 2048;
  origin.file_type = FileType::kImage;
  origin.image_type = VardoFileInfo::kImageTypeOrigin;
  origin.width = 640;
  origin.height = 480;
  // Differs from the original only in its URL and image type, so the request has to tell the two
  // apart by the type.
  VardoFileInfo thumb = origin;
  thumb.url = "http://store/a?thumb";
  thumb.image_type = VardoFileInfo::kImageTypeThumbnail;
  const std::vector<VardoFileInfo> image_infos = {origin, thumb};
  VardoFileInfo snapshot = origin;
  snapshot.url = "http://store/v.jpg";
  VardoFileInfo clip;
  clip.url = "http://store/v.mp4";
  clip.uuid = "uv";
  clip.size = 9000;
  clip.file_type = FileType::kVideo;
  const std::vector<VardoFileInfo> snapshot_infos = {snapshot};
  // The results are passed by pointer, so the vectors are named variables that live through the
  // calls.
  services_->FinishUpload(0, 0, &image_infos);
  services_->FinishUpload(1, 0, &snapshot_infos);
  // Two of the three uploads are done and no request may be out: the send waits for the last one.
  EXPECT_TRUE(services_->RequestsOf(kC2CSend).empty());
  const std::vector<VardoFileInfo> clip_infos = {clip};
  services_->FinishUpload(2, 0, &clip_infos);
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  const jov::standin::MessageRecord record = RecordOf(request->body);
  ASSERT_EQ(record.body().elements().entries_size(), 2);
  EXPECT_EQ(record.body().elements().entries(0).image().origin_url(),
            "http://store/a");
  EXPECT_EQ(record.body().elements().entries(0).image().thumb_url(),
            "http://store/a?thumb");
  // The video element gathers the results of two uploads, the clip's URL and the snapshot's, and
  // each has to end up in its own list.
  ASSERT_EQ(record.body().elements().entries(1).video().video_urls_size(), 1);
  EXPECT_EQ(record.body().elements().entries(1).video().video_urls(0),
            "http://store/v.mp4");
  ASSERT_EQ(record.body().elements().entries(1).video().snapshot_urls_size(),
            1);
  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  EXPECT_EQ(outcome->code, 0);
  EXPECT_EQ(services_->reports, std::vector<std::string>{"quality 7 code=0"});
  // The uploaded URLs reach the stored record.
  Message stored;
  // Decodes the content column itself, so this shows what a later reader of the database would
  // get, not what the message in memory holds.
  ASSERT_TRUE(MessageStorageCodec().Decode(StoredRecord(), stored));
  ASSERT_EQ(stored.elements.size(), 2u);
  EXPECT_EQ(static_cast<ImageElement*>(stored.elements[0].get())
                ->origin_image_url,
            "http://store/a");
}

TEST_F(MessageSendTest, AnUploadFailureCancelsTheOtherUploads) {
  auto message = Text(MessageType::kC2C, "bob", "");
  message->elements.clear();
  auto image = std::make_unique<ImageElement>();
  image->origin_image_file_path = "/tmp/a.png";
  message->elements.push_back(std::move(image));
  auto file = std::make_unique<FileElement>();
  file->file_path = "/tmp/b.txt";
  message->elements.push_back(std::move(file));
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  ASSERT_TRUE(loop_->RunUntil([this] { return services_->uploads.size() == 2; }));
  // The second upload fails while the first is still running. The whole send ends inside this
  // call, with the upload's code.
  services_->FinishUpload(1, 6008);
  EXPECT_EQ(outcome->code, 6008);
  EXPECT_TRUE(services_->uploads[0].cancelled);
  // Only uploads still under way are cancelled; the one that failed has already ended.
  EXPECT_FALSE(services_->uploads[1].cancelled);
  // The row was given its sequence before the uploads finished, so a failed upload leaves a failed
  // row with 1000 in it.
  EXPECT_EQ(Rows(), std::vector<std::string>{"3 1000 1700000100"});
  // A late answer of the cancelled upload changes nothing.
  services_->FinishUpload(0, 0);
  // Gives anything the late answer may have queued a chance to run before the checks that nothing
  // came of it.
  loop_->RunUntilIdle();
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_TRUE(services_->requests.empty());
  EXPECT_EQ(log_.Filter("complete"),
            std::vector<std::string>{"complete 6008 "});
}

TEST_F(MessageSendTest, CancelBeforeTheRequestGoesOut) {
  auto message = Text(MessageType::kC2C, "bob", "");
  auto file = std::make_unique<FileElement>();
  file->file_path = "/tmp/b.txt";
  message->elements.push_back(std::move(file));
  // Read before the message is moved into Send, which leaves nothing here to ask afterwards.
  const std::string id = message->GetMessageUniqueID();
  std::shared_ptr<Outcome> sent = Send(std::move(message));
  ASSERT_TRUE(loop_->RunUntil([this] { return services_->uploads.size() == 1; }));
  std::shared_ptr<Outcome> cancel = Cancel(id);
  // Both callbacks ran inside the cancel call: first the send's, with 8021, and then the cancel's
  // own, which is the last event in the log.
  EXPECT_EQ(sent->code, 8021);
  EXPECT_EQ(sent->message, "message was cancelled");
  EXPECT_EQ(cancel->code, 0);
  // The cancelled message is handed back through the cancel's callback.
  ASSERT_TRUE(cancel->result);
  EXPECT_EQ(log_.events().back(), "cancel 0 ");
  EXPECT_EQ(log_.Filter("complete"), std::vector<std::string>{
                                         "complete 8021 message was cancelled"});
  EXPECT_TRUE(services_->uploads[0].cancelled);
  // A cancelled message leaves no row behind, unlike one whose upload failed, which stays stored
  // as failed.
  EXPECT_TRUE(Rows().empty());
  // The upload's late answer sends nothing.
  services_->FinishUpload(0, 0);
  loop_->RunUntilIdle();
  EXPECT_TRUE(services_->requests.empty());
  // The id is no longer known as a pending send, so a second cancel is refused.
  EXPECT_EQ(Cancel(id)->code, 8020);
}

TEST_F(MessageSendTest, CancelWhileTheReceiverIsResolved) {
  auto message = Text(MessageType::kC2C, "bob", "x");
  const std::string id = message->GetMessageUniqueID();
  std::shared_ptr<Outcome> sent = Send(std::move(message));
  // The conversion has not answered yet.
  std::shared_ptr<Outcome> cancel = Cancel(id);
  EXPECT_EQ(sent->code, 8021);
  EXPECT_EQ(cancel->code, 0);
  // Runs the conversion's answer after the cancel: it must not bring the send back, so no request,
  // announcement or row may follow.
  loop_->RunUntilIdle();
  EXPECT_TRUE(services_->requests.empty());
  EXPECT_EQ(log_.Count("10004"), 0u);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(MessageSendTest, CancelAfterTheRequestWentOut) {
  auto message = Text(MessageType::kC2C, "bob", "x");
  const std::string id = message->GetMessageUniqueID();
  std::shared_ptr<Outcome> sent = Send(std::move(message));
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  std::shared_ptr<Outcome> cancel = Cancel(id);
  // Once the request is out the service may already have the message, so the cancel is refused and
  // gets no message back.
  EXPECT_EQ(cancel->code, 8020);
  EXPECT_EQ(cancel->message,
            "invalid message id, message has been cancelled or sent");
  EXPECT_FALSE(cancel->result);
  // The refused cancel leaves the send as it was; it completes normally with the answer below.
  EXPECT_EQ(sent->runs, 0);
  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(sent)) << Events();
  EXPECT_EQ(sent->code, 0);
  EXPECT_EQ(Rows(), std::vector<std::string>{"2 1000 1700000200"});
}

TEST_F(MessageSendTest, ALaterSendOfTheSameMessageReplacesTheEarlier) {
  std::shared_ptr<Outcome> first = Send(Text(MessageType::kC2C, "bob", "a"));
  // Same receiver, text and random as the first, so the center takes it for the same message.
  std::shared_ptr<Outcome> second = Send(Text(MessageType::kC2C, "bob", "a"));
  // The earlier one ends at once, as a cancelled send does.
  EXPECT_EQ(first->code, 8021);
  EXPECT_EQ(first->message, "message was cancelled");
  EXPECT_EQ(second->runs, 0);
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  // Both sends had begun to be prepared; running the loop dry would let the request of the
  // replaced one show up.
  loop_->RunUntilIdle();
  EXPECT_EQ(services_->RequestsOf(kC2CSend).size(), 1u);
  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(second)) << Events();
  EXPECT_EQ(second->code, 0);
  // The answer completes the second send only; the first is not called again.
  EXPECT_EQ(first->runs, 1);
}

TEST_F(MessageSendTest, ResendingAFailedMessageRemovesItsRow) {
  // The engine sends a failed message again under a new key, after
  // removing the row of the old one.
  std::shared_ptr<Outcome> failed = Send(Text(MessageType::kC2C, "bob", "x"));
  const auto* request = WaitForRequest(kC2CSend);
  services_->Answer(IndexOf(request), 9520, "timeout", "");
  ASSERT_EQ(failed->code, 9520);
  EXPECT_EQ(Rows(), std::vector<std::string>{"3 1000 1700000100"});

  // Takes the key from the message the failed completion returned. The deletion is not waited for
  // here; Rows below waits for it with the other writes.
  center_->DeleteLocalMessage(failed->result->GetMessageKey());
  // A new random gives the message a new key, so it counts as a new message and not as a further
  // send of the old one.
  auto again = Text(MessageType::kC2C, "bob", "x", 8);
  again->client_time = 1700000150;
  std::shared_ptr<Outcome> resent = Send(std::move(again));
  // Asks for the second request because the first, failed one is still in the services' list.
  request = WaitForRequest(kC2CSend, 2);
  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(resent)) << Events();
  EXPECT_EQ(resent->code, 0);
  // One row, so the failed one is gone. Its sequence is 1001, because 1000 was used up by the
  // first attempt.
  EXPECT_EQ(Rows(), std::vector<std::string>{"2 1001 1700000200"});
}

TEST_F(MessageSendTest, AtMentionsGetTheirTinyIds) {
  delegates_.latest_sequences["g1"] = 1;
  auto message = Text(MessageType::kGroup, "g1", "hey");
  MessageGroupAtInfo bob;
  bob.user_id = "bob";
  MessageGroupAtInfo everyone;
  // Has no user id to look up; its tiny id is set here so that the check at the end can tell
  // whether the lookup touched it.
  everyone.is_at_all = true;
  everyone.tiny_id = 3;
  message->group_at_info_list = {bob, everyone};
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  const auto* request = WaitForRequest(kGroupSend);
  ASSERT_TRUE(request);
  const jov::standin::MessageRecord record = RecordOf(request->body);
  // The order of the list is kept, which lets the checks go by position: bob first, then everyone.
  ASSERT_EQ(record.head().information().at_infos_size(), 2);
  EXPECT_EQ(record.head().information().at_infos(0).tiny_id(), kBob);
  EXPECT_EQ(record.head().information().at_infos(1).at_all(), 1u);
  services_->Answer(IndexOf(request), 0, "", GroupReply(0, 2, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  ASSERT_TRUE(outcome->result);
  // An entry without a user id keeps what it had.
  EXPECT_EQ(outcome->result->group_at_info_list[0].tiny_id, kBob);
  EXPECT_EQ(outcome->result->group_at_info_list[1].tiny_id, 3u);
}

TEST_F(MessageSendTest, TheServicesCopyOfAnOwnGroupMessageRefreshesTheStoredOne) {
  delegates_.latest_sequences["g1"] = 40;
  std::shared_ptr<Outcome> outcome = Send(Text(MessageType::kGroup, "g1", "all"));
  const auto* request = WaitForRequest(kGroupSend);
  services_->Answer(IndexOf(request), 0, "", GroupReply(0, 45, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  ASSERT_EQ(outcome->code, 0);
  // Leaves only what the pushed copy causes for the checks below.
  log_.Clear();
  // The service pushes the message to its sender too.
  jov::standin::MessageRecord echo =
      test::GroupRecord(kMe, "g1", 45, 7, "all");
  // The same client and server times as the stored message, and above them the same sequence 45
  // and random 7, so the copy describes the very row that is already there.
  echo.mutable_head()->mutable_routing()->set_client_time(1700000100);
  echo.mutable_head()->mutable_routing()->set_server_time(kServerTime);
  DeliverAndWait(test::PushBody(echo, "echo"));
  // The copy is not reported to the observer as a received message; it appears only as an update,
  // with source=4 where the send's own announcements had source=2.
  EXPECT_TRUE(observer_->received.empty());
  EXPECT_EQ(log_.Filter("10004"),
            std::vector<std::string>{
                "10004 group_g1 source=4 group g1 seq=45 status=2 text=all"});
  EXPECT_EQ(Rows(), std::vector<std::string>{"2 45 1700000200"});
}

TEST_F(MessageSendTest, SendsStillBeingPreparedEndAtUninit) {
  std::shared_ptr<Outcome> outcome = Send(Text(MessageType::kC2C, "bob", "x"));
  // Called before the loop has run, so the receiver is still being resolved and no request exists.
  center_->Uninit();
  EXPECT_EQ(outcome->code, 6222);
  center_->Init();
  // The conversion's answer may arrive only now, in the next login; it must neither send the
  // message nor complete it again.
  loop_->RunUntilIdle();
  EXPECT_EQ(outcome->runs, 1);
  EXPECT_TRUE(services_->requests.empty());
}

// Sends whose request is out when the user's modules stop (a logout, a
// switch, Uninit) end then, with their rows, while the user's store is
// still open: 6222 and send failed. An answer that comes afterwards
// changes nothing, and nothing of the ended login is told.
TEST_F(MessageSendTest, SendsOnTheWireEndAtUninitWithTheirRows) {
  delegates_.latest_sequences["g1"] = 40;
  const struct {
    const char* name;
    MessageType type;
    std::string reply;
    const char* row;
  } cases[] = {
      {"one-to-one", MessageType::kC2C, C2CReply(0, kServerTime),
       "3 1000 1700000100"},
      {"group", MessageType::kGroup, GroupReply(0, 45, kServerTime),
       "3 41 1700000100"},
  };
  uint64_t random = 300;
  // Grows by one for each case, because the rows of earlier cases stay in the database and are
  // read along with the new one.
  std::vector<std::string> rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Outcome> outcome;
    const size_t index = SendAndWait(c.type, "x", ++random, &outcome);
    ASSERT_LT(index, services_->requests.size());
    // From here the log may hold only what Uninit and the late answer cause, which has to be the
    // one completion.
    log_.Clear();
    center_->Uninit();
    EXPECT_EQ(outcome->runs, 1);
    EXPECT_EQ(outcome->code, 6222);
    ASSERT_TRUE(outcome->result);
    EXPECT_EQ(outcome->result->message_status, MessageStatus::kSendFailed);

    // A success from the service, but too late: the row stays failed, and the group's keeps the
    // guessed 41 instead of taking 45.
    services_->Answer(index, 0, "", c.reply);
    loop_->RunUntilIdle();
    EXPECT_EQ(outcome->runs, 1);
    // The row changes to failed, yet no 10004 event tells of it, because the login it belongs to
    // is ending.
    EXPECT_EQ(log_.events(),
              std::vector<std::string>{"complete 6222 message sending aborted"})
        << Events();
    rows.push_back(c.row);
    EXPECT_EQ(Rows(), rows);
    center_->Init();
  }
}

// A host may send again from the completion that Uninit runs (retrying the
// failed message, say) while the user still counts as logged in. That send
// belongs to the login that is ending: it is answered once, 6014 as one
// made while logged out, with the message; it stores nothing and never
// reaches the service, in this login or the next.
TEST_F(MessageSendTest, ASendFromACompletionThatUninitRunsIsRefused) {
  const struct {
    const char* name;
    // Whether the first send's request is out when Uninit comes; else it
    // is still being prepared.
    bool on_the_wire;
  } cases[] = {{"being prepared", false}, {"on the wire", true}};
  uint64_t random = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, since the row expected from the send on the wire has sequence 1000.
    services_->next_sequence = 1000;
    const uint64_t first_random = ++random;
    const uint64_t again_random = ++random;
    auto first = std::make_shared<Outcome>();
    auto again = std::make_shared<Outcome>();
    // Counted before the send, so that the wait below means this case's request and not one of an
    // earlier case.
    const size_t sent = services_->RequestsOf(kC2CSend).size();
    center_->SendMessage(
        Text(MessageType::kC2C, "bob", "first", first_random), nullptr,
        imbase::BindOnce([this, first, again, again_random](
                             const int& code, const std::string& message,
                             std::unique_ptr<Message> result) {
          ++first->runs;
          first->code = code;
          // Runs while Uninit is still ending the sends, so the center is called again from inside
          // its own call.
          center_->SendMessage(
              Text(MessageType::kC2C, "bob", "again", again_random), nullptr,
              Record(again, "again"));
        }));
    // In the other case the loop does not run before Uninit, which catches the first send during
    // its preparation.
    if (c.on_the_wire)
      ASSERT_TRUE(WaitForRequest(kC2CSend, sent + 1));
    // Taken just before Uninit: any request beyond this number would come from the second send, in
    // this login or the next.
    const size_t requests = services_->requests.size();
    center_->Uninit();
    EXPECT_EQ(first->runs, 1);
    EXPECT_EQ(first->code, 6222);
    EXPECT_EQ(again->runs, 1);
    EXPECT_EQ(again->code, 6014);
    EXPECT_EQ(again->message, "not login");

    // The next login.
    center_->Init();
    loop_->RunUntilIdle();
    EXPECT_EQ(again->runs, 1);
    EXPECT_EQ(services_->requests.size(), requests) << Events();
    EXPECT_TRUE(RowsOf(again_random).empty());
    // The first send has a row only if it got as far as its request; one ended during preparation
    // was not stored yet.
    EXPECT_EQ(RowsOf(first_random),
              c.on_the_wire ? std::vector<std::string>{"3 1000 1700000100"}
                            : std::vector<std::string>{});
    // The refused message is returned to the caller; the random shows that it is the second one
    // and not the first.
    ASSERT_TRUE(again->result);
    EXPECT_EQ(again->result->random, again_random);
  }
}

// The service has the user's own message whose send was answered as failed
// (its answer was lost, say): the service's copy takes the place of the
// failed row, in the login of the send (the duplicate check knows the
// message) and in a later one (a group message then comes under the
// sequence the service gave it, or under the one the send guessed).
TEST_F(MessageSendTest, TheServicesCopyOfAFailedSendTakesItsRowsPlace) {
  delegates_.latest_sequences["g1"] = 40;
  const struct {
    const char* name;
    MessageType type;
    bool later_login;
    // The sequence in the service's copy. For a group it may differ from the 41 stored with the
    // failed row: 45 has to replace it, and 41 has to match it.
    uint32_t sequence;
    const char* row;
  } cases[] = {
      {"group, same login", MessageType::kGroup, false, 45, "2 45 1700000200"},
      {"group, later login", MessageType::kGroup, true, 45, "2 45 1700000200"},
      {"group, later login, the guessed sequence", MessageType::kGroup, true,
       41, "2 41 1700000200"},
      {"one-to-one, same login", MessageType::kC2C, false, 1000,
       "2 1000 1700000200"},
      {"one-to-one, later login", MessageType::kC2C, true, 1000,
       "2 1000 1700000200"},
  };
  uint32_t random = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Outcome> outcome;
    const size_t index = SendAndWait(c.type, "x", ++random, &outcome);
    ASSERT_LT(index, services_->requests.size());
    // The failure leaves a row with status 3, with sequence 41 for the group and 1000 for bob.
    services_->Answer(index, 9520, "timeout", "");
    const bool group = c.type == MessageType::kGroup;
    ASSERT_EQ(outcome->code, 9520);
    if (c.later_login) {
      center_->Uninit();
      center_->Init();
    }
    jov::standin::MessageRecord copy =
        group ? test::GroupRecord(kMe, "g1", c.sequence, random, "x")
              : test::C2CRecord(kMe, kBob, c.sequence, random, "x");
    copy.mutable_head()->mutable_routing()->set_client_time(1700000100);
    copy.mutable_head()->mutable_routing()->set_server_time(kServerTime);
    // The random in the second argument gives each case's push a text of its own: "copy 401",
    // "copy 402" and so on.
    DeliverAndWait(test::PushBody(copy, "copy " + std::to_string(random)));
    // Exactly one row with this random, now sent: the copy replaced the failed row and was not
    // added beside it, even where the sequences differ.
    EXPECT_EQ(RowsOf(random), std::vector<std::string>{c.row});
  }
}

// ---- Merged-forward lists ----

class MergedForwardTest : public MessageSendTest {
 protected:
  // A merged message to bob whose send request is exactly |size| bytes
  // with its list inline.
  std::unique_ptr<Message> MergedOfSize(size_t size) {
    // Finds the padding by measuring and correcting. One character more of text usually means one
    // byte more, but it can also lengthen the length fields around the text, so the first
    // correction may miss by a few bytes. If a try came out too long, size - now wraps around as
    // an unsigned value and the addition shortens the padding by the right amount.
    size_t padding = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::unique_ptr<Message> message = Merged(padding);
      const size_t now =
          MessageSenderCodec().Encode(message.get())->size();
      if (now == size)
        return Merged(padding);
      padding += size - now;
    }
    ADD_FAILURE() << "no message of " << size << " bytes";
    return nullptr;
  }

  // As the sender makes it before it encodes: sequence and receiver set.
  std::unique_ptr<Message> Merged(size_t padding) {
    // The text carries the padding and is element 0, which makes the relay element entry 1 in the
    // requests checked below.
    auto message = Text(MessageType::kC2C, "bob", std::string(padding, 'p'));
    message->is_forward = true;
    // The sequence and the receiver are part of the encoded request. They have to be those the
    // sender will use, or the measured size would differ from the size sent.
    message->sequence = services_->next_sequence;
    message->receiver_tiny_id = kBob;
    message->message_status = MessageStatus::kSending;
    auto relay = std::make_unique<RelayElement>();
    relay->title = "chat";
    for (int i = 0; i < 2; ++i) {
      auto inner = Text(MessageType::kC2C, "carol", "old " + std::to_string(i));
      // Gives the two inner messages different times, so that the second can be recognized by
      // 1600000001 after decoding.
      inner->server_time = 1600000000 + i;
      relay->message_list.push_back(std::move(inner));
    }
    // Filled here because the measurement needs the list inline; two tests empty it again before
    // sending.
    relay->relay_buffer = common::testing::Str(
        *MessageRelayCodec().EncodeMessageList(relay->message_list));
    message->elements.push_back(std::move(relay));
    return message;
  }
};

TEST_F(MergedForwardTest, AListTravelsInlineUpTo7167Bytes) {
  // One byte below the limit of 7168, the largest request that still carries its list.
  std::unique_ptr<Message> message =
      MergedOfSize(MessageSender::kMaxInlineRequestSize - 1);
  ASSERT_TRUE(message);
  // Emptied so that the list found in the request must have been encoded by the sender from
  // message_list.
  static_cast<RelayElement*>(message->elements.back().get())
      ->relay_buffer.clear();
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  // Confirms that the request really sent has the size measured beforehand; otherwise the test
  // would not be at the limit.
  EXPECT_EQ(request->body.size(), 7167u);
  EXPECT_TRUE(services_->RequestsOf(kRelaySave).empty());
  const jov::standin::RelayElem relay =
      RecordOf(request->body).body().elements().entries(1).relay();
  jov::standin::RelayList list;
  ASSERT_TRUE(list.ParseFromString(relay.buffer()));
  ASSERT_EQ(list.messages_size(), 2);
  EXPECT_EQ(list.messages(1).head().routing().server_time(), 1600000001u);
  EXPECT_EQ(relay.pb_key(), "");
}

TEST_F(MergedForwardTest, FromAListOf7168BytesOnItIsStoredApart) {
  // Exactly the limit, one byte more than in the test above: the limit itself already counts as
  // too large.
  std::unique_ptr<Message> message =
      MergedOfSize(MessageSender::kMaxInlineRequestSize);
  ASSERT_TRUE(message);
  static_cast<RelayElement*>(message->elements.back().get())
      ->relay_buffer.clear();
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  const auto* save = WaitForRequest(kRelaySave);
  ASSERT_TRUE(save);
  // The message waits for the list: its own request goes out only after the service has given the
  // keys.
  EXPECT_TRUE(services_->RequestsOf(kC2CSend).empty());
  jov::standin::RelaySaveRequest saved;
  ASSERT_TRUE(saved.ParseFromString(save->body));
  jov::standin::RelayList list;
  ASSERT_TRUE(list.ParseFromString(saved.list()));
  EXPECT_EQ(list.messages_size(), 2);

  jov::standin::RelaySaveReply keys;
  keys.set_code(0);
  keys.set_pb_key("relay-pb-1");
  keys.set_json_key("relay-json-1");
  services_->Answer(IndexOf(save), 0, "", keys.SerializeAsString());
  const auto* request = WaitForRequest(kC2CSend);
  ASSERT_TRUE(request);
  const jov::standin::RelayElem relay =
      RecordOf(request->body).body().elements().entries(1).relay();
  EXPECT_EQ(relay.pb_key(), "relay-pb-1");
  EXPECT_EQ(relay.json_key(), "relay-json-1");
  // The field may be missing or present but empty; what matters is that the list does not travel
  // twice.
  EXPECT_FALSE(relay.has_buffer() && !relay.buffer().empty());
  EXPECT_LT(request->body.size(), 7168u);
  // The list's keys reach the stored record.
  services_->Answer(IndexOf(request), 0, "", C2CReply(0, kServerTime));
  ASSERT_TRUE(Completed(outcome)) << Events();
  EXPECT_EQ(outcome->code, 0);
  Message stored;
  // Reads the record back from the database after completion; the keys were not known until the
  // list had been saved.
  ASSERT_TRUE(MessageStorageCodec().Decode(StoredRecord(), stored));
  ASSERT_EQ(stored.elements.size(), 2u);
  EXPECT_EQ(static_cast<RelayElement*>(stored.elements[1].get())->relay_pb_key,
            "relay-pb-1");
}

TEST_F(MergedForwardTest, AFailedListUploadFailsTheMessage) {
  std::unique_ptr<Message> message =
      MergedOfSize(MessageSender::kMaxInlineRequestSize + 100);
  ASSERT_TRUE(message);
  std::shared_ptr<Outcome> outcome = Send(std::move(message));
  const auto* save = WaitForRequest(kRelaySave);
  ASSERT_TRUE(save);
  jov::standin::RelaySaveReply refused;
  refused.set_code(70002);
  refused.set_message("list too large");
  // The transport succeeded and the refusal is inside the reply, so its code and text have to
  // become those of the send.
  services_->Answer(IndexOf(save), 0, "", refused.SerializeAsString());
  EXPECT_EQ(outcome->code, 70002);
  EXPECT_EQ(outcome->message, "list too large");
  EXPECT_TRUE(services_->RequestsOf(kC2CSend).empty());
  // The row was written before the list was uploaded and stays as a failed message.
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].substr(0, 2), "3 ");
}

TEST_F(MergedForwardTest, ForwardedMediaIsNotUploadedAgain) {
  auto message = Text(MessageType::kC2C, "bob", "");
  message->is_forward = true;
  auto image = std::make_unique<ImageElement>();
  // Has a local file as well as a URL, which would be uploaded for an ordinary message; being a
  // forward keeps the file from being uploaded.
  image->origin_image_url = "http://store/a";
  image->origin_image_file_path = "/tmp/a.png";
  message->elements.push_back(std::move(image));
  Send(std::move(message));
  ASSERT_TRUE(WaitForRequest(kC2CSend));
  // Uploads come before the request, so once the request is out, an empty list proves that none
  // was started.
  EXPECT_TRUE(services_->uploads.empty());
}

// ---- Local operations ----

TEST_F(MessageSendTest, LocalOperationsAnswerWithTheDatabasesResult) {
  // The counterpart of Outcome for operations whose callback returns no message.
  struct Result {
    int runs = 0;
    int code = -1;
    std::string message;
  };
  auto record = [](std::shared_ptr<Result> result) {
    return imbase::BindOnce(
        [](std::shared_ptr<Result> result, const int& code,
           const std::string& message) {
          ++result->runs;
          result->code = code;
          result->message = message;
          imnet::test::TestIOLoop::Wake();
        },
        result);
  };

  // Inserted: answered once written, and only then announced.
  auto inserted = std::make_shared<Outcome>();
  auto local = Text(MessageType::kC2C, "bob", "local", 11);
  local->message_status = MessageStatus::kLocalImported;
  center_->InsertLocalMessage(std::move(local), Record(inserted, "insert"));
  // Still unanswered right after the call: the answer waits for the write.
  EXPECT_EQ(inserted->runs, 0);
  ASSERT_TRUE(loop_->RunUntil([inserted] { return inserted->runs > 0; }));
  EXPECT_EQ(inserted->code, 0);
  EXPECT_EQ(inserted->message, "OK");
  // The reverse of a send, where the announcement comes before the completion: here the caller is
  // answered first.
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{
                "insert 0 OK",
                "10004 c2c_bob source=3 c2c me>bob seq=0 status=5 text=local"}))
      << Events();
  // Counts committed rows right after the answer, with no wait for writes in between, so the
  // answer itself has to mean that the row is stored.
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 1u);

  // An online-only message is never stored.
  auto online = Text(MessageType::kC2C, "bob", "now", 12);
  online->SetOnlineOnly(true);
  auto refused = std::make_shared<Outcome>();
  center_->InsertLocalMessage(std::move(online), Record(refused, "insert"));
  // The refusal comes inside the call, before the database is involved, so the loop need not run.
  EXPECT_EQ(refused->code, 6017);

  auto updated = std::make_shared<Result>();
  // Uses the message the insert returned, so the update goes to the row just written.
  auto changed = std::move(inserted->result);
  static_cast<TextElement*>(changed->elements[0].get())->content = "changed";
  center_->UpdateLocalMessageContent(std::move(changed), record(updated));
  ASSERT_TRUE(loop_->RunUntil([updated] { return updated->runs > 0; }));
  EXPECT_EQ(updated->code, 0);
  EXPECT_EQ(updated->message, "OK");

  // Without the database every one of them says so.
  ASSERT_TRUE(im::test::LoopDatabase::Close());
  database_open_ = false;
  auto failed_insert = std::make_shared<Outcome>();
  center_->InsertLocalMessage(Text(MessageType::kC2C, "bob", "lost", 13),
                              Record(failed_insert, "insert"));
  auto failed_update = std::make_shared<Result>();
  center_->UpdateLocalMessageContent(Text(MessageType::kC2C, "bob", "x", 11),
                                     record(failed_update));
  auto failed_clear = std::make_shared<Result>();
  center_->ClearC2CLocalMessage("bob", record(failed_clear));
  auto failed_group_clear = std::make_shared<Result>();
  center_->ClearGroupLocalMessage("g1", record(failed_group_clear));
  // Waits for all four at once, so the order in which they fail does not matter.
  ASSERT_TRUE(loop_->RunUntil([&] {
    return failed_insert->runs && failed_update->runs && failed_clear->runs &&
           failed_group_clear->runs;
  }));
  EXPECT_EQ(failed_insert->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(failed_update->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(failed_clear->code, common::ERR_DATABASE_FAILED);
  EXPECT_EQ(failed_group_clear->code, common::ERR_DATABASE_FAILED);
  // The log was not cleared, so the one announcement is that of the first insert: neither the
  // update nor any of the failed operations added one.
  EXPECT_EQ(log_.Count("10004"), 1u);
  ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  database_open_ = true;

  // The failed clear left the row of the first insert in place; with the store open again the same
  // call removes it.
  auto cleared = std::make_shared<Result>();
  center_->ClearC2CLocalMessage("bob", record(cleared));
  ASSERT_TRUE(loop_->RunUntil([cleared] { return cleared->runs > 0; }));
  EXPECT_EQ(cleared->code, 0);
  EXPECT_EQ(cleared->message, "OK");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(MessageSendTest, AConversationsLastMessageIsKeptForDisplayOnly) {
  auto last = std::shared_ptr<Message>(Text(MessageType::kC2C, "bob", "last"));
  last->message_status = MessageStatus::kSuccess;
  last->server_time = 1700000000;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifySaveConversationLastMessage, last);
  // Stored with status 7 although the message says kSuccess, which sets it apart from a sent
  // message's 2. It has sequence 0 and the message's server time.
  EXPECT_EQ(Rows(), std::vector<std::string>{"7 0 1700000000"});
  // Already stored: left as it is.
  last->message_status = MessageStatus::kRevoked;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifySaveConversationLastMessage, last);
  EXPECT_EQ(Rows(), std::vector<std::string>{"7 0 1700000000"});
  // Not handled between logins.
  center_->Uninit();
  // A different random makes this a message not stored yet, so if no row appears it is because of
  // the Uninit and not because it is a duplicate.
  auto other = std::shared_ptr<Message>(Text(MessageType::kC2C, "bob", "o", 9));
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifySaveConversationLastMessage, other);
  center_->Init();
  // Read after the next Init: the notice sent between the logins was dropped and is not made up
  // for later.
  EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
}  // namespace message
}  // namespace im
