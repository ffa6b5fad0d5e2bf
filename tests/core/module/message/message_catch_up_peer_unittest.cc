// Messages whose pushes a user acknowledged without them, end to end: while
// the id service cannot be reached, a push whose users cannot be named is
// acknowledged after a few deliveries and its message left to the
// synchronisation that brings it later (the one-to-one synchronisation, or
// the catch-up of its group). Such a message reaches the conversation list
// as its push would have, and comes within seconds of the service's
// return, however many pushes were left meanwhile.

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message_commands.pb.h"
#include "tests/core/module/message/message_peer_fixture.h"
#include "tests/core/peer/stand_in_peer_test.h"
#include "tests/service/conversation_service.h"
#include "tests/service/group_service.h"
#include "tests/service/id_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/support/peer_process.h"

namespace jov_test {
namespace {

using Clock = std::chrono::steady_clock;
using jov::standin::MessageRecord;

constexpr auto kWait = std::chrono::seconds(60);

class MessageCatchUpPeerTest : public MessagePeerTestBase {
 protected:
  void SetUp() override {
    MessagePeerTestBase::SetUp();
    fetches_ = std::make_unique<jov_stand_in::MessageFetchService>(
        &service_, login_.get(), messages_.get(), members_.get());
    conversations_ = std::make_unique<jov_stand_in::ConversationService>(
        &service_, login_.get());
    conversations_->FollowMessages(messages_.get());
    StartService();
    // A push left unacknowledged comes again soon.
    messages_->SetRedeliveryDelay(std::chrono::milliseconds(100));
  }

  // Bob logged in, the synchronisations of his login over: nothing runs
  // but what the pushes start.
  PeerProcess* Bob() {
    PeerProcess* bob = LoggedIn("bob");
    if (!bob)
      return nullptr;
    EXPECT_TRUE(bob->WaitForEvent(
        "conversation.OnSyncConversationListFinished", 0, kWait));
    // The login's one-to-one synchronisation asked its empty store twice.
    EXPECT_TRUE(fetches_->WaitUntil(
        [this] {
          return fetches_->RequestCount(jov_stand_in::kSyncCommand) >= 2;
        },
        kWait));
    return bob;
  }

  // The id service cannot be reached until |until|.
  void IdServiceDownUntil(Clock::time_point until) {
    ids_->ScriptUntil(
        jov_stand_in::kTinyIdToUserIdCommand,
        {jov_stand_in::ScriptedAnswer::kTransport, 9520, "timeout"}, until);
  }

  // |from| sends |text| to bob, or to |group| when one is named.
  void Send(const std::string& from,
            const std::string& group,
            const std::string& text) {
    MessageRecord record;
    jov_stand_in::AddText(&record, text);
    if (group.empty()) {
      EXPECT_NE(messages_->SendC2CAs(from, "bob", record).order, 0u) << text;
    } else {
      const std::optional<jov_stand_in::MessageService::StoredMessage> kept =
          messages_->SendGroupAs(from, group, record);
      EXPECT_TRUE(kept && kept->order != 0) << text;
    }
  }

  void WaitUntilAcknowledged() {
    EXPECT_TRUE(messages_->WaitUntil(
        [this] { return messages_->UnacknowledgedPushes("bob") == 0; },
        kWait));
  }

  // The conversation |key| of |peer|'s list; null JSON when not listed.
  static JsonValue Listed(PeerProcess* peer, const std::string& key) {
    const PeerAnswer answer = peer->Command("conversation-list", {"0", "50"});
    EXPECT_EQ(answer.code, 0) << answer.message;
    for (const JsonValue& item : answer.result["conversations"].items()) {
      if (item["key"].text() == key)
        return item;
    }
    return JsonValue();
  }

  // The name of the first conversation event of |peer| that shows |key|
  // with the last message |message_id|; empty when none comes in time.
  static std::string WaitForMove(PeerProcess* peer,
                                 const std::string& key,
                                 const std::string& message_id) {
    const std::optional<PeerEvent> event = peer->WaitForEvent(
        [&](const PeerEvent& event) {
          return ReportsConversation(event, key, [&](const std::string& id) {
            return id == message_id;
          });
        },
        0, kWait);
    return event ? event->name : std::string();
  }

  std::unique_ptr<jov_stand_in::MessageFetchService> fetches_;
  std::unique_ptr<jov_stand_in::ConversationService> conversations_;
};

// Side by side, a message pushed normally and one whose push was left to
// the synchronisation: each new conversation appears, each last message
// moves, the unread counts take it and the conversation events are posted
// alike, for groups and one-to-one.
TEST_F(MessageCatchUpPeerTest, AMessageCaughtUpMovesItsConversationAsItsPush) {
  groups_->AddGroupOf("g1", "Work", {"bob", "alice"});
  groups_->AddGroupOf("g2", "Work", {"bob", "alice", "frank"});
  groups_->AddGroupOf("g3", "Work", {"bob", "alice"});
  groups_->AddGroupOf("g4", "Work", {"bob", "gina"});
  for (const char* user : {"alice", "dave", "frank", "gina", "hank"})
    login_->TinyIdOf(user);
  PeerProcess* bob = Bob();
  ASSERT_TRUE(bob);

  // One message of each group conversation that exists already.
  Send("alice", "g1", "first in g1");
  Send("alice", "g2", "first in g2");
  ASSERT_TRUE(WaitForText(bob, "first in g1"));
  ASSERT_TRUE(WaitForText(bob, "first in g2"));
  WaitUntilAcknowledged();

  struct Road {
    const char* key;
    const char* from;
    const char* group;
    const char* text;
  };
  struct Case {
    const char* name;
    Road pushed;
    Road caught_up;
    const char* event;
    uint64_t group_unread;
  } cases[] = {
      {"group, conversation exists",
       {"group_g1", "alice", "g1", "second in g1"},
       {"group_g2", "frank", "g2", "second in g2"},
       "conversation.OnConversationChanged", 2},
      {"group, new conversation",
       {"group_g3", "alice", "g3", "first in g3"},
       {"group_g4", "gina", "g4", "first in g4"},
       "conversation.OnNewConversation", 1},
      {"one-to-one, new conversation",
       {"c2c_dave", "dave", "", "from dave"},
       {"c2c_hank", "hank", "", "from hank"},
       "conversation.OnNewConversation", 0},
  };

  // Pushed while the id service answers.
  for (const Case& c : cases)
    Send(c.pushed.from, c.pushed.group, c.pushed.text);
  WaitUntilAcknowledged();

  // Pushed while it cannot be reached, from users bob has never named: each
  // push is acknowledged without its message while the service still fails.
  const Clock::time_point answering_again =
      Clock::now() + std::chrono::seconds(3);
  IdServiceDownUntil(answering_again);
  for (const Case& c : cases)
    Send(c.caught_up.from, c.caught_up.group, c.caught_up.text);
  WaitUntilAcknowledged();
  EXPECT_LT(Clock::now(), answering_again);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, JsonValue> listed;
    for (const Road& road : {c.pushed, c.caught_up}) {
      SCOPED_TRACE(road.text);
      const std::optional<JsonValue> heard = WaitForText(bob, road.text);
      ASSERT_TRUE(heard);
      EXPECT_EQ(Heard(bob, road.text), 1u);
      const std::string id = (*heard)["id"].text();
      EXPECT_EQ(WaitForMove(bob, road.key, id), c.event);
      listed[road.key] = Listed(bob, road.key);
      EXPECT_EQ(listed[road.key]["last_message_id"].text(), id);
    }
    const JsonValue& pushed = listed[c.pushed.key];
    const JsonValue& caught_up = listed[c.caught_up.key];
    EXPECT_EQ(caught_up["unread_message_count"].Uint(),
              pushed["unread_message_count"].Uint());
    if (*c.pushed.group) {
      EXPECT_EQ(caught_up["unread_message_count"].Uint(), c.group_unread);
      EXPECT_EQ(caught_up["group_latest_sequence"].Uint(),
                pushed["group_latest_sequence"].Uint());
    }
  }
}

// Fifty one-to-one pushes from users bob has never named. The first ten
// come while the id service cannot be reached (about three seconds: until
// the last of them is given up as a push, left to the one-to-one
// synchronisation, and a run of that has failed); the others come once it
// answers again, and are named as they come. The synchronisation's retries wait for the time spent
// failing, not for the number of pushes that asked for it, and it runs
// again as soon as users are named again: every message comes within
// seconds of the outage's end, once.
TEST_F(MessageCatchUpPeerTest, OneToOneMessagesComeSoonAfterAnOutage) {
  constexpr int kSenders = 50;
  constexpr int kLeft = 10;
  std::vector<std::string> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back("sender" + std::to_string(i));
    login_->TinyIdOf(senders.back());
  }
  PeerProcess* bob = Bob();
  ASSERT_TRUE(bob);
  const size_t synchronizations_before =
      fetches_->RequestCount(jov_stand_in::kSyncCommand);

  const Clock::time_point outage = Clock::now();
  IdServiceDownUntil(Clock::time_point::max());
  for (int i = 0; i < kLeft; ++i)
    Send(senders[i], "", "from " + senders[i]);
  WaitUntilAcknowledged();
  // The service answers again once a synchronisation that would bring the
  // last message left has been refused the names of the senders: nothing
  // else asks for names now.
  const size_t refused =
      ids_->ScriptedAnswerCount(jov_stand_in::kTinyIdToUserIdCommand);
  ASSERT_TRUE(ids_->WaitUntil(
      [&] {
        return ids_->ScriptedAnswerCount(
                   jov_stand_in::kTinyIdToUserIdCommand) > refused;
      },
      kWait));
  IdServiceDownUntil(Clock::now());
  const Clock::time_point answering_again = Clock::now();
  EXPECT_GT(answering_again - outage, std::chrono::seconds(2));
  for (int i = kLeft; i < kSenders; ++i)
    Send(senders[i], "", "from " + senders[i]);

  // The aim is a few seconds; the bound leaves room for a busy machine,
  // far below the minute that a back-off grown by the requests waited.
  const Clock::time_point deadline = answering_again + std::chrono::seconds(10);
  for (const std::string& sender : senders) {
    const std::string text = "from " + sender;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    ASSERT_TRUE(WaitForText(bob, text, 0,
                            std::max(left, std::chrono::milliseconds(0))))
        << text << " did not come within 10 s of the outage's end";
  }
  WaitUntilAcknowledged();
  for (const std::string& sender : senders)
    EXPECT_EQ(Heard(bob, "from " + sender), 1u) << sender;
  // The pushes given up were left to the synchronisation, which ran for
  // them.
  EXPECT_GT(fetches_->RequestCount(jov_stand_in::kSyncCommand),
            synchronizations_before);
  EXPECT_EQ(StoredRows(bob), static_cast<size_t>(kSenders));
}

// Bob logs in on a new device while the id service cannot be reached, then
// leaves before it answers again. Alice's one-to-one message and her
// message in their group waited for him at the service. While nobody can be
// named, nothing is listed or kept without its sender; at his next login,
// once the service answers, both conversations are listed with her as the
// sender of their last messages.
TEST_F(MessageCatchUpPeerTest, ALoginDuringAnIDServiceOutageLosesNoConversation) {
  groups_->AddGroupOf("g", "Work", {"bob", "alice"});
  login_->TinyIdOf("alice");
  Send("alice", "g", "in g while bob was away");
  Send("alice", "", "to bob while he was away");

  IdServiceDownUntil(Clock::time_point::max());
  PeerProcess* bob = LoggedIn("bob");
  ASSERT_TRUE(bob);
  ASSERT_TRUE(bob->WaitForEvent("conversation.OnSyncConversationListFinished",
                                0, kWait));
  // What the login's synchronisations did, they did without names.
  ASSERT_TRUE(ids_->WaitUntil(
      [this] {
        return ids_->ScriptedAnswerCount(
                   jov_stand_in::kTinyIdToUserIdCommand) >= 2;
      },
      kWait));
  const PeerAnswer during = bob->Command("conversation-list", {"0", "50"});
  ASSERT_EQ(during.code, 0) << during.message;
  for (const JsonValue& item : during.result["conversations"].items()) {
    if (!item["last_message_id"].text().empty()) {
      EXPECT_FALSE(item["last_message_sender"].text().empty())
          << item["key"].text() << " shows a message without its sender";
    }
  }
  const std::string settings = bob->settings_dir();
  EXPECT_EQ(bob->Stop(), 0);
  for (const im::message::test::CommittedRow& row :
       im::message::test::CommittedRows(settings, kAppId, "bob")) {
    EXPECT_FALSE(row.sender.empty())
        << "a message kept without its sender in " << row.sid << ", status "
        << row.status;
  }

  IdServiceDownUntil(Clock::now());
  peers_.push_back(std::make_unique<PeerProcess>(
      "bob again", service_.port(), service_.key_pair().PublicKeyHex()));
  PeerProcess* again = peers_.back().get();
  again->UseSettingsDir(settings);
  ASSERT_TRUE(again->Start());
  ASSERT_TRUE(again->Login("bob", Sign("bob")));
  ASSERT_TRUE(again->WaitForEvent(
      [](const PeerEvent& event) {
        return event.name == "conversation.OnSyncConversationListFinished" &&
               event.details["code"].Int() == 0;
      },
      0, kWait));
  for (const char* key : {"c2c_alice", "group_g"}) {
    SCOPED_TRACE(key);
    const JsonValue listed = Listed(again, key);
    ASSERT_FALSE(listed["key"].text().empty()) << key << " is not listed";
    EXPECT_EQ(listed["last_message_sender"].text(), "alice");
  }
}

// A new device logs in while the id service cannot be reached, a message
// of alice's waiting for it at the service, and the service answers again
// some seconds later. The login's conversation list leaves her
// conversation out. Whoever asks the id service first once it is back (the
// one-to-one synchronisation's retry, which then stores her message
// without making a conversation of it, or the list's own retry), the list
// runs at once: her conversation is listed within a second or so of that
// first answer, not at the list's next retry. The held push comes again
// only much later, so it plays no part.
TEST_F(MessageCatchUpPeerTest, AConversationLeftOutInAnOutageIsListedSoonAfter) {
  messages_->SetRedeliveryDelay(std::chrono::seconds(120));
  login_->TinyIdOf("alice");
  for (const int outage_seconds : {8, 10, 12}) {
    SCOPED_TRACE(outage_seconds);
    const std::string user = "bob" + std::to_string(outage_seconds);
    MessageRecord record;
    jov_stand_in::AddText(&record, "to " + user);
    ASSERT_NE(messages_->SendC2CAs("alice", user, record).order, 0u);

    const Clock::time_point answering_again =
        Clock::now() + std::chrono::seconds(outage_seconds);
    IdServiceDownUntil(answering_again);
    // When the first request the id service answers again arrives.
    auto first_answered = std::make_shared<std::atomic<int64_t>>(0);
    service_.SetRequestHook([answering_again, first_answered](
                                const jov_stand_in::Request& request) {
      const Clock::time_point now = Clock::now();
      if (request.command == jov_stand_in::kTinyIdToUserIdCommand &&
          now >= answering_again) {
        int64_t none = 0;
        first_answered->compare_exchange_strong(
            none, std::chrono::duration_cast<std::chrono::milliseconds>(
                      now - answering_again)
                          .count() +
                      1);
      }
      return jov_stand_in::Action();
    });
    PeerProcess* peer = LoggedIn(user);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->WaitForEvent(
        [](const PeerEvent& event) {
          return event.name == "conversation.OnSyncConversationListFinished" &&
                 event.details["code"].Int() != 0;
        },
        0, kWait));
    ASSERT_LT(Clock::now(), answering_again) << "the login outlasted the outage";
    const std::optional<PeerEvent> listed = peer->WaitForEvent(
        [](const PeerEvent& event) {
          return ReportsConversation(event, "c2c_alice",
                                     [](const std::string&) { return true; });
        },
        0, kWait);
    ASSERT_TRUE(listed);
    const int64_t after_end =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                              answering_again)
            .count();
    service_.SetRequestHook(nullptr);
    ASSERT_GT(first_answered->load(), 0);
    const int64_t after_answer = after_end - (first_answered->load() - 1);
    std::printf(
        "outage of %d s: c2c_alice listed %lld ms after its end, %lld ms "
        "after the id service's first answer\n",
        outage_seconds, static_cast<long long>(after_end),
        static_cast<long long>(after_answer));
    EXPECT_LT(after_answer, 1500);
    EXPECT_FALSE(
        Listed(peer, "c2c_alice")["last_message_sender"].text().empty());
    EXPECT_EQ(peer->Stop(), 0);
  }
}

}  // namespace
}  // namespace jov_test
