// The receive road through the message center: pushes are read, stored,
// announced (10004, then the observer) and only then acknowledged; copies
// and reordered deliveries are dealt with once; messages are routed by type
// and sub type; notices on the user's own state are obeyed only from
// senders entitled to send them. The services outside the module answer
// from tables; the storage is a real message database.

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/module/message/message_center.h"
#include "core/module/utility/message_decoder.h"
#include "gtest/gtest.h"
#include "message_commands.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/system_config_fixture.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/message_records.h"

namespace im {
namespace message {
namespace {

using imnet::test::TestIOLoop;
using jov::standin::MessageRecord;
using test::C2CRecord;
using test::DeliverPush;
using test::EventLog;
using test::GroupRecord;
using test::PushBody;

using test::kAdmin;
using test::kBob;
using test::kCarol;
using test::kMallory;
using test::kMe;
using test::kService;

using MessageReceiveTest = test::MessageCenterTestBase;

// Makes the message database refuse every new row (a full disk, say) while
// it still reads, or takes that back; the statement's code.
int RefuseNewRows(bool refuse) {
  auto code = std::make_shared<int>(-1);
  common::DataBase::GetInstance()->AdvanceExecute(
      refuse ? "create trigger refuse_rows before insert on message begin "
               "select raise(abort, 'disk full'); end;"
             : "drop trigger refuse_rows;",
      imbase::Value(imbase::Value::Type::kList),
      imbase::BindOnce(
          [](std::shared_ptr<int> code, const int& result,
             const std::string&) {
            *code = result;
            TestIOLoop::Wake();
          },
          code),
      true);
  TestIOLoop::Current()->RunUntil([code] { return *code != -1; });
  return *code;
}

// Runs the loop, one round trip to the database at a time (a log line wakes
// nothing), until |text| was logged at least |count| times in all; false
// when it never is.
bool RunUntilLogged(const common::test::LogCollector& logs,
                    const std::string& text,
                    size_t count) {
  for (int round = 0; round < 100 && logs.Count(text) < count; ++round) {
    test::WaitForWrites();
    TestIOLoop::Current()->RunUntilIdle();
  }
  return logs.Count(text) >= count;
}

TEST_F(MessageReceiveTest, APushIsStoredThenAnnouncedThenAcknowledged) {
  // When the acknowledgement goes out, the row is on disk: another
  // connection to the database file reads it.
  std::vector<size_t> rows_at_ack;
  services_->on_ack = [this, &rows_at_ack] {
    rows_at_ack.push_back(test::CountCommittedRows(temp_.path(), kAppId, "me"));
  };
  DeliverPush(PushBody(C2CRecord(kBob, kMe, 5, 7, "hello"), "s1"));
  WaitForAcks(1);
  EXPECT_EQ(rows_at_ack, std::vector<size_t>{1});
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{
                "10004 c2c_bob source=4 c2c bob>me seq=5 status=2 text=hello",
                "observer c2c bob>me seq=5 status=2 text=hello",
                "send im_open_push.msg_push s1"}))
      << Events();
  EXPECT_EQ(RowsWithText("hello"), 1u);
  ASSERT_EQ(observer_->received.size(), 1u);
  const Message& received = *observer_->received[0];
  EXPECT_EQ(received.sender_user_id, "bob");
  EXPECT_EQ(received.receiver_user_id, "me");
  EXPECT_FALSE(received.is_message_sender);
  EXPECT_EQ(received.random, 7u);
  EXPECT_EQ(center_->synchronizations, 0);
}

TEST_F(MessageReceiveTest, AFailedStoreLeavesThePushForALaterDelivery) {
  common::test::LogCollector logs;
  const std::string body = PushBody(C2CRecord(kBob, kMe, 5, 7, "kept"), "s1");
  // The database reads, but refuses every new row.
  ASSERT_EQ(RefuseNewRows(true), 0);
  DeliverPush(body);
  ASSERT_TRUE(RunUntilLogged(logs, "store message failed", 1));
  DeliverPush(body);
  ASSERT_TRUE(RunUntilLogged(logs, "store message failed", 2));
  loop_->RunUntilIdle();
  EXPECT_TRUE(services_->Acks().empty()) << Events();
  // Announced once, when it came.
  EXPECT_EQ(Received(), std::vector<std::string>{"kept"});
  EXPECT_EQ(log_.Count("10004"), 1u);

  // The service delivers it again once rows are taken: it is not taken for
  // a copy of a stored message, and it is stored, but not announced a
  // second time.
  ASSERT_EQ(RefuseNewRows(false), 0);
  DeliverAndWait(body);
  EXPECT_EQ(services_->Acks(), std::vector<std::string>{"s1"});
  EXPECT_EQ(Received(), std::vector<std::string>{"kept"});
  EXPECT_EQ(log_.Count("10004"), 1u);
  EXPECT_EQ(RowsWithText("kept"), 1u);
}

TEST_F(MessageReceiveTest, AFailedDuplicateCheckNeitherAnnouncesNorAcknowledges) {
  common::test::LogCollector logs;
  const std::string stored =
      PushBody(C2CRecord(kBob, kMe, 5, 7, "stored"), "s1");
  const std::string fresh = PushBody(C2CRecord(kBob, kMe, 6, 8, "fresh"), "s2");
  DeliverAndWait(stored);
  ASSERT_EQ(Received(), std::vector<std::string>{"stored"});
  // A new login of the same user remembers nothing of the first in memory;
  // then the database closes (a logout under way) while both come again.
  center_->Uninit();
  center_->Init();
  ASSERT_TRUE(im::test::LoopDatabase::Close());
  database_open_ = false;
  for (const std::string* body : {&stored, &fresh}) {
    const size_t left = logs.Count("push left for a later delivery");
    DeliverPush(*body);
    ASSERT_TRUE(
        RunUntilLogged(logs, "push left for a later delivery", left + 1))
        << Events();
  }
  loop_->RunUntilIdle();
  // Neither the stored message nor the new one was taken for new.
  EXPECT_EQ(Received(), std::vector<std::string>{"stored"});
  EXPECT_EQ(log_.Count("10004"), 1u) << Events();
  EXPECT_EQ(services_->Acks(), std::vector<std::string>{"s1"});

  // Once the database is back, each is dealt with as it is.
  ASSERT_TRUE(im::test::LoopDatabase::Open(temp_.path(), kAppId, "me"));
  database_open_ = true;
  DeliverAndWait(stored);
  DeliverAndWait(fresh);
  EXPECT_EQ(Received(), (std::vector<std::string>{"stored", "fresh"}));
  EXPECT_EQ(RowsWithText("stored"), 1u);
  EXPECT_EQ(RowsWithText("fresh"), 1u);
}

TEST_F(MessageReceiveTest, UnstoredAnnouncedMessagesAreForgottenOldestFirstAndAtLogout) {
  const auto body = [](uint32_t sequence) {
    return PushBody(C2CRecord(kBob, kMe, sequence, sequence,
                              "m" + std::to_string(sequence)),
                    "s" + std::to_string(sequence));
  };
  // Delivers the messages, one after the other as the service pushes them,
  // while rows are refused: each is announced, then its row fails.
  const auto deliver_unstored = [&](const std::vector<uint32_t>& sequences) {
    const size_t announced = observer_->received.size();
    for (uint32_t sequence : sequences)
      DeliverPush(body(sequence));
    if (!loop_->RunUntil([&] {
          return observer_->received.size() >= announced + sequences.size();
        })) {
      return false;
    }
    // Each row was handed to the database before its message was announced.
    test::WaitForWrites();
    loop_->RunUntilIdle();
    return services_->Acks().empty();
  };
  const auto announced = [this](uint32_t sequence) {
    const std::vector<std::string> texts = Received();
    return std::count(texts.begin(), texts.end(),
                      "m" + std::to_string(sequence));
  };

  // The oldest is forgotten first, whatever its key: the first message has
  // the largest key of all.
  constexpr uint32_t kFirst = 90000;
  std::vector<uint32_t> sequences = {kFirst};
  for (uint32_t sequence = 1;
       sequence <= MessageDispatcher::kMaxAnnouncedUnstored; ++sequence) {
    sequences.push_back(sequence);
  }
  ASSERT_EQ(RefuseNewRows(true), 0);
  ASSERT_TRUE(deliver_unstored(sequences)) << Events();
  ASSERT_EQ(RefuseNewRows(false), 0);
  DeliverAndWait(body(kFirst));
  DeliverAndWait(body(1));
  EXPECT_EQ(announced(kFirst), 2);
  EXPECT_EQ(announced(1), 1);

  // A message announced by one login is announced by the next.
  constexpr uint32_t kLast = 95000;
  const size_t acks = services_->Acks().size();
  ASSERT_EQ(RefuseNewRows(true), 0);
  DeliverPush(body(kLast));
  ASSERT_TRUE(loop_->RunUntil([&] { return announced(kLast) == 1; }));
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_EQ(services_->Acks().size(), acks);
  center_->Uninit();
  center_->Init();
  ASSERT_EQ(RefuseNewRows(false), 0);
  DeliverAndWait(body(kLast));
  EXPECT_EQ(announced(kLast), 2);
  EXPECT_EQ(RowsWithText("m95000"), 1u);
}

TEST_F(MessageReceiveTest, APushWhoseUsersCannotBeNamedStaysUnacknowledged) {
  common::test::LogCollector logs;
  // Carol's tiny id does not convert for now (a lookup that failed).
  services_->unresolvable.insert(kCarol);
  const std::string bodies[] = {
      PushBody(C2CRecord(kCarol, kMe, 5, 5, "from carol"), "c2c"),
      PushBody(GroupRecord(kCarol, "g1", 6, 6, "carol in g1"), "group"),
  };
  for (const std::string& body : bodies) {
    const size_t logged = logs.Count("push left for a later delivery");
    DeliverPush(body);
    ASSERT_TRUE(
        RunUntilLogged(logs, "push left for a later delivery", logged + 1));
  }
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_TRUE(services_->Acks().empty()) << Events();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(log_.Count("10004"), 0u);
  EXPECT_EQ(RowsWithText("carol"), 0u);

  // Delivered again once the conversion works: stored under carol.
  services_->unresolvable.clear();
  for (const std::string& body : bodies)
    DeliverAndWait(body);
  EXPECT_EQ(services_->Acks(), (std::vector<std::string>{"c2c", "group"}));
  ASSERT_EQ(observer_->received.size(), 2u);
  EXPECT_EQ(observer_->received[0]->sender_user_id, "carol");
  EXPECT_EQ(observer_->received[1]->sender_user_id, "carol");
  const imbase::Value rows =
      test::SelectMessageRows("select sid from message;");
  std::vector<std::string> conversations;
  for (const imbase::Value& row : rows.GetList()) {
    const std::string* sid = row.FindStringKey("sid");
    conversations.push_back(sid ? *sid : std::string("?"));
  }
  std::sort(conversations.begin(), conversations.end());
  EXPECT_EQ(conversations, (std::vector<std::string>{"carol", "g1"}));
}

// Acknowledged without its message on its last delivery, a push starts the
// synchronisation that brings the message: the one-to-one synchronisation,
// or the fetch of that one message of its group.
TEST_F(MessageReceiveTest,
       APushAcknowledgedWithoutItsMessageStartsItsSynchronisation) {
  common::test::LogCollector logs;
  services_->unresolvable.insert(kCarol);
  constexpr char kGroupFetch[] = "group_open_svc.group_msg_get";
  const struct {
    const char* name;
    MessageRecord record;
    int synchronizations;
    size_t fetches;
  } cases[] = {
      {"c2c", C2CRecord(kCarol, kMe, 5, 5, "from carol"), 1, 0},
      {"group", GroupRecord(kCarol, "g1", 6, 6, "carol in g1"), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int synchronizations = center_->synchronizations;
    const size_t fetches = services_->RequestsOf(kGroupFetch).size();
    const std::string body = PushBody(c.record, c.name);
    for (uint32_t delivery = 1;
         delivery < MessageReceiver::kMaxUnresolvedPushDeliveries; ++delivery) {
      const size_t left = logs.Count("push left for a later delivery");
      DeliverPush(body);
      ASSERT_TRUE(
          RunUntilLogged(logs, "push left for a later delivery", left + 1));
    }
    EXPECT_EQ(center_->synchronizations, synchronizations);
    DeliverAndWait(body);
    loop_->RunUntilIdle();
    EXPECT_EQ(center_->synchronizations - synchronizations, c.synchronizations);
    EXPECT_EQ(services_->RequestsOf(kGroupFetch).size() - fetches, c.fetches);
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(MessageReceiveTest, BodiesOverTheElementBoundAreRefusedAndCopiesAreNotRead) {
  common::test::LogCollector logs;
  constexpr size_t kMax = MessageDecoder::kMaxElements;
  const auto with_texts = [](MessageRecord record, size_t count) {
    for (size_t i = 0; i < count; ++i)
      jov_stand_in::AddText(&record, "x");
    return record;
  };
  DeliverAndWait(PushBody(C2CRecord(kBob, kMe, 5, 7, "first"), "s1"));
  ASSERT_EQ(Received(), std::vector<std::string>{"first"});

  // A copy of it, whatever its body holds, is known by its head alone: the
  // body is not read.
  DeliverAndWait(PushBody(with_texts(C2CRecord(kBob, kMe, 5, 7, ""), kMax + 1),
                          "copy"));
  EXPECT_EQ(logs.Count("elements refused"), 0u);
  EXPECT_EQ(Received(), std::vector<std::string>{"first"});

  // A new message over the bound can never be stored: refused for good,
  // and acknowledged.
  DeliverAndWait(
      PushBody(with_texts(C2CRecord(kBob, kMe, 6, 8, ""), kMax + 1), "over"));
  EXPECT_EQ(logs.Count("elements refused"), 1u);
  EXPECT_EQ(observer_->received.size(), 1u);
  EXPECT_EQ(log_.Count("10004"), 1u) << Events();

  // At the bound it is taken whole.
  DeliverAndWait(
      PushBody(with_texts(C2CRecord(kBob, kMe, 7, 9, ""), kMax), "at"));
  ASSERT_EQ(observer_->received.size(), 2u);
  EXPECT_EQ(observer_->received[1]->elements.size(), kMax);
  EXPECT_EQ(services_->Acks(),
            (std::vector<std::string>{"s1", "copy", "over", "at"}));
  const imbase::Value rows = test::SelectMessageRows("select seq from message;");
  EXPECT_EQ(rows.GetList().size(), 2u);
}

TEST_F(MessageReceiveTest, CopiesAndReorderedPushesAreDealtWithOnce) {
  struct Case {
    const char* name;
    // Pushes in the order they arrive: (message 1 or 2, session).
    std::vector<std::pair<int, std::string>> pushes;
    std::vector<int> received;
  } cases[] = {
      {"the same push twice", {{1, "a"}, {1, "a"}}, {1}},
      {"one message in two pushes", {{1, "a"}, {1, "b"}}, {1}},
      {"two messages, newest first", {{2, "a"}, {1, "b"}}, {2, 1}},
      {"a copy after another message", {{1, "a"}, {2, "b"}, {1, "c"}}, {1, 2}},
  };
  uint32_t base = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base += 10;
    log_.Clear();
    observer_->received.clear();
    const size_t acks_before = services_->Acks().size();
    const std::string texts[] = {"one " + std::to_string(base),
                                 "two " + std::to_string(base)};
    const MessageRecord records[] = {
        C2CRecord(kBob, kMe, base + 1, base + 1, texts[0]),
        C2CRecord(kBob, kMe, base + 2, base + 2, texts[1])};
    std::vector<std::string> sessions;
    for (const auto& [number, session] : c.pushes) {
      DeliverPush(PushBody(records[number - 1], session));
      sessions.push_back(session);
    }
    WaitForAcks(acks_before + c.pushes.size());
    // Every push was acknowledged, the copies too, and only after the first
    // copy was stored and announced.
    std::vector<std::string> acks = services_->Acks();
    acks.erase(acks.begin(), acks.begin() + acks_before);
    std::sort(acks.begin(), acks.end());
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(acks, sessions);
    std::vector<std::string> expected;
    for (int number : c.received)
      expected.push_back(texts[number - 1]);
    EXPECT_EQ(Received(), expected);
    EXPECT_EQ(RowsWithText(texts[0]), 1u);
    // The first acknowledgement came after the message was announced.
    EXPECT_EQ(log_.events().front().rfind("10004", 0), 0u) << Events();
  }
}

TEST_F(MessageReceiveTest, PushesWithoutAMessageOrAcknowledgement) {
  common::test::LogCollector logs;
  struct Case {
    const char* name;
    std::string body;
    // The acknowledgement that follows, if any, and the messages delivered.
    std::optional<std::string> ack;
    size_t received;
    const char* logged;
  } cases[] = {
      {"an empty body", "", "", 0, "empty push body"},
      {"no message",
       [] {
         jov::standin::PushBody body;
         body.set_session("no-record");
         return body.SerializeAsString();
       }(),
       "no-record", 0, "push without message"},
      {"an empty session", PushBody(C2CRecord(kBob, kMe, 3, 3, "x"), ""), "",
       1, "push without session data"},
      {"no acknowledgement wanted",
       PushBody(C2CRecord(kBob, kMe, 4, 4, "y"), "quiet", false, true),
       std::nullopt, 1, "message_source:receive message"},
      {"a body that does not parse", "\x0A\x7F\x01", std::nullopt, 0,
       "error code:6001|error message:decode pb failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t acks_before = services_->Acks().size();
    const size_t logged_before = logs.Count(c.logged);
    observer_->received.clear();
    DeliverPush(c.body);
    if (c.ack) {
      WaitForAcks(acks_before + 1);
      EXPECT_EQ(services_->Acks().back(), *c.ack);
    } else {
      ASSERT_TRUE(loop_->RunUntil([&] {
        return logs.Count(c.logged) > logged_before;
      }));
      test::WaitForWrites();
      EXPECT_EQ(services_->Acks().size(), acks_before);
    }
    EXPECT_EQ(Received().size(), c.received);
    EXPECT_GT(logs.Count(c.logged), logged_before);
  }
}

TEST_F(MessageReceiveTest, OnlyOneToOneMessagesAndNoticesAskForASynchronisation) {
  jov::standin::MessageRecord tips = GroupRecord(kBob, "g1", 8, 8, "");
  jov_stand_in::SetNotice(&tips, jov_stand_in::kSubTypeGroupTips,
                          jov_stand_in::MakeGroupTips(1, kBob, {kMe}));
  struct Case {
    const char* name;
    MessageRecord record;
    bool flag;
    int synchronizations;
  } cases[] = {
      {"one-to-one with the flag", C2CRecord(kBob, kMe, 1, 1, "a"), true, 1},
      {"one-to-one without", C2CRecord(kBob, kMe, 2, 2, "b"), false, 0},
      {"group chat message with the flag", GroupRecord(kBob, "g1", 3, 3, "c"),
       true, 0},
      {"group notice with the flag", tips, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    center_->synchronizations = 0;
    DeliverAndWait(PushBody(c.record, "s", c.flag));
    EXPECT_EQ(center_->synchronizations, c.synchronizations);
    // One that a push asks for is incremental.
    if (c.synchronizations)
      EXPECT_TRUE(center_->last_incremental);
  }
}

TEST_F(MessageReceiveTest, TheUsersOwnMessagesArriveRead) {
  struct Case {
    const char* name;
    MessageRecord record;
  } cases[] = {
      {"sent from another device",
       [] {
         jov_stand_in::C2CAddress address;
         address.sender_tiny_id = kMe;
         address.receiver_tiny_id = kBob;
         jov_stand_in::RecordNumbers numbers;
         numbers.sequence = 11;
         numbers.random = 11;
         numbers.client_time = numbers.server_time = 1700000011;
         MessageRecord copy = jov_stand_in::MakeC2CCopyRecord(address, numbers);
         jov_stand_in::AddText(&copy, "copy");
         return copy;
       }()},
      {"the service's copy", C2CRecord(kMe, kBob, 12, 12, "echo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_->received.clear();
    DeliverAndWait(PushBody(c.record, "s"));
    ASSERT_EQ(Received().size(), 1u) << Events();
    const Message& own = *observer_->received[0];
    EXPECT_TRUE(own.is_message_sender);
    EXPECT_TRUE(own.is_self_read);
    EXPECT_EQ(own.sender_user_id, "me");
    EXPECT_EQ(own.receiver_user_id, "bob");
  }
}

// Every type and sub type, from senders entitled to send it: what is
// delivered as a message, posted as a notice (10003), or drops.
TEST_F(MessageReceiveTest, RoutingByTypeAndSubType) {
  enum Wire { kC2C, kGroup, kCopy };
  struct Case {
    Wire wire;
    uint32_t sub_type;
    bool delivered;
    bool notice;
  } cases[] = {
      {kC2C, 6, true, false},     {kC2C, 94, true, false},
      {kC2C, 32, false, true},    {kC2C, 33, false, true},
      {kC2C, 55, false, true},    {kC2C, 92, false, true},
      {kC2C, 93, false, true},    {kC2C, 95, false, true},
      {kC2C, 98, false, true},    {kC2C, 20, false, false},
      {kC2C, 23, false, false},   {kC2C, 97, false, false},
      {kC2C, 7, false, false},    {kGroup, 6, true, false},
      {kGroup, 94, true, false},  {kGroup, 20, true, true},
      {kGroup, 23, false, true},  {kGroup, 56, false, true},
      {kGroup, 92, false, true},  {kGroup, 95, false, true},
      {kGroup, 97, false, true},  {kGroup, 32, false, false},
      {kGroup, 55, false, false}, {kCopy, 6, true, false},
      {kCopy, 94, true, false},   {kCopy, 23, false, true},
      {kCopy, 32, false, true},   {kCopy, 33, false, false},
      {kCopy, 55, false, true},   {kCopy, 95, false, true},
      {kCopy, 92, false, false},  {kCopy, 98, false, false},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wire) + " sub type " +
                 std::to_string(c.sub_type));
    ++number;
    MessageRecord record;
    if (c.wire == kGroup) {
      // Group tips, system notices and mentions come from the service.
      const bool from_service = c.sub_type == 20 || c.sub_type == 23 ||
                                c.sub_type == 56 || c.sub_type == 97;
      record = GroupRecord(from_service ? kService : kBob, "g1", number, number,
                           "m");
    } else {
      // Notices on the user's own state come from the user's own account,
      // relationship notices from the service; a copy from another device
      // always comes from the user's own account.
      const bool relationship =
          c.sub_type == 32 || c.sub_type == 33 || c.sub_type == 98;
      const uint64_t sender =
          c.wire == kCopy || c.sub_type == 55 || c.sub_type == 92 ? kMe
          : relationship                                          ? kService
                                                                  : kBob;
      const uint64_t receiver = sender == kMe ? kBob : kMe;
      if (c.wire == kCopy) {
        // A copy names the receiver first.
        record = C2CRecord(receiver, sender, number, number, "m");
        record.mutable_head()->mutable_routing()->set_wire_type(
            jov_stand_in::kWireC2CCopy);
      } else {
        record = C2CRecord(sender, receiver, number, number, "m");
      }
    }
    record.mutable_head()->mutable_routing()->set_sub_type(c.sub_type);
    if (c.sub_type == 93) {
      jov_stand_in::SetNotice(&record, 93,
                              jov_stand_in::MakeReceiptNotice(kBob, {100}));
    } else if (c.sub_type == 95) {
      jov::standin::RevokeNotice revoke;
      jov::standin::C2CRevoked* revoked = revoke.add_c2c();
      revoked->set_sender_tiny_id(c.wire == kCopy ? kMe : kBob);
      revoked->set_receiver_tiny_id(c.wire == kCopy ? kBob : kMe);
      revoked->set_sequence(1);
      jov_stand_in::SetNotice(&record, 95, revoke);
    }
    log_.Clear();
    observer_->received.clear();
    DeliverAndWait(PushBody(record, "s"));
    EXPECT_EQ(Received().size(), c.delivered ? 1u : 0u) << Events();
    EXPECT_EQ(log_.Count("10003"), c.notice ? 1u : 0u) << Events();
    // A message delivered and posted as a notice is delivered first.
    if (c.delivered && c.notice) {
      const std::vector<std::string>& events = log_.events();
      size_t observer_at = 0;
      size_t notice_at = 0;
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].rfind("observer", 0) == 0 && !observer_at)
          observer_at = i + 1;
        if (events[i].rfind("10003", 0) == 0)
          notice_at = i + 1;
      }
      EXPECT_LT(observer_at, notice_at) << Events();
    }
  }
  EXPECT_EQ(services_->log_uploads, 0);
}

TEST_F(MessageReceiveTest, NoticesOnTheUsersStateOnlyFromEntitledSenders) {
  common::test::LogCollector logs;
  auto revoke_of = [](std::vector<uint64_t> senders) {
    jov::standin::RevokeNotice revoke;
    for (uint64_t sender : senders) {
      jov::standin::C2CRevoked* revoked = revoke.add_c2c();
      revoked->set_sender_tiny_id(sender);
      revoked->set_receiver_tiny_id(kMe);
      revoked->set_sequence(3);
      revoked->set_random(4);
    }
    return revoke;
  };
  // Whether a notice is obeyed shows as its posting (10003), except for a
  // receipt, which is judged on its decoded content: it shows as the
  // observer's receipt. A revoke is posted whoever sent it: the revoke
  // component judges each message it names against the store.
  struct Case {
    const char* name;
    uint32_t sub_type;
    uint64_t sender;
    std::string content;
    bool obeyed;
  } cases[] = {
      {"read positions from the user's own account", 92, kMe,
       jov_stand_in::MakeReadNotice({{kBob, 100}}, {}).SerializeAsString(),
       true},
      {"read positions from the service", 92, kService,
       jov_stand_in::MakeReadNotice({{kBob, 100}}, {}).SerializeAsString(),
       true},
      {"read positions from another user", 92, kMallory,
       jov_stand_in::MakeReadNotice({{kBob, 100}}, {}).SerializeAsString(),
       false},
      {"conversations from the user's own account", 55, kMe, "", true},
      {"conversations from another user", 55, kMallory, "", false},
      {"a receipt from its reader", 93, kBob,
       jov_stand_in::MakeReceiptNotice(kBob, {100}).SerializeAsString(), true},
      {"a receipt naming another reader", 93, kMallory,
       jov_stand_in::MakeReceiptNotice(kBob, {100}).SerializeAsString(),
       false},
      {"a revoke of the sender's own messages", 95, kBob,
       revoke_of({kBob, kBob}).SerializeAsString(), true},
      {"a revoke that reaches another's message", 95, kMallory,
       revoke_of({kMallory, kBob}).SerializeAsString(), true},
      {"a revoke from an administrator", 95, kAdmin,
       revoke_of({kBob}).SerializeAsString(), true},
      {"a revoke from the service", 95, kService,
       revoke_of({kBob}).SerializeAsString(), true},
      {"a revoke that does not parse", 95, kBob, "\xFF\xFF", true},
      {"a receipt from the service", 93, kService,
       jov_stand_in::MakeReceiptNotice(kBob, {100}).SerializeAsString(),
       false},
      {"a friendship change from the service", 32, kService, "", true},
      {"a friendship change from another user", 32, kMallory, "", false},
      {"a profile change from the user's own account", 33, kMe, "", false},
      {"a receive-option change from an administrator", 98, kAdmin, "",
       false},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    MessageRecord record = C2CRecord(c.sender, kMe, number, number, "");
    record.mutable_head()->mutable_routing()->set_sub_type(c.sub_type);
    record.mutable_body()->set_notice(c.content);
    log_.Clear();
    DeliverAndWait(PushBody(record, "s"));
    if (c.sub_type == 93) {
      loop_->RunUntilIdle();
      EXPECT_EQ(log_.Count("receipts"), c.obeyed ? 1u : 0u) << Events();
    } else {
      EXPECT_EQ(log_.Count("10003"), c.obeyed ? 1u : 0u) << Events();
    }
    // Obeyed or not, the push is done with.
    EXPECT_EQ(log_.Count("send im_open_push.msg_push s"), 1u);
  }
  EXPECT_TRUE(logs.Has("notice ignored, sender not entitled|sub_type:92|"
                       "sender_user_id:mallory"));
}

TEST_F(MessageReceiveTest, GroupTipsAreStoredAndShownOnlyFromTheService) {
  struct Case {
    const char* name;
    uint64_t sender;
    const char* named_user;
    bool copy;
    bool taken;
  } cases[] = {
      {"the service", kService, "", false, true},
      {"a member", kBob, "", false, false},
      {"an administrator's account", kAdmin, "", false, false},
      {"a member named beside the service's tiny id", kService, "bob", false,
       false},
      {"the user's own device", kMe, "", true, false},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    const std::string text = "tips " + std::to_string(number);
    MessageRecord record;
    if (c.copy) {
      record = C2CRecord(kBob, kMe, number, number, text, 20);
      record.mutable_head()->mutable_routing()->set_wire_type(
          jov_stand_in::kWireC2CCopy);
      jov::standin::GroupRouting* group =
          record.mutable_head()->mutable_content()->mutable_group();
      group->set_group_id("g1");
      group->set_sender_tiny_id(kMe);
    } else {
      record = GroupRecord(c.sender, "g1", number, number, text);
      record.mutable_head()->mutable_routing()->set_sub_type(20);
      if (*c.named_user) {
        record.mutable_head()
            ->mutable_content()
            ->mutable_group()
            ->set_sender_user_id(c.named_user);
      }
    }
    log_.Clear();
    observer_->received.clear();
    DeliverAndWait(PushBody(record, "s"));
    EXPECT_EQ(Received().size(), c.taken ? 1u : 0u) << Events();
    EXPECT_EQ(log_.Count("10004"), c.taken ? 1u : 0u) << Events();
    EXPECT_EQ(log_.Count("10003"), c.taken ? 1u : 0u) << Events();
    EXPECT_EQ(RowsWithText(text), c.taken ? 1u : 0u);
    // Taken or not, the push is done with.
    EXPECT_EQ(log_.Count("send im_open_push.msg_push s"), 1u);
  }
}

// A notice whose sender may not send it is refused on its head, before its
// content is read or any user it names is looked up, and a notice naming
// more users than one may is refused before they are looked up; either is
// done with for good (acknowledged). The head's own ids are converted once
// for every push; a notice taken has the users of its content converted
// besides.
TEST_F(MessageReceiveTest, NoticesAreJudgedBeforeTheUsersTheyNameAreLookedUp) {
  common::test::LogCollector logs;
  constexpr size_t kMax = MessageDecoder::kMaxNoticeTinyIDs;
  const auto ids = [](size_t count) {
    std::vector<uint64_t> tiny_ids;
    for (size_t i = 0; i < count; ++i)
      tiny_ids.push_back(1000000 + i);
    return tiny_ids;
  };
  const auto tips = [](const std::vector<uint64_t>& targets) {
    return jov_stand_in::MakeGroupTips(1, kService, targets);
  };
  jov::standin::FriendshipNotice friends_added;
  friends_added.set_change_type(1);
  friends_added.mutable_friends_added()->add_tiny_ids(kMallory);
  friends_added.mutable_friends_added()->add_tiny_ids(kBob);
  jov::standin::FriendshipNotice own_application;
  own_application.set_change_type(3);
  own_application.mutable_applications_added()->add_applications()->set_tiny_id(
      kMallory);
  jov::standin::FriendProfileNotice profile;
  profile.set_kind(1);
  profile.set_tiny_id(kBob);
  const std::string mention =
      jov_stand_in::MakeGroupAt("g1", 1, kBob, {1}).SerializeAsString();

  struct Case {
    const char* name;
    bool group;
    uint64_t sender;
    uint32_t sub_type;
    std::string content;
    bool taken;
    // A user id the record names beside its sender's tiny id.
    std::string named_user;
  } cases[] = {
      {"group tips from a member", true, kBob, 20,
       tips(ids(3)).SerializeAsString(), false},
      {"group tips of the other kind from a member", true, kBob, 56,
       tips(ids(3)).SerializeAsString(), false},
      {"a group system notice from a member", true, kBob, 23,
       jov_stand_in::MakeGroupSystem(1, kBob, "r").SerializeAsString(), false},
      {"friends added by a stranger", false, kMallory, 32,
       friends_added.SerializeAsString(), false},
      {"a stranger's own application", false, kMallory, 32,
       own_application.SerializeAsString(), true},
      {"a profile change from a user", false, kMallory, 33,
       profile.SerializeAsString(), false},
      {"group tips from the service", true, kService, 20,
       tips(ids(3)).SerializeAsString(), true},
      {"group tips naming as many users as a notice may", true, kService, 20,
       tips(ids(kMax)).SerializeAsString(), true},
      {"group tips naming more", true, kService, 20,
       tips(ids(kMax + 1)).SerializeAsString(), false},
      // A mention notice is the service's word too.
      {"a mention from the service", true, kService,
       jov_stand_in::kSubTypeGroupAtNotice, mention, true},
      {"a mention from a member", true, kBob,
       jov_stand_in::kSubTypeGroupAtNotice, mention, false},
      {"a mention naming a member beside the service's tiny id", true,
       kService, jov_stand_in::kSubTypeGroupAtNotice, mention, false, "bob"},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    MessageRecord record = c.group
                               ? GroupRecord(c.sender, "g1", number, number, "")
                               : C2CRecord(c.sender, kMe, number, number, "");
    record.mutable_head()->mutable_routing()->set_sub_type(c.sub_type);
    record.mutable_body()->set_notice(c.content);
    if (!c.named_user.empty()) {
      record.mutable_head()
          ->mutable_content()
          ->mutable_group()
          ->set_sender_user_id(c.named_user);
    }
    log_.Clear();
    const size_t conversions = services_->message_conversions;
    const std::string session = "s" + std::to_string(number);
    DeliverAndWait(PushBody(record, session));
    EXPECT_EQ(log_.Count("10003"), c.taken ? 1u : 0u) << Events();
    EXPECT_EQ(services_->message_conversions - conversions, c.taken ? 2u : 1u);
    EXPECT_EQ(log_.Count("send im_open_push.msg_push " + session), 1u);
  }
  EXPECT_EQ(logs.Count("notice naming more than 4096 users refused"), 1u);
}

TEST_F(MessageReceiveTest, LogUploadRequestsOnlyFromTheServiceOrAnAdministrator) {
  struct Case {
    const char* name;
    uint64_t sender;
    const char* named_user;
    int uploads;
  } cases[] = {
      {"an ordinary user", kMallory, "", 0},
      {"the user's own account", kMe, "", 0},
      {"an administrator", kAdmin, "", 1},
      {"the service", kService, "", 1},
      // The service names no user: a record that does is a user's.
      {"a user named beside the service's tiny id", kService, "mallory", 0},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_->log_uploads = 0;
    ++number;
    MessageRecord record = C2CRecord(c.sender, kMe, number, number, "",
                                     jov_stand_in::kSubTypeUploadLog);
    if (*c.named_user) {
      record.mutable_head()->mutable_content()->mutable_c2c()->set_sender_user_id(
          c.named_user);
    }
    DeliverAndWait(PushBody(record, "s"));
    EXPECT_EQ(services_->log_uploads, c.uploads);
    EXPECT_TRUE(Received().empty());
  }
}

TEST_F(MessageReceiveTest, LiveBroadcastAndOnlineOnlyMessagesAreNotStored) {
  delegates_.group_types["live"] = "AVChatRoom";
  delegates_.group_types["work"] = "Work";
  MessageRecord online_only = C2CRecord(kBob, kMe, 3, 3, "now");
  online_only.mutable_head()->mutable_information()->set_online_flag(0);
  struct Case {
    const char* name;
    MessageRecord record;
    bool stored;
  } cases[] = {
      {"a live-broadcast group", GroupRecord(kBob, "live", 1, 1, "live"),
       false},
      {"an ordinary group", GroupRecord(kBob, "work", 2, 2, "work"), true},
      {"an online-only message", online_only, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    observer_->received.clear();
    const std::string text = c.record.body().elements().entries(0).text().text();
    DeliverAndWait(PushBody(c.record, "s"));
    EXPECT_EQ(Received(), std::vector<std::string>{text});
    EXPECT_EQ(RowsWithText(text), c.stored ? 1u : 0u);
    // 10004 only for what is stored.
    EXPECT_EQ(log_.Count("10004"), c.stored ? 1u : 0u) << Events();
  }
}

TEST_F(MessageReceiveTest, TheSendersProfileIsCompletedFromTheCache) {
  BriefUserInfo bob;
  bob.user_id = "bob";
  bob.nick_name = "Bobby";
  bob.face_url = "http://face/bob";
  delegates_.profiles["bob"] = bob;

  MessageRecord renamed = C2CRecord(kBob, kMe, 1, 1, "renamed");
  renamed.mutable_head()->mutable_information()->set_sender_nick_name("Rob");
  DeliverPush(PushBody(renamed, "s1"));
  MessageRecord plain = C2CRecord(kBob, kMe, 2, 2, "plain");
  DeliverPush(PushBody(plain, "s2"));
  WaitForAcks(2);
  EXPECT_EQ(log_.Filter("10014"),
            std::vector<std::string>{"10014 bob Tag_Profile_IM_Nick=Rob"});
  ASSERT_EQ(observer_->received.size(), 2u);
  EXPECT_EQ(observer_->received[0]->sender_user_info.nick_name, "Rob");
  EXPECT_EQ(observer_->received[1]->sender_user_info.nick_name, "Bobby");
  EXPECT_EQ(observer_->received[1]->sender_user_info.face_url,
            "http://face/bob");
}

TEST_F(MessageReceiveTest, NothingOfALoginReachesTheNext) {
  DeliverPush(PushBody(C2CRecord(kBob, kMe, 1, 1, "late"), "s1"));
  // The module stops before the conversion answers.
  center_->Uninit();
  loop_->RunUntilIdle();
  center_->Init();
  test::WaitForWrites();
  loop_->RunUntilIdle();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(services_->Acks().empty());
}

}  // namespace
}  // namespace message
}  // namespace im
