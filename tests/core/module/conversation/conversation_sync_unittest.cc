// The list synchronisation through the manager, with the service's pages
// answered by the test: timestamps, page order, filtering, pins, and how a
// run ends.

#include "core/module/conversation/conversation_list_synchronizer.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/notification_center.h"
#include "core/include/im_message_element.h"
#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

using im::test::wire::Cat;
using im::test::wire::M;
using im::test::wire::S;
using im::test::wire::V;

constexpr char kCommand[] = "Recentcontact.PageGet_PB";
constexpr char kTimestampKey[] = "conversation_last_timestamp";
constexpr uint64_t kPin = Conversation::kPlaceHeadBit;
// A tiny id the id conversion does not know.
constexpr uint64_t kUnknownTinyID = 29999;
// The read of the pinned conversations.
constexpr char kPinsRead[] = "select * from session where active_time >= ?";

// A reply page.
std::string Page(std::initializer_list<std::string> items,
                 uint64_t next,
                 bool finished) {
  std::string body;
  for (const std::string& item : items)
    body += S(1, item);
  return body + V(2, next) + V(3, finished ? 1 : 0);
}

// An item of a one-to-one conversation with |peer| (its last message from
// the peer at |time|).
std::string C2CItem(uint64_t peer, uint32_t time, bool pinned = false) {
  return Cat({V(2, 1), S(3, C2CRecord(peer, kSelfTinyID, time)),
              V(21, pinned ? 1 : 0)});
}

std::string GroupItem(const std::string& group,
                      uint32_t sequence,
                      bool pinned = false,
                      uint64_t from = kBobTinyID) {
  return Cat({V(2, 2), S(3, GroupRecord(group, sequence, from)), S(7, "name"),
              V(21, pinned ? 1 : 0)});
}

// An item of |group| whose last message is a group tip from the user: |op|
// made |target| a member.
std::string GroupTipItem(const std::string& group,
                         uint32_t sequence,
                         uint64_t op,
                         uint64_t target) {
  const std::string record = Cat(
      {M(1, {M(1, {V(1, 564), V(2, 20), V(4, 3), V(5, 50), V(8, sequence)}),
             M(2, {M(4, {V(1, kSelfTinyID), S(12, group)})})}),
       M(2, {S(2, Cat({V(1, 1), V(2, op), V(3, target)}))})});
  return Cat({V(2, 2), S(3, record), S(7, "name")});
}

class ConversationSyncTest : public ConversationTest {
 protected:
  std::shared_ptr<Answer<>> Start() {
    auto answer = std::make_shared<Answer<>>();
    manager_->SynchronizeConversationList(Record(answer));
    return answer;
  }

  // Waits for the page request number |index| (from 0) and gives its
  // timestamp.
  uint64_t Requested(size_t index) {
    EXPECT_TRUE(RunUntil(
        [this, index] { return services_->CountSent(kCommand) > index; }));
    size_t seen = 0;
    for (const auto& request : services_->sent) {
      if (request.command != kCommand)
        continue;
      if (seen++ == index) {
        basic::CPBMessageDecoder body;
        EXPECT_TRUE(body.Decode(request.body.data(), request.body.size()));
        EXPECT_EQ(body.GetUInt64(1), kSelfTinyID);
        return body.GetUInt64(2);
      }
    }
    return ~0ull;
  }
  // Answers page request |index| with |body|.
  void Reply(size_t index, const std::string& body, int code = 0) {
    size_t seen = 0;
    for (size_t i = 0; i < services_->sent.size(); ++i) {
      if (services_->sent[i].command != kCommand)
        continue;
      if (seen++ == index) {
        services_->Answer(i, code, code ? "failed" : "", body);
        return;
      }
    }
    ADD_FAILURE() << "no request " << index;
  }
  bool Finished(size_t count = 1) {
    return RunUntil(
        [this, count] { return observer_->Count("finished") >= count; });
  }
  // Answers every page asked for and not answered yet with |page|, each a
  // run's only page, and waits for each run to end (its end goes through
  // the database thread), so that mock time passes only between runs;
  // gives how many were answered.
  size_t AnswerAsked(const std::string& page) {
    size_t answered = 0;
    loop_->RunUntilIdle();
    while (services_->CountSent(kCommand) > replied_) {
      const size_t finished = observer_->Count("finished");
      Reply(replied_++, page);
      ++answered;
      EXPECT_TRUE(Finished(finished + 1));
      // What the end starts: a run kept meanwhile, a retry due at once.
      loop_->RunUntilIdle();
    }
    return answered;
  }
  // Lets |seconds| of mock time pass, one second at a time, answering every
  // page asked for meanwhile with |page| (AnswerAsked); gives how many were
  // asked for.
  size_t PassAnswering(int64_t seconds, const std::string& page) {
    size_t answered = 0;
    for (int64_t second = 0; second < seconds; ++second) {
      Advance(1000);
      answered += AnswerAsked(page);
    }
    return answered;
  }
  // Another part of the library asks the id service about |tiny_id| (the
  // one-to-one synchronisation, say), without a push.
  void AnotherAsksAbout(uint64_t tiny_id) {
    services_->GetUserIDByTinyIDReportingUnknown(
        {tiny_id},
        imbase::BindOnce([](const std::map<uint64_t, std::string>&,
                            const std::set<uint64_t>&) {}));
  }

  // The pages answered by PassAnswering (and counted by the test).
  size_t replied_ = 0;
};

using Synchronizer = ConversationListSynchronizer;

TEST_F(ConversationSyncTest, FirstRunStartsFromZeroAndStoresTheNextTimestamp) {
  auto answer = Start();
  EXPECT_EQ(Requested(0), 0u);
  Reply(0,
        Page({C2CItem(kBobTinyID, 90), GroupItem("g1", 12, true)}, 500, true));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(answer->message, "Success");
  EXPECT_EQ(observer_->Names().front(), "start");
  EXPECT_EQ(observer_->Count("new"), 2u);
  EXPECT_EQ(services_->numbers[kTimestampKey], 500u);
  Settle();
  std::map<std::string, imbase::Value> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GE(rows["group_g1"].FindUint64Key("active_time").value_or(0), kPin);
  EXPECT_LT(rows["c2c_bob"].FindUint64Key("active_time").value_or(kPin), kPin);
  // The last message came with the page.
  std::unique_ptr<Conversation> bob = Load(C2CKey("bob"));
  ASSERT_TRUE(bob->last_message);
  EXPECT_EQ(bob->last_message->server_time, 90u);

  // The next run starts from the stored timestamp.
  Start();
  EXPECT_EQ(Requested(1), 500u);
}

TEST_F(ConversationSyncTest, PagesOverlapAndTheRunEndsAfterTheLastOne) {
  services_->numbers[kTimestampKey] = 40;
  auto answer = Start();
  EXPECT_EQ(Requested(0), 40u);
  // Page 1's ids take their time to convert.
  services_->hold_conversions = true;
  Reply(0, Page({C2CItem(kBobTinyID, 90)}, 70, false));
  // The next page was asked for before page 1 was processed.
  EXPECT_EQ(Requested(1), 70u);
  ASSERT_EQ(services_->held_conversions.size(), 1u);
  // The last page finishes first.
  Reply(1, Page({GroupItem("g1", 5)}, 80, true));
  services_->ReleaseConversion(1);  // page 2's messages
  services_->ReleaseConversion(1);  // page 2's conversations
  ASSERT_TRUE(RunUntil([this] { return observer_->Count("new") == 1; }));
  Settle();
  EXPECT_EQ(observer_->Count("finished"), 0u);
  EXPECT_EQ(answer->runs, 0);
  EXPECT_EQ(services_->number_writes, 0);
  services_->hold_conversions = false;
  services_->ReleaseConversion(0);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(observer_->Count("new"), 2u);
  EXPECT_EQ(services_->numbers[kTimestampKey], 80u);
  Settle();
  EXPECT_EQ(observer_->Count("finished"), 1u);
}

TEST_F(ConversationSyncTest, APageWithNothingUsableDoesNotEndTheRun) {
  auto answer = Start();
  Requested(0);
  // Both left out: a peer whose id does not convert, a conversation item of
  // an unknown type.
  Reply(0, Page({C2CItem(kUnknownTinyID, 90), Cat({V(2, 7)})}, 60, false));
  Requested(1);
  Reply(1, Page({C2CItem(kCarolTinyID, 95)}, 61, true));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(observer_->Count("new"), 1u);
  EXPECT_EQ(services_->numbers[kTimestampKey], 61u);
}

// Bob cannot be named while the id service cannot be asked: his one-to-one
// conversation is left out of the run and the group's last message, his, is
// neither kept nor shown. The run ends failed and keeps its timestamp, and
// no pin is cleared (bob's conversation was pinned); the next run, with the
// service back, brings everything.
TEST_F(ConversationSyncTest, UsersTheIDServiceCouldNotBeAskedAboutComeNextRun) {
  InsertRow(ConversationType::kC2C, "carol", kPin | 5);
  services_->numbers[kTimestampKey] = 40;
  services_->unreachable_ids = {kBobTinyID};
  const std::string page = Page(
      {C2CItem(kBobTinyID, 90, true), GroupItem("g1", 12)}, 500, true);
  auto answer = Start();
  EXPECT_EQ(Requested(0), 40u);
  Reply(0, page);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(services_->numbers[kTimestampKey], 40u);
  EXPECT_EQ(services_->number_writes, 0);
  ASSERT_EQ(observer_->Count("new"), 1u);
  for (const auto& record : observer_->Last("new")->records) {
    EXPECT_EQ(record->GetConversationKey().ToString(), "group_g1");
    EXPECT_FALSE(record->last_message) << "a last message without a sender";
  }
  Settle();
  EXPECT_FALSE(Load(GroupKey("g1"))->last_message);
  EXPECT_EQ(Rows().count("c2c_bob"), 0u);
  EXPECT_TRUE(Load(C2CKey("carol"))->IsPlaceHead());

  services_->unreachable_ids.clear();
  answer = Start();
  EXPECT_EQ(Requested(1), 40u);
  Reply(1, page);
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(services_->numbers[kTimestampKey], 500u);
  Settle();
  std::unique_ptr<Conversation> bob = Load(C2CKey("bob"));
  ASSERT_TRUE(bob->last_message);
  EXPECT_EQ(bob->last_message->sender_user_id, "bob");
  EXPECT_TRUE(bob->IsPlaceHead());
  std::unique_ptr<Conversation> group = Load(GroupKey("g1"));
  ASSERT_TRUE(group->last_message);
  EXPECT_EQ(group->last_message->sender_user_id, "bob");
  EXPECT_FALSE(Load(C2CKey("carol"))->IsPlaceHead());
}

// A user the id service answers it does not know is never named: what names
// only such users is left out for good, and the run completes.
TEST_F(ConversationSyncTest, UsersTheIDServiceDoesNotKnowAreLeftOutForGood) {
  auto answer = Start();
  Requested(0);
  Reply(0, Page({C2CItem(kUnknownTinyID, 90),
                 GroupItem("g1", 12, false, kUnknownTinyID)},
                500, true));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(services_->numbers[kTimestampKey], 500u);
  ASSERT_EQ(observer_->Count("new"), 1u);
  Settle();
  EXPECT_FALSE(Load(GroupKey("g1"))->last_message);
}

TEST_F(ConversationSyncTest, AStartDuringARunIsServedByTheNextRun) {
  auto first = Start();
  Requested(0);
  auto second = Start();
  EXPECT_EQ(services_->CountSent(kCommand), 1u);
  Reply(0, Page({}, 10, true));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(first->runs, 1);
  EXPECT_EQ(second->runs, 0);
  // The kept start runs now, from the new timestamp.
  EXPECT_EQ(Requested(1), 10u);
  Reply(1, Page({}, 0, true));
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(second->runs, 1);
  EXPECT_EQ(second->code, 0);
  EXPECT_EQ(observer_->Names(), (std::vector<std::string>{
                                    "start", "finished", "start", "finished"}));
}

TEST_F(ConversationSyncTest, PinsFollowTheServiceOnTheManagersOwnRecords) {
  InsertRow(ConversationType::kC2C, "carol", kPin | 5);
  InsertRow(ConversationType::kC2C, "bob", 4);
  // carol is cached: the reconciliation must change that record.
  std::unique_ptr<Conversation> loaded = Load(C2CKey("carol"));
  ASSERT_TRUE(loaded->IsPlaceHead());

  auto answer = Start();
  Requested(0);
  Reply(0, Page({C2CItem(kBobTinyID, 90, true)}, 0, true));
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, 0);
  Advance(500);
  const RecordingObserver::Event* changed = observer_->Last("changed");
  ASSERT_TRUE(changed);
  std::map<std::string, bool> pins;
  for (const auto& record : changed->records)
    pins[record->GetConversationKey().ToString()] = record->IsPlaceHead();
  EXPECT_EQ(pins, (std::map<std::string, bool>{{"c2c_bob", true},
                                               {"c2c_carol", false}}));
  EXPECT_FALSE(Load(C2CKey("carol"))->IsPlaceHead());
  // A later write of the cached record keeps it unpinned.
  std::shared_ptr<Conversation> carol = Shared(C2CKey("carol"));
  carol->unread_message_count = 1;
  manager_->OnConversationChanged(carol, true, false, false);
  Settle();
  EXPECT_LT(Rows()["c2c_carol"].FindUint64Key("active_time").value_or(kPin),
            kPin);
  EXPECT_GE(Rows()["c2c_bob"].FindUint64Key("active_time").value_or(0), kPin);
  // No timestamp: the service gave none.
  EXPECT_EQ(services_->number_writes, 0);
}

TEST_F(ConversationSyncTest, AFailedRunEndsOnceAndIgnoresLaterPages) {
  auto answer = Start();
  Requested(0);
  delegates_.hold = true;
  Reply(0, Page({C2CItem(kBobTinyID, 90)}, 70, false));
  Requested(1);
  ASSERT_TRUE(RunUntil([this] { return !delegates_.held.empty(); }));
  Reply(1, "", common::ERR_WAIT_ACK_TIMEOUT);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_WAIT_ACK_TIMEOUT);
  // Page 1 comes to its end after the run did: nothing of it is reported.
  delegates_.hold = false;
  delegates_.ReleaseAll();
  Settle();
  Advance(1000);
  Settle();
  EXPECT_EQ(observer_->Count("new"), 0u);
  EXPECT_EQ(observer_->Count("finished"), 1u);
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(services_->number_writes, 0);
}

TEST_F(ConversationSyncTest, WhatEndsARun) {
  struct Case {
    const char* name;
    LoginStatus status;
    int timestamp_read;
    std::string reply;
    int transport;
    int code;
  } cases[] = {
      {"not logged in", LoginStatus::kLogouting, 0, "", 0,
       common::ERR_NOT_LOGIN},
      {"timestamp unreadable", LoginStatus::kLogined,
       common::ERR_DATABASE_FAILED, "", 0, common::ERR_DATABASE_FAILED},
      {"transport failure", LoginStatus::kLogined, 0, "",
       common::ERR_REQUEST_INTERRUPTED, common::ERR_REQUEST_INTERRUPTED},
      {"body that does not parse", LoginStatus::kLogined, 0, "\x0a\x05", 0,
       common::ERR_DECODE_RESPONSE_FAILED},
      {"service error", LoginStatus::kLogined, 0,
       Cat({V(1001, 80001), S(1002, "no")}), 0, 80001},
  };
  for (const Case& c : cases) {
    services_->login_status = c.status;
    services_->number_read_code = c.timestamp_read;
    const size_t before = services_->CountSent(kCommand);
    const size_t finished = observer_->Count("finished");
    auto answer = Start();
    if (c.status == LoginStatus::kLogined && c.timestamp_read == 0) {
      Requested(before);
      Reply(before, c.reply, c.transport);
    }
    ASSERT_TRUE(Finished(finished + 1)) << c.name;
    EXPECT_EQ(answer->runs, 1) << c.name;
    EXPECT_EQ(answer->code, c.code) << c.name;
    EXPECT_EQ(observer_->Last("finished")->code, c.code) << c.name;
  }
  EXPECT_EQ(services_->number_writes, 0);
}

TEST_F(ConversationSyncTest, AServiceThatNeverEndsItsListIsCut) {
  auto answer = Start();
  for (uint32_t page = 0; page < ConversationListSynchronizer::kMaxPagesPerRun;
       ++page) {
    Requested(page);
    Reply(page, Page({}, page + 1, false));
  }
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, common::ERR_INTERNAL_ERROR);
  EXPECT_EQ(services_->CountSent(kCommand),
            ConversationListSynchronizer::kMaxPagesPerRun);
  EXPECT_EQ(services_->number_writes, 0);
}

TEST_F(ConversationSyncTest, LogoutStopsTheRunAndItsLatePages) {
  auto answer = Start();
  Requested(0);
  auto kept = Start();
  manager_->Uninit();
  EXPECT_EQ(answer->runs, 1);
  EXPECT_EQ(answer->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(kept->code, common::ERR_PENDING_REQUEST_ABORTED);
  EXPECT_EQ(observer_->Count("finished"), 1u);
  Reply(0, Page({C2CItem(kBobTinyID, 90)}, 70, false));
  Settle();
  EXPECT_EQ(services_->CountSent(kCommand), 1u);
  EXPECT_EQ(observer_->Count("new"), 0u);
  EXPECT_EQ(services_->number_writes, 0);
  EXPECT_EQ(Rows().size(), 0u);
  EXPECT_EQ(answer->runs, 1);
}

// The service lists two groups with a last message (sequence 12) whose
// sender cannot be named; locally one holds an older last message (11), the
// other a newer one (13). Leaving the service's message out changes nothing
// of either: not the records, not what is stored, not what the application
// hears. Once the sender can be named, the service's message replaces only
// the older one.
struct UnnamedSenderCase {
  const char* name;
  uint64_t sender;
  // The id service cannot be asked (and answers later), or does not know
  // the sender.
  bool unreachable;
  int code;
};

void PrintTo(const UnnamedSenderCase& c, std::ostream* os) {
  *os << c.name;
}

class ConversationSyncUnnamedLastMessageTest
    : public ConversationSyncTest,
      public ::testing::WithParamInterface<UnnamedSenderCase> {};

TEST_P(ConversationSyncUnnamedLastMessageTest, TheLocalLastMessageStays) {
  const UnnamedSenderCase& c = GetParam();
  const std::map<std::string, uint64_t> local = {{"older", 11}, {"newer", 13}};
  for (const auto& [group, sequence] : local) {
    InsertRow(ConversationType::kGroup, group, 5);
    delegates_.last_messages["group_" + group] =
        MakeMessage(GroupKey(group), 40, sequence);
  }
  // The older group is held in memory, the newer one read from the store
  // during the run.
  ASSERT_EQ(Load(GroupKey("older"))->last_message->sequence, 11u);
  if (c.unreachable)
    services_->unreachable_ids = {c.sender};
  std::vector<std::shared_ptr<Message>> saved;
  int owner = 0;
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifySaveConversationLastMessage, &owner,
      imbase::BindRepeating(
          [](std::vector<std::shared_ptr<Message>>* saved,
             std::shared_ptr<Message> message) { saved->push_back(message); },
          &saved));
  const std::string page = Page({GroupItem("older", 12, false, c.sender),
                                 GroupItem("newer", 12, false, c.sender)},
                                500, true);

  auto answer = Start();
  Requested(0);
  Reply(0, page);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, c.code);
  Advance(500);
  Settle();
  EXPECT_TRUE(saved.empty()) << "a message without its sender was stored";
  std::map<std::string, uint64_t> heard;
  for (const RecordingObserver::Event& event : observer_->events) {
    for (const auto& record : event.records) {
      ASSERT_TRUE(record->last_message)
          << event.name << " " << record->GetConversationKey().ToString()
          << " without its last message";
      heard[record->GetConversationKey().conversation_id] =
          record->last_message->sequence;
    }
  }
  EXPECT_EQ(heard, local);
  for (const auto& [group, sequence] : local) {
    std::unique_ptr<Conversation> record = Load(GroupKey(group));
    ASSERT_TRUE(record->last_message) << group;
    EXPECT_EQ(record->last_message->sequence, sequence) << group;
  }

  if (c.unreachable) {
    services_->unreachable_ids.clear();
    answer = Start();
    Requested(1);
    Reply(1, page);
    ASSERT_TRUE(Finished(2));
    EXPECT_EQ(answer->code, 0);
    Settle();
    std::unique_ptr<Conversation> older = Load(GroupKey("older"));
    ASSERT_TRUE(older->last_message);
    EXPECT_EQ(older->last_message->sequence, 12u);
    EXPECT_EQ(older->last_message->sender_user_id, "bob");
    EXPECT_EQ(Load(GroupKey("newer"))->last_message->sequence, 13u);
  }
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifySaveConversationLastMessage, &owner);
}

INSTANTIATE_TEST_SUITE_P(
    Senders,
    ConversationSyncUnnamedLastMessageTest,
    ::testing::Values(UnnamedSenderCase{"CouldNotBeAsked", kBobTinyID, true,
                                        common::ERR_CONVERT_USER_ID_FAILED},
                      UnnamedSenderCase{"UnknownForGood", kUnknownTinyID, false,
                                        0}),
    [](const ::testing::TestParamInfo<UnnamedSenderCase>& info) {
      return std::string(info.param.name);
    });

// A user the id conversions left unnamed, named when the run asks the id
// service once more (it came back meanwhile), counts as named: the run
// completes and lists the conversation with its last message.
TEST_F(ConversationSyncTest, AUserTheRunsOwnLookupNamesIsNamed) {
  services_->unreachable_ids = {kBobTinyID};
  services_->hold_conversions = true;
  auto answer = Start();
  Requested(0);
  Reply(0, Page({C2CItem(kBobTinyID, 90), GroupItem("g1", 12)}, 500, true));
  ASSERT_TRUE(
      RunUntil([this] { return !services_->held_conversions.empty(); }));
  services_->ReleaseConversion(0);  // the last messages
  ASSERT_EQ(services_->held_conversions.size(), 1u);
  services_->unreachable_ids.clear();
  services_->ReleaseConversion(0);  // the peers, bob unnamed
  ASSERT_EQ(services_->held_conversions.size(), 1u);
  services_->ReleaseConversion(0);  // the lookup of the unnamed users
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, 0);
  EXPECT_EQ(services_->numbers[kTimestampKey], 500u);
  Settle();
  std::unique_ptr<Conversation> bob = Load(C2CKey("bob"));
  ASSERT_TRUE(bob->last_message);
  EXPECT_EQ(bob->last_message->sender_user_id, "bob");
  std::unique_ptr<Conversation> group = Load(GroupKey("g1"));
  ASSERT_TRUE(group->last_message);
  EXPECT_EQ(group->last_message->sender_user_id, "bob");
}

// The id service cannot be asked about bob, so his conversation is left
// out and the run ends with 6011. Without a login or reconnect, the run
// comes again after a delay; once the service answers, it lists bob's
// conversation, and nothing more runs.
TEST_F(ConversationSyncTest, ARunThatCouldNotNameUsersRunsAgainByItself) {
  services_->unreachable_ids = {kBobTinyID};
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  auto answer = Start();
  Requested(0);
  Reply(replied_++, page);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(answer->code, common::ERR_CONVERT_USER_ID_FAILED);
  EXPECT_EQ(observer_->Count("new"), 0u);
  // Still down at the first retry.
  EXPECT_EQ(PassAnswering(Synchronizer::kFirstRetryDelaySeconds - 1, page), 0u);
  EXPECT_EQ(PassAnswering(1, page), 1u);
  ASSERT_TRUE(Finished(2));
  EXPECT_EQ(observer_->Last("finished")->code,
            common::ERR_CONVERT_USER_ID_FAILED);

  services_->unreachable_ids.clear();
  EXPECT_EQ(PassAnswering(2 * Synchronizer::kFirstRetryDelaySeconds, page), 1u);
  ASSERT_TRUE(Finished(3));
  EXPECT_EQ(observer_->Last("finished")->code, 0);
  EXPECT_EQ(Requested(2), 0u) << "a failed run keeps its timestamp";
  EXPECT_EQ(services_->numbers[kTimestampKey], 500u);
  Advance(500);
  ASSERT_EQ(observer_->Count("new"), 1u);
  ASSERT_EQ(observer_->Last("new")->keys,
            (std::vector<std::string>{"c2c_bob"}));
  std::unique_ptr<Conversation> bob = Load(C2CKey("bob"));
  ASSERT_TRUE(bob->last_message);
  EXPECT_EQ(bob->last_message->sender_user_id, "bob");
  // A complete run owes nothing.
  EXPECT_EQ(PassAnswering(4 * Synchronizer::kMaxRetryDelaySeconds, page), 0u);
  // The caller of the first run heard once; no retry answers it again.
  EXPECT_EQ(answer->runs, 1);
}

// While the id service stays down, the runs come further and further apart
// and stop after kMaxRetries; a later outage of the same login, after a
// complete run, is retried again.
TEST_F(ConversationSyncTest, ALongOutageCostsABoundedCountOfRuns) {
  services_->unreachable_ids = {kBobTinyID};
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  Start();
  Requested(0);
  Reply(replied_++, page);
  ASSERT_TRUE(Finished());
  std::vector<int64_t> gaps;
  int64_t since = 0;
  for (int64_t second = 0; second < 2 * Synchronizer::kMaxRetries *
                                        Synchronizer::kMaxRetryDelaySeconds;
       ++second) {
    ++since;
    if (PassAnswering(1, page) != 0) {
      gaps.push_back(since);
      since = 0;
    }
  }
  ASSERT_EQ(gaps.size(), Synchronizer::kMaxRetries);
  EXPECT_EQ(gaps.front(), Synchronizer::kFirstRetryDelaySeconds);
  for (size_t i = 1; i < gaps.size(); ++i) {
    EXPECT_EQ(gaps[i],
              std::min(2 * gaps[i - 1], Synchronizer::kMaxRetryDelaySeconds))
        << i;
  }
  EXPECT_EQ(observer_->Count("finished"), 1 + Synchronizer::kMaxRetries);

  // The service answers at a reconnect, then goes down again.
  services_->unreachable_ids.clear();
  Start();
  EXPECT_EQ(PassAnswering(1, page), 1u);
  services_->unreachable_ids = {kBobTinyID};
  Start();
  EXPECT_EQ(PassAnswering(1, page), 1u);
  EXPECT_EQ(PassAnswering(Synchronizer::kFirstRetryDelaySeconds, page), 1u);
}

// The retry belongs to the login and never runs beside another run: it
// comes after its delay, unless a logout drops it or a run started
// meanwhile takes its place.
TEST_F(ConversationSyncTest, WhatEndsARetryWait) {
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  enum class Then { kNothing, kLogout, kRunMeanwhile };
  const struct {
    const char* name;
    Then then;
    size_t retries;
  } cases[] = {
      {"nothing", Then::kNothing, 1},
      {"logout", Then::kLogout, 0},
      {"run started meanwhile", Then::kRunMeanwhile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_->unreachable_ids = {kBobTinyID};
    const size_t runs = services_->CountSent(kCommand);
    const size_t finished = observer_->Count("finished");
    Start();
    Requested(runs);
    Reply(replied_++, page);
    ASSERT_TRUE(Finished(finished + 1));
    EXPECT_EQ(observer_->Last("finished")->code,
              common::ERR_CONVERT_USER_ID_FAILED);
    services_->unreachable_ids.clear();
    if (c.then == Then::kLogout) {
      manager_->Uninit();
      manager_->Init();
    } else if (c.then == Then::kRunMeanwhile) {
      auto meanwhile = Start();
      Requested(runs + 1);
      // The run under way is not answered past the retry's time: no other
      // run starts beside it.
      Advance(4 * Synchronizer::kMaxRetryDelaySeconds * 1000);
      Settle();
      EXPECT_EQ(services_->CountSent(kCommand), runs + 2);
      Reply(replied_++, page);
      ASSERT_TRUE(RunUntil([meanwhile] { return meanwhile->runs == 1; }));
      EXPECT_EQ(meanwhile->code, 0);
    }
    EXPECT_EQ(PassAnswering(Synchronizer::kFirstRetryDelaySeconds, page),
              c.retries);
    // Nothing more: the retry completed, or none is owed.
    EXPECT_EQ(PassAnswering(4 * Synchronizer::kMaxRetryDelaySeconds, page), 0u);
  }
}

// A run that left bob out, as the id service could not be asked about him,
// then failed otherwise (the pinned conversations could not be read), owes
// a run all the same: once the service answers, it comes within the
// back-off and lists him.
TEST_F(ConversationSyncTest, ARunThatFailedOtherwiseStillOwesTheUsersItLeftOut) {
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  services_->unreachable_ids = {kBobTinyID};
  services_->failing_prefixes = {kPinsRead};
  Start();
  Requested(0);
  Reply(replied_++, page);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(observer_->Last("finished")->code, common::ERR_DATABASE_FAILED);
  services_->failing_prefixes.clear();
  services_->unreachable_ids.clear();
  EXPECT_EQ(PassAnswering(Synchronizer::kFirstRetryDelaySeconds, page), 1u);
  EXPECT_EQ(observer_->Last("finished")->code, 0);
  ASSERT_EQ(observer_->Count("new"), 1u);
  EXPECT_EQ(observer_->Last("new")->keys,
            (std::vector<std::string>{"c2c_bob"}));
  EXPECT_EQ(PassAnswering(4 * Synchronizer::kMaxRetryDelaySeconds, page), 0u);
}

// When the id service answers again after it could not be asked, whoever
// asked it (here another part of the library, no push), a run that owes
// users comes at once instead of at its back-off: while it waits, or as
// soon as the run under way ends (without a second run beside it). Once
// its retries are spent, the service's return still brings one run. After
// a logout nothing runs.
TEST_F(ConversationSyncTest, TheIDServicesReturnBringsTheRunForward) {
  enum class When { kWaiting, kRunUnderWay, kRetriesSpent, kAfterLogout };
  const struct {
    const char* name;
    When when;
    size_t runs_at_once;
  } cases[] = {
      {"while the retry waits", When::kWaiting, 1},
      {"while the run goes on", When::kRunUnderWay, 1},
      {"once the retries are spent", When::kRetriesSpent, 1},
      {"after a logout", When::kAfterLogout, 0},
  };
  uint64_t peer = kCarolTinyID;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer of its own, new to the list.
    ++peer;
    const std::string name = "peer" + std::to_string(peer);
    services_->user_ids[peer] = name;
    const std::string page = Page({C2CItem(peer, 90)}, 500, true);
    const auto another_asks = [this, peer] { AnotherAsksAbout(peer); };
    services_->unreachable_ids = {peer};
    services_->hold_conversions = c.when == When::kRunUnderWay;
    const size_t finished = observer_->Count("finished");
    const size_t news = observer_->Count("new");
    Start();
    Requested(replied_);
    Reply(replied_++, page);
    if (c.when == When::kRunUnderWay) {
      // The run asks three times (last messages, peers, the users left
      // unnamed), each held, and could not name the peer; then, while it
      // goes on, the service answers another.
      for (int ask = 0; ask < 3; ++ask) {
        ASSERT_TRUE(RunUntil(
            [this] { return services_->held_conversions.size() == 1; }));
        if (ask < 2)
          services_->ReleaseConversion(0);
      }
      services_->unreachable_ids.clear();
      another_asks();
      loop_->RunUntilIdle();
      EXPECT_EQ(services_->CountSent(kCommand), replied_) << "a second run";
      services_->hold_conversions = false;
      while (!services_->held_conversions.empty())
        services_->ReleaseConversion(0);
    }
    ASSERT_TRUE(Finished(finished + 1));
    EXPECT_EQ(observer_->Last("finished")->code,
              common::ERR_CONVERT_USER_ID_FAILED);
    if (c.when == When::kRetriesSpent) {
      EXPECT_EQ(PassAnswering(2 * Synchronizer::kMaxRetries *
                                  Synchronizer::kMaxRetryDelaySeconds,
                              page),
                Synchronizer::kMaxRetries);
    }
    if (c.when == When::kAfterLogout) {
      manager_->Uninit();
      manager_->Init();
    }
    if (c.when != When::kRunUnderWay) {
      services_->unreachable_ids.clear();
      another_asks();
    }
    // No time passes.
    EXPECT_EQ(AnswerAsked(page), c.runs_at_once);
    if (c.runs_at_once != 0) {
      EXPECT_EQ(observer_->Last("finished")->code, 0);
      ASSERT_EQ(observer_->Count("new"), news + 1);
      EXPECT_EQ(observer_->Last("new")->keys,
                (std::vector<std::string>{"c2c_" + name}));
    }
    EXPECT_EQ(PassAnswering(4 * Synchronizer::kMaxRetryDelaySeconds, page), 0u);
  }
}

// A partial outage: the id service is never asked about bob, and answers
// every other ask (about carol, by another part of the library) every
// |every| seconds; each such answer follows a failed ask, and tells the
// service's return. The runs stay within the back-off: each wait is cut
// short once at most, the back-off going on as if it had not been, and
// once the retries are spent the service's return brings at most one run
// per longest delay.
TEST_F(ConversationSyncTest, APartialOutageCostsABoundedCountOfRuns) {
  const struct {
    int64_t every;
    int64_t over;
    size_t most;
  } cases[] = {
      {1, 60, 12},
      {10, 20 * 60, 45},
  };
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  for (const auto& c : cases) {
    SCOPED_TRACE("another ask answered every " + std::to_string(c.every) +
                 " s");
    manager_->Uninit();
    manager_->Init();
    services_->unreachable_ids = {kBobTinyID};
    const size_t finished = observer_->Count("finished");
    Start();
    Requested(replied_);
    Reply(replied_++, page);
    ASSERT_TRUE(Finished(finished + 1));
    size_t runs = 1;
    size_t signals = 0;
    // The runs of the back-off alone.
    int64_t due = Synchronizer::kFirstRetryDelaySeconds;
    int64_t delay = due;
    size_t timed = 1;
    for (int64_t second = 1; second <= c.over; ++second) {
      runs += PassAnswering(1, page);
      if (second == due && timed <= Synchronizer::kMaxRetries) {
        ++timed;
        delay = std::min(2 * delay, Synchronizer::kMaxRetryDelaySeconds);
        due += delay;
      }
      if (second % c.every == 0) {
        const size_t told = services_->answers_again;
        AnotherAsksAbout(kCarolTinyID);
        signals += services_->answers_again - told;
        runs += AnswerAsked(page);
      }
    }
    EXPECT_LE(runs, c.most) << signals << " returns told";
    // Every run the back-off times still comes.
    EXPECT_GE(runs, timed);
    EXPECT_EQ(observer_->Count("new"), 0u);
  }
}

// The id service is never asked about bob, and answers another ask while
// every run goes on: the run that follows at once is the one its wait
// brings forward, and when that fails too the wait goes on to its end.
TEST_F(ConversationSyncTest, AnAnswerDuringEveryRunBringsOneMoreRunAtMost) {
  const std::string page = Page({C2CItem(kBobTinyID, 90)}, 500, true);
  services_->unreachable_ids = {kBobTinyID};
  services_->hold_conversions = true;
  Start();
  size_t runs = 0;
  // No time passes.
  for (;;) {
    Settle();
    if (services_->CountSent(kCommand) == replied_ || runs == 10)
      break;
    const size_t finished = observer_->Count("finished");
    Reply(replied_++, page);
    // The run asks three times (last messages, peers, the users left
    // unnamed); before the last answer comes, the service answers another.
    for (int ask = 0; ask < 3; ++ask) {
      ASSERT_TRUE(RunUntil(
          [this] { return services_->held_conversions.size() == 1; }));
      if (ask == 2) {
        const size_t told = services_->answers_again;
        AnotherAsksAbout(kCarolTinyID);
        EXPECT_EQ(services_->answers_again, told + 1);
        services_->ReleaseConversion(1);
      }
      services_->ReleaseConversion(0);
    }
    ASSERT_TRUE(Finished(finished + 1));
    ++runs;
  }
  EXPECT_EQ(runs, 2u);
  services_->hold_conversions = false;
  EXPECT_EQ(PassAnswering(Synchronizer::kFirstRetryDelaySeconds - 1, page),
            0u);
  EXPECT_EQ(PassAnswering(1, page), 1u);
}

// A group tip as the last message, from the user: its operator (carol) and
// target (bob) could not be named by the first conversion, only by the
// run's own lookup of the users left unnamed. The conversation is listed
// with the tip and both named.
TEST_F(ConversationSyncTest, AGroupTipsUsersTheRunsOwnLookupNamesAreNamed) {
  services_->unreachable_ids = {kBobTinyID, kCarolTinyID};
  services_->hold_conversions = true;
  Start();
  Requested(0);
  Reply(0, Page({GroupTipItem("g1", 12, kCarolTinyID, kBobTinyID)}, 500, true));
  ASSERT_TRUE(
      RunUntil([this] { return !services_->held_conversions.empty(); }));
  services_->ReleaseConversion(0);  // the last messages, the tip's unnamed
  ASSERT_EQ(services_->held_conversions.size(), 1u);
  services_->unreachable_ids.clear();
  services_->ReleaseConversion(0);  // the peers
  ASSERT_EQ(services_->held_conversions.size(), 1u)
      << "the users of the tip are not asked about";
  services_->ReleaseConversion(0);  // the lookup of the users left unnamed
  ASSERT_TRUE(Finished());
  EXPECT_EQ(observer_->Last("finished")->code, 0);
  ASSERT_EQ(observer_->Count("new"), 1u);
  for (const std::shared_ptr<Conversation>& listed :
       {observer_->Last("new")->records.at(0),
        std::shared_ptr<Conversation>(Load(GroupKey("g1")))}) {
    ASSERT_TRUE(listed->last_message);
    const Message& last = *listed->last_message;
    EXPECT_EQ(last.sender_user_id, "self");
    ASSERT_EQ(last.elements.size(), 1u);
    const auto* tip = dynamic_cast<const GroupTipsElement*>(
        last.elements[0].get());
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->operator_user_id, "carol");
    EXPECT_EQ(tip->target_user_id_list, (std::vector<std::string>{"bob"}));
  }
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
