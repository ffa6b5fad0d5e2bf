// Synchronisation, cloud fetches, history and long polling end to end: the
// message center (or a fetcher) over the process-wide long connection to
// the stand-in service on loopback, the user's databases on disk. The other
// users are the service sending (and revoking) in their names.

#include <stdint.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/basic/sequence_generator.h"
#include "core/common/notification_center.h"
#include "core/common/status_center.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/message/c2c_cloud_message.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/message/message_center.h"
#include "gtest/gtest.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/message/message_stand_in_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/read_revoke_service.h"

namespace im {
namespace message {
namespace {

using jov::standin::MessageRecord;
using jov_stand_in::MessageFetchService;
using jov_stand_in::MessageService;
using jov_stand_in::ReadRevokeService;

MessageRecord Text(const std::string& text) {
  MessageRecord record;
  jov_stand_in::AddText(&record, text);
  return record;
}

// A message's identity as the service and the store both know it.
using Identity = std::tuple<std::string, uint64_t, uint64_t>;

class MessageFetchStandInTest : public test::MessageStandInTestBase {
 protected:
  void SetUp() override {
    MessageStandInTestBase::SetUp();
    fetches_ = std::make_unique<MessageFetchService>(
        service_.get(), login_.get(), messages_.get(), &groups_);
    fetches_->SetRequestObserver([](const std::string&, const std::string&) {
      imnet::test::TestIOLoop::Wake();
    });
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, static_cast<int>(LoginStatus::kLogined));
  }

  // The user is as good as offline: nothing is pushed to it, everything
  // one-to-one waits in the service's offline store.
  void GoOffline() {
    messages_->SetC2CPushesLeftToSynchronization(true);
    messages_->HoldPushes("me");
  }

  void TearDown() override {
    common::StatusCenter::GetInstance()->SetIntValue(
        common::kStatusLoginStatus, 0);
    MessageStandInTestBase::TearDown();
    fetches_.reset();
  }

  // Runs a synchronisation and waits until the observer has heard |count|
  // messages in all and the service has answered a later synchronisation,
  // so that the first one is over. The cookies the user sent.
  std::vector<std::string> SynchronizeUntilHeard(size_t count) {
    center_->SynchronizeC2CMessage(false);
    EXPECT_TRUE(loop_->RunUntil(
        [this, count] { return observer_->received.size() >= count; }))
        << observer_->received.size();
    const size_t requests =
        fetches_->RequestCount(jov_stand_in::kSyncCommand);
    center_->SynchronizeC2CMessage(true);
    EXPECT_TRUE(loop_->RunUntil([this, requests] {
      return fetches_->RequestCount(jov_stand_in::kSyncCommand) > requests;
    }));
    return fetches_->SyncCookiesSentBy("me");
  }

  std::multiset<Identity> Heard() const {
    std::multiset<Identity> heard;
    for (const std::unique_ptr<Message>& message : observer_->received) {
      heard.insert(
          {message->sender_user_id, message->sequence, message->random});
    }
    return heard;
  }

  // The one-to-one messages of "me" the service kept.
  std::multiset<Identity> Truth() const {
    std::multiset<Identity> truth;
    for (const MessageService::StoredMessage& kept :
         messages_->C2CMessagesOf("me")) {
      truth.insert({kept.sender, kept.sequence, kept.random});
    }
    return truth;
  }

  std::multiset<Identity> Stored() {
    test::WaitForWrites();
    std::multiset<Identity> stored;
    const imbase::Value rows =
        test::SelectMessageRows("select sender, seq, rand from message;");
    for (const imbase::Value& row : rows.GetList()) {
      stored.insert({*row.FindStringKey("sender"),
                     row.FindKey("seq")->GetUint64(),
                     row.FindKey("rand")->GetUint64()});
    }
    return stored;
  }

  std::unique_ptr<MessageFetchService> fetches_;
};

TEST_F(MessageFetchStandInTest, WhatCameWhileOfflineIsSynchronisedOnce) {
  // Offline: the service pushes nothing, everything waits in its store.
  GoOffline();
  fetches_->SetSyncPageSize(7);
  fetches_->SetDeliveredPerPeer(2);
  for (int i = 0; i < 12; ++i) {
    messages_->SendC2CAs("bob", "me", Text("b" + std::to_string(i)));
    messages_->SendC2CAs("carol", "me", Text("c" + std::to_string(i)));
    if (i % 4 == 0)
      messages_->SendC2CAs("me", "bob", Text("m" + std::to_string(i)));
  }
  const size_t total = messages_->C2CMessagesOf("me").size();
  ASSERT_EQ(total, 27u);

  const std::vector<std::string> cookies = SynchronizeUntilHeard(total);
  EXPECT_EQ(Heard(), Truth());
  EXPECT_EQ(Stored(), Truth());
  // Announced messages came from the cloud.
  EXPECT_GT(fetches_->RequestCount(jov_stand_in::kRambleCommand), 0u);
  // The first run started without a cookie; the next one from the cookie
  // past the last message, which the device was handed.
  ASSERT_GE(cookies.size(), 2u);
  EXPECT_EQ(cookies.front(), "");
  const uint64_t last = messages_->C2CMessagesOf("me").back().order;
  EXPECT_EQ(cookies.back(), "c" + std::to_string(last));

  // Nothing comes twice: a later synchronisation finds nothing new.
  messages_->SendC2CAs("bob", "me", Text("late"));
  SynchronizeUntilHeard(total + 1);
  EXPECT_EQ(Heard(), Truth());
  EXPECT_EQ(Stored(), Truth());
}

TEST_F(MessageFetchStandInTest, AFailedPageIsDeliveredByTheRetry) {
  GoOffline();
  fetches_->SetSyncPageSize(3);
  for (int i = 0; i < 8; ++i)
    messages_->SendC2CAs("bob", "me", Text("b" + std::to_string(i)));
  // The third page is refused: the run ends without storing its cookie,
  // and the retry starts over from the beginning.
  MessageFetchService* fetches = fetches_.get();
  fetches_->SetRequestObserver(
      [fetches](const std::string& command, const std::string&) {
        if (command == jov_stand_in::kSyncCommand &&
            fetches->RequestCount(command) == 2) {
          jov_stand_in::ScriptedAnswer failure;
          failure.code = 20001;
          failure.text = "refused";
          fetches->Script(command, failure);
        }
        imnet::test::TestIOLoop::Wake();
      });
  center_->SynchronizeC2CMessage(false);
  ASSERT_TRUE(
      loop_->RunUntil([this] { return observer_->received.size() >= 8; }));
  // The refused request is answered in the handler's place, unrecorded.
  const std::vector<std::string> cookies = fetches_->SyncCookiesSentBy("me");
  ASSERT_GE(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], "");
  EXPECT_EQ(cookies[1], "c3");
  EXPECT_EQ(cookies[2], "");
  EXPECT_EQ(Heard(), Truth());
  EXPECT_EQ(Stored(), Truth());
}

// A synchronisation page costs the service what its own messages do, not
// what it keeps in all: it looks up only the page's messages to mark those
// the user deleted, whatever other conversations hold.
TEST_F(MessageFetchStandInTest, APageLooksUpOnlyItsOwnMessages) {
  GoOffline();
  fetches_->SetSyncPageSize(4);
  for (int i = 0; i < 300; ++i)
    messages_->SendC2CAs("bob", "carol", Text("o" + std::to_string(i)));
  for (int i = 0; i < 10; ++i)
    messages_->SendC2CAs(i % 2 ? "bob" : "carol", "me",
                         Text("m" + std::to_string(i)));
  const size_t read_before = messages_->MessagesReadByOrder();

  SynchronizeUntilHeard(10);
  EXPECT_EQ(Heard(), Truth());
  EXPECT_EQ(Stored(), Truth());
  // Each of the ten read once, by the page that carried it; the pages
  // after them carried nothing and read nothing.
  EXPECT_EQ(messages_->MessagesReadByOrder() - read_before, 10u)
      << testing::PrintToString(fetches_->SyncCookiesSentBy("me"));
}

TEST_F(MessageFetchStandInTest, GroupGapIsFilledOldestFirst) {
  groups_.SetMembers("g", {"me", "bob"});
  // The pushes never come: only the group synchronisation brings them.
  messages_->HoldPushes("me");
  for (int i = 0; i < 5; ++i)
    messages_->SendGroupAs("bob", "g", Text("g" + std::to_string(i)));
  center_->SynchronizeGroupMessage("g", 5);
  ASSERT_TRUE(
      loop_->RunUntil([this] { return observer_->received.size() >= 5; }));
  std::vector<uint64_t> order;
  for (const std::unique_ptr<Message>& message : observer_->received)
    order.push_back(message->sequence);
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Stored().size(), 5u);
}

TEST_F(MessageFetchStandInTest, LongPollingDeliversWithoutStoring) {
  groups_.SetMembers("av", {"me", "bob"});
  delegates_.group_types["av"] = "AVChatRoom";
  fetches_->SetLongPollingInterval(std::chrono::milliseconds(300));
  messages_->HoldPushes("me");
  messages_->SendGroupAs("bob", "av", Text("before"));

  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyStartMessageLongPolling, std::string("av"),
      std::string("lp_av"));
  // The first answer names the newest message; the next request waits for
  // the following ones.
  ASSERT_TRUE(loop_->RunUntil([this] { return fetches_->HeldPolls() == 1; }));
  messages_->SendGroupAs("bob", "av", Text("one"));
  messages_->SendGroupAs("bob", "av", Text("two"));
  ASSERT_TRUE(
      loop_->RunUntil([this] { return observer_->received.size() >= 2; }));
  std::vector<std::string> texts;
  for (const std::unique_ptr<Message>& message : observer_->received)
    texts.push_back(test::TextOf(*message));
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(Stored().empty());

  // After the stop nothing more is asked or delivered.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyStopMessageLongPolling, std::string("av"));
  const size_t polls =
      fetches_->RequestCount(jov_stand_in::kLongPollingCommand);
  messages_->SendGroupAs("bob", "av", Text("three"));
  const size_t syncs = fetches_->RequestCount(jov_stand_in::kSyncCommand);
  center_->SynchronizeC2CMessage(true);
  ASSERT_TRUE(loop_->RunUntil([this, syncs] {
    return fetches_->RequestCount(jov_stand_in::kSyncCommand) > syncs;
  }));
  EXPECT_LE(fetches_->RequestCount(jov_stand_in::kLongPollingCommand),
            polls + 1);
  EXPECT_EQ(observer_->received.size(), 2u);
}

// ---- The fetchers against the service ----

struct Fetched {
  int runs = 0;
  int code = -1;
  MessageList messages;
};

CloudMessageCallback Record(std::shared_ptr<Fetched> fetched) {
  return imbase::BindOnce(
      [](std::shared_ptr<Fetched> fetched, int code, const std::string&,
         MessageList messages) {
        ++fetched->runs;
        fetched->code = code;
        fetched->messages = std::move(messages);
        imnet::test::TestIOLoop::Wake();
      },
      fetched);
}

std::vector<std::string> Texts(const MessageList& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages)
    texts.push_back(test::TextOf(*message));
  return texts;
}

TEST_F(MessageFetchStandInTest, OneToOneCloudPagesBothWays) {
  for (int i = 0; i < 6; ++i)
    messages_->SendC2CAs(i % 2 ? "me" : "bob", i % 2 ? "bob" : "me",
                         Text(std::to_string(i)));
  MessageServices services;
  C2CCloudMessage fetcher(&services);
  fetcher.SetConversationDelegate(&delegates_);

  struct Case {
    const char* name;
    bool older;
    uint32_t count;
    int from;  // Index of the message to start from; -1 for none.
    std::vector<std::string> texts;
  } cases[] = {
      {"the newest", true, 4, -1, {"5", "4", "3", "2"}},
      {"older than the fourth, to the first", true, 10, 3, {"2", "1", "0"}},
      {"newer than the second", false, 2, 1, {"3", "2"}},
      {"newer than the fifth, to the last", false, 5, 4, {"5"}},
  };
  const std::vector<MessageService::StoredMessage> kept =
      messages_->C2CMessagesOf("me");
  for (const Case& c : cases) {
    MessageListGetOption option;
    option.to_older_message = c.older;
    option.count = c.count;
    if (c.from >= 0) {
      option.from_position = std::make_unique<MessageKey>();
      option.from_position->server_time = kept[c.from].server_time;
      option.from_position->sequence = kept[c.from].sequence;
      option.from_position->random = kept[c.from].random;
    }
    auto fetched = std::make_shared<Fetched>();
    fetcher.GetCloudMessage("bob", option, Record(fetched));
    ASSERT_TRUE(loop_->RunUntil([fetched] { return fetched->runs > 0; }))
        << c.name;
    EXPECT_EQ(fetched->code, 0) << c.name;
    EXPECT_EQ(Texts(fetched->messages), c.texts) << c.name;
    for (const auto& message : fetched->messages) {
      EXPECT_FALSE(message->sender_user_id.empty()) << c.name;
      EXPECT_FALSE(message->receiver_user_id.empty()) << c.name;
    }
  }
}

TEST_F(MessageFetchStandInTest, GroupCloudPagesAcrossAHole) {
  groups_.SetMembers("g", {"me", "bob"});
  for (int i = 1; i <= 8; ++i) {
    MessageRecord record = Text(std::to_string(i));
    // The fourth is online only: its sequence is taken and never kept.
    if (i == 4)
      record.mutable_head()->mutable_routing()->set_sub_type(
          jov_stand_in::kSubTypeOnlineOnlyGroup);
    messages_->SendGroupAs("bob", "g", record);
  }
  MessageServices services;
  GroupCloudMessage fetcher(&services);
  fetcher.SetConversationDelegate(&delegates_);
  struct Case {
    const char* name;
    bool older;
    uint32_t count;
    uint64_t from;  // 0 for none.
    std::vector<std::string> texts;
  } cases[] = {
      {"newer across the hole", false, 4, 1, {"6", "5", "3", "2"}},
      {"older across the hole", true, 3, 6, {"5", "3", "2"}},
      {"older to the first", true, 10, 3, {"2", "1"}},
      {"the newest", true, 2, 0, {"8", "7"}},
  };
  for (const Case& c : cases) {
    MessageListGetOption option;
    option.to_older_message = c.older;
    option.count = c.count;
    if (c.from) {
      option.from_position = std::make_unique<MessageKey>();
      option.from_position->sequence = c.from;
    }
    auto fetched = std::make_shared<Fetched>();
    fetcher.GetCloudMessage("g", option, Record(fetched));
    ASSERT_TRUE(loop_->RunUntil([fetched] { return fetched->runs > 0; }))
        << c.name;
    EXPECT_EQ(fetched->code, 0) << c.name;
    EXPECT_EQ(Texts(fetched->messages), c.texts) << c.name;
  }

  // Outside the group the service refuses.
  auto fetched = std::make_shared<Fetched>();
  MessageListGetOption option;
  option.count = 2;
  groups_.SetMembers("h", {"bob"});
  fetcher.GetCloudMessage("h", option, Record(fetched));
  ASSERT_TRUE(loop_->RunUntil([fetched] { return fetched->runs > 0; }));
  EXPECT_EQ(fetched->code, MessageService::kNotMemberCode);
}

// ---- History ----

// The user ("me") and bob send, delete and revoke in a one-to-one
// conversation and a group; the user's history then shows the service's
// copy of each conversation, less what the user deleted.
class MessageHistoryStandInTest : public MessageFetchStandInTest {
 protected:
  using Page = std::vector<std::unique_ptr<Message>>;

  void SetUp() override {
    MessageFetchStandInTest::SetUp();
    reads_ = std::make_unique<ReadRevokeService>(
        service_.get(), login_.get(), messages_.get(), &groups_);
    groups_.SetMembers("g", {"me", "bob"});
  }

  void TearDown() override {
    MessageFetchStandInTest::TearDown();
    reads_.reset();
  }

  static std::string Describe(const std::string& sender,
                              uint64_t sequence,
                              uint64_t random,
                              bool revoked) {
    return sender + "/" + std::to_string(sequence) + "/" +
           std::to_string(random) + (revoked ? "/revoked" : "");
  }

  // A page of the conversation, as the center answers it.
  Page GetPage(bool group, const MessageListGetOption& option) {
    auto [answer, callback] = im::test::Record<Page>();
    if (group)
      center_->GetGroupHistoryMessageList("g", option, std::move(callback));
    else
      center_->GetC2CHistoryMessageList("bob", option, std::move(callback));
    EXPECT_TRUE(loop_->RunUntil([answer = answer] { return answer->runs > 0; }))
        << Events();
    EXPECT_EQ(answer->code, 0) << answer->message;
    return std::move(std::get<0>(answer->results));
  }

  // The stored messages of the conversation (none from the service).
  Page Stored(bool group) {
    MessageListGetOption option;
    option.count = 100;
    option.get_cloud_message = false;
    return GetPage(group, option);
  }

  // The whole conversation, |count| messages a page, paged from the newest
  // toward older messages or from the oldest toward newer ones; oldest
  // first. Every page must hold at most |count| messages, in page order.
  std::vector<std::string> EveryPage(bool group, bool older, uint32_t count) {
    std::vector<std::string> seen;
    std::unique_ptr<MessageKey> from;
    if (!older) {
      // Before the first message.
      from = std::make_unique<MessageKey>();
      from->message_type = group ? MessageType::kGroup : MessageType::kC2C;
    }
    for (int pages = 0; pages < 50; ++pages) {
      MessageListGetOption option;
      option.count = count;
      option.to_older_message = older;
      option.get_cloud_message = true;
      if (from)
        option.from_position = std::make_unique<MessageKey>(*from);
      const Page page = GetPage(group, option);
      if (page.empty())
        break;
      EXPECT_LE(page.size(), count);
      for (const std::unique_ptr<Message>& message : page) {
        seen.push_back(Describe(
            message->sender_user_id, message->sequence, message->random,
            message->message_status == MessageStatus::kRevoked));
      }
      from = std::make_unique<MessageKey>(page.back()->GetMessageKey());
    }
    if (older)
      std::reverse(seen.begin(), seen.end());
    return seen;
  }

  // The service's copy of the conversation as the user may see it, in the
  // service's order, less the messages of |deleted_here| (randoms).
  std::vector<std::string> Truth(bool group,
                                 const std::set<uint64_t>& deleted_here) {
    const std::vector<MessageService::StoredMessage> kept =
        group ? messages_->GroupMessagesOf("g") : messages_->C2CMessagesOf("me");
    std::vector<std::string> truth;
    for (const MessageService::StoredMessage& m : kept) {
      if (m.deleted_for.count("me") != 0 || deleted_here.count(m.random) != 0)
        continue;
      truth.push_back(Describe(m.sender, m.sequence, m.random, m.revoked));
    }
    return truth;
  }

  // The key of the stored message with |random|.
  MessageKey StoredKey(bool group, uint64_t random) {
    for (const std::unique_ptr<Message>& message : Stored(group)) {
      if (message->random == random)
        return message->GetMessageKey();
    }
    ADD_FAILURE() << "no stored message with random " << random;
    return MessageKey();
  }

  void Wait(const std::shared_ptr<test::Answered>& answered) {
    ASSERT_TRUE(loop_->RunUntil([&answered] { return answered->runs > 0; }))
        << Events();
    EXPECT_EQ(answered->code, 0) << answered->message;
  }

  std::unique_ptr<ReadRevokeService> reads_;
};

TEST_F(MessageHistoryStandInTest, PagesAreTheServiceTruthLessWhatTheUserDeleted) {
  for (bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "c2c");
    const MessageType type = group ? MessageType::kGroup : MessageType::kC2C;
    const std::string to = group ? "g" : "bob";
    // Twelve messages, every third the user's; randoms 1 to 12 (101 to 112
    // in the group).
    std::vector<uint64_t> randoms;
    for (uint64_t i = 1; i <= 12; ++i) {
      const uint64_t random = (group ? 100 : 0) + i;
      randoms.push_back(random);
      if (i % 3 == 0) {
        ASSERT_TRUE(SendOK(Outgoing(type, to, "m" + std::to_string(i), random)));
        continue;
      }
      MessageRecord record = Text("b" + std::to_string(i));
      record.mutable_head()->mutable_routing()->set_random(
          static_cast<uint32_t>(random));
      // Within one second the service keeps a conversation in the order
      // its messages came, and history orders them by sequence: bob's come
      // from the counter the user's do, so that both orders agree.
      if (!group) {
        record.mutable_head()->mutable_routing()->set_c2c_sequence(
            basic::SequenceGenerator::GetInstance()->Generate());
      }
      if (group)
        ASSERT_TRUE(messages_->SendGroupAs("bob", "g", record));
      else
        messages_->SendC2CAs("bob", "me", record);
    }
    WaitUntilEverythingAcknowledged();
    ASSERT_EQ(Stored(group).size(), 12u);
    auto r = [&randoms](int i) { return randoms[i - 1]; };

    // Deleted here only: bob's 2nd and the user's 6th; bob also revokes
    // his 2nd and his 4th, without telling the user.
    for (int i : {2, 6}) {
      auto answered = std::make_shared<test::Answered>();
      center_->DeleteLocalMessage(StoredKey(group, r(i)),
                                  test::RecordAnswer(answered));
      Wait(answered);
    }
    for (int i : {2, 4}) {
      std::optional<MessageService::StoredMessage> kept =
          messages_->FindMessage([&](const MessageService::StoredMessage& m) {
            return m.random == r(i);
          });
      ASSERT_TRUE(kept);
      ASSERT_TRUE(messages_->MarkRevoked(kept->order, kept->server_time + 1));
    }
    // Deleted in the cloud: bob's 5th. The user revokes its own 9th.
    {
      auto [answer, callback] = im::test::Record<>();
      center_->DeleteCloudMessageList({StoredKey(group, r(5))},
                                      std::move(callback));
      ASSERT_TRUE(
          loop_->RunUntil([answer = answer] { return answer->runs > 0; }));
      ASSERT_EQ(answer->code, 0) << answer->message;
      // Cloud deletes are paced, one a second: the next round's comes a
      // second later.
      seconds_ahead_ += 1;
      auto answered = std::make_shared<test::Answered>();
      center_->RevokeMessage(StoredKey(group, r(9)),
                             test::RecordAnswer(answered));
      Wait(answered);
    }

    const std::vector<std::string> truth = Truth(group, {r(2), r(6)});
    ASSERT_EQ(truth.size(), 9u);
    for (bool older : {true, false}) {
      for (uint32_t count : {1u, 4u, 20u}) {
        SCOPED_TRACE(testing::Message()
                     << "older " << older << " count " << count);
        EXPECT_EQ(EveryPage(group, older, count), truth);
      }
    }
    // The rows went along: bob's revoke of the 4th is stored, the deleted
    // 2nd stays deleted and out of the stored pages.
    std::vector<std::string> stored;
    for (const std::unique_ptr<Message>& message : Stored(group)) {
      stored.push_back(Describe(
          message->sender_user_id, message->sequence, message->random,
          message->message_status == MessageStatus::kRevoked));
    }
    std::reverse(stored.begin(), stored.end());
    EXPECT_EQ(stored, truth);

    // An empty store, as on a new device: what was deleted only here comes
    // back from the service; what was deleted in the cloud never does.
    auto cleared = std::make_shared<test::Answered>();
    if (group)
      center_->ClearGroupLocalMessage("g", test::RecordAnswer(cleared));
    else
      center_->ClearC2CLocalMessage("bob", test::RecordAnswer(cleared));
    Wait(cleared);
    EXPECT_EQ(EveryPage(group, true, 4), Truth(group, {}));
    EXPECT_EQ(EveryPage(group, false, 5), Truth(group, {}));
  }
}

}  // namespace
}  // namespace message
}  // namespace im
