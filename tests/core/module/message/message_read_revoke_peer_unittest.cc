// Read receipts and revokes between users end to end: the stand-in service
// runs in the test process, each user in a peer program of its own
// (tests/peer) with the library's engine. Bob reads and alice sees the
// receipt; alice revokes and bob's store, unread count and observer agree
// with the service; a third user's forged revokes change nothing, whether
// the service relays them in her name or they name alice as the sender.

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "message_commands.pb.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using im::message::test::CommittedRow;
using jov::standin::MessageRecord;
using jov_stand_in::GroupService;
using jov_stand_in::MessageService;
using jov_stand_in::ReadRevokeService;

constexpr auto kWait = std::chrono::seconds(60);

class MessageReadRevokePeerTest : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    groups_ = std::make_unique<GroupService>(&service_, login_.get());
    members_ = std::make_unique<jov_stand_in::GroupServiceMembership>(
        groups_.get());
    messages_ = std::make_unique<MessageService>(&service_, login_.get(),
                                                 members_.get());
    reads_ = std::make_unique<ReadRevokeService>(&service_, login_.get(),
                                                 messages_.get(),
                                                 members_.get());
    StartService();
  }

  // A group of |users|, the first its owner, of |type|, with
  // |administrators| among them.
  void AddGroup(const std::string& group_id,
                const std::vector<std::string>& users,
                const std::string& type = "Work",
                const std::vector<std::string>& administrators = {}) {
    GroupService::Group group;
    group.group_id = group_id;
    group.type = type;
    group.name = group_id;
    group.owner_user_id = users[0];
    for (const std::string& user : users) {
      GroupService::Member member;
      member.user_id = user;
      member.tiny_id = login_->TinyIdOf(user);
      member.role = user == users[0] ? GroupService::kRoleOwner
                                     : GroupService::kRoleMember;
      if (std::find(administrators.begin(), administrators.end(), user) !=
          administrators.end()) {
        member.role = GroupService::kRoleAdministrator;
      }
      group.members[user] = member;
    }
    groups_->AddGroup(group);
  }

  // Sends |text| and waits until |receiver| has received and stored it;
  // the answer, with the message as sent.
  PeerAnswer SendAndDeliver(PeerProcess* from,
                           const std::string& kind,
                           const std::string& to,
                           PeerProcess* receiver,
                           const std::string& text) {
    const PeerAnswer sent = from->Command("send-text", {kind, to, text});
    EXPECT_EQ(sent.code, 0) << sent.message;
    EXPECT_TRUE(receiver->WaitForEvent(
        [&text](const PeerEvent& event) {
          return event.name == "message.OnReceiveNewMessage" &&
                 event.details["messages"][0]["elements"][0]["content"]
                         .text() == text;
        },
        0, kWait));
    WaitUntilAcknowledged(receiver->label());
    return sent;
  }

  // Waits until the service has nothing waiting for |user_id|: every push
  // sent so far is dealt with (notices included).
  void WaitUntilAcknowledged(const std::string& user_id) {
    EXPECT_TRUE(messages_->WaitUntil(
        [this, &user_id] { return messages_->UnacknowledgedPushes(user_id) == 0; },
        kWait));
  }

  std::optional<CommittedRow> StoredRow(PeerProcess* peer,
                                        const JsonValue& message) {
    for (const CommittedRow& row : im::message::test::CommittedRows(
             peer->settings_dir(), kAppId, peer->label())) {
      if (row.sequence == message["sequence"].Uint() &&
          row.random == message["random"].Uint()) {
        return row;
      }
    }
    return std::nullopt;
  }

  // Received one-to-one messages from |peer_id| that still count as
  // unread: stored after |read_time|, neither deleted nor revoked.
  size_t UnreadFrom(PeerProcess* peer,
                    const std::string& peer_id,
                    uint64_t read_time) {
    size_t unread = 0;
    for (const CommittedRow& row : im::message::test::CommittedRows(
             peer->settings_dir(), kAppId, peer->label())) {
      unread += row.type == 1 && row.sid == peer_id && !row.is_self &&
                row.time > read_time && row.status != 4 && row.status != 6;
    }
    return unread;
  }

  // Waits until |peer| has received the message whose text is |text|.
  static bool Received(PeerProcess* peer, const std::string& text) {
    return peer
        ->WaitForEvent(
            [&text](const PeerEvent& event) {
              return event.name == "message.OnReceiveNewMessage" &&
                     event.details["messages"][0]["elements"][0]["content"]
                             .text() == text;
            },
            0, kWait)
        .has_value();
  }

  // |from| sends, through the service, a revoke notice of the group
  // message |message| (as send-text answered it), whose sender it names as
  // |named_sender|; the service stamps |from| as the notice's sender.
  void SendGroupRevokeNotice(PeerProcess* from,
                             const std::string& group_id,
                             const JsonValue& message,
                             const std::string& named_sender) {
    auto number = [](const JsonValue& value) {
      return value.Uint().value_or(0);
    };
    jov::standin::RevokeNotice notice;
    jov::standin::GroupRevoked* revoked = notice.add_groups();
    revoked->set_group_id(group_id);
    revoked->set_sequence(static_cast<uint32_t>(number(message["sequence"])));
    revoked->set_sender_tiny_id(login_->TinyIdOf(named_sender));
    revoked->set_client_time(number(message["client_time"]));
    revoked->set_random(number(message["random"]));
    jov_stand_in::GroupAddress address;
    address.group_id = group_id;
    jov::standin::MessageRecord record =
        jov_stand_in::MakeGroupRecord(address, jov_stand_in::RecordNumbers());
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeRevokeNotice,
                            notice);
    const PeerAnswer sent =
        SendRaw(from, jov_stand_in::kGroupSendCommand, record);
    EXPECT_EQ(sent.code, 0) << sent.message;
  }

  // Waits until |peer| logged that it ignored a revoke by |revoker|.
  static bool IgnoredRevokeBy(PeerProcess* peer, const std::string& revoker) {
    const std::string line =
        "revoke ignored, not the sender of the stored message|sender:" +
        revoker;
    return peer
        ->WaitForEvent(
            [&line](const PeerEvent& event) {
              return event.name == "log.OnLogCallback" &&
                     event.details["text"].text().find(line) !=
                         std::string::npos;
            },
            0, kWait)
        .has_value();
  }

  // The keys of every revoke |peer|'s observer heard, as "group:sequence".
  static std::vector<std::string> RevokedKeys(PeerProcess* peer) {
    std::vector<std::string> keys;
    for (const PeerEvent& event : peer->Events()) {
      if (event.name != "message.OnReceiveMessageRevoked")
        continue;
      for (const JsonValue& key : event.details["keys"].items()) {
        keys.push_back(key["group_id"].text() + ":" +
                       std::to_string(key["sequence"].Uint().value_or(0)));
      }
    }
    return keys;
  }

  static size_t CountEvents(PeerProcess* peer, const std::string& name) {
    size_t count = 0;
    for (const PeerEvent& event : peer->Events())
      count += event.name == name;
    return count;
  }

  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<MessageService> messages_;
  std::unique_ptr<ReadRevokeService> reads_;
};

TEST_F(MessageReadRevokePeerTest, BobReadsAndAliceSeesTheReceipt) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  const JsonValue sent =
      SendAndDeliver(alice, "c2c", "bob", bob, "hello").result;

  // Bob has no stored conversation: the report names alice by her tiny id
  // all the same, up to now.
  const PeerAnswer read = bob->Command("read-c2c", {"alice", "0"});
  ASSERT_EQ(read.code, 0) << read.message;
  const std::optional<uint32_t> read_time = reads_->C2CReadTimeOf("bob", "alice");
  ASSERT_TRUE(read_time);
  EXPECT_GE(*read_time, sent["server_time"].Uint().value_or(0));

  const std::optional<PeerEvent> receipt =
      alice->WaitForEvent("message.OnReceiveMessageReceipt", 0, kWait);
  ASSERT_TRUE(receipt);
  const JsonValue& receipts = receipt->details["receipts"];
  ASSERT_EQ(receipts.items().size(), 1u);
  EXPECT_EQ(receipts[0]["user_id"].text(), "bob");
  EXPECT_EQ(receipts[0]["receipt_timestamp"].Uint(), *read_time);
  EXPECT_EQ(UnreadFrom(bob, "alice", *read_time), 0u);
}

TEST_F(MessageReadRevokePeerTest, AliceRevokesAndBobsStoreAndObserverAgree) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  SendAndDeliver(alice, "c2c", "bob", bob, "keep");
  const PeerAnswer sent = SendAndDeliver(alice, "c2c", "bob", bob, "oops");
  const JsonValue& oops = sent.result;
  EXPECT_EQ(UnreadFrom(bob, "alice", 0), 2u);

  const PeerAnswer revoked = alice->Command("revoke", {sent.result_text});
  ASSERT_EQ(revoked.code, 0) << revoked.message;
  EXPECT_EQ(revoked.message, "OK");

  const std::optional<PeerEvent> event =
      bob->WaitForEvent("message.OnReceiveMessageRevoked", 0, kWait);
  ASSERT_TRUE(event);
  const JsonValue& keys = event->details["keys"];
  ASSERT_EQ(keys.items().size(), 1u);
  EXPECT_EQ(keys[0]["sequence"].Uint(), oops["sequence"].Uint());
  EXPECT_EQ(keys[0]["random"].Uint(), oops["random"].Uint());
  EXPECT_EQ(keys[0]["sender_user_id"].text(), "alice");
  // The service, bob's store and alice's agree; bob has one unread left.
  WaitUntilAcknowledged("bob");
  std::optional<MessageService::StoredMessage> kept =
      messages_->FindMessage([&oops](const MessageService::StoredMessage& m) {
        return m.sequence == oops["sequence"].Uint() &&
               m.random == oops["random"].Uint();
      });
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->revoked);
  EXPECT_TRUE(messages_->WaitUntil(
      [&] {
        std::optional<CommittedRow> row = StoredRow(bob, oops);
        return row && row->status == 6;
      },
      kWait));
  EXPECT_EQ(UnreadFrom(bob, "alice", 0), 1u);
  // Alice's own row was committed revoked before her revoke was answered.
  std::optional<CommittedRow> own = StoredRow(alice, oops);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 6);
  EXPECT_EQ(CountEvents(bob, "message.OnReceiveMessageRevoked"), 1u);
}

TEST_F(MessageReadRevokePeerTest, AGroupRevokeReachesEveryMember) {
  AddGroup("g1", {"alice", "bob"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  const PeerAnswer sent = SendAndDeliver(alice, "group", "g1", bob, "oops");
  const JsonValue& oops = sent.result;

  const PeerAnswer revoked = alice->Command("revoke", {sent.result_text});
  ASSERT_EQ(revoked.code, 0) << revoked.message;
  for (PeerProcess* member : {alice, bob}) {
    SCOPED_TRACE(member->label());
    const std::optional<PeerEvent> event =
        member->WaitForEvent("message.OnReceiveMessageRevoked", 0, kWait);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->details["keys"][0]["group_id"].text(), "g1");
    EXPECT_EQ(event->details["keys"][0]["sequence"].Uint(),
              oops["sequence"].Uint());
    EXPECT_TRUE(messages_->WaitUntil(
        [&] {
          std::optional<CommittedRow> row = StoredRow(member, oops);
          return row && row->status == 6;
        },
        kWait));
  }
}

TEST_F(MessageReadRevokePeerTest, AForgedRevokeByAThirdUserChangesNothing) {
  AddGroup("g1", {"alice", "bob", "mallory"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* mallory = LoggedIn("mallory");
  ASSERT_TRUE(alice && bob && mallory);
  const PeerAnswer mine = SendAndDeliver(alice, "c2c", "bob", bob, "mine");
  const JsonValue& c2c = mine.result;
  const JsonValue group =
      SendAndDeliver(alice, "group", "g1", bob, "ours").result;

  // Mallory asks the service: it refuses.
  const PeerAnswer asked = mallory->Command("revoke", {mine.result_text});
  EXPECT_EQ(asked.code, ReadRevokeService::kNotSenderCode);

  // Mallory's notices, as if the service relayed them: one-to-one and in
  // the group, each naming alice's message.
  jov::standin::RevokeNotice c2c_notice;
  jov::standin::C2CRevoked* c2c_revoked = c2c_notice.add_c2c();
  c2c_revoked->set_sender_tiny_id(login_->TinyIdOf("alice"));
  c2c_revoked->set_receiver_tiny_id(login_->TinyIdOf("bob"));
  c2c_revoked->set_sequence(
      static_cast<uint32_t>(c2c["sequence"].Uint().value_or(0)));
  c2c_revoked->set_random(c2c["random"].Uint().value_or(0));
  c2c_revoked->set_server_time(c2c["server_time"].Uint().value_or(0));
  c2c_revoked->set_client_time(c2c["client_time"].Uint().value_or(0));
  jov_stand_in::C2CAddress from_mallory;
  from_mallory.sender_tiny_id = login_->TinyIdOf("mallory");
  from_mallory.receiver_tiny_id = login_->TinyIdOf("bob");
  from_mallory.sender_user_id = "mallory";
  from_mallory.receiver_user_id = "bob";
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = 900;
  numbers.random = 901;
  numbers.client_time = numbers.server_time =
      static_cast<uint32_t>(c2c["server_time"].Uint().value_or(0));
  MessageRecord forged = jov_stand_in::MakeC2CRecord(from_mallory, numbers);
  jov_stand_in::SetNotice(&forged, jov_stand_in::kSubTypeRevokeNotice,
                          c2c_notice);
  messages_->PushTo("bob", forged);

  jov::standin::RevokeNotice group_notice;
  jov::standin::GroupRevoked* group_revoked = group_notice.add_groups();
  group_revoked->set_group_id("g1");
  group_revoked->set_sequence(
      static_cast<uint32_t>(group["sequence"].Uint().value_or(0)));
  group_revoked->set_sender_tiny_id(login_->TinyIdOf("alice"));
  group_revoked->set_client_time(group["client_time"].Uint().value_or(0));
  group_revoked->set_random(group["random"].Uint().value_or(0));
  jov_stand_in::GroupAddress in_group;
  in_group.group_id = "g1";
  in_group.sender_tiny_id = login_->TinyIdOf("mallory");
  in_group.sender_user_id = "mallory";
  numbers.random = 902;
  MessageRecord forged_group = jov_stand_in::MakeGroupRecord(in_group, numbers);
  jov_stand_in::SetNotice(&forged_group, jov_stand_in::kSubTypeRevokeNotice,
                          group_notice);
  messages_->PushTo("bob", forged_group);

  // Pushes reach bob in order: once the next message is there, the forged
  // notices were dealt with.
  SendAndDeliver(alice, "c2c", "bob", bob, "after");
  EXPECT_EQ(CountEvents(bob, "message.OnReceiveMessageRevoked"), 0u);
  for (const JsonValue* message : {&c2c, &group}) {
    std::optional<CommittedRow> row = StoredRow(bob, *message);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, 2);
  }
  EXPECT_EQ(UnreadFrom(bob, "alice", 0), 2u);
  for (const MessageService::StoredMessage& kept :
       messages_->C2CMessagesOf("alice"))
    EXPECT_FALSE(kept.revoked);
  for (const MessageService::StoredMessage& kept :
       messages_->GroupMessagesOf("g1"))
    EXPECT_FALSE(kept.revoked);
}

// Carol, a member of alice's group, plays a hostile client: through the
// service she sends revoke notices in her own name (the service stamps her
// as their sender) that name herself as the sender of alice's messages,
// with their sequence, random and times. Nothing changes for anybody.
TEST_F(MessageReadRevokePeerTest, RevokesACarolForgesInHerOwnNameChangeNothing) {
  AddGroup("g1", {"alice", "bob", "carol"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);
  const JsonValue c2c = SendAndDeliver(alice, "c2c", "bob", bob, "mine").result;
  const JsonValue group =
      SendAndDeliver(alice, "group", "g1", bob, "ours").result;
  WaitUntilAcknowledged("alice");
  WaitUntilAcknowledged("carol");
  // The group's unread count as the conversation module keeps it; the
  // one-to-one count is taken from the stored rows below.
  auto group_unread = [bob] {
    const PeerAnswer found = bob->Command("conversation", {"group", "g1"});
    EXPECT_EQ(found.code, 0) << found.message;
    return found.result["conversation"]["unread_message_count"].Uint().value_or(
        0);
  };
  EXPECT_EQ(group_unread(), 1u);
  EXPECT_EQ(UnreadFrom(bob, "alice", 0), 1u);

  auto number = [](const JsonValue& value) {
    return value.Uint().value_or(0);
  };
  // A one-to-one revoke to bob and to alice, and a group revoke to the
  // group, each naming carol as the sender.
  jov::standin::RevokeNotice c2c_notice;
  jov::standin::C2CRevoked* c2c_revoked = c2c_notice.add_c2c();
  c2c_revoked->set_sender_tiny_id(login_->TinyIdOf("carol"));
  c2c_revoked->set_receiver_tiny_id(login_->TinyIdOf("bob"));
  c2c_revoked->set_sequence(static_cast<uint32_t>(number(c2c["sequence"])));
  c2c_revoked->set_random(number(c2c["random"]));
  c2c_revoked->set_server_time(number(c2c["server_time"]));
  c2c_revoked->set_client_time(number(c2c["client_time"]));
  jov::standin::RevokeNotice group_notice;
  jov::standin::GroupRevoked* group_revoked = group_notice.add_groups();
  group_revoked->set_group_id("g1");
  group_revoked->set_sequence(static_cast<uint32_t>(number(group["sequence"])));
  group_revoked->set_sender_tiny_id(login_->TinyIdOf("carol"));
  group_revoked->set_client_time(number(group["client_time"]));
  group_revoked->set_random(number(group["random"]));

  auto send_raw = [carol](const char* command,
                          const jov::standin::MessageRecord& record) {
    const PeerAnswer sent = SendRaw(carol, command, record);
    EXPECT_EQ(sent.code, 0) << sent.message;
  };
  for (const char* to : {"bob", "alice"}) {
    jov_stand_in::C2CAddress address;
    address.receiver_tiny_id = login_->TinyIdOf(to);
    jov::standin::MessageRecord record =
        jov_stand_in::MakeC2CRecord(address, jov_stand_in::RecordNumbers());
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeRevokeNotice,
                            c2c_notice);
    send_raw(jov_stand_in::kC2CSendCommand, record);
  }
  jov_stand_in::GroupAddress in_group;
  in_group.group_id = "g1";
  jov::standin::MessageRecord group_record =
      jov_stand_in::MakeGroupRecord(in_group, jov_stand_in::RecordNumbers());
  jov_stand_in::SetNotice(&group_record, jov_stand_in::kSubTypeRevokeNotice,
                          group_notice);
  send_raw(jov_stand_in::kGroupSendCommand, group_record);

  // The service relayed them in carol's name.
  for (const char* user : {"alice", "bob"}) {
    SCOPED_TRACE(user);
    WaitUntilAcknowledged(user);
  }
  // Each member judged the group notice on its stored copy of alice's
  // message and said so; a later message comes after all of it.
  for (PeerProcess* member : {alice, bob}) {
    SCOPED_TRACE(member->label());
    EXPECT_TRUE(member->WaitForEvent(
        [](const PeerEvent& event) {
          return event.name == "log.OnLogCallback" &&
                 event.details["text"].text().find(
                     "revoke ignored, not the sender of the stored "
                     "message|sender:carol") != std::string::npos;
        },
        0, kWait));
  }
  SendAndDeliver(alice, "c2c", "bob", bob, "after");
  SendAndDeliver(bob, "c2c", "alice", alice, "back");

  for (PeerProcess* member : {alice, bob}) {
    SCOPED_TRACE(member->label());
    EXPECT_EQ(CountEvents(member, "message.OnReceiveMessageRevoked"), 0u);
    for (const JsonValue* message : {&c2c, &group}) {
      std::optional<CommittedRow> row = StoredRow(member, *message);
      ASSERT_TRUE(row);
      EXPECT_EQ(row->status, 2);
    }
  }
  // Only the message sent since counts as a new unread one.
  EXPECT_EQ(UnreadFrom(bob, "alice", 0), 2u);
  EXPECT_EQ(group_unread(), 1u);
  for (const MessageService::StoredMessage& kept :
       messages_->C2CMessagesOf("alice"))
    EXPECT_FALSE(kept.revoked);
  for (const MessageService::StoredMessage& kept :
       messages_->GroupMessagesOf("g1"))
    EXPECT_FALSE(kept.revoked);
}

// A live-broadcast room stores nothing. Bob's revoke of his own message
// reaches the other members' observers, judged on the senders of the
// room's messages they heard; carol's revoke of bob's message in her own
// name reaches nobody.
TEST_F(MessageReadRevokePeerTest,
       LiveRoomRevokesReachTheMembersOnlyFromTheirSender) {
  AddGroup("live", {"alice", "bob", "carol"}, "AVChatRoom");
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);
  const PeerAnswer oops = SendAndDeliver(bob, "group", "live", alice, "oops");
  const JsonValue stays =
      SendAndDeliver(bob, "group", "live", alice, "stays").result;
  for (const char* text : {"oops", "stays"})
    ASSERT_TRUE(Received(carol, text)) << text;
  WaitUntilAcknowledged("carol");
  // Nobody stored them.
  for (PeerProcess* member : {alice, carol})
    EXPECT_FALSE(StoredRow(member, stays)) << member->label();

  SendGroupRevokeNotice(carol, "live", stays, "bob");
  EXPECT_TRUE(IgnoredRevokeBy(alice, "carol"));
  const PeerAnswer revoked = bob->Command("revoke", {oops.result_text});
  ASSERT_EQ(revoked.code, 0) << revoked.message;
  const std::string oops_key =
      "live:" + std::to_string(oops.result["sequence"].Uint().value_or(0));
  for (PeerProcess* member : {alice, carol}) {
    SCOPED_TRACE(member->label());
    EXPECT_TRUE(
        member->WaitForEvent("message.OnReceiveMessageRevoked", 0, kWait));
    // A later message comes after all of it.
    SendAndDeliver(bob, "c2c", member->label(), member,
                   "after " + member->label());
    EXPECT_EQ(RevokedKeys(member), std::vector<std::string>{oops_key});
  }
}

// Bob administers alice's group. A revoke of carol's message that the
// service stamps with his id revokes every member's copy; before it,
// dave's revoke of the same message in his own name changed nothing.
TEST_F(MessageReadRevokePeerTest, AGroupAdministratorsRevokeReachesEveryCopy) {
  AddGroup("g1", {"alice", "bob", "carol", "dave"}, "Work", {"bob"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  PeerProcess* dave = LoggedIn("dave");
  ASSERT_TRUE(alice && bob && carol && dave);
  const std::vector<PeerProcess*> everyone = {alice, bob, carol, dave};
  // Each member's group module learns the roles.
  for (PeerProcess* member : everyone) {
    const PeerAnswer members = member->Command("group-members", {"g1"});
    ASSERT_EQ(members.code, 0) << member->label() << " " << members.message;
  }
  const PeerAnswer sent = SendAndDeliver(carol, "group", "g1", alice, "oops");
  const JsonValue& oops = sent.result;
  for (PeerProcess* member : {bob, dave})
    ASSERT_TRUE(Received(member, "oops")) << member->label();
  for (const char* user : {"bob", "carol", "dave"})
    WaitUntilAcknowledged(user);

  SendGroupRevokeNotice(dave, "g1", oops, "carol");
  for (PeerProcess* member : {alice, bob, carol})
    EXPECT_TRUE(IgnoredRevokeBy(member, "dave")) << member->label();
  for (PeerProcess* member : everyone) {
    std::optional<CommittedRow> row = StoredRow(member, oops);
    ASSERT_TRUE(row) << member->label();
    EXPECT_EQ(row->status, 2) << member->label();
  }

  const PeerAnswer revoked = bob->Command("revoke", {sent.result_text});
  ASSERT_EQ(revoked.code, 0) << revoked.message;
  for (PeerProcess* member : everyone) {
    SCOPED_TRACE(member->label());
    EXPECT_TRUE(messages_->WaitUntil(
        [&] {
          std::optional<CommittedRow> row = StoredRow(member, oops);
          return row && row->status == 6;
        },
        kWait));
    EXPECT_TRUE(
        member->WaitForEvent("message.OnReceiveMessageRevoked", 0, kWait));
  }
}

}  // namespace
}  // namespace jov_test
