/*
 * Checks the shared helpers that report who is logged in, place a message in a conversation, order
 * and compare messages, find users without a name, and log failures. Messages are built in memory,
 * passed to the helpers and compared with expected results, often row by row from a table. Several
 * helpers also read the login status from the process-wide status board, so a test that needs a
 * logged-in user writes that slot before the call. The logging tests create a collector first,
 * make the call, and then look the line up by its text to learn its level.
 */
#include "core/module/utility/module_util.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/include/im_message_element.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/system_config_fixture.h"

namespace im {
namespace {

// The direction is not worked out from the user ids, so a caller must keep sent_by_me in step with
// sender and receiver: a received message is C2C("peer", "me", false, ...). Tiny ids and random
// keep their defaults, so two messages built with the same users and sequence count as the same
// message.
std::unique_ptr<Message> C2C(const std::string& sender,
                             const std::string& receiver,
                             bool sent_by_me,
                             uint64_t server_time,
                             uint64_t client_time,
                             uint64_t sequence) {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->sender_user_id = sender;
  message->receiver_user_id = receiver;
  message->is_message_sender = sent_by_me;
  message->server_time = server_time;
  message->client_time = client_time;
  message->sequence = sequence;
  return message;
}

// The client time stays unset, so any ordering by time in the group cases rests on server_time.
// The sender is the same for every group message, which keeps it from deciding a comparison.
std::unique_ptr<Message> Group(const std::string& group_id,
                               uint64_t server_time,
                               uint64_t sequence) {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kGroup;
  message->group_id = group_id;
  message->sender_user_id = "someone";
  message->server_time = server_time;
  message->sequence = sequence;
  return message;
}

// These tests need a stored ticket, which UseTicket from the base fixture provides.
class ModuleUtilIdentityTest : public common::testing::SystemConfigFixture {};

TEST_F(ModuleUtilIdentityTest, SelfIdsComeFromTheStoredTicket) {
  // Read before any ticket is stored, so that the values checked after UseTicket can only have
  // come from it.
  EXPECT_EQ(GetSelfTinyID(), 0u);
  EXPECT_EQ(GetSelfUserID(), "");
  UseTicket(144115188075855873ull, "a2", "d2", "key");
  EXPECT_EQ(GetSelfTinyID(), 144115188075855873ull);
  // The call above passes no user id, so "user" is supplied by the fixture; a change there must be
  // matched here.
  EXPECT_EQ(GetSelfUserID(), "user");

  UserInfo me;
  me.user_id = "user";
  me.nick_name = "Me";
  // The profile has its own setter, apart from the ticket, so it must be stored before
  // GetSelfUserInfo can return the nick name.
  common::SystemConfig::GetInstance()->SetLoginUserInfo(me);
  EXPECT_EQ(GetSelfUserInfo().nick_name, "Me");
}

// The login status slot is on the process-wide board: each test leaves it
// empty.
class ModuleUtilTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this, a kLogined left behind by one test would change the log levels in the next:
    // WorkCutShortIsLoggedAtInfo runs its table on an empty board and expects interrupted requests
    // at info.
    common::StatusCenter::GetInstance()->ResetForTesting();
  }
};

TEST_F(ModuleUtilTest, LoginStatusIsTheSlotMirror) {
  // A slot nobody has written reads as 0, which the helpers treat as nobody being logged in.
  EXPECT_EQ(static_cast<int>(GetLoginStatus()), 0);
  // The slot holds a plain integer that GetLoginStatus turns into the enum. Writing 1 and 4 as
  // numbers ties the enum values down: renumbering LoginStatus makes this test fail.
  common::StatusCenter::GetInstance()->SetIntValue(common::kStatusLoginStatus,
                                                   1);
  EXPECT_EQ(GetLoginStatus(), LoginStatus::kLogined);
  common::StatusCenter::GetInstance()->SetIntValue(common::kStatusLoginStatus,
                                                   4);
  EXPECT_EQ(GetLoginStatus(), LoginStatus::kLogouting);
}

TEST_F(ModuleUtilTest, Validity) {
  // Tiny ids below 10000 are reserved, so 9999 is the last one refused and 10000 the first that
  // can belong to a user. The naming helpers tested further down skip reserved ids by the same
  // bound.
  EXPECT_FALSE(IsValidTinyID(0));
  EXPECT_FALSE(IsValidTinyID(9999));
  EXPECT_TRUE(IsValidTinyID(10000));
  EXPECT_FALSE(IsValidUserID(""));
  // Only emptiness makes a user id invalid; a blank is neither trimmed nor refused.
  EXPECT_TRUE(IsValidUserID(" "));
}

TEST_F(ModuleUtilTest, NoticesFromTheUsersOwnAccountOrTheService) {
  // from_service and obeyed are separate because a notice from the user's own account is obeyed
  // without coming from the service.
  struct Case {
    const char* name;
    uint64_t sender_tiny_id;
    const char* sender_user_id;
    uint64_t self_tiny_id;
    bool from_service;
    bool obeyed;
  } cases[] = {
      {"the user's own account", 20001, "me", 20001, false, true},
      {"another user", 20002, "peer", 20001, false, false},
      {"the service: no user", 0, "", 20001, true, true},
      {"the service: a reserved tiny id", 9999, "", 20001, true, true},
      {"a user named with tiny id 0", 0, "peer", 20001, false, false},
      {"a user named with a reserved tiny id", 9999, "peer", 20001, false,
       false},
      {"nobody logged in", 20001, "me", 0, false, false},
  };
  for (const Case& c : cases) {
    Message message;
    message.sender_tiny_id = c.sender_tiny_id;
    message.sender_user_id = c.sender_user_id;
    // Both signs are needed: a tiny id that is no user's and an empty user id. 9999 with "" is the
    // service, while 9999 with "peer" is not.
    EXPECT_EQ(IsFromService(&message), c.from_service) << c.name;
    // A notice is obeyed when the sender's tiny id equals the user's own, as 20001 does in the
    // first row, or when the service sent it. With a self id of 0, sender 20001 matches nothing
    // and is refused.
    EXPECT_EQ(IsFromSelfOrService(&message, c.self_tiny_id), c.obeyed)
        << c.name;
  }
  EXPECT_FALSE(IsFromService(nullptr));
  EXPECT_FALSE(IsFromSelfOrService(nullptr, 20001));
}

TEST_F(ModuleUtilTest, ConversationOfAMessage) {
  auto sent = C2C("me", "peer", true, 0, 0, 0);
  // A one-to-one conversation is named after the other side: the receiver of a sent message, the
  // sender of a received one. Both messages therefore belong to "peer".
  auto received = C2C("peer", "me", false, 0, 0, 0);
  auto group = Group("g1", 0, 0);
  // Differs from the sent message in its type alone, which shows that the type decides: the same
  // users now give an empty conversation id.
  auto synced = C2C("me", "peer", true, 0, 0, 0);
  synced->message_type = MessageType::kMultipleSynchronize;

  EXPECT_EQ(GetConversationID(sent.get()), "peer");
  EXPECT_EQ(GetConversationID(received.get()), "peer");
  EXPECT_EQ(GetConversationID(group.get()), "g1");
  EXPECT_EQ(GetConversationID(synced.get()), "");
  EXPECT_EQ(GetConversationID(static_cast<const Message*>(nullptr)), "");
  // The key must lead to the same conversation as its message, so it has to carry the direction,
  // the users and the group id.
  EXPECT_EQ(GetConversationID(received->GetMessageKey()), "peer");
  EXPECT_EQ(GetConversationID(group->GetMessageKey()), "g1");

  const ConversationKey c2c = GetConversationKey(received.get());
  EXPECT_EQ(c2c.conversation_type, ConversationType::kC2C);
  EXPECT_EQ(c2c.conversation_id, "peer");
  const ConversationKey from_key = GetConversationKey(group->GetMessageKey());
  EXPECT_EQ(from_key.conversation_type, ConversationType::kGroup);
  EXPECT_EQ(from_key.conversation_id, "g1");
  // Any type but one-to-one counts as a group conversation.
  EXPECT_EQ(GetConversationKey(synced.get()).conversation_type,
            ConversationType::kGroup);
  // The cast selects the Message overload; a bare nullptr would fit the Conversation overload
  // equally well and would not compile.
  const ConversationKey none =
      GetConversationKey(static_cast<const Message*>(nullptr));
  EXPECT_EQ(static_cast<int>(none.conversation_type), 0);
  EXPECT_EQ(none.conversation_id, "");

  Conversation conversation;
  conversation.conversation_type = ConversationType::kC2C;
  conversation.c2c_user_id = "peer";
  // Both ids are filled in so that reading the wrong one shows up: the type alone switches the
  // result from "peer" to "g9".
  conversation.group_id = "g9";
  EXPECT_EQ(GetConversationKey(&conversation).conversation_id, "peer");
  conversation.conversation_type = ConversationType::kGroup;
  EXPECT_EQ(GetConversationKey(&conversation).conversation_id, "g9");
  EXPECT_EQ(static_cast<int>(
                GetConversationKey(static_cast<const Conversation*>(nullptr))
                    .conversation_type),
            0);

  EXPECT_EQ(GetBusinessID(MessageType::kGroup), BusinessID::kGroup);
  EXPECT_EQ(GetBusinessID(MessageType::kC2C), BusinessID::kC2C);
  // The two mappings fall back in opposite directions: this type gets the one-to-one business id
  // here, yet a group conversation key above.
  EXPECT_EQ(GetBusinessID(MessageType::kMultipleSynchronize), BusinessID::kC2C);
}

TEST_F(ModuleUtilTest, MessageTimePrefersTheServerTime) {
  // A server time of 0 means it is not set, so the client time of 100 is used.
  auto message = C2C("a", "b", true, 0, 100, 0);
  EXPECT_EQ(GetMessageTime(message.get()), 100u);
  // Smaller than the client time, which shows that the server time wins by being set and not by
  // being the later one.
  message->server_time = 90;
  EXPECT_EQ(GetMessageTime(message.get()), 90u);
  // Taken after the server time was set, so the key carries 90 as well.
  const MessageKey key = message->GetMessageKey();
  EXPECT_EQ(GetMessageTime(key), 90u);
  EXPECT_EQ(GetMessageTime(&key), 90u);
  EXPECT_EQ(GetMessageTime(static_cast<const Message*>(nullptr)), 0u);
  EXPECT_EQ(GetMessageTime(static_cast<const MessageKey*>(nullptr)), 0u);
}

// The order is strict: equal messages are not greater than each other, and a null message ranks
// below any real one.
TEST_F(ModuleUtilTest, MessageOrder) {
  struct Case {
    const char* name;
    std::unique_ptr<Message> a;
    std::unique_ptr<Message> b;
    bool greater;
  };
  // Two group messages compare by sequence first, so 7 at time 100 beats 5 at time 200, and time
  // only breaks a tie. Other pairs compare by time first: 20 beats 10 although the sequences are 1
  // and 9. Sequence then breaks a tie between one-to-one messages of the same sender only; with
  // different senders neither counts as greater. A group message against a one-to-one message goes
  // by time, so 10 loses to 20 despite its sequence of 99.
  Case cases[] = {
      {"group by sequence whatever the time", Group("g", 100, 7),
       Group("g", 200, 5), true},
      {"group by sequence, reversed", Group("g", 200, 5), Group("g", 100, 7),
       false},
      {"group equal sequence by time", Group("g", 200, 5), Group("g", 100, 5),
       true},
      {"group equal sequence and time", Group("g", 100, 5), Group("g", 100, 5),
       false},
      {"c2c by time", C2C("x", "y", true, 20, 0, 1),
       C2C("x", "y", true, 10, 0, 9), true},
      {"c2c client time when no server time", C2C("x", "y", true, 0, 30, 1),
       C2C("x", "y", true, 20, 0, 1), true},
      {"c2c same time, same sender, by sequence", C2C("x", "y", true, 10, 0, 4),
       C2C("x", "y", true, 10, 0, 3), true},
      {"c2c same time, same sender, lower sequence",
       C2C("x", "y", true, 10, 0, 3), C2C("x", "y", true, 10, 0, 4), false},
      {"c2c same time, other senders", C2C("x", "y", true, 10, 0, 4),
       C2C("y", "x", false, 10, 0, 3), false},
      {"c2c same time and sequence", C2C("x", "y", true, 10, 0, 4),
       C2C("x", "y", true, 10, 0, 4), false},
      {"group against c2c by time", Group("g", 10, 99),
       C2C("x", "y", true, 20, 0, 1), false},
      {"null a", nullptr, Group("g", 1, 1), false},
      {"null b", Group("g", 1, 1), nullptr, true},
      {"both null", nullptr, nullptr, false},
  };
  // Taken by reference because a case owns its messages through unique_ptr and cannot be copied.
  for (const Case& c : cases)
    EXPECT_EQ(IsMessageGreater(c.a.get(), c.b.get()), c.greater) << c.name;
}

TEST_F(ModuleUtilTest, SameMessageAndDraft) {
  auto a = C2C("x", "y", true, 10, 0, 4);
  auto b = C2C("x", "y", false, 99, 5, 4);  // times and flags do not count
  EXPECT_TRUE(IsSameMessage(a.get(), b.get()));
  // Users and sequence still match, so random alone tells the two messages apart.
  b->random = 1;
  EXPECT_FALSE(IsSameMessage(a.get(), b.get()));
  // Two nulls count as the same message, a null and a real one do not, whichever side the null is
  // on.
  EXPECT_TRUE(IsSameMessage(nullptr, nullptr));
  EXPECT_FALSE(IsSameMessage(a.get(), nullptr));
  EXPECT_FALSE(IsSameMessage(nullptr, a.get()));

  DraftMessage first;
  DraftMessage second;
  EXPECT_TRUE(IsSameDraftMessage(&first, &second));  // no messages at all
  first.message = C2C("x", "y", true, 0, 0, 1);
  EXPECT_FALSE(IsSameDraftMessage(&first, &second));
  // The times differ, 7 against 0, yet the drafts match: their messages are compared by identity,
  // as IsSameMessage does.
  second.message = C2C("x", "y", true, 7, 7, 1);
  EXPECT_TRUE(IsSameDraftMessage(&first, &second));
  second.custom_info = "note";
  EXPECT_FALSE(IsSameDraftMessage(&first, &second));
  first.custom_info = "note";
  // The custom info matches again, so the edit time alone makes the drafts differ. Unlike the
  // times of a message, it counts.
  first.edit_time = 3;
  EXPECT_FALSE(IsSameDraftMessage(&first, &second));
  EXPECT_TRUE(IsSameDraftMessage(nullptr, nullptr));
  EXPECT_FALSE(IsSameDraftMessage(&first, nullptr));
}

TEST_F(ModuleUtilTest, MapLookups) {
  const std::map<uint64_t, std::string> users = {{10001, "alice"}};
  const std::map<std::string, uint64_t> tiny_ids = {{"alice", 10001}};
  EXPECT_EQ(GetUserIDByTinyID(users, 10001), "alice");
  // A miss gives an empty string or 0, values that IsValidUserID and IsValidTinyID refuse, so a
  // caller can detect it without a separate flag.
  EXPECT_EQ(GetUserIDByTinyID(users, 10002), "");
  EXPECT_EQ(GetTinyIDByUserID(tiny_ids, "alice"), 10001u);
  EXPECT_EQ(GetTinyIDByUserID(tiny_ids, "bob"), 0u);
}

// Work that a logout, kick-out, switch or Uninit stopped is logged at info
// level; every other failure at the level the caller gives.
TEST_F(ModuleUtilTest, WorkCutShortIsLoggedAtInfo) {
  // The status board is empty while this table runs, so nobody is logged in. The code alone is not
  // enough to choose a level: ERR_DATABASE_FAILED is info for "database is not inited" but keeps
  // the caller's level for "exec sql failed!".
  const struct {
    int code;
    const char* message;
    LogLevel level;
  } cases[] = {
      {common::ERR_PENDING_REQUEST_ABORTED, "message storage uninitialized",
       LogLevel::kInfo},
      {common::ERR_REQUEST_INTERRUPTED,
       "send packet interupt because the login ticket was dropped",
       LogLevel::kInfo},
      {common::ERR_REQUEST_INTERRUPTED,
       "send packet interupt because of uninit", LogLevel::kInfo},
      {common::ERR_NOT_LOGIN, "not login", LogLevel::kInfo},
      {common::ERR_DATABASE_FAILED, "database is not inited", LogLevel::kInfo},
      {common::ERR_DATABASE_FAILED, "exec sql failed!", LogLevel::kWarn},
      {common::ERR_NOT_FOUND, "not found", LogLevel::kWarn},
      {common::ERR_WAIT_ACK_TIMEOUT, "wait ack timeout", LogLevel::kWarn},
      {10007, "not a member", LogLevel::kWarn},
      // Nobody is logged in: the conversion's request was interrupted.
      {common::ERR_GET_TINY_ID_FAILED, "get tinyid by userid failed",
       LogLevel::kInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    common::test::LogCollector log;
    // The caller asks for a warning in every row, so a row that comes out at info was lowered by
    // LogFailureLine itself.
    LogFailureLine(c.code, c.message, std::string("failed|") + c.message,
                   LogLevel::kWarn);
    EXPECT_EQ(log.LevelOf(std::string("failed|") + c.message), c.level);
    // IsCutShort and the logged level must agree, or code that branches on one would contradict
    // what the log says.
    EXPECT_EQ(IsCutShort(c.code, c.message), c.level == LogLevel::kInfo);
    // The line names the caller.
    EXPECT_TRUE(log.Has("module_util_unittest.cc")) << log.All();
  }

  // A conversion that found nothing for a user still logged in is a real
  // failure; so is a failure without a code while the user is logged in.
  common::StatusCenter::GetInstance()->SetIntValue(
      common::kStatusLoginStatus, static_cast<int64_t>(LoginStatus::kLogined));
  {
    common::test::LogCollector log;
    LogFailureLine(common::ERR_GET_TINY_ID_FAILED,
                   "get tinyid by userid failed",
                   "conversion failed|logged in");
    // With neither code nor message, the login state alone decides the level. No level is given in
    // this call or the one above, and both lines come out as errors.
    LogFailureLine("no code|logged in");
    EXPECT_EQ(log.LevelOf("conversion failed|logged in"), LogLevel::kError);
    EXPECT_EQ(log.LevelOf("no code|logged in"), LogLevel::kError);
  }
  // Logging out already counts as the login being over, so the same kind of line drops from error
  // to info.
  common::StatusCenter::GetInstance()->SetIntValue(
      common::kStatusLoginStatus,
      static_cast<int64_t>(LoginStatus::kLogouting));
  common::test::LogCollector log;
  LogFailureLine("no code|logged out");
  EXPECT_EQ(log.LevelOf("no code|logged out"), LogLevel::kInfo);
}

// A message and the key of one name their users alike; a user is unnamed
// when a real user's tiny id has no user id, and such a user is one the id
// service could not be asked about unless it answered it does not know it.
TEST_F(ModuleUtilTest, UsersThatCannotBeNamed) {
  constexpr uint64_t kBob = 10001;
  constexpr uint64_t kCarol = 10002;
  const struct {
    const char* name;
    uint64_t sender_tiny_id;
    const char* sender;
    uint64_t receiver_tiny_id;
    const char* receiver;
    // The users the id service has answered it does not know.
    std::set<uint64_t> unknown;
    bool unresolved;
    // Also true when no user is unnamed, as in the first row, so it has to be read together with
    // unresolved. With both users unnamed and only kBob unknown it is false, because kCarol might
    // still be named later.
    bool only_unknown;
  } cases[] = {
      {"both named", kBob, "bob", kCarol, "carol", {}, false, true},
      {"the service sent it", 0, "", kCarol, "carol", {}, false, true},
      {"no receiver", kBob, "bob", 0, "", {}, false, true},
      {"sender unnamed", kBob, "", kCarol, "carol", {}, true, false},
      {"receiver unnamed", kBob, "bob", kCarol, "", {}, true, false},
      {"sender unknown", kBob, "", kCarol, "carol", {kBob}, true, true},
      {"both unnamed, one unknown", kBob, "", kCarol, "", {kBob}, true, false},
      {"both unknown", kBob, "", kCarol, "", {kBob, kCarol}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message and the key get the same values, so both overloads of each helper must give the
    // same answer.
    Message message;
    message.sender_tiny_id = c.sender_tiny_id;
    message.sender_user_id = c.sender;
    message.receiver_tiny_id = c.receiver_tiny_id;
    message.receiver_user_id = c.receiver;
    MessageKey key;
    key.sender_tiny_id = c.sender_tiny_id;
    key.sender_user_id = c.sender;
    key.receiver_tiny_id = c.receiver_tiny_id;
    key.receiver_user_id = c.receiver;
    EXPECT_EQ(HasUnresolvedUserID(message), c.unresolved);
    EXPECT_EQ(HasUnresolvedUserID(key), c.unresolved);
    EXPECT_EQ(NamesOnlyUnknownUsers(message, c.unknown), c.only_unknown);
    EXPECT_EQ(NamesOnlyUnknownUsers(key, c.unknown), c.only_unknown);
    // Collecting the unnamed users one by one must agree with HasUnresolvedUserID: the set stays
    // empty exactly when nothing is unresolved.
    std::set<uint64_t> unnamed;
    AddUnnamedUser(c.sender_tiny_id, c.sender, &unnamed);
    AddUnnamedUser(c.receiver_tiny_id, c.receiver, &unnamed);
    EXPECT_EQ(!unnamed.empty(), c.unresolved);
  }

  // What the id service answered names a user still unnamed, and only such.
  const std::map<uint64_t, std::string> ids = {{kBob, "bob"}};
  std::string unnamed_bob;
  // Deliberately unlike the "bob" in the map, so that overwriting an existing name would be
  // noticed.
  std::string named_bob = "robert";
  std::string unnamed_carol;
  NameUnnamedUser(ids, kBob, &unnamed_bob);
  NameUnnamedUser(ids, kBob, &named_bob);
  NameUnnamedUser(ids, kCarol, &unnamed_carol);
  EXPECT_EQ(unnamed_bob, "bob");
  EXPECT_EQ(named_bob, "robert");
  EXPECT_EQ(unnamed_carol, "");
}

// A later lookup (once the id service answers) names every user a message
// still leaves unnamed, its elements' included, as the conversion would
// have; what is named stays as it is. How a list comes out:
// IDConversionTest.ALaterLookupFillsAListAsTheConversionDoes.
TEST_F(ModuleUtilTest, ALaterLookupNamesWhatIsStillUnnamed) {
  constexpr uint64_t kBob = 10001;
  constexpr uint64_t kCarol = 10002;
  constexpr uint64_t kDave = 10003;
  Message message;
  message.sender_tiny_id = kBob;
  message.sender_user_id = "robert";
  message.receiver_tiny_id = kCarol;
  auto tips = std::make_unique<GroupTipsElement>();
  tips->operator_tiny_id = kDave;
  // Three targets but only one name. 7 is below 10000 and needs no name, which leaves two real
  // users for one name, so both are collected. That is why kBob is in the expected set although he
  // is named as the sender.
  tips->target_tiny_id_list = {kBob, kCarol, 7};
  tips->target_user_id_list = {"bob"};
  // Kept before the move, because tips is empty afterwards. The pointer stays valid as long as the
  // message holds the element.
  GroupTipsElement* tip = tips.get();
  message.elements.push_back(std::move(tips));

  std::set<uint64_t> unnamed;
  AddUnnamedUsers(message, &unnamed);
  // The receiver, the operator, and the targets: which one lacks its name
  // is not known.
  EXPECT_EQ(unnamed, (std::set<uint64_t>{kBob, kCarol, kDave}));

  const std::map<uint64_t, std::string> ids = {
      {kBob, "bob"}, {kCarol, "carol"}, {kDave, "dave"}};
  NameUnnamedUsers(ids, &message);
  EXPECT_EQ(message.sender_user_id, "robert");
  EXPECT_EQ(message.receiver_user_id, "carol");
  EXPECT_EQ(tip->operator_user_id, "dave");
  // The reserved id 7 gets no entry, so the list has two names for three tiny ids and must not be
  // matched to them by index.
  EXPECT_EQ(tip->target_user_id_list,
            (std::vector<std::string>{"bob", "carol"}));
  // Emptied so that ids collected before the naming cannot pass for users who are still unnamed.
  unnamed.clear();
  AddUnnamedUsers(message, &unnamed);
  EXPECT_TRUE(unnamed.empty());

  MessageKey key;
  key.sender_tiny_id = kBob;
  key.sender_user_id = "robert";
  key.receiver_tiny_id = kCarol;
  NameUnnamedUsers(ids, &key);
  EXPECT_EQ(key.sender_user_id, "robert");
  EXPECT_EQ(key.receiver_user_id, "carol");
}

// What names only named users stays, in its order; what is left out is
// counted in one line under the caller, at the level asked while the user
// is logged in.
TEST_F(ModuleUtilTest, LeavingOutUnnamedMessagesKeepsTheRestInOrder) {
  // With nobody logged in, the line about the messages left out would drop to info and the warning
  // expected below would not appear.
  common::StatusCenter::GetInstance()->SetIntValue(
      common::kStatusLoginStatus, static_cast<int64_t>(LoginStatus::kLogined));
  auto make = [](uint64_t sequence, const char* sender) {
    auto message = std::make_shared<Message>();
    message->sequence = sequence;
    // Puts the sender in the range of real users, 10001 for sequence 1; with a reserved id an
    // empty name would not count as missing.
    message->sender_tiny_id = 10000 + sequence;
    message->sender_user_id = sender;
    return message;
  };
  // Of the five entries, sequences 2 and 4 have no sender name and one is null. A null entry is
  // removed and counted too, which gives 3 left out and 2 kept.
  MessageList messages = {make(1, "a"), make(2, ""), nullptr, make(3, "c"),
                          make(4, "")};
  common::test::LogCollector log;
  EXPECT_EQ(LeaveOutUnnamedMessages(&messages, "test messages", "group_id:g"),
            3u);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]->sequence, 1u);
  EXPECT_EQ(messages[1]->sequence, 3u);
  const std::string line =
      "test messages left out, users cannot be named|group_id:g|count:3";
  EXPECT_EQ(log.LevelOf(line), LogLevel::kWarn) << log.All();
  EXPECT_TRUE(log.Has("module_util_unittest.cc")) << log.All();

  // Nothing left out, nothing logged.
  common::test::LogCollector quiet;
  // Runs on the list already filtered, so there is nothing more to remove. The new collector
  // starts without the line logged by the first call.
  EXPECT_EQ(LeaveOutUnnamedMessages(&messages, "test messages", ""), 0u);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_FALSE(quiet.Has("users cannot be named")) << quiet.All();
}

// 6222 and 7009, and the conversions that found nothing, are work cut short
// only once the login they belonged to is over: nobody is logged in, or the
// engine has stopped the user's work (a logout begins so, while the login
// status still reads logged in). While the user's work goes on they mark a
// completion dropped without an answer, a fault logged at the caller's
// level.
TEST_F(ModuleUtilTest, InterruptionsAreCutShortOnlyOnceTheLoginIsOver) {
  // kWorkStopped is the start of a logout: the status still reads logged in, and only the stop
  // flag shows that the login is over.
  enum State { kWorking, kWorkStopped, kLoggedOut };
  const struct {
    int code;
    const char* message;
    LogLevel working;  // Logged in, the user's work going on.
    LogLevel over;     // The login over, both ways.
  } cases[] = {
      {common::ERR_PENDING_REQUEST_ABORTED, "not answered", LogLevel::kWarn,
       LogLevel::kInfo},
      {common::ERR_REQUEST_INTERRUPTED,
       "send packet interupt because of uninit", LogLevel::kWarn,
       LogLevel::kInfo},
      {common::ERR_ID_CONVERT_FAILED, "convert failed", LogLevel::kWarn,
       LogLevel::kInfo},
      {common::ERR_CONVERT_USER_ID_FAILED, "convert failed", LogLevel::kWarn,
       LogLevel::kInfo},
      {common::ERR_GET_TINY_ID_FAILED, "get tinyid by userid failed",
       LogLevel::kWarn, LogLevel::kInfo},
      // The user is gone, or the user's database closed, whatever the
      // status says.
      {common::ERR_NOT_LOGIN, "not login", LogLevel::kInfo, LogLevel::kInfo},
      {common::ERR_DATABASE_FAILED, "database is not inited", LogLevel::kInfo,
       LogLevel::kInfo},
      {common::ERR_DATABASE_FAILED, "exec sql failed!", LogLevel::kWarn,
       LogLevel::kWarn},
      {10007, "not a member", LogLevel::kWarn, LogLevel::kWarn},
  };
  common::StatusCenter* status = common::StatusCenter::GetInstance().get();
  for (State state : {kWorking, kWorkStopped, kLoggedOut}) {
    status->SetIntValue(
        common::kStatusLoginStatus,
        static_cast<int64_t>(state == kLoggedOut ? LoginStatus::kUnLogined
                                                 : LoginStatus::kLogined));
    // Both slots are written in every round, because the board keeps its values between rounds.
    // Clearing the flag for kLoggedOut leaves the login status as the only sign there that the
    // login is over.
    status->SetIntValue(common::kStatusUserWorkStopped,
                        state == kWorkStopped ? 1 : 0);
    EXPECT_EQ(IsLoginOver(), state != kWorking);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "state " << state << ", code "
                                      << c.code << " " << c.message);
      // For example, ERR_REQUEST_INTERRUPTED is expected as a warning while the user's work goes
      // on and as info in both other states.
      const LogLevel expected = state == kWorking ? c.working : c.over;
      common::test::LogCollector log;
      LogFailureLine(c.code, c.message, std::string("failed|") + c.message,
                     LogLevel::kWarn);
      EXPECT_EQ(log.LevelOf(std::string("failed|") + c.message), expected);
      EXPECT_EQ(IsCutShort(c.code, c.message), expected == LogLevel::kInfo);
    }
    common::test::LogCollector log;
    // A line without a code has no failure to judge, so it follows IsLoginOver: an error while
    // working, info otherwise.
    LogFailureLine("no code");
    EXPECT_EQ(log.LevelOf("no code"),
              state == kWorking ? LogLevel::kError : LogLevel::kInfo);
  }
}

}  // namespace
}  // namespace im
