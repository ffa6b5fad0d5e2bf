// Revoke through the message center: what the service is told, what the
// caller, the stored copy and the other modules see for one-to-one and
// group revokes and their failures; the revoke notices the service pushes,
// forged and broken ones included; and the fetch of a group's missed
// revokes. The services outside the module answer from the test; the
// storage is a real message database.

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/message/message_center.h"
#include "core/module/utility/message_sub_type.h"
#include "gtest/gtest.h"
#include "message.pb.h"
#include "read_revoke.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/module/message/message_center_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/service/message_records.h"

namespace im {
namespace message {
namespace {

using test::Answered;
using test::kAdmin;
using test::kBob;
using test::kCarol;
using test::kMallory;
using test::kMe;
using test::kService;

constexpr char kC2CRevoke[] = "im_open_msg.msg_withdraw";
constexpr char kGroupRevoke[] = "group_open_svc.group_msg_recall";
constexpr char kRevokeList[] = "group_open_svc.get_group_notify";

// A stored message: one-to-one between the user and bob, or of a group.
struct Stored {
  MessageType type;
  // The sender's user id and tiny id.
  std::string sender;
  uint64_t sender_tiny_id;
  // The group, for a group message.
  std::string group_id;
  uint64_t sequence;
  uint64_t random;
  uint64_t client_time;
  uint64_t server_time;
  MessageStatus status = MessageStatus::kSuccess;

  MessageKey Key() const {
    MessageKey key;
    key.message_type = type;
    key.is_message_sender = sender == "me";
    key.sender_user_id = sender;
    key.sender_tiny_id = sender_tiny_id;
    if (type == MessageType::kC2C) {
      key.receiver_user_id = sender == "me" ? "bob" : "me";
      key.receiver_tiny_id = sender == "me" ? kBob : kMe;
    } else {
      key.group_id = group_id;
    }
    key.sequence = sequence;
    key.random = random;
    key.client_time = client_time;
    key.server_time = server_time;
    return key;
  }
};

// The user's message to bob, bob's to the user, and both groups' messages.
const Stored kMine{MessageType::kC2C, "me", kMe, "", 5, 7, 1700000050,
                   1700000051};
const Stored kBobs{MessageType::kC2C, "bob", kBob, "", 6, 8, 1700000060,
                   1700000061};
const Stored kMineDeleted{MessageType::kC2C, "me",       kMe,
                          "",                9,          10,
                          1700000090,        1700000091, MessageStatus::kDeleted};
const Stored kG1Bobs{MessageType::kGroup, "bob", kBob, "g1", 3, 11,
                     1700000030, 1700000031};
const Stored kG1Mine{MessageType::kGroup, "me", kMe, "g1", 4, 12, 1700000040,
                     1700000041};
const Stored kG2Bobs{MessageType::kGroup, "bob", kBob, "g2", 3, 13,
                     1700000033, 1700000034};

class MessageRevokeTest : public test::MessageCenterTestBase {
 protected:
  void SetUp() override {
    MessageCenterTestBase::SetUp();
    // A base that could not set up (the last test's database still
    // closing, say) leaves no center to store with.
    ASSERT_FALSE(HasFatalFailure());
    for (const Stored* stored :
         {&kMine, &kBobs, &kMineDeleted, &kG1Bobs, &kG1Mine, &kG2Bobs}) {
      Store(*stored);
    }
    test::WaitForWrites();
  }

  void Store(const Stored& stored) {
    std::unique_ptr<Message> message = test::OutgoingText(
        stored.type, stored.type == MessageType::kC2C ? "bob" : stored.group_id,
        "m", stored.random, kMe);
    const MessageKey key = stored.Key();
    message->is_message_sender = key.is_message_sender;
    message->sender_user_id = key.sender_user_id;
    message->sender_tiny_id = key.sender_tiny_id;
    message->receiver_user_id = key.receiver_user_id;
    message->sequence = stored.sequence;
    message->client_time = stored.client_time;
    message->server_time = stored.server_time;
    message->message_status = stored.status;
    center_->storage_for_testing()->InsertMessage(message.get(), true);
  }

  // The stored status of |stored|'s row.
  int StatusOf(const Stored& stored) {
    test::WaitForWrites();
    const imbase::Value rows = test::SelectMessageRows(
        "select status from message where type = " +
        std::to_string(static_cast<int>(stored.type)) +
        " and seq = " + std::to_string(stored.sequence) +
        " and rand = " + std::to_string(stored.random) + ";");
    if (rows.GetList().size() != 1)
      return -1;
    return static_cast<int>(
        rows.GetList()[0].FindUint64Key("status").value_or(0));
  }

  std::shared_ptr<Answered> Revoke(const MessageKey& key) {
    auto answered = std::make_shared<Answered>();
    center_->RevokeMessage(key, test::RecordAnswer(answered, &log_));
    return answered;
  }

  // Runs the loop through two database round trips, by which most of what
  // the module started has ended; a longer chain (a row read, its users
  // looked up, then the row written) may not have.
  void Settle() {
    loop_->RunUntilIdle();
    test::WaitForWrites();
    loop_->RunUntilIdle();
    test::WaitForWrites();
    loop_->RunUntilIdle();
  }

  // Posts a revoke notice as the dispatcher does.
  void PostNotice(MessageType type,
                  uint64_t sender_tiny_id,
                  const std::string& sender,
                  const std::string& content) {
    auto notice = std::make_shared<Message>();
    notice->message_type = type;
    notice->message_sub_type = ToWire(MessageSubType::kRevokeNotice);
    notice->sender_tiny_id = sender_tiny_id;
    notice->sender_user_id = sender;
    if (type == MessageType::kGroup)
      notice->group_id = "g1";
    notice->message_content = content;
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyReceiveNotifyMessage, MessageSource::kReceiveMessage,
        notice);
  }

  static void AddC2C(jov::standin::RevokeNotice* notice, const Stored& stored) {
    jov::standin::C2CRevoked* revoked = notice->add_c2c();
    const MessageKey key = stored.Key();
    revoked->set_sender_tiny_id(key.sender_tiny_id);
    revoked->set_receiver_tiny_id(key.receiver_tiny_id);
    revoked->set_sequence(static_cast<uint32_t>(stored.sequence));
    revoked->set_random(stored.random);
    revoked->set_server_time(stored.server_time);
    revoked->set_client_time(stored.client_time);
  }

  static void AddGroup(jov::standin::RevokeNotice* notice,
                       const Stored& stored) {
    jov::standin::GroupRevoked* revoked = notice->add_groups();
    revoked->set_group_id(stored.group_id);
    revoked->set_sequence(static_cast<uint32_t>(stored.sequence));
    revoked->set_sender_tiny_id(stored.sender_tiny_id);
    revoked->set_client_time(stored.client_time);
    revoked->set_random(stored.random);
  }

  std::string C2CReply(uint32_t code, const std::string& text) {
    jov::standin::C2CRevokeReply reply;
    reply.mutable_result()->set_code(code);
    reply.mutable_result()->set_message(text);
    return reply.SerializeAsString();
  }
};

// ---- One-to-one ----

TEST_F(MessageRevokeTest, OneToOneRevokeNamesTheMessageThenMarksItsCopy) {
  MessageKey key = kMine.Key();
  // The caller names the users; the service gets their tiny ids.
  key.sender_tiny_id = 0;
  key.receiver_tiny_id = 0;
  std::shared_ptr<Answered> answered = Revoke(key);
  const size_t index = WaitForRequest(kC2CRevoke);
  ASSERT_LT(index, services_->requests.size());
  jov::standin::C2CRevokeRequest request;
  ASSERT_TRUE(request.ParseFromString(services_->requests[index].body));
  EXPECT_EQ(request.app_id(), kAppId);
  EXPECT_EQ(request.service_app_id(), common::util::GetKeshAppID());
  EXPECT_EQ(request.message().sender_tiny_id(), kMe);
  EXPECT_EQ(request.message().receiver_tiny_id(), kBob);
  EXPECT_EQ(request.message().sequence(), 5u);
  EXPECT_EQ(request.message().random(), 7u);
  EXPECT_EQ(request.message().server_time(), 1700000051u);

  services_->Answer(index, 0, "", C2CReply(0, ""));
  WaitForAnswer(answered);
  EXPECT_EQ(answered->code, 0);
  EXPECT_EQ(answered->message, "OK");
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") == 2; }))
      << Events();
  // The key as sent, at once; the stored copy's once it is written; then
  // the answer.
  const std::vector<std::string> expected = {
      "10005 c2c me>bob seq=5 rand=7 status=6",
      "10005 c2c me>bob seq=5 rand=7 status=6", "completion 0 OK"};
  std::vector<std::string> seen;
  for (const std::string& event : log_.events()) {
    if (event.rfind("10005", 0) == 0 || event.rfind("completion", 0) == 0)
      seen.push_back(event);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(StatusOf(kMine), 6);
  // The user's own message was never unread.
  EXPECT_EQ(log_.Count("10019"), 0u);
}

// Whoever reads the store once a revoke is answered reads the user's own
// copy revoked: another connection to the database file (what is
// committed), and a read through the library asked for at that moment.
TEST_F(MessageRevokeTest, ARevokeIsAnsweredOnceItsCopyIsRevoked) {
  const struct {
    const char* name;
    const Stored* stored;
    const char* command;
  } cases[] = {{"one-to-one", &kMine, kC2CRevoke},
               {"group", &kG1Mine, kGroupRevoke}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageKey key = c.stored->Key();
    struct Seen {
      int runs = 0;
      int code = -1;
      int committed = -1;
      int read = -1;
    };
    auto seen = std::make_shared<Seen>();
    MessageStorage* storage = center_->storage_for_testing();
    const std::string path = temp_.path();
    center_->RevokeMessage(
        key, imbase::BindOnce(
                 [](std::shared_ptr<Seen> seen, MessageStorage* storage,
                    std::string path, MessageKey key, const int& code,
                    const std::string&) {
                   ++seen->runs;
                   seen->code = code;
                   for (const test::CommittedRow& row :
                        test::CommittedRows(path, kAppId, "me")) {
                     if (row.type == static_cast<int>(key.message_type) &&
                         row.sequence == key.sequence &&
                         row.random == key.random) {
                       seen->committed = row.status;
                     }
                   }
                   storage->GetMessage(
                       key, imbase::BindOnce(
                                [](std::shared_ptr<Seen> seen, const int&,
                                   const std::string&,
                                   std::shared_ptr<Message> stored) {
                                  if (stored) {
                                    seen->read = static_cast<int>(
                                        stored->message_status);
                                  }
                                  imnet::test::TestIOLoop::Wake();
                                },
                                seen));
                 },
                 seen, imbase::Unretained(storage), path, key));
    const size_t index = WaitForRequest(c.command);
    ASSERT_LT(index, services_->requests.size());
    if (c.stored->type == MessageType::kC2C) {
      services_->Answer(index, 0, "", C2CReply(0, ""));
    } else {
      jov::standin::GroupRevokeReply reply;
      reply.mutable_result()->set_code(0);
      jov::standin::GroupRevokeResult* result = reply.add_messages();
      result->set_sequence(static_cast<uint32_t>(key.sequence));
      result->set_code(0);
      services_->Answer(index, 0, "", reply.SerializeAsString());
    }
    ASSERT_TRUE(loop_->RunUntil([&seen] { return seen->read != -1; }))
        << Events();
    EXPECT_EQ(seen->runs, 1);
    EXPECT_EQ(seen->code, 0);
    EXPECT_EQ(seen->committed, 6);
    EXPECT_EQ(seen->read, 6);
  }
}

TEST_F(MessageRevokeTest, FailedOneToOneRevokesChangeNothing) {
  enum Reply { kNoRequest, kTransport, kRefused, kGarbage };
  auto key_with = [](const std::string& sender, const std::string& receiver) {
    MessageKey key = kMine.Key();
    key.sender_user_id = sender;
    key.receiver_user_id = receiver;
    key.sender_tiny_id = 0;
    key.receiver_tiny_id = 0;
    return key;
  };
  MessageKey no_type = kMine.Key();
  no_type.message_type = MessageType{};
  struct Case {
    const char* name;
    MessageKey key;
    Reply reply;
    int code;
    std::string message;
  } cases[] = {
      {"neither one-to-one nor group", no_type, kNoRequest, 6017,
       "invalid message type"},
      {"no receiver", key_with("me", ""), kNoRequest, 6017, "invalid params"},
      {"a receiver without a tiny id", key_with("me", "nobody"), kNoRequest,
       6017, "invalid params"},
      {"nobody named at all", key_with("", ""), kNoRequest, 6017,
       "invalid params"},
      {"the request fails", kMine.Key(), kTransport, 9520, "ack timeout"},
      {"the service refuses", kMine.Key(), kRefused, 20016, "too late"},
      {"a reply that does not parse", kMine.Key(), kGarbage, 6001,
       "decode pb failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const size_t requests = services_->RequestsOf(kC2CRevoke).size();
    std::shared_ptr<Answered> answered = Revoke(c.key);
    if (c.reply != kNoRequest) {
      const size_t index = WaitForRequest(kC2CRevoke, requests + 1);
      ASSERT_LT(index, services_->requests.size());
      if (c.reply == kTransport)
        services_->Answer(index, 9520, "ack timeout", "");
      else if (c.reply == kRefused)
        services_->Answer(index, 0, "", C2CReply(20016, "too late"));
      else
        services_->Answer(index, 0, "", "");
    }
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, c.code);
    EXPECT_EQ(answered->message, c.message);
    Settle();
    EXPECT_EQ(answered->runs, 1);
    EXPECT_EQ(log_.Count("10005"), 0u) << Events();
    EXPECT_EQ(StatusOf(kMine), 2);
    if (c.reply == kNoRequest)
      EXPECT_EQ(services_->RequestsOf(kC2CRevoke).size(), requests);
  }
}

TEST_F(MessageRevokeTest, ARevokedCopyThatIsMissingOrDeletedStaysSo) {
  common::test::LogCollector logs;
  struct Case {
    const char* name;
    MessageKey key;
    int status;
  } cases[] = {
      {"not stored", Stored{MessageType::kC2C, "me", kMe, "", 77, 78, 1, 2}
                         .Key(),
       -1},
      {"deleted", kMineDeleted.Key(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const size_t number = services_->RequestsOf(kC2CRevoke).size() + 1;
    std::shared_ptr<Answered> answered = Revoke(c.key);
    const size_t index = WaitForRequest(kC2CRevoke, number);
    ASSERT_LT(index, services_->requests.size());
    services_->Answer(index, 0, "", C2CReply(0, ""));
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, 0);
    Settle();
    // Only the post of the key as sent.
    EXPECT_EQ(log_.Count("10005"), 1u) << Events();
  }
  EXPECT_TRUE(logs.Has("get local message failed, error_code:7011|"
                       "error_message:not found|message_key:"));
  EXPECT_EQ(StatusOf(kMineDeleted), 4);
}

// ---- Group ----

TEST_F(MessageRevokeTest, GroupRevokesAreDecidedByTheMessagesResult) {
  auto reply = [](uint32_t overall, std::vector<std::pair<uint32_t, uint32_t>>
                                        results) {
    jov::standin::GroupRevokeReply body;
    body.mutable_result()->set_code(overall);
    body.mutable_result()->set_message(overall ? "no right" : "");
    for (auto [sequence, code] : results) {
      jov::standin::GroupRevokeResult* result = body.add_messages();
      result->set_sequence(sequence);
      result->set_code(code);
    }
    return body.SerializeAsString();
  };
  MessageKey too_far = kG1Mine.Key();
  too_far.sequence = 0x100000004ull;
  struct Case {
    const char* name;
    MessageKey key;
    std::optional<std::string> reply;
    int code;
    std::string message;
    int status;
  } cases[] = {
      {"too old", kG1Mine.Key(), reply(0, {{3, 0}, {4, 10031}}), 10031,
       "Time limit exceed, 2 minutes as default", 2},
      {"another message's result", kG1Mine.Key(), reply(0, {{3, 0}}), 8002,
       "not this message", 2},
      {"refused as a whole", kG1Mine.Key(), reply(10004, {{4, 0}}), 10004,
       "no right", 2},
      {"a sequence beyond 32 bits", too_far, std::nullopt, 6017,
       "invalid params", 2},
      {"revoked", kG1Mine.Key(), reply(0, {{4, 0}}), 0, "OK", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const size_t number = services_->RequestsOf(kGroupRevoke).size() + 1;
    std::shared_ptr<Answered> answered = Revoke(c.key);
    if (c.reply) {
      const size_t index = WaitForRequest(kGroupRevoke, number);
      ASSERT_LT(index, services_->requests.size());
      jov::standin::GroupRevokeRequest request;
      ASSERT_TRUE(request.ParseFromString(services_->requests[index].body));
      EXPECT_EQ(request.group_id(), "g1");
      EXPECT_EQ(request.sequence(), 4u);
      services_->Answer(index, 0, "", *c.reply);
    }
    WaitForAnswer(answered);
    EXPECT_EQ(answered->code, c.code);
    EXPECT_EQ(answered->message, c.message);
    Settle();
    EXPECT_EQ(StatusOf(kG1Mine), c.status);
    // Only the stored copy's change is posted.
    EXPECT_EQ(log_.Count("10005"), c.status == 6 ? 1u : 0u) << Events();
  }
}

// ---- Notices ----

TEST_F(MessageRevokeTest, ARevokedReceivedMessageLeavesTheUnreadCount) {
  jov::standin::RevokeNotice notice;
  AddC2C(&notice, kBobs);
  jov::standin::MessageRecord record = test::C2CRecord(kBob, kMe, 20, 20, "");
  jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeRevokeNotice, notice);
  DeliverAndWait(test::PushBody(record, "s"));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10019") > 0; }))
      << Events();
  EXPECT_EQ(StatusOf(kBobs), 6);
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked c2c bob>me seq=6 rand=8"});
  EXPECT_EQ(log_.Filter("10005"),
            std::vector<std::string>{"10005 c2c bob>me seq=6 rand=8 status=6"});
  EXPECT_EQ(log_.Filter("10019"), std::vector<std::string>{"10019 bob seq=6"});
  EXPECT_EQ(log_.Count("10013"), 0u);

  // The same notice again changes nothing more.
  log_.Clear();
  PostNotice(MessageType::kC2C, kBob, "bob", notice.SerializeAsString());
  PostNotice(MessageType::kC2C, kBob, "bob", notice.SerializeAsString());
  // The second waits for the first to end, then reads the row again: more
  // database round trips than one settling covers.
  for (int round = 0; round < 20 && log_.Count("revoked") < 2; ++round)
    Settle();
  EXPECT_EQ(log_.Count("revoked"), 2u);
  EXPECT_EQ(log_.Count("10005"), 0u) << Events();
  EXPECT_EQ(log_.Count("10019"), 0u) << Events();
}

TEST_F(MessageRevokeTest, ANoticeNamingTwoGroupsTellsEachGroupItsOwn) {
  jov::standin::RevokeNotice notice;
  AddGroup(&notice, kG1Bobs);
  AddGroup(&notice, kG2Bobs);
  AddGroup(&notice, kG1Mine);
  jov::standin::MessageRecord record =
      test::GroupRecord(kService, "g1", 30, 30, "");
  jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeRevokeNotice, notice);
  DeliverAndWait(test::PushBody(record, "s"));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") == 3; }))
      << Events();
  EXPECT_EQ(log_.Filter("10013"),
            (std::vector<std::string>{"10013 g1 seq=3 seq=4", "10013 g2 seq=3"}));
  EXPECT_EQ(log_.Filter("10016"),
            (std::vector<std::string>{"10016 g1 3 4", "10016 g2 3"}));
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked group g1 seq=3 rand=11; group g2 "
                                     "seq=3 rand=13; group g1 seq=4 rand=12"});
  for (const Stored* stored : {&kG1Bobs, &kG2Bobs, &kG1Mine})
    EXPECT_EQ(StatusOf(*stored), 6);
  // Group messages leave the unread count by their sequences alone.
  EXPECT_EQ(log_.Count("10019"), 0u);
}

TEST_F(MessageRevokeTest, ForgedAndBrokenNoticesChangeNothing) {
  common::test::LogCollector logs;
  auto content = [](std::initializer_list<const Stored*> group,
                    std::initializer_list<const Stored*> c2c) {
    jov::standin::RevokeNotice notice;
    for (const Stored* stored : group)
      AddGroup(&notice, *stored);
    for (const Stored* stored : c2c)
      AddC2C(&notice, *stored);
    return notice.SerializeAsString();
  };
  jov::standin::RevokeNotice zero;
  zero.add_c2c()->set_sequence(6);
  zero.add_groups()->set_sequence(3);
  // Carol names herself as the sender of bob's messages: their sequence,
  // random and times under her name.
  jov::standin::RevokeNotice carol_names_herself;
  AddGroup(&carol_names_herself, kG1Bobs);
  carol_names_herself.mutable_groups(0)->set_sender_tiny_id(kCarol);
  AddC2C(&carol_names_herself, kBobs);
  carol_names_herself.mutable_c2c(0)->set_sender_tiny_id(kCarol);
  struct Case {
    const char* name;
    MessageType type;
    uint64_t sender;
    std::string sender_id;
    std::string content;
    uint64_t self;
  } cases[] = {
      {"a group member revokes another's message", MessageType::kGroup,
       kMallory, "mallory", content({&kG1Bobs}, {}), kMe},
      {"another user revokes bob's message", MessageType::kC2C, kMallory,
       "mallory", content({}, {&kBobs}), kMe},
      {"a member names herself the sender of another's message",
       MessageType::kGroup, kCarol, "carol",
       carol_names_herself.SerializeAsString(), kMe},
      {"a user names herself the sender of bob's message", MessageType::kC2C,
       kCarol, "carol", carol_names_herself.SerializeAsString(), kMe},
      {"the service's tiny id beside a user's name", MessageType::kGroup,
       kService, "mallory", content({&kG1Bobs}, {&kBobs}), kMe},
      {"a sender without a user id", MessageType::kGroup, kMallory, "",
       content({&kG1Bobs}, {&kBobs}), kMe},
      {"empty content", MessageType::kC2C, kBob, "bob", "", kMe},
      {"content that does not parse", MessageType::kC2C, kService, "",
       "\x1A\x09\x08", kMe},
      {"keys with zero ids", MessageType::kC2C, kService, "",
       zero.SerializeAsString(), kMe},
      {"nobody logged in", MessageType::kC2C, kService, "",
       content({&kG1Bobs}, {&kBobs}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    services_->self_tiny_id = c.self;
    PostNotice(c.type, c.sender, c.sender_id, c.content);
    Settle();
    // Nothing is told to the observer, the conversations or the groups.
    for (const char* told : {"revoked", "10005", "10013", "10016", "10019"})
      EXPECT_EQ(log_.Count(told), 0u) << told << Events();
    for (const Stored* stored : {&kBobs, &kG1Bobs, &kG1Mine})
      EXPECT_EQ(StatusOf(*stored), 2);
  }
  services_->self_tiny_id = kMe;
  EXPECT_TRUE(logs.Has("revoke ignored, not the sender of the stored "
                       "message|sender:mallory|count:1"));
  EXPECT_TRUE(logs.Has("revoke ignored, not the sender of the stored "
                       "message|sender:carol|count:1"));
  // Incomplete keys make one line per notice.
  EXPECT_TRUE(logs.Has("invalid revoked message key:"));
  EXPECT_EQ(logs.Count("invalid revoked message key:"), 1u);

  // An administrator may revoke anybody's.
  log_.Clear();
  PostNotice(MessageType::kGroup, kAdmin, "admin", content({&kG1Bobs}, {}));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") > 0; }))
      << Events();
  EXPECT_EQ(StatusOf(kG1Bobs), 6);
}

// The same on a loop with mock time, which the held revokes' waits follow.
class MessageRevokeHeldTest : public MessageRevokeTest {
 protected:
  MessageRevokeHeldTest() { mock_time_ = true; }

  // Carol's message number |number| to the user.
  static Stored Carols(uint64_t number) {
    return Stored{MessageType::kC2C,
                  "carol",
                  kCarol,
                  "",
                  70 + number,
                  90 + number,
                  1700000070 + number,
                  1700000071 + number};
  }

  // Stores carol's message number |number|, and starts the log afresh.
  Stored StoreCarols(uint64_t number) {
    const Stored carols = Carols(number);
    Store(carols);
    test::WaitForWrites();
    log_.Clear();
    return carols;
  }

  // The id service answers again, and knows every user of the directory.
  void NamesCome() {
    services_->unanswered.clear();
    services_->unresolvable.clear();
  }

  // The id service answers again after it could not be asked, whoever
  // asked it: what brings a wait for names forward.
  void ServiceAnswersAgain() {
    services_->AnswersAgain();
    Settle();
  }

  MessageRevoke* revoke() { return center_->revoke_for_testing(); }

  // The events that name a one-to-one message under an empty user id.
  size_t EventsNamingNobody() const { return log_.Count("c2c >"); }
};

// A one-to-one message whose sender cannot be named yet (the id service
// cannot be asked, or does not know her yet) is neither read, marked nor
// told under an empty user id: its revoke is held, the rest of the notice
// is obeyed at once, and once she can be named the revoke is applied and
// told, once. The notice may come from the service or from carol herself.
TEST_F(MessageRevokeHeldTest, ARevokeWhoseUsersCannotBeNamedWaitsForThem) {
  delegates_.group_privileged = {{"g1", "carol"}};
  enum class Names { kCannotBeAsked, kUnknown };
  enum class Brought { kByTheServicesReturn, kByTheWait };
  const struct {
    const char* name;
    Names names;
    uint64_t sender_tiny_id;
    const char* sender;
    Brought brought;
    // What is told at once, of the notice's other messages.
    const char* at_once;
    // Whether an earlier case revoked them already; else their two rows
    // are written revoked (each posting 10005) after they are told.
    bool revoked_before = false;
  } cases[] = {
      {"the service's notice, the id service down", Names::kCannotBeAsked,
       kService, "", Brought::kByTheServicesReturn,
       "revoked c2c bob>me seq=6 rand=8; group g1 seq=3 rand=11"},
      {"the service's notice, carol not known yet", Names::kUnknown, kService,
       "", Brought::kByTheWait,
       "revoked c2c bob>me seq=6 rand=8; group g1 seq=3 rand=11", true},
      // Bob's message is not hers; g1's she administers.
      {"carol's own notice, the id service down", Names::kCannotBeAsked, kCarol,
       "carol", Brought::kByTheWait, "revoked group g1 seq=3 rand=11", true},
  };
  uint64_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stored carols = StoreCarols(++number);
    if (c.names == Names::kCannotBeAsked)
      services_->unanswered = {kCarol};
    else
      services_->unresolvable = {kCarol};
    jov::standin::RevokeNotice notice;
    AddC2C(&notice, kBobs);
    AddC2C(&notice, carols);
    AddGroup(&notice, kG1Bobs);
    PostNotice(MessageType::kC2C, c.sender_tiny_id, c.sender,
               notice.SerializeAsString());
    ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
        << Events();
    // The rows it revokes are written after they are told: they are waited
    // for too, before they are read or any time passes.
    ASSERT_TRUE(loop_->RunUntil([this, &c] {
      return c.revoked_before || log_.Count("10005") >= 2;
    })) << Events();
    Settle();
    // The rest of the notice at once; carol's waits, untouched.
    EXPECT_EQ(log_.Filter("revoked"), std::vector<std::string>{c.at_once});
    EXPECT_EQ(StatusOf(kBobs), 6);
    EXPECT_EQ(StatusOf(kG1Bobs), 6);
    EXPECT_EQ(StatusOf(carols), 2);
    EXPECT_EQ(revoke()->HeldRevokesForTesting(), 1u);
    EXPECT_TRUE(revoke()->IsHeldRetryPendingForTesting());
    EXPECT_EQ(log_.Count("carol"), 0u) << Events();
    EXPECT_EQ(EventsNamingNobody(), 0u) << Events();

    log_.Clear();
    NamesCome();
    if (c.brought == Brought::kByTheServicesReturn)
      ServiceAnswersAgain();
    else
      loop_->FastForwardBy(imbase::TimeDelta::FromSeconds(
          MessageRevoke::kFirstHeldRetrySeconds));
    ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10019") > 0; }))
        << Events();
    Settle();
    const std::string key =
        "c2c carol>me seq=" + std::to_string(carols.sequence) +
        " rand=" + std::to_string(carols.random);
    EXPECT_EQ(StatusOf(carols), 6);
    EXPECT_EQ(log_.Filter("revoked"),
              std::vector<std::string>{"revoked " + key});
    EXPECT_EQ(log_.Filter("10005"),
              std::vector<std::string>{"10005 " + key + " status=6"});
    EXPECT_EQ(log_.Filter("10019"),
              std::vector<std::string>{"10019 carol seq=" +
                                       std::to_string(carols.sequence)});
    EXPECT_EQ(revoke()->HeldRevokesForTesting(), 0u);
    EXPECT_FALSE(revoke()->IsHeldRetryPendingForTesting());

    // Told once: nothing more comes of it, however long.
    loop_->FastForwardBy(imbase::TimeDelta::FromSeconds(
        2 * MessageRevoke::kMaxHeldRetrySeconds));
    ServiceAnswersAgain();
    Settle();
    EXPECT_EQ(log_.Count("revoked"), 1u) << Events();
    EXPECT_EQ(log_.Count("10005"), 1u) << Events();
    EXPECT_EQ(EventsNamingNobody(), 0u) << Events();
  }
}

// At most kMaxHeldRevokes revokes are held. A user who names many messages
// of users that cannot be named pushes out only her own, never bob's or
// the service's; a held revoke still not named kMaxHeldSeconds after it was
// held is given up, asked about only a few times on the way.
TEST_F(MessageRevokeHeldTest, HeldRevokesAreBoundedInNumberAndTime) {
  const Stored carols = Carols(1);
  Store(carols);
  test::WaitForWrites();
  // Bob's own revoke, and the service's of carol's message.
  services_->unanswered = {kBob, kCarol};
  jov::standin::RevokeNotice bobs;
  AddC2C(&bobs, kBobs);
  PostNotice(MessageType::kC2C, kBob, "bob", bobs.SerializeAsString());
  jov::standin::RevokeNotice services;
  AddC2C(&services, carols);
  PostNotice(MessageType::kC2C, kService, "", services.SerializeAsString());
  Settle();
  ASSERT_EQ(revoke()->HeldRevokesForTesting(), 2u);

  // Mallory names more messages than may be held, of users nobody can name
  // (tiny ids the id service is never asked about successfully).
  common::test::LogCollector logs;
  const size_t flood = MessageRevoke::kMaxHeldRevokes + 5;
  jov::standin::RevokeNotice mallorys;
  for (uint64_t i = 0; i < flood; ++i) {
    const uint64_t stranger = 40000 + i;
    services_->unanswered.insert(stranger);
    jov::standin::C2CRevoked* revoked = mallorys.add_c2c();
    revoked->set_sender_tiny_id(stranger);
    revoked->set_receiver_tiny_id(kMe);
    revoked->set_sequence(static_cast<uint32_t>(i + 1));
    revoked->set_random(i + 1);
  }
  PostNotice(MessageType::kC2C, kMallory, "mallory",
             mallorys.SerializeAsString());
  Settle();
  EXPECT_EQ(revoke()->HeldRevokesForTesting(), MessageRevoke::kMaxHeldRevokes);
  // One line for the notice, whatever it names.
  EXPECT_EQ(logs.Count("revoke of messages held until their users can be "
                       "named|count:105|held:100|dropped:7"),
            1u)
      << logs.All();

  // Bob and carol can be named again: their revokes are applied and told.
  log_.Clear();
  services_->unanswered.erase(kBob);
  services_->unanswered.erase(kCarol);
  ServiceAnswersAgain();
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 1; }))
      << Events();
  // The service's revoke is told before its row is written, bob's after:
  // both rows (10005 each) are waited for before any time passes.
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") > 1; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(kBobs), 6);
  EXPECT_EQ(StatusOf(carols), 6);
  EXPECT_EQ(log_.Count("revoked"), 2u) << Events();
  EXPECT_EQ(log_.Count("revoked c2c bob>me seq=6 rand=8"), 1u);
  EXPECT_EQ(log_.Count("revoked c2c carol>me seq=71 rand=91"), 1u);
  EXPECT_EQ(revoke()->HeldRevokesForTesting(),
            MessageRevoke::kMaxHeldRevokes - 2);

  // Mallory's are never named: asked about again ever more rarely, then
  // given up, all of them.
  log_.Clear();
  for (int64_t waited = 0; waited <= MessageRevoke::kMaxHeldSeconds;
       waited += MessageRevoke::kMaxHeldRetrySeconds) {
    loop_->FastForwardBy(
        imbase::TimeDelta::FromSeconds(MessageRevoke::kMaxHeldRetrySeconds));
  }
  loop_->FastForwardBy(
      imbase::TimeDelta::FromSeconds(MessageRevoke::kMaxHeldRetrySeconds));
  Settle();
  EXPECT_EQ(revoke()->HeldRevokesForTesting(), 0u);
  EXPECT_FALSE(revoke()->IsHeldRetryPendingForTesting());
  EXPECT_TRUE(logs.Has("revoke given up, users cannot be named|count:98|"))
      << logs.All();
  // Each wait half the time held, from 1 s up to 64 s: about 20 asks in
  // 10 minutes.
  const size_t asks = log_.Count("convert tiny ids");
  EXPECT_GT(asks, 0u);
  EXPECT_LE(asks, 24u) << Events();
  EXPECT_EQ(log_.Count("revoked"), 0u) << Events();
}

// Held revokes belong to the login: a logout drops them whether they wait
// for their retry or an ask about their users is under way, and nothing of
// them reaches the next login, even once their users can be named; a
// revoke of the user's own under way is answered once, with 6222. A revoke
// held in the next login is applied as usual.
TEST_F(MessageRevokeHeldTest, ALogoutDropsTheHeldRevokes) {
  enum class At { kFirstAsk, kWaiting, kRetryAsk };
  const struct {
    const char* name;
    At at;
  } cases[] = {{"its first ask under way", At::kFirstAsk},
               {"waiting for its retry", At::kWaiting},
               {"the ask of its retry under way", At::kRetryAsk}};
  uint64_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stored carols = StoreCarols(++number);
    services_->unanswered = {kCarol};
    const size_t requests = services_->RequestsOf(kC2CRevoke).size();
    std::shared_ptr<Answered> own = Revoke(kMine.Key());
    const size_t index = WaitForRequest(kC2CRevoke, requests + 1);
    ASSERT_LT(index, services_->requests.size());
    jov::standin::RevokeNotice notice;
    AddC2C(&notice, carols);
    PostNotice(MessageType::kC2C, kService, "", notice.SerializeAsString());
    if (c.at != At::kFirstAsk) {
      Settle();
      ASSERT_EQ(revoke()->HeldRevokesForTesting(), 1u);
    }
    if (c.at == At::kRetryAsk) {
      // The answer that would name her comes after the logout.
      NamesCome();
      revoke()->OnIDServiceAnswersAgain();
    }
    center_->Uninit();
    EXPECT_EQ(own->runs, 1);
    EXPECT_EQ(own->code, 6222);
    EXPECT_EQ(revoke()->HeldRevokesForTesting(), 0u);
    EXPECT_FALSE(revoke()->IsHeldRetryPendingForTesting());
    center_->Init();

    // The next login: carol can be named, pushes name users, time passes,
    // the service answers the old revoke.
    NamesCome();
    services_->Answer(index, 0, "", C2CReply(0, ""));
    ServiceAnswersAgain();
    loop_->FastForwardBy(imbase::TimeDelta::FromSeconds(
        2 * MessageRevoke::kMaxHeldRetrySeconds));
    Settle();
    EXPECT_EQ(own->runs, 1);
    EXPECT_EQ(StatusOf(carols), 2);
    EXPECT_EQ(StatusOf(kMine), 2);
    EXPECT_EQ(log_.Count("carol"), 0u) << Events();
    EXPECT_EQ(revoke()->HeldRevokesForTesting(), 0u);
  }

  // A revoke held in this login is applied once carol can be named.
  const Stored carols = StoreCarols(++number);
  services_->unanswered = {kCarol};
  jov::standin::RevokeNotice notice;
  AddC2C(&notice, carols);
  PostNotice(MessageType::kC2C, kService, "", notice.SerializeAsString());
  Settle();
  EXPECT_EQ(revoke()->HeldRevokesForTesting(), 1u);
  NamesCome();
  ServiceAnswersAgain();
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  // Told before its row is written: the row (10005) is waited for too.
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") > 0; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(carols), 6);
  EXPECT_EQ(log_.Count("revoked c2c carol>me"), 1u) << Events();
}

// A partial outage: the id service is never asked about carol, and answers
// other asks, each answer telling its return: every second, or during
// every ask about the held revoke. Each wait is cut short once at most, the
// back-off going on as if it had not been, and an ask that the service
// answered during is followed at once by one more at most.
TEST_F(MessageRevokeHeldTest, APartialOutageCostsABoundedCountOfAsks) {
  const struct {
    const char* name;
    bool during_every_ask;
    int64_t seconds;
  } cases[] = {
      {"told every second", false, 60},
      {"told during every ask, no time passing", true, 0},
  };
  uint64_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stored carols = StoreCarols(++number);
    services_->unanswered = {kCarol};
    services_->others_answered_meanwhile = c.during_every_ask;
    jov::standin::RevokeNotice notice;
    AddC2C(&notice, carols);
    PostNotice(MessageType::kC2C, kService, "", notice.SerializeAsString());
    Settle();
    ASSERT_EQ(revoke()->HeldRevokesForTesting(), 1u);
    for (int64_t second = 1; second <= c.seconds; ++second) {
      loop_->FastForwardBy(imbase::TimeDelta::FromSeconds(1));
      Settle();
      ServiceAnswersAgain();
    }
    const std::vector<std::string> asks = log_.Filter("convert tiny ids");
    const size_t asks_of_carol = std::count_if(
        asks.begin(), asks.end(), [](const std::string& ask) {
          return ask.find(std::to_string(kCarol)) != std::string::npos;
        });
    // The asks of the back-off alone: the first, then every half of the
    // time held, from a second; one more at most in the wait after each.
    size_t timed = 1;
    for (int64_t at = 1000; at <= c.seconds * 1000;
         at += std::clamp<int64_t>(at / 2, 1000, 64000)) {
      ++timed;
    }
    EXPECT_LE(asks_of_carol, 2 * timed) << Events();
    EXPECT_GE(asks_of_carol, timed) << Events();
    EXPECT_EQ(revoke()->HeldRevokesForTesting(), 1u);
    EXPECT_TRUE(revoke()->IsHeldRetryPendingForTesting());
    EXPECT_EQ(StatusOf(carols), 2);
    // A logout drops it before the next case.
    center_->Uninit();
    center_->Init();
    services_->others_answered_meanwhile = false;
  }
}

// A notice from a plain user revokes, of the messages it names, only those
// the store says that user sent, and tells only of those.
TEST_F(MessageRevokeTest, AUsersNoticeRevokesOnlyWhatTheStoreSaysTheySent) {
  jov::standin::RevokeNotice notice;
  AddGroup(&notice, kG1Bobs);
  AddGroup(&notice, kG1Mine);
  AddGroup(&notice, kG2Bobs);
  PostNotice(MessageType::kGroup, kBob, "bob", notice.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(kG1Bobs), 6);
  EXPECT_EQ(StatusOf(kG2Bobs), 6);
  EXPECT_EQ(StatusOf(kG1Mine), 2);
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{
                "revoked group g1 seq=3 rand=11; group g2 seq=3 rand=13"});
  EXPECT_EQ(log_.Filter("10016"),
            (std::vector<std::string>{"10016 g1 3", "10016 g2 3"}));
  EXPECT_EQ(log_.Filter("10013"),
            (std::vector<std::string>{"10013 g1 seq=3", "10013 g2 seq=3"}));
  EXPECT_EQ(log_.Count("10005"), 2u);

  // A message not stored is not told of; one the user sent from another
  // device is.
  log_.Clear();
  jov::standin::RevokeNotice own;
  AddC2C(&own, kMine);
  Stored unknown = kBobs;
  unknown.sequence = 99;
  AddC2C(&own, unknown);
  own.mutable_c2c(1)->set_sender_tiny_id(kMe);
  PostNotice(MessageType::kC2C, kMe, "me", own.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(kMine), 6);
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked c2c me>bob seq=5 rand=7"});
}

TEST_F(MessageRevokeTest, ANoticeRevokesAtMostSoManyMessages) {
  jov::standin::RevokeNotice notice;
  for (uint32_t sequence = 1; sequence <= MessageRevoke::kMaxNoticeKeys + 1;
       ++sequence) {
    jov::standin::GroupRevoked* revoked = notice.add_groups();
    revoked->set_group_id("g9");
    revoked->set_sequence(sequence);
  }
  PostNotice(MessageType::kGroup, kService, "", notice.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  const std::vector<std::string> sequences = log_.Filter("10016 g9");
  ASSERT_EQ(sequences.size(), 1u);
  EXPECT_NE(sequences[0].find(" 1000"), std::string::npos);
  EXPECT_EQ(sequences[0].find(" 1001"), std::string::npos);
  Settle();
}

// A group's owner and administrators, by the roles the group module
// stored, revoke any member's message; the group's other members do not.
// Two notices of one message are judged one after the other, as they came.
TEST_F(MessageRevokeTest,
       AGroupsOwnerAndAdministratorsRevokeAnyMembersMessage) {
  delegates_.group_privileged = {{"g1", "carol"}, {"g2", "mallory"}};
  jov::standin::RevokeNotice notice;
  AddGroup(&notice, kG1Bobs);
  // Mallory administers g2, not g1.
  PostNotice(MessageType::kGroup, kMallory, "mallory",
             notice.SerializeAsString());
  Settle();
  EXPECT_EQ(StatusOf(kG1Bobs), 2);
  EXPECT_EQ(log_.Count("revoked"), 0u) << Events();
  EXPECT_EQ(
      delegates_.role_requests,
      (std::vector<std::pair<std::string, std::string>>{{"g1", "mallory"}}));

  // A member's and the administrator's notices, one after the other.
  delegates_.role_requests.clear();
  PostNotice(MessageType::kGroup, kMallory, "mallory",
             notice.SerializeAsString());
  PostNotice(MessageType::kGroup, kCarol, "carol", notice.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(kG1Bobs), 6);
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked group g1 seq=3 rand=11"});
  EXPECT_EQ(log_.Count("10005"), 1u);
  EXPECT_EQ(delegates_.role_requests,
            (std::vector<std::pair<std::string, std::string>>{
                {"g1", "mallory"}, {"g1", "carol"}}));
  // The sender's own needs no role; one-to-one messages have none.
  delegates_.role_requests.clear();
  jov::standin::RevokeNotice others;
  AddGroup(&others, kG2Bobs);
  AddC2C(&others, kBobs);
  PostNotice(MessageType::kGroup, kBob, "bob", others.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 1; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(kG2Bobs), 6);
  EXPECT_TRUE(delegates_.role_requests.empty());
}

// A member's revoke of a group message that is not stored yet waits for
// it: once the message comes and is stored, the revoke is applied and
// told, when its revoker sent it.
TEST_F(MessageRevokeTest,
       ARevokeThatCameBeforeItsMessageIsAppliedOnceItIsStored) {
  delegates_.group_types["g1"] = "Public";
  const Stored late{MessageType::kGroup, "bob",     kBob, "g1", 20, 20,
                    1700000020,          1700000020};
  const Stored forged{MessageType::kGroup, "bob",     kBob, "g1", 21, 21,
                      1700000021,          1700000021};
  jov::standin::RevokeNotice bobs;
  AddGroup(&bobs, late);
  jov::standin::RevokeNotice mallorys;
  AddGroup(&mallorys, forged);
  PostNotice(MessageType::kGroup, kBob, "bob", bobs.SerializeAsString());
  PostNotice(MessageType::kGroup, kMallory, "mallory",
             mallorys.SerializeAsString());
  Settle();
  EXPECT_EQ(log_.Count("revoked"), 0u) << Events();
  EXPECT_EQ(center_->recent_group_messages_for_testing()->waiting_for_testing(),
            2u);

  DeliverAndWait(
      test::PushBody(test::GroupRecord(kBob, "g1", 20, 20, "late"), "s1"));
  DeliverAndWait(
      test::PushBody(test::GroupRecord(kBob, "g1", 21, 21, "forged"), "s2"));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(late), 6);
  EXPECT_EQ(StatusOf(forged), 2);
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked group g1 seq=20 rand=20"});
  EXPECT_EQ(log_.Count("10005"), 1u);
  EXPECT_EQ(center_->recent_group_messages_for_testing()->waiting_for_testing(),
            0u);
}

// Mallory, a stranger to g9, names 1,000 of its messages in one notice,
// twice. Each of her notices takes only a few of the places where revokes
// wait for their message, and is logged in a few lines; bob's revokes that
// came before their messages, one before hers and one after, are applied
// once the messages come.
TEST_F(MessageRevokeTest,
       AStrangersNoticePushesOutNoRevokeWaitingForItsMessage) {
  delegates_.group_types["g1"] = "Public";
  const Stored early{MessageType::kGroup, "bob",     kBob, "g1", 20, 20,
                     1700000020,          1700000020};
  const Stored later{MessageType::kGroup, "bob",     kBob, "g1", 22, 22,
                     1700000022,          1700000022};
  jov::standin::RevokeNotice bobs_early;
  AddGroup(&bobs_early, early);
  PostNotice(MessageType::kGroup, kBob, "bob", bobs_early.SerializeAsString());
  Settle();

  jov::standin::RevokeNotice strangers;
  for (uint32_t sequence = 1; sequence <= MessageRevoke::kMaxNoticeKeys;
       ++sequence) {
    AddGroup(&strangers,
             Stored{MessageType::kGroup, "mallory", kMallory, "g9", sequence,
                    sequence, 1700000000u + sequence, 1700000000u + sequence});
  }
  for (int notice = 0; notice < 2; ++notice) {
    common::test::LogCollector logs;
    PostNotice(MessageType::kGroup, kMallory, "mallory",
               strangers.SerializeAsString());
    Settle();
    // What became of it, in one line; no line of its own for any message
    // (but the list of them all, when it fits in a line).
    EXPECT_EQ(logs.Count("revoke of messages not known yet|sender:mallory|"
                         "waiting:10|passed_over:990|"),
              1u)
        << logs.All();
    for (const char* named : {"sequence:2|", "sequence:500|"})
      EXPECT_LE(logs.Count(named), 1u) << logs.All();
  }
  jov::standin::RevokeNotice bobs_later;
  AddGroup(&bobs_later, later);
  PostNotice(MessageType::kGroup, kBob, "bob", bobs_later.SerializeAsString());
  Settle();
  RecentGroupMessages* recent = center_->recent_group_messages_for_testing();
  EXPECT_EQ(recent->waiting_for_testing("bob"), 2u);
  EXPECT_EQ(recent->waiting_for_testing("mallory"),
            2 * MessageRevoke::kMaxWaitingPerNotice);
  EXPECT_EQ(log_.Count("revoked"), 0u) << Events();

  DeliverAndWait(
      test::PushBody(test::GroupRecord(kBob, "g1", 20, 20, "early"), "s1"));
  DeliverAndWait(
      test::PushBody(test::GroupRecord(kBob, "g1", 22, 22, "later"), "s2"));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 1; }))
      << Events();
  Settle();
  EXPECT_EQ(StatusOf(early), 6);
  EXPECT_EQ(StatusOf(later), 6);
  EXPECT_EQ(log_.Filter("revoked"),
            (std::vector<std::string>{"revoked group g1 seq=20 rand=20",
                                      "revoked group g1 seq=22 rand=22"}));
}

// Live-broadcast rooms store nothing: a member's revoke is judged on the
// senders of the room's messages the dispatcher handed on, and told when
// the revoker sent the message, at once or once it comes.
TEST_F(MessageRevokeTest, LiveRoomRevokesAreJudgedOnTheSendersOfItsMessages) {
  delegates_.group_types["live"] = "AVChatRoom";
  auto in_live = [](uint32_t number) {
    return Stored{MessageType::kGroup,
                  "bob",
                  kBob,
                  "live",
                  number,
                  number,
                  1700000000u + number,
                  1700000000u + number};
  };
  for (uint32_t number : {1u, 2u}) {
    DeliverAndWait(test::PushBody(
        test::GroupRecord(kBob, "live", number, number, "hi"), "s"));
  }
  struct Case {
    const char* name;
    uint64_t sender_tiny_id;
    const char* sender;
    uint32_t number;
    const char* told;
  } cases[] = {
      {"its sender", kBob, "bob", 1, "revoked group live seq=1 rand=1"},
      {"another member", kMallory, "mallory", 2, nullptr},
      {"the service", kService, "", 2, "revoked group live seq=2 rand=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    jov::standin::RevokeNotice notice;
    AddGroup(&notice, in_live(c.number));
    PostNotice(MessageType::kGroup, c.sender_tiny_id, c.sender,
               notice.SerializeAsString());
    Settle();
    if (c.told) {
      EXPECT_EQ(log_.Filter("revoked"), std::vector<std::string>{c.told});
    } else {
      EXPECT_EQ(log_.Count("revoked"), 0u) << Events();
    }
    // Nothing stored changes.
    EXPECT_EQ(log_.Count("10005"), 0u) << Events();
  }

  // Before its message: told once the message is announced, after it.
  log_.Clear();
  jov::standin::RevokeNotice early;
  AddGroup(&early, in_live(3));
  PostNotice(MessageType::kGroup, kBob, "bob", early.SerializeAsString());
  Settle();
  EXPECT_EQ(log_.Count("revoked"), 0u) << Events();
  DeliverAndWait(
      test::PushBody(test::GroupRecord(kBob, "live", 3, 3, "hi"), "s"));
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("revoked") > 0; }))
      << Events();
  EXPECT_EQ(log_.Filter("revoked"),
            std::vector<std::string>{"revoked group live seq=3 rand=3"});

  // A logout forgets the room and the revokes still waiting.
  jov::standin::RevokeNotice waiting;
  AddGroup(&waiting, in_live(4));
  PostNotice(MessageType::kGroup, kBob, "bob", waiting.SerializeAsString());
  Settle();
  RecentGroupMessages* recent = center_->recent_group_messages_for_testing();
  EXPECT_EQ(recent->waiting_for_testing(), 1u);
  center_->Uninit();
  EXPECT_FALSE(recent->IsLiveRoom("live"));
  EXPECT_EQ(recent->waiting_for_testing(), 0u);
  center_->Init();
}

// ---- Missed group revokes ----

TEST_F(MessageRevokeTest, MissedGroupRevokesAreFetchedAndApplied) {
  // Nothing to ask for.
  center_->SynchronizeGroupRevokeMessage("", 100, 200);
  center_->SynchronizeGroupRevokeMessage("g1", 200, 200);
  loop_->RunUntilIdle();
  EXPECT_TRUE(services_->RequestsOf(kRevokeList).empty());

  center_->SynchronizeGroupRevokeMessage("g1", 100, 200);
  const size_t index = WaitForRequest(kRevokeList);
  ASSERT_LT(index, services_->requests.size());
  jov::standin::GroupRevokeListRequest request;
  ASSERT_TRUE(request.ParseFromString(services_->requests[index].body));
  EXPECT_EQ(request.kind(), 1);
  EXPECT_EQ(request.group_id(), "g1");
  EXPECT_EQ(request.start_time(), 100u);
  EXPECT_EQ(request.end_time(), 200u);
  EXPECT_EQ(request.count(), 1000u);
  EXPECT_EQ(request.flag(), 1u);

  jov::standin::GroupRevokeListReply reply;
  reply.mutable_result()->set_code(0);
  jov::standin::ListedRevoke* listed =
      reply.add_notices()->mutable_body()->add_messages();
  listed->set_sequence(3);
  listed->set_sender_tiny_id(kBob);
  listed->set_client_time(static_cast<uint32_t>(kG1Bobs.client_time));
  listed->set_random(kG1Bobs.random);
  services_->Answer(index, 0, "", reply.SerializeAsString());
  ASSERT_TRUE(loop_->RunUntil([this] { return log_.Count("10005") > 0; }))
      << Events();
  EXPECT_EQ(StatusOf(kG1Bobs), 6);
  EXPECT_EQ(log_.Filter("10013"), std::vector<std::string>{"10013 g1 seq=3"});
  EXPECT_EQ(log_.Filter("10016"), std::vector<std::string>{"10016 g1 3"});
  EXPECT_EQ(log_.Count("revoked group g1 seq=3"), 1u);

  // A refused fetch applies nothing, whatever it lists.
  log_.Clear();
  center_->SynchronizeGroupRevokeMessage("g1", 200, 300);
  const size_t refused = WaitForRequest(kRevokeList, 2);
  ASSERT_LT(refused, services_->requests.size());
  reply.mutable_result()->set_code(10007);
  listed->set_sequence(4);
  listed->set_random(kG1Mine.random);
  listed->set_client_time(static_cast<uint32_t>(kG1Mine.client_time));
  services_->Answer(refused, 0, "", reply.SerializeAsString());
  Settle();
  EXPECT_EQ(log_.Count("100") + log_.Count("revoked"), 0u) << Events();
  EXPECT_EQ(StatusOf(kG1Mine), 2);
}

TEST_F(MessageRevokeTest, UninitAnswersRevokesUnderWayAndDropsTheirReplies) {
  // Uninit comes before the service's reply, or once the reply came while
  // the stored copy is being marked.
  const struct {
    const char* name;
    bool replied;
  } cases[] = {{"waiting for the service", false},
               {"marking the stored copy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    const size_t number = services_->RequestsOf(kC2CRevoke).size() + 1;
    std::shared_ptr<Answered> answered = Revoke(kMine.Key());
    const size_t index = WaitForRequest(kC2CRevoke, number);
    ASSERT_LT(index, services_->requests.size());
    if (c.replied)
      services_->Answer(index, 0, "", C2CReply(0, ""));
    center_->Uninit();
    EXPECT_EQ(answered->runs, 1);
    EXPECT_EQ(answered->code, 6222);
    center_->Init();

    if (!c.replied)
      services_->Answer(index, 0, "", C2CReply(0, ""));
    Settle();
    EXPECT_EQ(answered->runs, 1);
    // Only the key as sent, posted with the reply before Uninit.
    EXPECT_EQ(log_.Count("10005"), c.replied ? 1u : 0u) << Events();
    EXPECT_EQ(StatusOf(kMine), 2);
  }
}

}  // namespace
}  // namespace message
}  // namespace im
