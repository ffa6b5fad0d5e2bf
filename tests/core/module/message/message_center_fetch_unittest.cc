// The message center's wiring of synchronisation, history and long polling:
// the dispatch order and source of each kind of list, the delivery answer
// of a synchronised list and of a cloud history page, event 10006, the
// messages of pushes left to the synchronisation, and the long-polling
// events of the group module while the center is started.

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/notification_center.h"
#include "core/module/utility/message_decoder.h"
#include "gtest/gtest.h"
#include "tests/core/module/message/message_center_fixture.h"

namespace im {
namespace message {
namespace test {
namespace {

constexpr char kLongPolling[] = "group_open_long_polling_svc.get_msg";

// Keeps the code of a delivery and wakes the test's loop.
void Record(int* delivered, int code) {
  *delivered = code;
  imnet::test::TestIOLoop::Wake();
}

class MessageCenterFetchTest : public MessageCenterTestBase {
 protected:
  // A received message of |record|, its users named.
  static std::shared_ptr<Message> Received(
      const jov::standin::MessageRecord& record,
      const std::string& group_id = "") {
    const std::string bytes = record.SerializeAsString();
    basic::CPBMessageDecoder decoder;
    EXPECT_TRUE(decoder.Decode(bytes.data(), bytes.size()));
    std::shared_ptr<Message> message = MessageDecoder::Decode(&decoder, kMe);
    message->sender_user_id = "bob";
    if (group_id.empty())
      message->receiver_user_id = "me";
    return message;
  }

  std::vector<uint64_t> HeardSequences() const {
    std::vector<uint64_t> sequences;
    for (const std::unique_ptr<Message>& message : observer_->received)
      sequences.push_back(message->sequence);
    return sequences;
  }
};

// The message of a push acknowledged without it (its users could not be
// named then) comes by a synchronisation as the push would have: it moves
// its conversation (10004, as pushed), and a one-to-one conversation it
// makes takes the unread state the synchronisation reported before it
// (10006 again, once the message is announced). The other messages of the
// same list do not, nor does one that a push of an earlier login left.
TEST_F(MessageCenterFetchTest, AMessageAPushLeftComesAsItsPushWould) {
  struct Case {
    const char* name;
    jov::standin::MessageRecord left;
    jov::standin::MessageRecord other;
    jov::standin::MessageRecord left_before_logout;
    const char* group;
    const char* left_sequence;
  } cases[] = {
      {"c2c", C2CRecord(kBob, kMe, 5, 5, "left"),
       C2CRecord(kBob, kMe, 6, 6, "other"),
       C2CRecord(kBob, kMe, 9, 9, "left before"), "", "seq=5 "},
      {"group", GroupRecord(kBob, "g", 7, 7, "left in g"),
       GroupRecord(kBob, "g", 8, 8, "other in g"),
       GroupRecord(kBob, "g", 9, 9, "left before in g"), "g", "seq=7 "},
  };
  const auto synchronize = [this](const Case& c,
                                  const MessageList& messages) {
    const size_t heard = observer_->received.size();
    int delivered = *c.group ? 0 : -1;
    if (*c.group) {
      center_->OnSynchronizeGroupMessage(c.group, messages);
    } else {
      // The unread states of the run come first.
      C2CUnreadInfo bob;
      bob.user_id = "bob";
      bob.unread_message_count = 2;
      C2CUnreadInfo carol;
      carol.user_id = "carol";
      carol.unread_message_count = 1;
      center_->OnSynchronizeC2CUnreadInfo(true, {bob, carol});
      center_->OnSynchronizeC2CMessage(messages,
                                       imbase::BindOnce(&Record, &delivered));
    }
    ASSERT_TRUE(loop_->RunUntil([this, heard, &messages, &delivered] {
      return observer_->received.size() == heard + messages.size() &&
             delivered != -1;
    })) << Events();
  };
  // The push's head, its users not named.
  const auto left_push = [this](const Case& c,
                                const jov::standin::MessageRecord& record) {
    std::shared_ptr<Message> head = Received(record, c.group);
    head->sender_user_id.clear();
    head->receiver_user_id.clear();
    center_->OnS2CMessageLeftToSynchronization(false, head);
  };
  // Only a message the push road brings says how late pushes come.
  const auto push_latency_reports = [this] {
    return std::count(services_->reports.begin(), services_->reports.end(),
                      "quality 3 code=0");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    left_push(c, c.left);
    synchronize(c, {Received(c.other, c.group), Received(c.left, c.group)});
    EXPECT_EQ(push_latency_reports(), 0);
    const std::vector<std::string> moved = log_.Filter("10004");
    ASSERT_EQ(moved.size(), 1u) << Events();
    EXPECT_NE(moved[0].find("source=4"), std::string::npos) << moved[0];
    EXPECT_NE(moved[0].find(c.left_sequence), std::string::npos) << moved[0];
    if (!*c.group) {
      // Bob's state is told again after the message; carol's is not.
      const std::vector<std::string> unread = log_.Filter("10006");
      ASSERT_EQ(unread.size(), 2u) << Events();
      EXPECT_NE(unread[1].find("bob("), std::string::npos) << unread[1];
      EXPECT_EQ(unread[1].find("carol("), std::string::npos) << unread[1];
      EXPECT_EQ(unread[1].find("reset"), std::string::npos) << unread[1];
      const std::vector<std::string>& events = log_.events();
      EXPECT_LT(std::find(events.begin(), events.end(), moved[0]),
                std::find(events.begin(), events.end(), unread[1]));
    }

    left_push(c, c.left_before_logout);
    center_->Uninit();
    center_->Init();
    synchronize(c, {Received(c.left_before_logout, c.group)});
    EXPECT_EQ(log_.Filter("10004").size(), 1u) << Events();
    EXPECT_EQ(log_.Filter("10006").size(), *c.group ? 0u : 3u) << Events();
    EXPECT_EQ(push_latency_reports(), 0);
  }
  // A push itself reports it.
  center_->OnReceiveS2CMessage(false, Received(C2CRecord(kBob, kMe, 20, 20,
                                                         "pushed"), ""),
                               MessageDispatcher::BodyReader(),
                               MessageReceiver::HandledCallback());
  EXPECT_EQ(push_latency_reports(), 1);
}

TEST_F(MessageCenterFetchTest, ListsAreDispatchedInTheirOrders) {
  // A group synchronisation runs newest first and goes oldest first.
  center_->OnSynchronizeGroupMessage(
      "g", {Received(GroupRecord(kBob, "g", 3, 3, "c"), "g"),
            Received(GroupRecord(kBob, "g", 2, 2, "b"), "g"),
            Received(GroupRecord(kBob, "g", 1, 1, "a"), "g")});
  ASSERT_TRUE(loop_->RunUntil([this] { return observer_->received.size() == 3; }))
      << Events();
  EXPECT_EQ(HeardSequences(), (std::vector<uint64_t>{1, 2, 3}));

  // A one-to-one synchronisation in its order, answered once everything is
  // stored.
  int delivered = -1;
  center_->OnSynchronizeC2CMessage(
      {Received(C2CRecord(kBob, kMe, 4, 4, "d")),
       Received(C2CRecord(kBob, kMe, 5, 5, "e"))},
      imbase::BindOnce(&Record, &delivered));
  ASSERT_TRUE(loop_->RunUntil([&delivered] { return delivered != -1; }));
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(HeardSequences(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  WaitForWrites();
  EXPECT_EQ(SelectMessageRows("select seq from message;").GetList().size(),
            5u);
  // Synchronised messages never move the conversations' last message.
  EXPECT_EQ(log_.Count("10004"), 0u);

  // Long polling in its order, never stored.
  delegates_.group_types["live"] = "AVChatRoom";
  center_->OnReceiveLongPollingMessage(
      {Received(GroupRecord(kBob, "live", 7, 7, "f"), "live"),
       Received(GroupRecord(kBob, "live", 8, 8, "g"), "live")});
  ASSERT_TRUE(loop_->RunUntil([this] { return observer_->received.size() == 7; }));
  EXPECT_EQ(HeardSequences(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 7, 8}));
  WaitForWrites();
  EXPECT_EQ(SelectMessageRows("select seq from message;").GetList().size(),
            5u);

  // An empty synchronised list is delivered at once.
  delivered = -1;
  center_->OnSynchronizeC2CMessage(
      {}, imbase::BindOnce(&Record, &delivered));
  EXPECT_EQ(delivered, 0);
}

TEST_F(MessageCenterFetchTest, CloudHistoryPagesAreStoredInListOrderUnheard) {
  const struct {
    bool group;
    std::vector<uint64_t> sequences;
  } cases[] = {{false, {13, 12, 11}}, {true, {23, 22, 21}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group ? "group" : "c2c");
    MessageList page;
    for (uint64_t sequence : c.sequences) {
      page.push_back(
          c.group ? Received(GroupRecord(kBob, "g", sequence, sequence, "x"),
                             "g")
                  : Received(C2CRecord(kBob, kMe, sequence, sequence, "x")));
    }
    int dispatched = -1;
    if (c.group) {
      center_->OnGetGroupCloudHistoryMessage(
          page, imbase::BindOnce(&Record, &dispatched));
    } else {
      center_->OnGetC2CCloudHistoryMessage(
          page, imbase::BindOnce(&Record, &dispatched));
    }
    // Answered once every message of the page is stored.
    ASSERT_TRUE(loop_->RunUntil([&dispatched] { return dispatched != -1; }));
    EXPECT_EQ(dispatched, 0);
    std::vector<uint64_t> stored;
    const imbase::Value rows =
        SelectMessageRows("select seq from message order by rowid;");
    for (const imbase::Value& row : rows.GetList()) {
      if (row.FindUint64Key("seq").value_or(0) / 10 == c.sequences[0] / 10)
        stored.push_back(row.FindUint64Key("seq").value_or(0));
    }
    EXPECT_EQ(stored, c.sequences);
  }
  // History is no news: the observer hears none of it.
  loop_->RunUntilIdle();
  EXPECT_TRUE(observer_->received.empty());
}

// A synchronised message the service marks deleted (the user took it out
// of its history, on another device say) is stored as deleted and heard
// of by nobody; a later copy of it without the mark is a copy of a stored
// message, no news either.
TEST_F(MessageCenterFetchTest, ASynchronisedMessageThatArrivesDeletedIsNoNews) {
  const struct {
    bool group;
    uint64_t first;
  } cases[] = {{false, 31}, {true, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group ? "group" : "c2c");
    auto record = [&c](uint64_t sequence, bool deleted) {
      jov::standin::MessageRecord made =
          c.group ? GroupRecord(kBob, "g", sequence, sequence, "x")
                  : C2CRecord(kBob, kMe, sequence, sequence, "x");
      if (deleted)
        made.mutable_head()->mutable_information()->set_status_mark(1);
      return Received(made, c.group ? "g" : "");
    };
    // The deleted one, then one that is not; the list is dispatched in
    // that order (a group's list runs newest first).
    auto synchronize = [&](MessageList list) {
      if (c.group) {
        std::reverse(list.begin(), list.end());
        center_->OnSynchronizeGroupMessage("g", list);
      } else {
        center_->OnSynchronizeC2CMessage(
            list, imbase::BindOnce([](int) {}));
      }
    };
    const size_t heard = observer_->received.size();
    synchronize({record(c.first, true), record(c.first + 1, false)});
    ASSERT_TRUE(loop_->RunUntil(
        [&] { return observer_->received.size() == heard + 1; }))
        << Events();
    synchronize({record(c.first, false), record(c.first + 2, false)});
    ASSERT_TRUE(loop_->RunUntil(
        [&] { return observer_->received.size() == heard + 2; }))
        << Events();
    loop_->RunUntilIdle();
    WaitForWrites();
    std::vector<uint64_t> sequences = HeardSequences();
    sequences.erase(sequences.begin(), sequences.begin() + heard);
    EXPECT_EQ(sequences,
              (std::vector<uint64_t>{c.first + 1, c.first + 2}));
    const imbase::Value rows = SelectMessageRows(
        "select status from message where seq = " + std::to_string(c.first) +
        ";");
    ASSERT_EQ(rows.GetList().size(), 1u);
    EXPECT_EQ(rows.GetList()[0].FindUint64Key("status"), 4u);
  }
  EXPECT_EQ(log_.Count("10004"), 0u) << Events();
}

TEST_F(MessageCenterFetchTest, UnreadStatesArePostedAsEvent10006) {
  std::vector<std::string> posted;
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyUpdateC2CUnreadInfo, this,
      imbase::BindRepeating(
          [](std::vector<std::string>* posted, bool incremental,
             const std::vector<C2CUnreadInfo>& infos) {
            for (const C2CUnreadInfo& info : infos) {
              posted->push_back(std::string(incremental ? "+" : "") +
                                info.ToString());
            }
          },
          &posted));
  C2CUnreadInfo info;
  info.user_id = "bob";
  info.message_read_timestamp = 5;
  info.unread_message_count = 2;
  center_->OnSynchronizeC2CUnreadInfo(true, {info});
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyUpdateC2CUnreadInfo, this);
  EXPECT_EQ(posted, std::vector<std::string>{
                        "+user_id:bob|message_read_timestamp:5|"
                        "unread_message_count:2"});
}

TEST_F(MessageCenterFetchTest, LongPollingFollowsTheGroupModuleWhileStarted) {
  common::NotificationCenter* events = common::NotificationCenter::GetInstance();
  auto polls = [this] {
    loop_->RunUntilIdle();
    return services_->RequestsOf(kLongPolling).size();
  };
  events->Notify(common::kNotifyStartMessageLongPolling, std::string("g"),
                 std::string("k"));
  EXPECT_EQ(polls(), 1u);
  events->Notify(common::kNotifyStopMessageLongPolling, std::string("g"));
  services_->Answer(services_->requests.size() - 1, 0, "", "");
  EXPECT_EQ(polls(), 1u);

  center_->Uninit();
  events->Notify(common::kNotifyStartMessageLongPolling, std::string("g"),
                 std::string("k"));
  EXPECT_EQ(polls(), 1u);
  center_->Init();
  events->Notify(common::kNotifyStartMessageLongPolling, std::string("g"),
                 std::string("k"));
  EXPECT_EQ(polls(), 2u);
}

}  // namespace
}  // namespace test
}  // namespace message
}  // namespace im
