// The one-to-one and group cloud fetches and the group synchroniser over
// fake services: paging at its edges, the group's range arithmetic, read
// flags from the conversation record, and failures.

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/module/message/c2c_cloud_message.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/message/group_message_synchronizer.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/message/message_fetch_test_support.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/support/net/test_io_loop.h"

namespace im {
namespace message {
namespace test {
namespace {

// Runs the one-to-one fetcher, the group fetcher and the group synchroniser against fake services
// that store each request until a test answers it. A test starts a fetch, runs the loop until
// idle, parses the stored request, answers it with a reply built from records, and runs the loop
// again so that the next page or the final callback can come. The stored requests are shared state
// that keeps growing, so table cases clear them before counting or indexing. The catch-up tests
// also move a mock clock to reach the retries, and read the log to see how a catch-up ended.
constexpr uint64_t kMe = 30001;
constexpr uint64_t kBob = 30002;
// Sequences double as seconds after this base, so the key of sequence 20 has server time
// 1700000020. The expected positions and the read and receipt times rely on that.
constexpr uint64_t kBase = 1700000000;

// The code starts at -1 so that a fetch that was never answered cannot pass for a success, which
// is 0. The call count shows an answer that is missing or given twice.
struct FetchAnswer {
  int code = -1;
  std::string message;
  MessageList messages;
  int calls = 0;
};

// The callback holds the bare pointer, so the answer has to stay alive until the fetch has been
// answered or can no longer answer.
CloudMessageCallback Record(FetchAnswer* answer) {
  return imbase::BindOnce(
      [](FetchAnswer* answer, int code, const std::string& message,
         MessageList messages) {
        answer->code = code;
        answer->message = message;
        answer->messages = std::move(messages);
        ++answer->calls;
      },
      answer);
}

// The order is kept, so comparing the result checks how the messages are sorted as well as which
// ones came.
std::vector<uint64_t> Sequences(const MessageList& messages) {
  std::vector<uint64_t> out;
  for (const auto& message : messages)
    out.push_back(message->sequence);
  return out;
}

// The tiny ids keep their defaults, since the expected requests draw on the sequence and the time
// of a position, not on its users.
MessageKey KeyOf(uint64_t sequence) {
  MessageKey key;
  key.sequence = sequence;
  key.random = sequence;
  key.server_time = kBase + sequence;
  return key;
}

// Without a start sequence the position stays null, which makes a fetch toward older messages
// begin at the newest one.
MessageListGetOption OptionOf(bool older,
                              uint32_t count,
                              std::optional<uint64_t> from) {
  MessageListGetOption option;
  option.to_older_message = older;
  option.count = count;
  if (from)
    option.from_position = std::make_unique<MessageKey>(KeyOf(*from));
  return option;
}

// The log is declared before the services because they take its address when constructed. The loop
// comes first, so it is destroyed after the services and delegates.
class CloudFetchTest : public ::testing::Test {
 protected:
  // System time is enough for the paging tests. The catch-up tests pass mock time because they
  // step the clock through the retry waits.
  explicit CloudFetchTest(imnet::test::TestIOLoop::TimeSource time =
                              imnet::test::TestIOLoop::TimeSource::kSystemTime)
      : loop_(time), services_(&log_) {
    services_.self_user_id = "me";
    services_.self_tiny_id = kMe;
    // A user missing here has no tiny id, which is how the entry checks get a failed lookup for
    // "zed".
    services_.tiny_ids = {{"me", kMe}, {"bob", kBob}};
  }

  // The requests of |command| so far.
  std::vector<std::string> Bodies(const std::string& command) const {
    // The bodies are copied because the fake hands out pointers to its stored requests, and those
    // would not survive a later change to that list.
    std::vector<std::string> bodies;
    for (const FakeMessageServices::Request* request :
         services_.RequestsOf(command))
      bodies.push_back(request->body);
    return bodies;
  }

  // The fetch asked for |pages| pages of |command| and answered once, with
  // |sequences|.
  void ExpectFetched(const char* command,
                     size_t pages,
                     const FetchAnswer& answer,
                     const std::vector<uint64_t>& sequences,
                     const char* name) {
    // Running the loop first lets a page too many be requested, so that the page count below
    // catches it.
    loop_.RunUntilIdle();
    EXPECT_EQ(Bodies(command).size(), pages) << name;
    // A fatal check in a helper leaves only the helper, so the calling test goes on with its next
    // case.
    ASSERT_EQ(answer.calls, 1) << name;
    EXPECT_EQ(answer.code, 0) << name;
    EXPECT_EQ(Sequences(answer.messages), sequences) << name;
  }

  // Answers the last request with |body| and runs what follows.
  void AnswerLast(const std::string& body, int code = 0) {
    // A request may still be waiting as a task on the loop, so it has to run before the last
    // request can be picked.
    loop_.RunUntilIdle();
    // With no request, size() - 1 would wrap round to a huge index, so this stops before the
    // answer is given.
    ASSERT_FALSE(services_.requests.empty());
    // The last request of any command is answered, so this suits a fetch with one request open at
    // a time. A nonzero code always brings the text "transport failed", which the group failure
    // cases expect to get back.
    services_.Answer(services_.requests.size() - 1, code,
                     code ? "transport failed" : "", body);
    loop_.RunUntilIdle();
  }

  imnet::test::TestIOLoop loop_;
  EventLog log_;
  FakeMessageServices services_;
  FakeDelegates delegates_;
};

// ---- One-to-one ----

class C2CCloudMessageTest : public CloudFetchTest {
 protected:
  // The services and delegates belong to the base fixture, so they exist before the fetcher takes
  // their addresses and outlive it.
  C2CCloudMessageTest() : fetcher_(&services_) {
    fetcher_.SetConversationDelegate(&delegates_);
  }

  // Bob's records with these sequences, oldest first (odd ones are his,
  // even ones the user's).
  static std::vector<MessageRecord> Page(const std::vector<uint32_t>& seqs) {
    std::vector<MessageRecord> records;
    for (uint32_t seq : seqs) {
      // A position taken from one of these records must have kBase plus its sequence as its time,
      // which the paging test checks on the second request.
      records.push_back(seq % 2 ? C2CRecord(kBob, kMe, seq, seq, "b")
                                : C2CRecord(kMe, kBob, seq, seq, "m"));
    }
    return records;
  }

  C2CCloudMessage fetcher_;
};

// These fetches must be answered without a message request being sent: a missing peer and a failed
// id lookup are errors, while a count of 0 is a success with no messages.
TEST_F(C2CCloudMessageTest, EntryChecks) {
  struct Case {
    const char* name;
    std::string user_id;
    uint32_t count;
    int code;
    std::string message;
  } cases[] = {
      {"no peer", "", 5, common::ERR_INVALID_PARAMETERS, "userID empty"},
      {"nothing asked for", "bob", 0, 0, ""},
      {"peer without tiny id", "zed", 5, common::ERR_GET_TINY_ID_FAILED,
       "get tinyid by userid failed"},
  };
  for (const Case& c : cases) {
    MessageListGetOption option;
    option.count = c.count;
    FetchAnswer answer;
    fetcher_.GetCloudMessage(c.user_id, option, Record(&answer));
    // The answer is checked after the loop has run, so it does not matter whether it comes at once
    // or from a task.
    loop_.RunUntilIdle();
    EXPECT_EQ(answer.calls, 1) << c.name;
    EXPECT_EQ(answer.code, c.code) << c.name;
    EXPECT_EQ(answer.message, c.message) << c.name;
    EXPECT_TRUE(answer.messages.empty()) << c.name;
  }
  // The requests are not cleared between the cases, so this one check covers them all.
  EXPECT_TRUE(Bodies(C2CCloudMessage::kCommand).empty());
}

// Each further request asks for what is still missing, starting at the farthest message so far.
// For 5 older messages, a page of 10, 11, 12 leaves 5 - 3 = 2 to ask for from 10. For 4 newer ones
// after 5, a page of 6, 7 leaves 2 to ask for from 7.
TEST_F(C2CCloudMessageTest, PagesUntilCountCompleteEmptyOrFirstMessage) {
  struct PageCase {
    std::vector<uint32_t> seqs;  // Oldest first.
    bool complete;
    // What the request for this page names.
    uint32_t count;
    // Absent when the fetch starts at the newest message: the request then has sequence 0 and the
    // synchronisation time in place of a message's time.
    std::optional<uint32_t> position_sequence;
  };
  // The case that ends at the first message gets 2 of the 5 it wanted with the complete flag
  // unset: reaching sequence 1 is enough to stop.
  struct Case {
    const char* name;
    bool older;
    uint32_t count;
    std::optional<uint64_t> from;
    std::vector<PageCase> pages;
    // Newest first in both directions, although the pages come oldest first: 10, 11, 12 followed
    // by 8, 9 is answered as 12, 11, 10, 9, 8.
    std::vector<uint64_t> answered;
  } cases[] = {
      {"a short page asks for the rest from the farthest",
       true,
       5,
       std::nullopt,
       {{{10, 11, 12}, false, 5, std::nullopt}, {{8, 9}, false, 2, 10}},
       {12, 11, 10, 9, 8}},
      {"the complete flag ends it",
       true,
       5,
       20,
       {{{11, 12}, true, 5, 20}},
       {12, 11}},
      {"an empty page ends it",
       true,
       5,
       20,
       {{{11, 12}, false, 5, 20}, {{}, false, 3, 11}},
       {12, 11}},
      {"the first message ends it",
       true,
       5,
       std::nullopt,
       {{{1, 2}, false, 5, std::nullopt}},
       {2, 1}},
      {"toward newer messages from the newest",
       false,
       4,
       5,
       {{{6, 7}, false, 4, 5}, {{8, 9}, false, 2, 7}},
       {9, 8, 7, 6}},
  };
  for (const Case& c : cases) {
    // Index i below counts from the first request of this case, so those of the case before have
    // to go.
    services_.requests.clear();
    const MessageListGetOption option = OptionOf(c.older, c.count, c.from);
    FetchAnswer answer;
    fetcher_.GetCloudMessage("bob", option, Record(&answer));
    for (size_t i = 0; i < c.pages.size(); ++i) {
      loop_.RunUntilIdle();
      // This must be fatal, since the next statement indexes the request that it checks for.
      ASSERT_EQ(Bodies(C2CCloudMessage::kCommand).size(), i + 1) << c.name;
      const RambleRequestParts request =
          ParseRamble(Bodies(C2CCloudMessage::kCommand)[i]);
      EXPECT_EQ(request.head.user().self_tiny_id(), kMe) << c.name;
      EXPECT_EQ(request.head.route().peer_tiny_id(), kBob) << c.name;
      EXPECT_EQ(request.head.route().sdk_app_id(), services_.sdk_app_id);
      EXPECT_EQ(request.body.range().count(), c.pages[i].count) << c.name;
      const uint32_t direction =
          request.body.direction().direction().direction();
      EXPECT_EQ(direction, c.older ? 2u : 5u) << c.name;
      const jov::standin::RamblePosition& position =
          request.body.range().position();
      // A start position gives its own time, so a fetch from 20 asks with 1700000020, and a
      // following page takes the time of the farthest message received.
      if (c.pages[i].position_sequence) {
        EXPECT_EQ(position.sequence(), *c.pages[i].position_sequence)
            << c.name << " page " << i;
        EXPECT_EQ(position.time(), kBase + *c.pages[i].position_sequence)
            << c.name;
      } else {
        EXPECT_EQ(position.sequence(), 0u) << c.name;
        EXPECT_EQ(position.time(), services_.sync_time) << c.name;
      }
      // The request carries the time twice, in the position and in the direction, and the two must
      // agree on every page.
      EXPECT_EQ(request.body.direction().direction().time(), position.time());
      AnswerLast(RambleReply(Page(c.pages[i].seqs), c.pages[i].complete));
    }
    // Having as many requests as listed pages proves that nothing more was asked for once the end
    // condition was met.
    ExpectFetched(C2CCloudMessage::kCommand, c.pages.size(), answer,
                  c.answered, c.name);
  }
}

// Both limits are inclusive. With reads up to 11, bob's 11 is read and his 13 is not; with a
// receipt up to 12, the user's 12 is read by the peer and 14 is not. A message also counts as read
// by whoever sent it, so the user's 14 is self-read and bob's 13 is peer-read.
TEST_F(C2CCloudMessageTest, ReadFlagsStatusesAndUserIDs) {
  Conversation* conversation =
      delegates_.StoreConversation(ConversationType::kC2C, "bob");
  conversation->c2c_read_timestamp = kBase + 11;
  conversation->c2c_receipt_timestamp = kBase + 12;
  MessageListGetOption option;
  option.count = 4;
  FetchAnswer answer;
  fetcher_.GetCloudMessage("bob", option, Record(&answer));
  // The statuses follow the page, oldest first, so 4 belongs to 12 and 8 to 13. The expectations
  // below run the other way, newest first.
  AnswerLast(RambleReply(Page({11, 12, 13, 14}), true, {0, 4, 8, 0}));
  ASSERT_EQ(answer.calls, 1);
  ASSERT_EQ(answer.code, 0);
  // Fatal, because the loop below indexes four messages and relies on this order.
  ASSERT_EQ(Sequences(answer.messages), (std::vector<uint64_t>{14, 13, 12, 11}));
  struct Expected {
    bool sender;
    bool self_read;
    bool peer_read;
    MessageStatus status;
  } expected[] = {
      {true, true, false, MessageStatus::kSuccess},   // 14: after the receipt
      {false, false, true, MessageStatus::kRevoked},  // 13: after the read
      {true, true, true, MessageStatus::kDeleted},    // 12
      {false, true, true, MessageStatus::kSuccess},   // 11
  };
  for (size_t i = 0; i < 4; ++i) {
    const Message& message = *answer.messages[i];
    EXPECT_EQ(message.is_message_sender, expected[i].sender) << i;
    EXPECT_EQ(message.is_self_read, expected[i].self_read) << i;
    EXPECT_EQ(message.is_peer_read, expected[i].peer_read) << i;
    EXPECT_EQ(message.message_status, expected[i].status) << i;
    EXPECT_EQ(message.sender_user_id, expected[i].sender ? "me" : "bob") << i;
    EXPECT_EQ(message.receiver_user_id, expected[i].sender ? "bob" : "me")
        << i;
  }
}

// The first page always succeeds, so an answer that kept partial results would show here. The
// refusal's own code 20001 is not passed on: a one-to-one fetch answers it as a decoding failure,
// whereas a group fetch keeps the server's code.
TEST_F(C2CCloudMessageTest, AFailureDiscardsThePagesThatCame) {
  struct Case {
    const char* name;
    int transport_code;
    std::string second_reply;
    // The conversation is needed once paging has ended, so in this case all the pages succeed and
    // the lookup then fails the whole fetch.
    int conversation_code;
    int code;
  } cases[] = {
      {"transport", common::ERR_WAIT_ACK_TIMEOUT, "", 0,
       common::ERR_WAIT_ACK_TIMEOUT},
      {"empty reply", 0, "", 0, common::ERR_DECODE_RESPONSE_FAILED},
      {"refused reply", 0,
       FailureReply<jov::standin::RambleReply>(20001, "no"), 0,
       common::ERR_DECODE_RESPONSE_FAILED},
      {"conversation lookup", 0, RambleReply(Page({7, 8}), false), 7011,
       7011},
  };
  for (const Case& c : cases) {
    services_.requests.clear();
    // The failure is kept in the shared delegates, so one set by an earlier case has to be
    // removed.
    delegates_.conversation_failure.reset();
    if (c.conversation_code != 0)
      delegates_.conversation_failure = c.conversation_code;
    MessageListGetOption option;
    option.count = 10;
    FetchAnswer answer;
    fetcher_.GetCloudMessage("bob", option, Record(&answer));
    // Two messages of the ten wanted, without the complete flag, make the fetcher send the second
    // request that is to fail.
    AnswerLast(RambleReply(Page({9, 10}), false));
    AnswerLast(c.second_reply, c.transport_code);
    // After 9, 10 and 7, 8 the fetch still wants 6 messages, so a third request is open. An empty
    // page ends the paging and leads on to the failing lookup.
    if (c.conversation_code != 0)
      AnswerLast(RambleReply({}, false));
    ASSERT_EQ(answer.calls, 1) << c.name;
    EXPECT_EQ(answer.code, c.code) << c.name;
    EXPECT_TRUE(answer.messages.empty()) << c.name;
  }
}

// A caller must get exactly one answer even when the fetcher shuts down in the middle of a fetch.
TEST_F(C2CCloudMessageTest, UninitAnswersTheFetchUnderWay) {
  MessageListGetOption option;
  option.count = 3;
  FetchAnswer answer;
  fetcher_.GetCloudMessage("bob", option, Record(&answer));
  loop_.RunUntilIdle();
  ASSERT_EQ(Bodies(C2CCloudMessage::kCommand).size(), 1u);
  fetcher_.Uninit();
  // The late reply would be a success with one message, so the aborted code and the single call
  // show that it was ignored.
  AnswerLast(RambleReply(Page({1}), true));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_TRUE(answer.messages.empty());
  // A new fetch works again.
  FetchAnswer again;
  fetcher_.GetCloudMessage("bob", option, Record(&again));
  AnswerLast(RambleReply(Page({1}), true));
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.messages.size(), 1u);
}

// ---- Group ----

class GroupCloudMessageTest : public CloudFetchTest {
 protected:
  GroupCloudMessageTest() : fetcher_(&services_) {
    fetcher_.SetConversationDelegate(&delegates_);
  }

  // Group records with these sequences, in the order given (newest first).
  static std::vector<MessageRecord> Page(const std::vector<uint32_t>& seqs,
                                         const std::string& group = "g") {
    std::vector<MessageRecord> records;
    // The order given is kept, as group replies list the newest first, unlike the one-to-one
    // pages.
    for (uint32_t seq : seqs)
      records.push_back(GroupRecord(seq % 2 ? kBob : kMe, group, seq, seq, ""));
    return records;
  }

  GroupCloudMessage fetcher_;
};

// A group request names an end sequence and a count reaching down from it. Going older from 10 for
// 3 asks for 4 ending at 10, because the position itself comes back and is dropped. Going newer
// from 10 for 3 ends at 10 + 3 = 13.
TEST_F(GroupCloudMessageTest, Ranges) {
  struct PageCase {
    std::optional<uint64_t> end;  // Absent: up to the newest.
    uint64_t count;
    std::vector<uint32_t> reply;  // Newest first.
    bool complete;
  };
  // Holes make a page shorter than its range. Older, 10, 9, 7 yields two messages, so one is
  // missing and 2 are asked for ending at 7. Newer, 13, 12, 10 yields two because 10 is the
  // position itself, so the next range is 1 ending at 13 + 1 = 14.
  struct Case {
    const char* name;
    bool older;
    uint32_t count;
    std::optional<uint64_t> from;
    std::vector<PageCase> pages;
    // An empty list still means one successful answer: going newer without a position sends no
    // request, and a page holding nothing but the position ends the fetch with no messages.
    std::vector<uint64_t> answered;
  } cases[] = {
      {"the newest", true, 3, std::nullopt,
       {{std::nullopt, 3, {10, 9, 8}, false}}, {10, 9, 8}},
      {"older ends at the position, one more asked for", true, 3, 10,
       {{10, 4, {10, 9, 8, 7}, false}}, {9, 8, 7}},
      {"older across a hole", true, 3, 10,
       {{10, 4, {10, 9, 7}, false}, {7, 2, {7, 6}, false}}, {9, 7, 6}},
      {"newer asks for the range above the position", false, 3, 10,
       {{13, 3, {13, 12, 11}, false}}, {13, 12, 11}},
      {"newer after a hole asks for the missing range", false, 3, 10,
       {{13, 3, {13, 12, 10}, false}, {14, 1, {14}, false}}, {14, 13, 12}},
      {"newer without a position asks nothing", false, 3, std::nullopt, {},
       {}},
      {"a page all behind the position ends it", true, 3, 10,
       {{10, 4, {10}, false}}, {}},
      {"the complete flag ends it", true, 5, std::nullopt,
       {{std::nullopt, 5, {4, 3}, true}}, {4, 3}},
      {"the first message ends it", true, 5, std::nullopt,
       {{std::nullopt, 5, {2, 1}, false}}, {2, 1}},
  };
  for (const Case& c : cases) {
    services_.requests.clear();
    const MessageListGetOption option = OptionOf(c.older, c.count, c.from);
    FetchAnswer answer;
    fetcher_.GetCloudMessage("g", option, Record(&answer));
    for (size_t i = 0; i < c.pages.size(); ++i) {
      loop_.RunUntilIdle();
      ASSERT_EQ(Bodies(GroupCloudMessage::kCommand).size(), i + 1) << c.name;
      const auto request = Parse<jov::standin::GroupFetchRequest>(
          Bodies(GroupCloudMessage::kCommand)[i]);
      EXPECT_EQ(request.group_id(), "g");
      // Presence is checked apart from the value, since a request for the newest messages must
      // leave the end out, not send it as zero.
      EXPECT_EQ(request.has_end_sequence(), c.pages[i].end.has_value())
          << c.name << " page " << i;
      if (c.pages[i].end) {
        EXPECT_EQ(request.end_sequence(), *c.pages[i].end)
            << c.name << " page " << i;
      }
      EXPECT_EQ(request.count(), c.pages[i].count) << c.name << " page " << i;
      // These two fields keep the same values in every case, whatever the direction, range or
      // page.
      EXPECT_EQ(request.sixth(), 4u);
      EXPECT_EQ(request.seventh(), 1u);
      AnswerLast(GroupFetchReply(Page(c.pages[i].reply), c.pages[i].complete));
    }
    ExpectFetched(GroupCloudMessage::kCommand, c.pages.size(), answer,
                  c.answered, c.name);
  }
}

TEST_F(GroupCloudMessageTest, GroupIDsReadFlagsAndUserIDs) {
  delegates_.StoreConversation(ConversationType::kGroup, "g")
      ->group_read_sequence = 8;
  MessageListGetOption option;
  option.count = 3;
  FetchAnswer answer;
  fetcher_.GetCloudMessage("g", option, Record(&answer));
  // The group argument replaces the default here, while each message must still carry the id that
  // the fetch was made for.
  AnswerLast(GroupFetchReply(Page({9, 8, 7}, ""), true));
  ASSERT_EQ(answer.code, 0);
  ASSERT_EQ(answer.messages.size(), 3u);
  // 9 from bob after the read sequence; 8 the user's own; 7 bob's, read.
  const bool self_read[] = {false, true, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answer.messages[i]->group_id, "g") << i;
    EXPECT_EQ(answer.messages[i]->is_self_read, self_read[i]) << i;
    EXPECT_EQ(answer.messages[i]->sender_user_id, i == 1 ? "me" : "bob") << i;
  }
}

// The server's refusal reaches the caller with its own code and text. Refusals and replies that
// cannot be decoded are reported, but a transport failure is not.
TEST_F(GroupCloudMessageTest, Failures) {
  struct Case {
    const char* name;
    int transport_code;
    std::string reply;
    int code;
    std::string message;
    bool reported;
  } cases[] = {
      {"not a member", 0,
       FailureReply<jov::standin::GroupFetchReply>(10007, "not member"), 10007,
       "not member", true},
      {"empty reply", 0, "", common::ERR_DECODE_RESPONSE_FAILED,
       "decode pb failed", true},
      {"truncated reply", 0, "\x12\x09", common::ERR_DECODE_RESPONSE_FAILED,
       "decode pb failed", true},
      {"transport", common::ERR_WAIT_ACK_TIMEOUT, "",
       common::ERR_WAIT_ACK_TIMEOUT, "transport failed", false},
  };
  for (const Case& c : cases) {
    // Reports pile up across the cases, so they are cleared to make the count below belong to this
    // one.
    services_.reports.clear();
    MessageListGetOption option;
    option.count = 3;
    option.from_position = std::make_unique<MessageKey>(KeyOf(20));
    FetchAnswer answer;
    fetcher_.GetCloudMessage("g", option, Record(&answer));
    // Of these two, 20 is the start position and is dropped, so one of three messages has come and
    // a second request follows. When that fails, 19 must not be handed out.
    AnswerLast(GroupFetchReply(Page({20, 19}), false));
    AnswerLast(c.reply, c.transport_code);
    ASSERT_EQ(answer.calls, 1) << c.name;
    EXPECT_EQ(answer.code, c.code) << c.name;
    EXPECT_EQ(answer.message, c.message) << c.name;
    EXPECT_TRUE(answer.messages.empty()) << c.name;
    EXPECT_EQ(services_.reports.size(), c.reported ? 1u : 0u) << c.name;
  }
}

// ---- Group synchronisation ----

class RecordingGroupObserver : public GroupMessageSynchronizer::Observer {
 public:
  void OnSynchronizeGroupMessage(const std::string& group_id,
                                 const MessageList& messages) override {
    // The messages are lent for the call, so just the group and the sequences are kept.
    calls.push_back({group_id, Sequences(messages)});
  }
  // A call with no messages adds an entry too, which tells an empty result from no call at all.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> calls;
};

TEST_F(CloudFetchTest, GroupSynchronizerHandsOnTheNewestMessages) {
  GroupMessageSynchronizer synchronizer(&services_);
  RecordingGroupObserver observer;
  synchronizer.SetObserver(&observer);
  synchronizer.SetConversationDelegate(&delegates_);

  // The second argument is how many messages are missing. It becomes the count of a request
  // without an end, so the newest two are fetched.
  synchronizer.SynchronizeGroupMessage("g", 2);
  loop_.RunUntilIdle();
  const auto request = Parse<jov::standin::GroupFetchRequest>(
      services_.requests.back().body);
  EXPECT_FALSE(request.has_end_sequence());
  EXPECT_EQ(request.count(), 2u);
  // The two messages asked for have come, so the fetch ends although the reply is not marked
  // complete.
  AnswerLast(GroupFetchReply(
      {GroupRecord(kBob, "g", 6, 6, ""), GroupRecord(kBob, "g", 5, 5, "")},
      false));
  ASSERT_EQ(observer.calls.size(), 1u);
  EXPECT_EQ(observer.calls[0].first, "g");
  EXPECT_EQ(observer.calls[0].second, (std::vector<uint64_t>{6, 5}));

  // A failure is only logged; an empty answer is handed on.
  synchronizer.SynchronizeGroupMessage("g", 2);
  AnswerLast("", common::ERR_WAIT_ACK_TIMEOUT);
  // Still the one call from before: a failed fetch must not look like a group without new
  // messages.
  EXPECT_EQ(observer.calls.size(), 1u);
  synchronizer.SynchronizeGroupMessage("g", 2);
  AnswerLast(GroupFetchReply({}, true));
  ASSERT_EQ(observer.calls.size(), 2u);
  EXPECT_TRUE(observer.calls[1].second.empty());

  // A long gap, even one past 32 bits, fetches the newest messages up to
  // the bound; the rest is left to history paging.
  for (uint64_t gap : {uint64_t{GroupMessageSynchronizer::kMaxCatchUpMessages} + 1,
                       (uint64_t{1} << 32) + 2}) {
    SCOPED_TRACE(gap);
    synchronizer.SynchronizeGroupMessage("g", gap);
    loop_.RunUntilIdle();
    const auto bounded = Parse<jov::standin::GroupFetchRequest>(
        services_.requests.back().body);
    EXPECT_FALSE(bounded.has_end_sequence());
    // A gap of 2^32 + 2 cut to 32 bits would be 2, so the bound has to be applied to the full
    // 64-bit value before it becomes a count.
    EXPECT_EQ(bounded.count(), GroupMessageSynchronizer::kMaxCatchUpMessages);
    // The complete flag ends the fetch after one message, far short of the count, so no second
    // page has to be answered.
    AnswerLast(GroupFetchReply({GroupRecord(kBob, "g", 9, 9, "")}, true));
  }
  // Two calls from before and one for each of the two long gaps.
  ASSERT_EQ(observer.calls.size(), 4u);

  // What is under way at Uninit reaches nobody.
  synchronizer.SynchronizeGroupMessage("g", 2);
  loop_.RunUntilIdle();
  synchronizer.Uninit();
  AnswerLast(GroupFetchReply({GroupRecord(kBob, "g", 7, 7, "")}, true));
  EXPECT_EQ(observer.calls.size(), 4u);
}

// A message whose push was acknowledged without it is fetched on its own,
// the one message at its sequence, and fetched again after 1, 2, 4 ... s
// while the fetch fails or its sender cannot be named; it is handed on once
// named, given up after the last attempt, and dropped at Uninit.
class GroupCatchUpTest : public CloudFetchTest {
 protected:
  // The synchroniser takes the loop's clock, so its retry waits run on the same mock time that
  // FastForwardBy moves.
  GroupCatchUpTest()
      : CloudFetchTest(imnet::test::TestIOLoop::TimeSource::kMockTime),
        synchronizer_(&services_, loop_.clock()) {
    synchronizer_.SetObserver(&observer_);
  }
  // This runs before the members are destroyed, so messages still waiting are dropped while the
  // observer, the services and the loop exist.
  ~GroupCatchUpTest() override { synchronizer_.Uninit(); }

  // Requests of other commands are left out, so the number is that of group fetches since the list
  // was last cleared.
  size_t Fetches() const { return Bodies(GroupCloudMessage::kCommand).size(); }
  // Answers the last fetch with the message of |sequence| from bob.
  void AnswerWith(uint64_t sequence) {
    // The sender is always bob, whom the tests put in the fake's unanswered or unresolvable users
    // to keep the message from being named.
    AnswerLast(
        GroupFetchReply({GroupRecord(kBob, "g", static_cast<uint32_t>(sequence),
                                     static_cast<uint32_t>(sequence), "")},
                        false));
  }

  // Declared before the synchroniser, which holds its address, so that it is destroyed after it.
  RecordingGroupObserver observer_;
  GroupMessageSynchronizer synchronizer_;
};

TEST_F(GroupCatchUpTest, AMessageIsFetchedAgainUntilItsUsersAreNamed) {
  using imbase::TimeDelta;
  // The id service cannot be reached for now.
  services_.unanswered = {kBob};
  synchronizer_.CatchUpMessage("g", 5);
  // Asking again for a message already being caught up must not start a second fetch, hence the
  // single request below.
  synchronizer_.CatchUpMessage("g", 5);
  loop_.RunUntilIdle();
  ASSERT_EQ(Fetches(), 1u);
  const auto request =
      Parse<jov::standin::GroupFetchRequest>(services_.requests.back().body);
  // An end of 5 with a count of 1 covers exactly that one sequence.
  EXPECT_EQ(request.end_sequence(), 5u);
  EXPECT_EQ(request.count(), 1u);
  AnswerWith(5);
  // One millisecond short of the first wait of 1 s nothing may be sent, and the next step
  // completes it.
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(Fetches(), 1u);
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(Fetches(), 2u);
  // A failed fetch waits as well, twice as long.
  AnswerLast("", common::ERR_WAIT_ACK_TIMEOUT);
  // The second wait is 2 s. An unnamed sender and a failed fetch share one back-off, so the
  // failure doubles the wait that the first began.
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(1999));
  EXPECT_EQ(Fetches(), 2u);
  loop_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(Fetches(), 3u);
  EXPECT_TRUE(observer_.calls.empty());
  // The service answers again: the message is handed on, and done with.
  services_.unanswered.clear();
  AnswerWith(5);
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0].first, "g");
  EXPECT_EQ(observer_.calls[0].second, std::vector<uint64_t>{5});
  EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), 0u);

  // One that is never named is given up after the last attempt, the waits
  // never longer than a minute, with one line, and no line for each retry.
  common::test::LogCollector logs;
  // These users get an answer, but one that does not name them, unlike the unanswered ones above.
  services_.unresolvable = {kBob};
  synchronizer_.CatchUpMessage("g", 6);
  for (uint32_t attempt = 1;
       attempt <= GroupMessageSynchronizer::kMaxCatchUpAttempts; ++attempt) {
    loop_.RunUntilIdle();
    // The three fetches for message 5 are still in the list, so attempt 1 for message 6 is the
    // fourth.
    ASSERT_EQ(Fetches(), 3u + attempt);
    AnswerWith(6);
    // Moving by the longest wait is enough for whatever wait this attempt has. It cannot bring two
    // fetches, because the new one stays unanswered until the next round.
    loop_.FastForwardBy(TimeDelta::FromSeconds(
        GroupMessageSynchronizer::kMaxRetryDelaySeconds));
  }
  // The last round moved the clock as well, so an attempt beyond the limit would have shown up
  // here.
  EXPECT_EQ(Fetches(), 3u + GroupMessageSynchronizer::kMaxCatchUpAttempts);
  EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), 0u);
  EXPECT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(logs.Count("sequence:6"), 1u) << logs.All();
  // The text holds the number 16, so it has to change along with the limit on attempts.
  EXPECT_TRUE(logs.Has("message not caught up, given up after 16 fetches|"
                       "group_id:g|sequence:6|users cannot be named"));
  EXPECT_EQ(logs.LevelOf("sequence:6"), LogLevel::kError);
}

// A refusal that no later fetch changes (the user left the group, the group
// is gone) ends the catch-up at once, said once at info level; any other
// failure is fetched again.
TEST_F(GroupCatchUpTest, ARefusalThatNeverChangesEndsTheCatchUp) {
  struct Case {
    const char* name;
    uint32_t code;
    bool ends;
  } cases[] = {
      {"no member", 10007, true},
      {"group gone", 10010, true},
      {"another refusal", 10004, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The synchroniser is shared by the cases and can be used again after this. It drops a
    // catch-up that is still waiting, which would otherwise swallow the new request for the same
    // message.
    synchronizer_.Uninit();
    services_.requests.clear();
    common::test::LogCollector logs;
    synchronizer_.CatchUpMessage("g", 5);
    loop_.RunUntilIdle();
    ASSERT_EQ(Fetches(), 1u);
    AnswerLast(FailureReply<jov::standin::GroupFetchReply>(c.code, "refused"));
    // The longest wait also covers the first one. A retry sent meanwhile stays unanswered, so the
    // count stops at two fetches.
    loop_.FastForwardBy(imbase::TimeDelta::FromSeconds(
        GroupMessageSynchronizer::kMaxRetryDelaySeconds));
    EXPECT_EQ(Fetches(), c.ends ? 1u : 2u);
    // After a passing refusal the message is still held, its second fetch being open.
    EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), c.ends ? 0u : 1u);
    EXPECT_EQ(logs.Count("sequence:5"), c.ends ? 1u : 0u) << logs.All();
    if (c.ends) {
      EXPECT_TRUE(logs.Has("message not caught up, refused|group_id:g|"
                           "sequence:5|error code:" + std::to_string(c.code)));
      EXPECT_EQ(logs.LevelOf("sequence:5"), LogLevel::kInfo);
    }
    EXPECT_TRUE(observer_.calls.empty());
  }
}

// A message that waits because the id service could not be asked about its
// users is fetched as soon as the service answers again; one that waits
// after a failed fetch keeps its time.
TEST_F(GroupCatchUpTest, UsersNamedAgainFetchWhatWaitsForThem) {
  services_.unanswered = {kBob};
  synchronizer_.CatchUpMessage("g", 5);
  synchronizer_.CatchUpMessage("g", 6);
  loop_.RunUntilIdle();
  ASSERT_EQ(Fetches(), 2u);
  // 5 comes unnamed, 6 fails.
  const size_t five =
      static_cast<size_t>(services_.RequestsOf(GroupCloudMessage::kCommand)[0] -
                          &services_.requests[0]);
  const size_t six =
      static_cast<size_t>(services_.RequestsOf(GroupCloudMessage::kCommand)[1] -
                          &services_.requests[0]);
  services_.Answer(five, 0, "",
                   GroupFetchReply({GroupRecord(kBob, "g", 5, 5, "")}, false));
  services_.Answer(six, common::ERR_WAIT_ACK_TIMEOUT, "timeout", "");
  loop_.RunUntilIdle();
  // The id service answers again.
  services_.unanswered.clear();
  // The clock has not moved, so a new fetch can come from this call alone. It must be for 5, which
  // waits for its sender; 6 waits because its fetch failed.
  synchronizer_.OnIDServiceAnswersAgain();
  loop_.RunUntilIdle();
  ASSERT_EQ(Fetches(), 3u);
  AnswerWith(5);
  ASSERT_EQ(observer_.calls.size(), 1u);
  EXPECT_EQ(observer_.calls[0].second, std::vector<uint64_t>{5});
  // Message 6 is the one left, still waiting for its own time.
  EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), 1u);
}

// In a busy group users are named all the time, the id service answering
// them: that brings a fetch forward only when the service could not be
// asked about the message's sender, once in each wait, and never brings
// the giving up forward: the fetches the back-off times span all of it.
TEST_F(GroupCatchUpTest, UsersNamedMeanwhileNeverHastenTheGivingUp) {
  using imbase::TimeDelta;
  using imbase::TimeTicks;
  // The waits between the first and the last timed fetch: 1, 2, 4 ... s.
  TimeDelta back_off;
  int64_t delay = GroupMessageSynchronizer::kFirstRetryDelaySeconds;
  // The count starts at 1 because 16 fetches have 15 waits between them. Capped at a minute, these
  // are 1, 2, 4, 8, 16 and 32 s and then nine of 60 s, 63 + 540 = 603 s in all.
  for (uint32_t wait = 1; wait < GroupMessageSynchronizer::kMaxCatchUpAttempts;
       ++wait) {
    back_off += TimeDelta::FromSeconds(delay);
    delay = std::min(delay * 2, GroupMessageSynchronizer::kMaxRetryDelaySeconds);
  }
  struct Case {
    const char* name;
    // Else the service answers it does not know the sender.
    bool cannot_be_asked;
    // Fetches made before the clock first moves: the first one, and one brought forward if the
    // service could not be asked.
    size_t fetches_at_once;
    // With 16 attempts this is 16, or 16 timed fetches plus one brought forward in each of the 15
    // waits, 2 * 16 - 1 = 31.
    size_t fetches;
  } cases[] = {
      {"sender unknown to the id service", false, 1,
       GroupMessageSynchronizer::kMaxCatchUpAttempts},
      // One more fetch in each of the waits.
      {"id service cannot be asked about the sender", true, 2,
       2 * GroupMessageSynchronizer::kMaxCatchUpAttempts - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    synchronizer_.Uninit();
    services_.requests.clear();
    // Both sets are emptied because each case fills just one, and bob left in the other would mix
    // the two situations.
    services_.unresolvable.clear();
    services_.unanswered.clear();
    (c.cannot_be_asked ? services_.unanswered : services_.unresolvable) = {
        kBob};
    common::test::LogCollector logs;
    const TimeTicks start = loop_.clock()->NowTicks();
    TimeTicks last_fetch = start;
    size_t answered = 0;
    // Each fetch is answered at once, the sender unnamed.
    auto answer_fetches = [&] {
      loop_.RunUntilIdle();
      // Answering runs the loop and can bring the next fetch at once, so the count is read again
      // each time round.
      while (Fetches() > answered) {
        ++answered;
        // Taken before the answer, so it is the time of the fetch and not of what follows from it.
        last_fetch = loop_.clock()->NowTicks();
        AnswerWith(5);
      }
    };
    synchronizer_.CatchUpMessage("g", 5);
    size_t fetches_at_once = 0;
    // Twice the expected span is the limit, so a catch-up that never gives up fails the checks
    // below and does not hang the test.
    while (synchronizer_.MessagesCaughtUpForTesting() != 0 &&
           loop_.clock()->NowTicks() - start < back_off + back_off) {
      // Every second, the id service answers again (others' asks), until
      // that brings nothing forward.
      for (uint32_t push = 0;
           push < GroupMessageSynchronizer::kMaxCatchUpAttempts; ++push) {
        // The open fetch is answered first, so that the message is already waiting when the
        // service is said to answer again.
        answer_fetches();
        synchronizer_.OnIDServiceAnswersAgain();
        loop_.RunUntilIdle();
        if (Fetches() == answered)
          break;
      }
      answer_fetches();
      // True in the first round only, as the clock moves at the end of each round.
      if (loop_.clock()->NowTicks() == start)
        fetches_at_once = Fetches();
      // The waits are whole seconds, so steps of one second land on the end of each.
      loop_.FastForwardBy(TimeDelta::FromSeconds(1));
    }
    answer_fetches();
    EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), 0u);
    // Fetches brought forward must not use up the timed attempts: the last fetch may not come
    // before all the waits have passed.
    EXPECT_GE(last_fetch - start, back_off)
        << "given up after " << (last_fetch - start).InMilliseconds()
        << " ms, " << Fetches() << " fetches";
    EXPECT_EQ(fetches_at_once, c.fetches_at_once);
    // The total also rules out more than one extra fetch in a wait, however often the service
    // answers again.
    EXPECT_EQ(Fetches(), c.fetches);
    EXPECT_EQ(logs.Count("sequence:5"), 1u) << logs.All();
    EXPECT_TRUE(logs.Has("message not caught up, given up after " +
                         std::to_string(c.fetches) +
                         " fetches|group_id:g|sequence:5|users cannot be "
                         "named"))
        << logs.All();
    EXPECT_TRUE(observer_.calls.empty());
  }
}

// The id service is never asked about bob, and answers another ask during
// every fetch: the fetch that follows at once is the one its wait brings
// forward, and when that fails too the wait goes on to its end.
TEST_F(GroupCatchUpTest, AnAnswerDuringEveryFetchBringsOneMoreFetchAtMost) {
  services_.unanswered = {kBob};
  services_.others_answered_meanwhile = true;
  synchronizer_.CatchUpMessage("g", 5);
  size_t answered = 0;
  // No time passes.
  for (int fetch = 0; fetch < 100; ++fetch) {
    loop_.RunUntilIdle();
    // A round without a new fetch means the message is waiting on the clock. The limit of 100
    // rounds ends the loop should fetches keep following one another.
    if (Fetches() == answered)
      break;
    ++answered;
    AnswerWith(5);
  }
  // The first fetch and the one its wait brings forward. The answer that arrives during the second
  // may not bring a third.
  EXPECT_EQ(answered, 2u);
  // This stops at 999 ms. The extra fetch failed too, yet the first wait neither restarts nor
  // doubles, so the timed fetch comes at 1 s.
  loop_.FastForwardBy(imbase::TimeDelta::FromMilliseconds(
      1000 * GroupMessageSynchronizer::kFirstRetryDelaySeconds - 1));
  EXPECT_EQ(Fetches(), 2u);
  loop_.FastForwardBy(imbase::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(Fetches(), 3u);
  EXPECT_TRUE(observer_.calls.empty());
}

TEST_F(GroupCatchUpTest, TheMessagesWaitingAreBoundedAndDroppedAtUninit) {
  // One message more than the limit is asked for. The extra one is neither held nor fetched, as
  // both counts below stay at the limit.
  for (uint64_t sequence = 1;
       sequence <= GroupMessageSynchronizer::kMaxMessagesCaughtUp + 1;
       ++sequence) {
    synchronizer_.CatchUpMessage("g", sequence);
  }
  loop_.RunUntilIdle();
  EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(),
            GroupMessageSynchronizer::kMaxMessagesCaughtUp);
  EXPECT_EQ(Fetches(), GroupMessageSynchronizer::kMaxMessagesCaughtUp);

  synchronizer_.Uninit();
  EXPECT_EQ(synchronizer_.MessagesCaughtUpForTesting(), 0u);
  // This answers the newest open request, whichever sequence it was for. After Uninit the reply
  // must reach nobody.
  AnswerWith(1);
  loop_.FastForwardBy(imbase::TimeDelta::FromSeconds(
      GroupMessageSynchronizer::kMaxRetryDelaySeconds));
  EXPECT_TRUE(observer_.calls.empty());
  // No retry was sent although the longest wait has passed, so the waiting messages were dropped
  // with their timers.
  EXPECT_EQ(Fetches(), GroupMessageSynchronizer::kMaxMessagesCaughtUp);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
