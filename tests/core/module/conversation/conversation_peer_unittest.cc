// Conversations end to end: users in peer programs of their own (the whole
// engine), the stand-in service in the test process routing their messages
// and keeping each user's conversation list.

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "message_commands.pb.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/conversation_service.h"
#include "tests/service/group_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov_stand_in::ConversationListEntry;

constexpr auto kWait = std::chrono::seconds(60);
constexpr int kInvalidParameters = 6017;

// The id the library gives a message: "<sender tiny id>-<client time>-
// <random>".
std::string MessageID(const jov_stand_in::MessageRecord& record) {
  const auto& content = record.head().content();
  const uint64_t sender = content.has_group() ? content.group().sender_tiny_id()
                                              : content.c2c().sender_tiny_id();
  return std::to_string(sender) + "-" +
         std::to_string(record.head().routing().client_time()) + "-" +
         std::to_string(record.head().routing().random());
}

// The key text of a conversation of the service's list.
std::string KeyOf(const ConversationListEntry& entry) {
  return entry.type == 1 ? "c2c_" + entry.peer_user_id
                         : "group_" + entry.group_id;
}

class ConversationPeerTest : public StandInPeerTest {
 protected:
  void SetUp() override {
    StandInPeerTest::SetUp();
    groups_ =
        std::make_unique<jov_stand_in::GroupService>(&service_, login_.get());
    members_ =
        std::make_unique<jov_stand_in::GroupServiceMembership>(groups_.get());
    messages_ = std::make_unique<jov_stand_in::MessageService>(
        &service_, login_.get(), members_.get());
    reads_ = std::make_unique<jov_stand_in::ReadRevokeService>(
        &service_, login_.get(), messages_.get(), members_.get());
    conversations_ = std::make_unique<jov_stand_in::ConversationService>(
        &service_, login_.get());
    conversations_->FollowMessages(messages_.get());
    conversations_->FollowReads(reads_.get());
    StartService();
  }

  // A peer with |user| logged in and its first list synchronisation done.
  PeerProcess* Synchronized(const std::string& user) {
    PeerProcess* peer = LoggedIn(user);
    if (!peer)
      return nullptr;
    const std::optional<PeerEvent> finished = peer->WaitForEvent(
        "conversation.OnSyncConversationListFinished", 0, kWait);
    EXPECT_TRUE(finished);
    if (finished)
      EXPECT_EQ(finished->details["code"].Int(), 0) << finished->line;
    return peer;
  }

  // The peer's list: key text to the conversation's JSON.
  static std::map<std::string, JsonValue> List(PeerProcess* peer) {
    std::map<std::string, JsonValue> list;
    const PeerAnswer answer = peer->Command("conversation-list", {"0", "50"});
    EXPECT_EQ(answer.code, 0) << answer.message;
    for (const JsonValue& item : answer.result["conversations"].items())
      list[item["key"].text()] = item;
    return list;
  }

  // The ids the last message of |key| in |user|'s list may have: the
  // service's newest message of the conversation. Times count in seconds,
  // and one-to-one messages of one second from different senders have no
  // order between them, so any of the newest second's will do.
  std::set<std::string> LastMessageIDs(const std::string& user,
                                       const ConversationListEntry& entry) {
    std::set<std::string> ids;
    if (!entry.last_message)
      return ids;
    ids.insert(MessageID(*entry.last_message));
    if (entry.type != 1)
      return ids;
    const uint32_t newest = entry.last_message->head().routing().server_time();
    for (const auto& kept : messages_->C2CMessagesOf(user)) {
      const std::string& other =
          kept.sender == user ? kept.receiver : kept.sender;
      if (other == entry.peer_user_id && kept.server_time == newest)
        ids.insert(MessageID(kept.record));
    }
    return ids;
  }

  // Waits until a change report of |peer| shows |key| with the service's
  // last message.
  void WaitForLastMessage(PeerProcess* peer,
                          const std::string& user,
                          const std::string& key) {
    std::set<std::string> expected;
    for (const ConversationListEntry& entry : conversations_->ListOf(user)) {
      if (KeyOf(entry) == key)
        expected = LastMessageIDs(user, entry);
    }
    ASSERT_FALSE(expected.empty()) << key;
    EXPECT_TRUE(peer->WaitForEvent(
        [&](const PeerEvent& event) {
          return ReportsConversation(event, key, [&](const std::string& id) {
            return expected.count(id) != 0;
          });
        },
        0, kWait))
        << peer->label() << " " << key;
  }

  // The peer's stored list agrees with the service's: the same
  // conversations, pins, last messages and unread counts. One-to-one unread
  // counts are compared only with |c2c_unread|: a received message raises
  // them through the message module's one-to-one synchronisation, which is
  // not built yet, so only a read position moves them for now.
  void ExpectListOfService(PeerProcess* peer,
                           const std::string& user,
                           bool c2c_unread = false) {
    const std::map<std::string, JsonValue> list = List(peer);
    const std::vector<ConversationListEntry> service =
        conversations_->ListOf(user);
    std::set<std::string> keys;
    for (const ConversationListEntry& entry : service) {
      const std::string key = KeyOf(entry);
      keys.insert(key);
      auto it = list.find(key);
      ASSERT_NE(it, list.end()) << peer->label() << " lacks " << key;
      EXPECT_EQ(it->second["is_place_head"].boolean(), entry.pinned) << key;
      if (entry.last_message) {
        EXPECT_EQ(LastMessageIDs(user, entry)
                      .count(it->second["last_message_id"].text()),
                  1u)
            << peer->label() << " " << key << " "
            << it->second["last_message_id"].text();
      }
      if (entry.type == 2 || c2c_unread) {
        EXPECT_EQ(it->second["unread_message_count"].Uint(), entry.unread)
            << peer->label() << " " << key;
      }
    }
    std::set<std::string> listed;
    for (const auto& [key, item] : list)
      listed.insert(key);
    EXPECT_EQ(listed, keys) << peer->label();
  }

  // A group of |users|, the first its owner.
  void AddGroup(const std::string& group_id,
                const std::vector<std::string>& users) {
    jov_stand_in::GroupService::Group group;
    group.group_id = group_id;
    group.type = "Public";
    group.name = group_id;
    group.owner_user_id = users[0];
    for (const std::string& user : users) {
      jov_stand_in::GroupService::Member member;
      member.user_id = user;
      member.tiny_id = login_->TinyIdOf(user);
      group.members[user] = member;
    }
    groups_->AddGroup(group);
  }

  // Alice's message 1 in g1 and in g2, each the last message of bob's
  // conversation of the group once |bob| has dealt with it.
  void AliceGreetsBobsGroups(PeerProcess* bob) {
    for (const char* group_id : {"g1", "g2"}) {
      jov_stand_in::MessageRecord text;
      jov_stand_in::AddText(&text, std::string("hi ") + group_id);
      ASSERT_TRUE(messages_->SendGroupAs("alice", group_id, text));
      WaitForLastMessage(bob, "bob", std::string("group_") + group_id);
    }
    WaitUntilAcknowledged("bob");
  }

  // Waits until the service has nothing waiting for |user_id|: every push
  // sent so far is dealt with.
  void WaitUntilAcknowledged(const std::string& user_id) {
    EXPECT_TRUE(messages_->WaitUntil(
        [this, &user_id] {
          return messages_->UnacknowledgedPushes(user_id) == 0;
        },
        kWait));
  }

  std::unique_ptr<jov_stand_in::GroupService> groups_;
  std::unique_ptr<jov_stand_in::GroupServiceMembership> members_;
  std::unique_ptr<jov_stand_in::MessageService> messages_;
  std::unique_ptr<jov_stand_in::ReadRevokeService> reads_;
  std::unique_ptr<jov_stand_in::ConversationService> conversations_;
};

TEST_F(ConversationPeerTest, ChattingKeepsEachListInStepWithTheService) {
  jov_stand_in::GroupService::Group group;
  group.group_id = "team";
  group.type = "Public";
  group.name = "Team";
  group.owner_user_id = "alice";
  for (const char* user : {"alice", "bob"}) {
    jov_stand_in::GroupService::Member member;
    member.user_id = user;
    member.tiny_id = login_->TinyIdOf(user);
    group.members[user] = member;
  }
  groups_->AddGroup(group);

  PeerProcess* alice = Synchronized("alice");
  PeerProcess* bob = Synchronized("bob");
  ASSERT_TRUE(alice && bob);
  // Each message once the one before has arrived: the service's order is
  // then the order in which each side hears of them.
  auto send = [](PeerProcess* from, PeerProcess* to, const char* kind,
                 const char* target, const char* text) {
    const size_t seen = to->EventCount();
    ASSERT_EQ(from->Command("send-text", {kind, target, text}).code, 0);
    ASSERT_TRUE(to->WaitForEventMatching(std::regex(text), seen, kWait));
  };
  send(alice, bob, "c2c", "bob", "hi bob");
  send(bob, alice, "c2c", "alice", "hi alice");
  send(alice, bob, "group", "team", "one");
  send(alice, bob, "group", "team", "two");

  for (PeerProcess* peer : {alice, bob}) {
    const std::string user = peer->label();
    const std::string other = peer == alice ? "bob" : "alice";
    WaitForLastMessage(peer, user, "c2c_" + other);
    WaitForLastMessage(peer, user, "group_team");
    ExpectListOfService(peer, user);
  }

  // Bob reads both conversations.
  uint64_t c2c_read_time = 0;
  for (const ConversationListEntry& entry : conversations_->ListOf("bob")) {
    if (entry.type == 1)
      c2c_read_time = entry.last_message->head().routing().server_time();
  }
  size_t seen = bob->EventCount();
  ASSERT_EQ(
      bob->Command("read-c2c", {"alice", std::to_string(c2c_read_time)}).code,
      0);
  ASSERT_EQ(bob->Command("read-group", {"team", "2"}).code, 0);
  ASSERT_TRUE(bob->WaitForEventMatching(
      std::regex("\"key\":\"group_team\"[^}]*\"unread_message_count\":0"), seen,
      kWait));
  ExpectListOfService(bob, "bob", true);

  // Alice pins the group and deletes her conversation with bob.
  ASSERT_EQ(alice->Command("conversation-pin", {"group", "team", "1"}).code, 0);
  ASSERT_EQ(alice->Command("conversation-delete", {"c2c", "bob"}).code, 0);
  ExpectListOfService(alice, "alice");
  ASSERT_EQ(List(alice).count("c2c_bob"), 0u);
  // Bob's list is his own.
  ExpectListOfService(bob, "bob", true);
  EXPECT_EQ(List(bob).count("c2c_alice"), 1u);

  // Alice again, on a device with nothing stored.
  EXPECT_EQ(alice->Stop(), 0);
  PeerProcess* fresh = Synchronized("alice");
  ASSERT_TRUE(fresh);
  ExpectListOfService(fresh, "alice");
  EXPECT_TRUE(List(fresh)["group_team"]["is_place_head"].boolean());
}

TEST_F(ConversationPeerTest, APinReachesAFreshLoginThroughTheSynchronisation) {
  conversations_->OnC2CText("bob", "alice", 100, "hi");
  conversations_->OnC2CText("carol", "alice", 101, "hi");
  PeerProcess* alice = Synchronized("alice");
  ASSERT_TRUE(alice);
  std::map<std::string, JsonValue> list = List(alice);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list["c2c_bob"]["is_place_head"].boolean());

  const PeerAnswer pin =
      alice->Command("conversation-pin", {"c2c", "bob", "1"});
  ASSERT_EQ(pin.code, 0) << pin.message;
  // A host's empty id is answered, never a crash.
  EXPECT_EQ(alice->Command("conversation-pin", {"c2c", "", "1"}).code,
            kInvalidParameters);
  EXPECT_EQ(alice->Command("conversation-draft", {"group", "", "x"}).code,
            kInvalidParameters);
  const std::vector<ConversationListEntry> entries =
      conversations_->ListOf("alice");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].peer_user_id, "bob");
  EXPECT_TRUE(entries[0].pinned);
  EXPECT_EQ(alice->Stop(), 0);

  // The same user on a device with nothing stored.
  PeerProcess* fresh = Synchronized("alice");
  ASSERT_TRUE(fresh);
  list = List(fresh);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list["c2c_bob"]["is_place_head"].boolean());
  EXPECT_FALSE(list["c2c_carol"]["is_place_head"].boolean());
  const PeerAnswer first = fresh->Command("conversation-list", {"0", "1"});
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.result["conversations"].items()[0]["key"].text(), "c2c_bob");
  EXPECT_FALSE(first.result["finished"].boolean());
}

// Mallory, a member of g1 and not of g2, plays a hostile client: through
// the service she sends mention notices in her own name (the service stamps
// her as their sender) in g1, one naming g1 and one naming g2, each
// mentioning bob. Neither of bob's conversations takes a mention; the
// service's own mention notice in g2 is kept.
TEST_F(ConversationPeerTest, OnlyTheServicesMentionsMarkAConversation) {
  AddGroup("g1", {"alice", "bob", "mallory"});
  AddGroup("g2", {"alice", "bob"});
  PeerProcess* bob = Synchronized("bob");
  PeerProcess* mallory = Synchronized("mallory");
  ASSERT_TRUE(bob && mallory);
  // Bob's two conversations, each with alice's message 1.
  ASSERT_NO_FATAL_FAILURE(AliceGreetsBobsGroups(bob));

  // Each mentions bob in message 1 of the group it names.
  for (const char* named : {"g1", "g2"}) {
    jov_stand_in::GroupAddress address;
    address.group_id = "g1";
    jov_stand_in::MessageRecord record =
        jov_stand_in::MakeGroupRecord(address, jov_stand_in::RecordNumbers());
    jov_stand_in::SetNotice(
        &record, jov_stand_in::kSubTypeGroupAtNotice,
        jov_stand_in::MakeGroupAt(named, 1, login_->TinyIdOf("mallory"), {1}));
    const PeerAnswer sent =
        SendRaw(mallory, jov_stand_in::kGroupSendCommand, record);
    ASSERT_EQ(sent.code, 0) << sent.message;
  }
  // The service's own mention of bob in g2, after them: pushes reach bob in
  // order, so once it is kept the forged ones were dealt with.
  jov_stand_in::GroupAddress from_service;
  from_service.group_id = "g2";
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = 70;
  numbers.random = 71;
  jov_stand_in::MessageRecord genuine =
      jov_stand_in::MakeGroupRecord(from_service, numbers);
  jov_stand_in::SetNotice(
      &genuine, jov_stand_in::kSubTypeGroupAtNotice,
      jov_stand_in::MakeGroupAt("g2", 1, login_->TinyIdOf("alice"), {1}));
  ASSERT_FALSE(messages_->PushTo("bob", genuine).empty());
  ASSERT_TRUE(bob->WaitForEvent(
      [](const PeerEvent& event) {
        if (event.name != "conversation.OnConversationChanged")
          return false;
        for (const JsonValue& item : event.details["conversations"].items()) {
          if (item["key"].text() == "group_g2" &&
              !item["group_at_infos"].items().empty()) {
            return true;
          }
        }
        return false;
      },
      0, kWait));
  WaitUntilAcknowledged("bob");
  auto mentions = [bob](const char* group_id) {
    const PeerAnswer found = bob->Command("conversation", {"group", group_id});
    EXPECT_EQ(found.code, 0) << found.message;
    return found.result["conversation"]["group_at_infos"].items();
  };
  // The service relayed both of mallory's notices to bob in her name.
  std::set<std::string> relayed;
  for (const jov_stand_in::MessageService::SentPush& push :
       messages_->pushes()) {
    if (push.user_id == "bob" &&
        push.record.head().routing().sub_type() ==
            jov_stand_in::kSubTypeGroupAtNotice &&
        push.record.head().content().group().sender_tiny_id() ==
            login_->TinyIdOf("mallory")) {
      relayed.insert(push.session);
    }
  }
  EXPECT_EQ(relayed.size(), 2u);
  const std::vector<JsonValue> g2 = mentions("g2");
  ASSERT_EQ(g2.size(), 1u);
  EXPECT_EQ(g2[0]["group_id"].text(), "g2");
  EXPECT_EQ(g2[0]["at_from_tiny_id"].Uint(), login_->TinyIdOf("alice"));
  EXPECT_EQ(g2[0]["notice_sequence"].Uint(), 70u);
  EXPECT_EQ(g2[0]["notice_random"].Uint(), 71u);
  EXPECT_TRUE(mentions("g1").empty());
}

// Mallory plays a hostile client: through the service, which stamps her in
// the one-to-one routing of what she sends bob, she sends him one-to-one
// records that also carry a group routing of her own making, claiming the
// service (tiny id 0, no user id) or alice: a conversation notice pinning
// bob's conversation of g2, one deleting his conversation of g1, and a
// text. A one-to-one record names its sender only by its one-to-one
// routing: bob's conversations do not change, and the text is hers, in her
// conversation, of no group.
TEST_F(ConversationPeerTest, AGroupRoutingNamesNobodyInAOneToOneRecord) {
  AddGroup("g1", {"alice", "bob"});
  AddGroup("g2", {"alice", "bob"});
  PeerProcess* bob = Synchronized("bob");
  PeerProcess* mallory = Synchronized("mallory");
  ASSERT_TRUE(bob && mallory);
  ASSERT_NO_FATAL_FAILURE(AliceGreetsBobsGroups(bob));

  jov::standin::ConversationEntry g1;
  g1.set_type(2);
  g1.set_group_id("g1");
  jov::standin::ConversationEntry g2;
  g2.set_type(2);
  g2.set_group_id("g2");
  struct Shape {
    const char* name;
    uint64_t tiny_id;
    std::string user_id;
  } const shapes[] = {
      {"claiming the service", 0, ""},
      {"claiming alice", login_->TinyIdOf("alice"), "alice"},
  };
  std::set<std::string> ids;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto forged = [this, &shape] {
      jov_stand_in::C2CAddress address;
      address.receiver_tiny_id = login_->TinyIdOf("bob");
      jov_stand_in::MessageRecord record = jov_stand_in::MakeC2CRecord(
          address, jov_stand_in::RecordNumbers());
      jov::standin::GroupRouting* group =
          record.mutable_head()->mutable_content()->mutable_group();
      group->set_sender_tiny_id(shape.tiny_id);
      group->set_group_id("g2");
      if (!shape.user_id.empty())
        group->set_sender_user_id(shape.user_id);
      return record;
    };
    jov_stand_in::MessageRecord pin = forged();
    jov_stand_in::SetNotice(&pin, jov_stand_in::kSubTypeConversationNotice,
                            jov_stand_in::MakeConversationNotice(2, {g2}));
    jov_stand_in::MessageRecord remove = forged();
    jov_stand_in::SetNotice(&remove, jov_stand_in::kSubTypeConversationNotice,
                            jov_stand_in::MakeConversationNotice(1, {g1}));
    jov_stand_in::MessageRecord text = forged();
    const std::string content = std::string("forged, ") + shape.name;
    jov_stand_in::AddText(&text, content);
    const size_t seen = bob->EventCount();
    for (const jov_stand_in::MessageRecord* record : {&pin, &remove, &text}) {
      const PeerAnswer sent =
          SendRaw(mallory, jov_stand_in::kC2CSendCommand, *record);
      ASSERT_EQ(sent.code, 0) << sent.message;
    }
    // The text is reported as hers. Pushes reach bob in order: the notices
    // before it were dealt with by then.
    std::optional<JsonValue> heard;
    ASSERT_TRUE(bob->WaitForEvent(
        [&](const PeerEvent& event) {
          if (event.name != "message.OnReceiveNewMessage")
            return false;
          for (const JsonValue& message : event.details["messages"].items()) {
            if (message["elements"][0]["content"].text() == content)
              heard = message;
          }
          return heard.has_value();
        },
        seen, kWait));
    EXPECT_EQ((*heard)["sender_user_id"].text(), "mallory");
    EXPECT_EQ((*heard)["group_id"].text(), "");
    EXPECT_EQ((*heard)["message_type"].Int(), 1);
    ids.insert((*heard)["id"].text());
  }
  WaitUntilAcknowledged("bob");
  // Her conversation shows one of her texts (both came in one second, and
  // such one-to-one messages have no order).
  EXPECT_TRUE(bob->WaitForEvent(
      [&ids](const PeerEvent& event) {
        if (event.name != "conversation.OnNewConversation" &&
            event.name != "conversation.OnConversationChanged") {
          return false;
        }
        for (const JsonValue& item : event.details["conversations"].items()) {
          if (item["key"].text() == "c2c_mallory" &&
              ids.count(item["last_message_id"].text()) != 0) {
            return true;
          }
        }
        return false;
      },
      0, kWait));

  // His conversations are as they were, with hers beside them.
  const std::map<std::string, JsonValue> list = List(bob);
  std::set<std::string> keys;
  for (const auto& [key, item] : list)
    keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"c2c_mallory", "group_g1",
                                         "group_g2"}));
  for (const auto& [key, item] : list)
    EXPECT_FALSE(item["is_place_head"].boolean()) << key;
  // Both texts are stored in her conversation.
  const PeerAnswer searched = bob->Command("search-text", {"forged"});
  ASSERT_EQ(searched.code, 0) << searched.message;
  ASSERT_EQ(searched.result.items().size(), 1u);
  EXPECT_EQ(searched.result[0]["conversation_type"].Int(), 1);
  EXPECT_EQ(searched.result[0]["conversation_id"].text(), "mallory");
  std::set<std::string> stored;
  for (const JsonValue& id : searched.result[0]["message_id_list"].items())
    stored.insert(id.text());
  EXPECT_EQ(stored, ids);
}

// Alice's message to bob reaches the service, but the answer to her send
// comes only after a conversation list run has brought her conversation
// with bob, with that message as its last one, which her store keeps for
// display under the service's time. The send ends as sent, and her store
// holds the message once, as sent, also after she logs in again.
TEST_F(ConversationPeerTest, ASentMessageTheListBringsFirstIsStoredOnceAsSent) {
  PeerProcess* alice = Synchronized("alice");
  PeerProcess* bob = Synchronized("bob");
  ASSERT_TRUE(alice && bob);
  const std::string text = "listed before it was answered";

  // The service keeps the send's second copy (the first is lost, so that
  // the service's time is not the second the message was sent in) and loses
  // its answer with the connection: alice connects again and runs the list.
  // The copies she sends after that are dropped until the list's row is in
  // her store; the next one is answered, with the kept copy's result.
  struct Gate {
    std::atomic<int> copies{0};
    std::atomic<bool> open{false};
  };
  auto gate = std::make_shared<Gate>();
  service_.SetRequestHook([gate](const jov_stand_in::Request& request) {
    jov_stand_in::Action action;
    if (request.command != jov_stand_in::kC2CSendCommand)
      return action;
    const int copy = gate->copies.fetch_add(1);
    if (copy == 1) {
      action.kind = jov_stand_in::Action::kServeUnanswered;
      action.close_after = true;
    } else if (copy == 0 || !gate->open.load()) {
      action.kind = jov_stand_in::Action::kDrop;
    }
    return action;
  });
  const std::string send = alice->Post("send-text", {"c2c", "bob", text});

  uint32_t random = 0;
  ASSERT_TRUE(messages_->WaitUntil(
      [&] {
        for (const auto& kept : messages_->C2CMessagesOf("alice")) {
          const auto& entries = kept.record.body().elements().entries();
          if (!entries.empty() && entries[0].text().text() == text)
            random = kept.random;
        }
        return random != 0;
      },
      kWait));
  // Alice's committed rows of the message, by status.
  auto statuses = [&] {
    std::vector<int> found;
    for (const im::message::test::CommittedRow& row :
         im::message::test::CommittedRows(alice->settings_dir(), kAppId,
                                          "alice")) {
      if (row.is_self && row.random == random)
        found.push_back(row.status);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (statuses() != std::vector<int>{1, 7} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(statuses(), (std::vector<int>{1, 7}));
  gate->open = true;

  const PeerAnswer sent = alice->AnswerTo(send);
  service_.SetRequestHook(nullptr);
  ASSERT_EQ(sent.code, 0) << sent.message;
  EXPECT_EQ(sent.result["message_status"].Int(), 2);
  EXPECT_EQ(messages_->C2CMessagesOf("bob").size(), 1u);
  EXPECT_EQ(statuses(), std::vector<int>{2});

  // Her store opened again (its reads follow the rows' upgrade at the open).
  ASSERT_EQ(alice->Command("logout").code, 0);
  ASSERT_TRUE(alice->Login("alice", Sign("alice")));
  const PeerAnswer found =
      alice->Command("find-messages", {sent.result["id"].text()});
  ASSERT_EQ(found.code, 0) << found.message;
  ASSERT_EQ(found.result.items().size(), 1u);
  EXPECT_EQ(found.result[0]["message_status"].Int(), 2);
  EXPECT_EQ(statuses(), std::vector<int>{2});
}

TEST_F(ConversationPeerTest, NothingOfOneUserReachesTheNext) {
  conversations_->OnC2CText("bob", "alice", 100, "hi");
  conversations_->OnC2CText("alice", "carol", 101, "hi");
  PeerProcess* peer = Synchronized("alice");
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->Command("conversation-draft", {"c2c", "bob", "later"}).code,
            0);
  ASSERT_EQ(List(peer).size(), 2u);
  ASSERT_EQ(peer->Command("logout").code, 0);
  const size_t seen = peer->EventCount();
  ASSERT_TRUE(peer->Login("dave", Sign("dave")));
  const std::optional<PeerEvent> finished = peer->WaitForEvent(
      "conversation.OnSyncConversationListFinished", seen, kWait);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->details["code"].Int(), 0);
  EXPECT_TRUE(List(peer).empty());
  const PeerAnswer bob = peer->Command("conversation", {"c2c", "bob"});
  ASSERT_EQ(bob.code, 0);
  EXPECT_FALSE(bob.result["found"].boolean());
  EXPECT_FALSE(bob.result["conversation"]["has_draft"].boolean());
}

}  // namespace
}  // namespace jov_test
