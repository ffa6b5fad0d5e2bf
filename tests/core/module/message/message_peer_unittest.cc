// Users chatting end to end: the stand-in service runs in the test process,
// each user in a peer program of its own (tests/peer) with the library's
// engine. A message one user sends is received, stored and delivered by the
// other; the service holds every push until the receiver has stored it. A
// message one user deletes in the cloud leaves that user's history only,
// also on another device, whose history pages come from the service. A
// notice that its sender may not send costs its receiver no id lookup.

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "message_commands.pb.h"
#include "tests/core/module/message/message_peer_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/group_service.h"
#include "tests/service/login_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using jov::standin::MessageRecord;
using jov_stand_in::GroupService;
using jov_stand_in::MessageService;

constexpr auto kWait = std::chrono::seconds(60);

class MessagePeerTest : public MessagePeerTestBase {
 protected:
  void SetUp() override {
    MessagePeerTestBase::SetUp();
    fetches_ = std::make_unique<jov_stand_in::MessageFetchService>(
        &service_, login_.get(), messages_.get(), members_.get());
    StartService();
  }

  // The texts of the newest page of |peer|'s history with |with|.
  static std::vector<std::string> HistoryTexts(PeerProcess* peer,
                                               const std::string& with) {
    const PeerAnswer page = peer->Command("history", {"c2c", with, "20"});
    EXPECT_EQ(page.code, 0) << page.message;
    std::vector<std::string> texts;
    for (size_t i = 0; i < page.result.items().size(); ++i)
      texts.push_back(page.result[i]["elements"][0]["content"].text());
    return texts;
  }

  // The newest page of |peer|'s history of a conversation (|kind| "c2c" or
  // "group"), each message as "<id> <sequence> <server time> <text>".
  static std::vector<std::string> History(PeerProcess* peer,
                                          const std::string& kind,
                                          const std::string& with) {
    const PeerAnswer page = peer->Command("history", {kind, with, "20"});
    EXPECT_EQ(page.code, 0) << page.message;
    std::vector<std::string> messages;
    for (const JsonValue& message : page.result.items()) {
      messages.push_back(
          message["id"].text() + " " +
          std::to_string(message["sequence"].Int().value_or(-1)) + " " +
          std::to_string(message["server_time"].Int().value_or(-1)) + " " +
          message["elements"][0]["content"].text());
    }
    return messages;
  }

  std::unique_ptr<jov_stand_in::MessageFetchService> fetches_;
};

TEST_F(MessagePeerTest, TwoUsersChat) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  const PeerAnswer sent =
      alice->Command("send-text", {"c2c", "bob", "hello bob"});
  ASSERT_EQ(sent.code, 0) << sent.message;
  EXPECT_EQ(sent.message, "Success");
  EXPECT_EQ(sent.result["message_status"].Int(), 2);
  EXPECT_NE(sent.result["server_time"].Int(), 0);

  const std::optional<JsonValue> received = WaitForText(bob, "hello bob");
  ASSERT_TRUE(received);
  const JsonValue& message = *received;
  EXPECT_EQ(message["sender_user_id"].text(), "alice");
  EXPECT_EQ(message["receiver_user_id"].text(), "bob");
  EXPECT_EQ(message["id"].text(), sent.result["id"].text());
  EXPECT_FALSE(message["is_message_sender"].boolean());
  // Bob stored it before the service heard back from him.
  ASSERT_TRUE(messages_->WaitUntil(
      [this] { return messages_->UnacknowledgedPushes("bob") == 0; }, kWait));
  EXPECT_EQ(StoredRows(bob), 1u);

  const size_t alice_seen = alice->EventCount();
  const PeerAnswer answered =
      bob->Command("send-text", {"c2c", "alice", "hi alice"});
  ASSERT_EQ(answered.code, 0) << answered.message;
  ASSERT_TRUE(WaitForText(alice, "hi alice", alice_seen));
  ASSERT_TRUE(messages_->WaitUntil(
      [this] { return messages_->UnacknowledgedPushes("alice") == 0; },
      kWait));
  EXPECT_EQ(StoredRows(alice), 2u);
  // Each was delivered once, and nothing else was.
  size_t deliveries = 0;
  for (const PeerEvent& event : bob->Events()) {
    if (event.name == "message.OnReceiveNewMessage")
      deliveries += event.details["messages"].items().size();
  }
  EXPECT_EQ(deliveries, 1u);
  EXPECT_EQ(Heard(bob, "hello bob"), 1u);
  EXPECT_EQ(messages_->C2CMessagesOf("alice").size(), 2u);
}

// The service delivers a push again and again until it is acknowledged,
// and the user's later pushes wait behind it. A push from an account the id
// service does not know is acknowledged after a few deliveries (and left to
// the synchronisation), so each later message still arrives within a second.
TEST_F(MessagePeerTest, APushFromAnUnknownAccountHoldsNothingBack) {
  messages_->SetRedeliveryDelay(std::chrono::milliseconds(100));
  login_->TinyIdOf("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(bob);

  // A tiny id the service never handed out.
  jov_stand_in::C2CAddress from_nobody;
  from_nobody.sender_tiny_id = jov_stand_in::LoginService::kFirstTinyId - 1;
  from_nobody.receiver_tiny_id = login_->TinyIdOf("bob");
  from_nobody.receiver_user_id = "bob";
  jov_stand_in::RecordNumbers numbers;
  numbers.sequence = 7;
  numbers.random = 8;
  numbers.client_time = numbers.server_time = 1700000000;
  MessageRecord unnamed = jov_stand_in::MakeC2CRecord(from_nobody, numbers);
  jov_stand_in::AddText(&unnamed, "from nobody");
  const std::string session = messages_->PushTo("bob", unnamed);
  ASSERT_FALSE(session.empty());

  for (int i = 0; i < 3; ++i) {
    const std::string text = "later " + std::to_string(i);
    const size_t seen = bob->EventCount();
    MessageRecord later;
    jov_stand_in::AddText(&later, text);
    ASSERT_NE(messages_->SendC2CAs("alice", "bob", later).order, 0u);
    ASSERT_TRUE(WaitForText(bob, text, seen, std::chrono::seconds(1))) << text;
  }
  ASSERT_TRUE(messages_->WaitUntil(
      [this] { return messages_->UnacknowledgedPushes("bob") == 0; }, kWait));
  // It was delivered more than once before it was acknowledged, and never
  // handed to the user as a message of nobody.
  int sendings = 0;
  for (const MessageService::SentPush& push : messages_->pushes()) {
    if (push.session == session)
      sendings = std::max(sendings, push.sending);
  }
  EXPECT_GT(sendings, 1);
  EXPECT_EQ(Heard(bob, "from nobody"), 0u);
}

// The id service fails for about a second while a message from a user bob
// has never heard of is pushed to him and delivered again quickly: the push
// is acknowledged without its message, and the synchronisation that brings
// it (the one-to-one synchronisation, or its group's catch-up) is started
// then and waits, retrying, until the service answers again. The message
// reaches bob within a few seconds of that, with no new login, and is
// stored once.
TEST_F(MessagePeerTest,
       APushAcknowledgedWhileItsUsersCannotBeNamedIsSynchronised) {
  messages_->SetRedeliveryDelay(std::chrono::milliseconds(100));
  groups_->AddGroupOf("g1", "Work", {"bob", "erin"});
  login_->TinyIdOf("dave");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(bob);
  // The login's synchronisation is over (its empty store answered twice):
  // no synchronisation runs but those the pushes start.
  ASSERT_TRUE(fetches_->WaitUntil(
      [this] { return fetches_->RequestCount(jov_stand_in::kSyncCommand) >= 2; },
      kWait));

  struct Case {
    const char* name;
    const char* from;
    const char* group;
  } cases[] = {
      {"one-to-one", "dave", nullptr},
      {"group", "erin", "g1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("named late: ") + c.name;
    const auto answering_again =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
    ids_->ScriptUntil(
        jov_stand_in::kTinyIdToUserIdCommand,
        {jov_stand_in::ScriptedAnswer::kTransport, 9520, "timeout"},
        answering_again);
    const size_t seen = bob->EventCount();
    MessageRecord record;
    jov_stand_in::AddText(&record, text);
    std::optional<MessageService::StoredMessage> kept;
    if (c.group)
      kept = messages_->SendGroupAs(c.from, c.group, record);
    else
      kept = messages_->SendC2CAs(c.from, "bob", record);
    ASSERT_TRUE(kept && kept->order != 0);

    // Given up as a push while the service still failed.
    ASSERT_TRUE(messages_->WaitUntil(
        [this] { return messages_->UnacknowledgedPushes("bob") == 0; }, kWait));
    EXPECT_LT(std::chrono::steady_clock::now(), answering_again);
    int sendings = 0;
    for (const MessageService::SentPush& push : messages_->pushes()) {
      if (push.user_id == "bob" &&
          push.record.SerializeAsString() == kept->record.SerializeAsString())
        sendings = std::max(sendings, push.sending);
    }
    EXPECT_GT(sendings, 1);

    const auto within = answering_again + std::chrono::seconds(5) -
                        std::chrono::steady_clock::now();
    const std::optional<JsonValue> heard = WaitForText(
        bob, text, seen,
        std::chrono::duration_cast<std::chrono::milliseconds>(within));
    ASSERT_TRUE(heard);
    EXPECT_EQ((*heard)["sender_user_id"].text(), c.from);
    EXPECT_EQ(Heard(bob, text), 1u);
    // The message is announced while its row is written: the store is
    // read until the write is committed, or for a while.
    size_t rows = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait / 3;
    do {
      rows = 0;
      for (const im::message::test::CommittedRow& row :
           im::message::test::CommittedRows(bob->settings_dir(), kAppId,
                                            "bob")) {
        rows += row.sid == (c.group ? c.group : c.from) &&
                row.random == kept->random && row.sender == c.from;
      }
      std::this_thread::yield();
    } while (rows == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(rows, 1u);
  }
}

// Mallory writes alice's user id into the one-to-one routing of a text she
// sends bob; beside it the service stamps her own tiny id. Bob's first
// lookups of her tiny id fail. The user id her record wrote names nobody:
// the text waits until her tiny id is named, and reaches bob once, as hers,
// never as alice's.
TEST_F(MessagePeerTest, AUserIDTheSenderWroteNamesNobody) {
  messages_->SetRedeliveryDelay(std::chrono::milliseconds(100));
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* mallory = LoggedIn("mallory");
  ASSERT_TRUE(bob && mallory);
  const uint64_t mallory_tiny_id = login_->TinyIdOf("mallory");
  const auto lookups_of_mallory = [this, mallory_tiny_id] {
    size_t count = 0;
    for (const jov_stand_in::IdService::Lookup& lookup : ids_->lookups()) {
      count += lookup.command == jov_stand_in::kTinyIdToUserIdCommand &&
               lookup.user_id == "bob" &&
               std::count(lookup.tiny_ids.begin(), lookup.tiny_ids.end(),
                          mallory_tiny_id) != 0;
    }
    return count;
  };
  ASSERT_EQ(lookups_of_mallory(), 0u);
  ids_->Script(jov_stand_in::kTinyIdToUserIdCommand,
               {jov_stand_in::ScriptedAnswer::kTransport, 9520, "timeout"}, 2);

  jov_stand_in::C2CAddress address;
  address.receiver_tiny_id = login_->TinyIdOf("bob");
  address.sender_user_id = "alice";
  address.receiver_user_id = "bob";
  MessageRecord record =
      jov_stand_in::MakeC2CRecord(address, jov_stand_in::RecordNumbers());
  const std::string text = "whose is it";
  jov_stand_in::AddText(&record, text);
  const PeerAnswer sent = SendRaw(mallory, jov_stand_in::kC2CSendCommand, record);
  ASSERT_EQ(sent.code, 0) << sent.message;

  const std::optional<JsonValue> heard = WaitForText(bob, text);
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["sender_user_id"].text(), "mallory");
  ASSERT_TRUE(messages_->WaitUntil(
      [this] { return messages_->UnacknowledgedPushes("bob") == 0; }, kWait));
  EXPECT_EQ(Heard(bob, text), 1u);
  // Her tiny id was asked for again after the failures.
  EXPECT_GT(lookups_of_mallory(), 1u);
  // Stored in her conversation.
  const PeerAnswer searched = bob->Command("search-text", {"whose"});
  ASSERT_EQ(searched.code, 0) << searched.message;
  ASSERT_EQ(searched.result.items().size(), 1u);
  EXPECT_EQ(searched.result[0]["conversation_type"].Int(), 1);
  EXPECT_EQ(searched.result[0]["conversation_id"].text(), "mallory");
  EXPECT_EQ(searched.result[0]["message_id_list"][0].text(),
            (*heard)["id"].text());
}

// The answer to a send is lost, so the client sends the same request again:
// after its time-out, or at once on its next connection when the connection
// went with the answer. The service keeps and routes the message once and
// answers the copy as it answered the first; every member stores and hears
// it once, and the sender's history is theirs.
TEST_F(MessagePeerTest, AMessageSentAgainIsKeptAndDeliveredOnce) {
  groups_->AddGroupOf("g1", "Work", {"alice", "bob", "carol"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(alice && bob && carol);

  struct Case {
    const char* name;
    const char* kind;
    const char* to;
    const char* command;
    bool connection_lost;
    std::vector<PeerProcess*> receivers;
  };
  const Case cases[] = {
      {"one-to-one, answer lost", "c2c", "bob", jov_stand_in::kC2CSendCommand,
       false, {bob}},
      {"one-to-one, connection lost", "c2c", "carol",
       jov_stand_in::kC2CSendCommand, true, {carol}},
      {"group, answer lost", "group", "g1", jov_stand_in::kGroupSendCommand,
       false, {bob, carol}},
      {"group, connection lost", "group", "g1",
       jov_stand_in::kGroupSendCommand, true, {bob, carol}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("sent again: ") + c.name;
    // The first copy of the send is served, its answer lost.
    auto copies = std::make_shared<std::atomic<int>>(0);
    service_.SetRequestHook([&c, copies](const jov_stand_in::Request& request) {
      jov_stand_in::Action action;
      if (request.command == c.command && copies->fetch_add(1) == 0) {
        action.kind = jov_stand_in::Action::kServeUnanswered;
        action.close_after = c.connection_lost;
      }
      return action;
    });
    const PeerAnswer sent = alice->Command("send-text", {c.kind, c.to, text});
    service_.SetRequestHook(nullptr);
    ASSERT_EQ(sent.code, 0) << sent.message;
    EXPECT_GE(copies->load(), 2);

    // The service's truth: one message.
    std::vector<MessageService::StoredMessage> kept =
        std::string(c.kind) == "c2c" ? messages_->C2CMessagesOf(c.to)
                                     : messages_->GroupMessagesOf("g1");
    std::erase_if(kept, [&text](const MessageService::StoredMessage& m) {
      const auto& entries = m.record.body().elements().entries();
      return entries.empty() || entries[0].text().text() != text;
    });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(sent.result["server_time"].Int(), kept[0].server_time);
    if (std::string(c.kind) == "group")
      EXPECT_EQ(sent.result["sequence"].Int(), kept[0].sequence);

    for (PeerProcess* receiver : c.receivers) {
      ASSERT_TRUE(WaitForText(receiver, text));
      ASSERT_TRUE(messages_->WaitUntil(
          [this, receiver] {
            return messages_->UnacknowledgedPushes(receiver->label()) == 0;
          },
          kWait));
      EXPECT_EQ(Heard(receiver, text), 1u) << receiver->label();
      EXPECT_EQ(
          History(receiver, c.kind,
                  std::string(c.kind) == "c2c" ? "alice" : "g1"),
          History(alice, c.kind, c.to))
          << receiver->label();
    }
    ASSERT_TRUE(messages_->WaitUntil(
        [this] { return messages_->UnacknowledgedPushes("alice") == 0; },
        kWait));
    EXPECT_EQ(Heard(alice, text), 0u);
  }
}

// Sends in the same burst as a logout, an Uninit or a switch to another
// user. The service keeps the sends whose text says "kept" but their
// answers are lost on the way, so that each is on the wire when the burst
// ends it, and never gets those whose text says "lost". Each send ends
// once, as a failure, and the row it leaves says so; after the user's next
// login and a read of the history, each message is one row: sent when the
// service has it, failed or absent when it has not, and never sending, in
// the store or in the history.
TEST_F(MessagePeerTest,
       SendsCutShortByALogoutAnUninitOrASwitchEndAsOneRowEach) {
  groups_->AddGroupOf("g1", "Work", {"alice", "bob", "carol"});
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* alice = LoggedIn("alice");
  ASSERT_TRUE(alice && bob);

  // The texts of the sends the service has had.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> texts;
  };
  auto seen = std::make_shared<Seen>();
  service_.SetRequestHook([seen](const jov_stand_in::Request& request) {
    jov_stand_in::Action action;
    if (request.command != jov_stand_in::kC2CSendCommand &&
        request.command != jov_stand_in::kGroupSendCommand) {
      return action;
    }
    jov::standin::SendRequest send;
    std::string text;
    if (send.ParseFromString(request.body) &&
        send.record().body().elements().entries_size() > 0) {
      text = send.record().body().elements().entries(0).text().text();
    }
    action.kind = text.find("kept") != std::string::npos
                      ? jov_stand_in::Action::kServeUnanswered
                      : jov_stand_in::Action::kDrop;
    {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->texts.insert(text);
    }
    seen->changed.notify_all();
    return action;
  });

  // Whether the service keeps alice's message of |random|.
  auto kept = [this](uint64_t random) {
    for (const MessageService::StoredMessage& message :
         messages_->C2CMessagesOf("alice")) {
      if (message.sender == "alice" && message.random == random)
        return true;
    }
    for (const MessageService::StoredMessage& message :
         messages_->GroupMessagesOf("g1")) {
      if (message.sender == "alice" && message.random == random)
        return true;
    }
    return false;
  };
  // What alice's store holds of each message of |randoms|, once its writes
  // are committed: "" when it holds what |expected| asks, else what is
  // wrong. The store is read until it does, or for a while.
  auto store_holds =
      [alice](
          const std::set<uint64_t>& randoms,
          const std::function<std::string(uint64_t, const std::vector<int>&)>&
              expected) {
        std::string wrong;
        const auto deadline = std::chrono::steady_clock::now() + kWait / 3;
        do {
          wrong.clear();
          std::map<uint64_t, std::vector<int>> statuses;
          for (const im::message::test::CommittedRow& row :
               im::message::test::CommittedRows(alice->settings_dir(), kAppId,
                                                "alice")) {
            if (row.is_self && randoms.count(row.random))
              statuses[row.random].push_back(row.status);
          }
          for (uint64_t random : randoms)
            wrong += expected(random, statuses[random]);
          std::this_thread::yield();
        } while (!wrong.empty() && std::chrono::steady_clock::now() < deadline);
        return wrong;
      };
  auto describe = [](uint64_t random, const std::vector<int>& statuses) {
    std::string text = " " + std::to_string(random) + ":";
    for (int status : statuses)
      text += " " + std::to_string(status);
    return text;
  };

  const struct {
    const char* name;
    std::function<void()> cut;
    std::function<void()> back;
  } cases[] = {
      {"logout", [alice] { EXPECT_EQ(alice->Command("logout").code, 0); },
       [this, alice] { ASSERT_TRUE(alice->Login("alice", Sign("alice"))); }},
      {"uninit", [alice] { EXPECT_EQ(alice->Command("reinit").code, 0); },
       [this, alice] { ASSERT_TRUE(alice->Login("alice", Sign("alice"))); }},
      {"switch",
       [this, alice] {
         EXPECT_EQ(alice->Command("login", {"carol", Sign("carol")}).code, 0);
       },
       [this, alice] {
         EXPECT_EQ(alice->Command("login", {"alice", Sign("alice")}).code, 0);
       }},
  };
  std::set<uint64_t> randoms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sends;
    std::set<std::string> on_the_wire;
    for (int i = 0; i < 4; ++i) {
      for (const auto& [kind, to] :
           {std::pair<std::string, std::string>{"c2c", "bob"},
            {"group", "g1"}}) {
        const std::string text = std::string(c.name) + " " + kind +
                                 (i % 2 ? " lost " : " kept ") +
                                 std::to_string(i);
        on_the_wire.insert(text);
        sends.push_back(alice->Post("send-text", {kind, to, text}));
      }
    }
    {
      std::unique_lock<std::mutex> lock(seen->mutex);
      ASSERT_TRUE(seen->changed.wait_for(lock, kWait, [&] {
        return std::includes(seen->texts.begin(), seen->texts.end(),
                             on_the_wire.begin(), on_the_wire.end());
      }));
    }
    // Two more in the same burst, which may still be on their way.
    sends.push_back(alice->Post(
        "send-text", {"c2c", "bob", std::string(c.name) + " c2c kept last"}));
    sends.push_back(
        alice->Post("send-text",
                    {"group", "g1", std::string(c.name) + " group kept last"}));
    const size_t seen_before = alice->EventCount();
    c.cut();

    // None was answered by the service: each is answered once, as failed,
    // and its row says so.
    std::set<uint64_t> cut;
    for (const std::string& id : sends) {
      const PeerAnswer answer = alice->AnswerTo(id);
      ASSERT_TRUE(answer.answered);
      EXPECT_NE(answer.code, 0) << answer.message;
      cut.insert(answer.result["random"].Uint().value_or(0));
    }
    randoms.insert(cut.begin(), cut.end());
    EXPECT_EQ(store_holds(cut,
                          [&](uint64_t random, const std::vector<int>& rows) {
                            return rows.empty() || rows == std::vector<int>{3}
                                       ? std::string()
                                       : describe(random, rows);
                          }),
              "");

    c.back();
    ASSERT_TRUE(alice->WaitForEvent(
        "conversation.OnSyncConversationListFinished", seen_before, kWait));
    for (const auto& [kind, with] :
         {std::pair<std::string, std::string>{"c2c", "bob"}, {"group", "g1"}}) {
      const PeerAnswer page = alice->Command("history", {kind, with, "100"});
      ASSERT_EQ(page.code, 0) << page.message;
      for (const JsonValue& message : page.result.items()) {
        const uint64_t random = message["random"].Uint().value_or(0);
        if (!randoms.count(random))
          continue;
        EXPECT_EQ(message["message_status"].Int(), kept(random) ? 2 : 3)
            << message["elements"][0]["content"].text();
      }
    }
    // Every message cut short so far: one row, sent when the service has
    // it, failed or absent when it has not.
    EXPECT_EQ(store_holds(randoms,
                          [&](uint64_t random, const std::vector<int>& rows) {
                            if (kept(random)) {
                              return rows == std::vector<int>{2}
                                         ? std::string()
                                         : describe(random, rows);
                            }
                            return rows.empty() || rows == std::vector<int>{3}
                                       ? std::string()
                                       : describe(random, rows);
                          }),
              "");
  }
  service_.SetRequestHook(nullptr);
  size_t kept_count = 0;
  for (uint64_t random : randoms)
    kept_count += kept(random);
  // The service has some of them (those on the wire at least), not all.
  EXPECT_GE(kept_count, 3u * 4u);
  EXPECT_LT(kept_count, randoms.size());
  ASSERT_EQ(alice->Stop(), 0);
  for (const PeerEvent& event : alice->Events()) {
    for (const char* failure : {"UpdateMessage failed", "UpdateSendRow failed"})
      EXPECT_EQ(event.line.find(failure), std::string::npos) << event.line;
  }
}

TEST_F(MessagePeerTest, AGroupMessageReachesTheOtherMembers) {
  groups_->AddGroupOf("g1", "Work", {"alice", "bob"});
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);

  const PeerAnswer sent = alice->Command("send-text", {"group", "g1", "all"});
  ASSERT_EQ(sent.code, 0) << sent.message;
  EXPECT_EQ(sent.result["sequence"].Int(), 1);
  const std::optional<JsonValue> received = WaitForText(bob, "all");
  ASSERT_TRUE(received);
  EXPECT_EQ((*received)["group_id"].text(), "g1");
  EXPECT_EQ((*received)["sequence"].Int(), 1);
  // The service's copy for alice is her own message, stored once and not
  // delivered to her as a new one.
  ASSERT_TRUE(messages_->WaitUntil(
      [this] { return messages_->UnacknowledgedPushes("alice") == 0; },
      kWait));
  // Her logout closes the database, with everything written.
  ASSERT_EQ(alice->Stop(), 0);
  for (const PeerEvent& event : alice->Events())
    EXPECT_NE(event.name, "message.OnReceiveNewMessage") << event.line;
  EXPECT_EQ(StoredRows(alice), 1u);
}

TEST_F(MessagePeerTest, AMessageDeletedInTheCloudIsGoneForItsDeleterOnly) {
  PeerProcess* alice = LoggedIn("alice");
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(alice && bob);
  ASSERT_EQ(alice->Command("send-text", {"c2c", "bob", "kept"}).code, 0);
  const PeerAnswer sent =
      alice->Command("send-text", {"c2c", "bob", "regretted"});
  ASSERT_EQ(sent.code, 0) << sent.message;
  const std::string id = sent.result["id"].text();
  ASSERT_TRUE(WaitForText(bob, "regretted"));

  const PeerAnswer deleted = alice->Command("delete-cloud", {id});
  ASSERT_EQ(deleted.code, 0) << deleted.message;
  // The service's truth: out of alice's history, still in bob's.
  EXPECT_EQ(messages_->C2CMessagesOf("alice").size(), 1u);
  EXPECT_EQ(messages_->C2CMessagesOf("bob").size(), 2u);
  EXPECT_EQ(HistoryTexts(alice, "bob"), std::vector<std::string>{"kept"});
  EXPECT_EQ(HistoryTexts(bob, "alice"),
            (std::vector<std::string>{"regretted", "kept"}));
  // Alice's store keeps it as deleted, and her search no longer finds it;
  // bob's does.
  const PeerAnswer found = alice->Command("find-messages", {id});
  ASSERT_EQ(found.code, 0) << found.message;
  ASSERT_EQ(found.result.items().size(), 1u);
  EXPECT_EQ(found.result[0]["message_status"].Int(), 4);
  const PeerAnswer alice_search = alice->Command("search-text", {"regretted"});
  ASSERT_EQ(alice_search.code, 0) << alice_search.message;
  EXPECT_TRUE(alice_search.result.items().empty());
  const PeerAnswer bob_search = bob->Command("search-text", {"regretted"});
  ASSERT_EQ(bob_search.code, 0) << bob_search.message;
  ASSERT_EQ(bob_search.result.items().size(), 1u);
  EXPECT_EQ(bob_search.result[0]["conversation_id"].text(), "alice");
  EXPECT_EQ(bob_search.result[0]["message_id_list"][0].text(), id);

  // Bob writes again while alice is away.
  ASSERT_EQ(alice->Stop(), 0);
  ASSERT_EQ(bob->Command("send-text", {"c2c", "alice", "later"}).code, 0);

  // Alice again, on new devices with empty stores, whose first
  // synchronisation hands over every message of hers, or only the newest
  // of each conversation and the others to fetch from the cloud: the
  // deleted one comes marked so, is stored as deleted and is no news.
  const struct {
    const char* name;
    size_t delivered_per_peer;
  } cases[] = {{"every message delivered", 0},
               {"the older ones fetched from the cloud", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fetches_->SetDeliveredPerPeer(c.delivered_per_peer);
    peers_.push_back(std::make_unique<PeerProcess>(
        std::string("alice on a new device, ") + c.name, service_.port(),
        service_.key_pair().PublicKeyHex()));
    PeerProcess* fresh = peers_.back().get();
    ASSERT_TRUE(fresh->Start() && fresh->Login("alice", Sign("alice")));
    // The synchronisation is dealt with once the deleted one is stored
    // (whatever the order its messages are dealt with in).
    ASSERT_TRUE(WaitForText(fresh, "later"));
    std::optional<JsonValue> stored;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!stored && std::chrono::steady_clock::now() < deadline) {
      const PeerAnswer found = fresh->Command("find-messages", {id});
      ASSERT_EQ(found.code, 0) << found.message;
      if (!found.result.items().empty())
        stored = found.result[0];
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["message_status"].Int(), 4);
    EXPECT_EQ(Heard(fresh, "regretted"), 0u);
    // Her history there comes from the service, without it (in no defined
    // order: the service's sequences of one second are random).
    std::vector<std::string> history = HistoryTexts(fresh, "bob");
    std::sort(history.begin(), history.end());
    EXPECT_EQ(history, (std::vector<std::string>{"kept", "later"}));
    const PeerAnswer search = fresh->Command("search-text", {"regretted"});
    ASSERT_EQ(search.code, 0) << search.message;
    EXPECT_TRUE(search.result.items().empty());
    ASSERT_EQ(fresh->Stop(), 0);
  }
  EXPECT_EQ(messages_->C2CMessagesOf("alice").size(), 2u);
}

}  // namespace
}  // namespace jov_test

namespace jov_test {
namespace {

// Carol, a member of bob's group and no friend of his, plays a hostile
// client: through the service, which stamps her as their sender, she sends
// notices that only the service (or bob's own account) may send, each naming
// thousands of users nobody knows, the last as many as a request carries.
// Bob refuses each before looking up any user it names, whether it comes
// pushed, synchronised or in a history page. The same friendship notice
// from bob's own account is obeyed, and its users looked up.
TEST_F(MessagePeerTest, NoticesASenderMayNotSendCostNoIdLookups) {
  groups_->AddGroupOf("g1", "Work", {"bob", "carol"});
  PeerProcess* bob = LoggedIn("bob");
  PeerProcess* carol = LoggedIn("carol");
  ASSERT_TRUE(bob && carol);
  // Bob knows carol's tiny id by now.
  ASSERT_EQ(carol->Command("send-text", {"group", "g1", "hello"}).code, 0);
  ASSERT_TRUE(WaitForText(bob, "hello"));

  // Users nobody knows, from kFirst on (the service's own are far above).
  constexpr uint64_t kFirst = 50000000;
  const auto unknown = [](size_t count) {
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < count; ++i)
      ids.push_back(kFirst + i);
    return ids;
  };
  // Lookups by bob that name any of them.
  const auto lookups_of_unknown = [this] {
    size_t count = 0;
    for (const jov_stand_in::IdService::Lookup& lookup : ids_->lookups()) {
      if (lookup.user_id != "bob")
        continue;
      for (uint64_t tiny_id : lookup.tiny_ids)
        count += tiny_id >= kFirst && tiny_id < kFirst + 1000000;
    }
    return count;
  };
  const auto send_raw = [](PeerProcess* from, const char* command,
                           const jov::standin::MessageRecord& record) {
    const PeerAnswer sent = SendRaw(from, command, record);
    EXPECT_EQ(sent.code, 0) << sent.message;
  };
  const auto group_notice = [&unknown](uint32_t sub_type, size_t users) {
    jov_stand_in::GroupAddress address;
    address.group_id = "g1";
    jov::standin::MessageRecord record =
        jov_stand_in::MakeGroupRecord(address, jov_stand_in::RecordNumbers());
    jov_stand_in::SetNotice(&record, sub_type,
                            jov_stand_in::MakeGroupTips(1, 0, unknown(users)));
    return record;
  };
  const auto friends_added = [this, &unknown](const std::string& to) {
    jov::standin::FriendshipNotice notice;
    notice.set_change_type(1);
    for (uint64_t tiny_id : unknown(3000))
      notice.mutable_friends_added()->add_tiny_ids(tiny_id);
    jov_stand_in::C2CAddress address;
    address.receiver_tiny_id = login_->TinyIdOf(to);
    jov::standin::MessageRecord record =
        jov_stand_in::MakeC2CRecord(address, jov_stand_in::RecordNumbers());
    jov_stand_in::SetNotice(&record, jov_stand_in::kSubTypeFriendshipChange,
                            notice);
    return record;
  };
  const auto done_with_everything = [this] {
    for (const char* user : {"bob", "carol"}) {
      SCOPED_TRACE(user);
      EXPECT_TRUE(messages_->WaitUntil(
          [this, user] { return messages_->UnacknowledgedPushes(user) == 0; },
          kWait));
    }
  };

  send_raw(carol, jov_stand_in::kGroupSendCommand,
           group_notice(jov_stand_in::kSubTypeGroupTips, 3000));
  send_raw(carol, jov_stand_in::kGroupSendCommand,
           group_notice(jov_stand_in::kSubTypeGroupTips2, 3000));
  send_raw(carol, jov_stand_in::kC2CSendCommand, friends_added("bob"));
  // Five bytes an id: nearly the most the library sends in one request.
  send_raw(carol, jov_stand_in::kGroupSendCommand,
           group_notice(jov_stand_in::kSubTypeGroupTips, 190000));
  done_with_everything();
  EXPECT_EQ(lookups_of_unknown(), 0u);
  EXPECT_TRUE(bob->WaitForEvent(
      [](const PeerEvent& event) {
        return event.name == "log.OnLogCallback" &&
               event.details["text"].text().find(
                   "notice ignored, sender not entitled|sub_type:32|"
                   "sender_user_id:carol") != std::string::npos;
      },
      0, kWait));

  // The same notices reach bob again by the other roads, and are refused
  // there as well before any user they name is looked up: his login's
  // synchronisation (carol's friendship notice is still in his offline
  // store, which takes it out once he has dealt with it, and the group is
  // behind by her notices) and a history page of each conversation.
  ASSERT_EQ(bob->Command("logout").code, 0);
  ASSERT_TRUE(bob->Login("bob", Sign("bob")));
  ASSERT_TRUE(fetches_->WaitUntil(
      [this] { return !fetches_->RemovedOf("bob").empty(); }, kWait));
  EXPECT_EQ(bob->Command("history", {"c2c", "carol", "20"}).code, 0);
  EXPECT_EQ(bob->Command("history", {"group", "g1", "20"}).code, 0);
  EXPECT_EQ(lookups_of_unknown(), 0u);

  // From bob's own account (another device of his) it is his to send.
  send_raw(bob, jov_stand_in::kC2CSendCommand, friends_added("bob"));
  done_with_everything();
  EXPECT_EQ(lookups_of_unknown(), 3000u);
}

}  // namespace
}  // namespace jov_test
