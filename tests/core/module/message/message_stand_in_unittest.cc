// The message center end to end: the process-wide long connection to the
// stand-in service on loopback, a user logged in and registered online, the
// user's databases on disk. The service keeps and routes messages and
// deletes them from a user's history; the other users are the service
// sending in their names; element files come from the loopback object
// storage.

#include <stdint.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/include/im_message_element.h"
#include "core/module/login/codec/online_codec.h"
#include "core/module/message/message_center.h"
#include "gtest/gtest.h"
#include "message_commands.pb.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/message/message_stand_in_fixture.h"
#include "tests/core/module/message/message_test_support.h"
#include "tests/core/module/module_test_support.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/object_storage_server.h"

namespace im {
namespace message {
namespace {

using jov::standin::MessageRecord;
using jov_stand_in::MessageService;
using im::test::Answer;
using im::test::Record;
using test::EventLog;

// Fills in the text and nothing else. A test that needs a certain sequence or random sets it in
// the record's routing head before sending, as the one-to-one cloud delete test does.
MessageRecord Text(const std::string& text) {
  MessageRecord record;
  jov_stand_in::AddText(&record, text);
  return record;
}

// Turns the center's asynchronous calls into calls that return their answer, by running the test's
// loop until the callback has run. A wait that gives up is a non-fatal failure, so the caller
// still gets the answer object, with no callback run.
class MessageStandInTest : public test::MessageStandInTestBase {
 protected:
  // The center's cloud delete of |keys|; its answer.
  std::shared_ptr<Answer<>> DeleteInCloud(const std::vector<MessageKey>& keys) {
    auto [answer, callback] = Record<>();
    center_->DeleteCloudMessageList(keys, std::move(callback));
    // A structured binding can't be captured by name in C++17, hence the init capture. It copies
    // the shared pointer, so the answer lives as long as the condition does. The result code is
    // left for the caller to check.
    EXPECT_TRUE(
        loop_->RunUntil([answer = answer] { return answer->runs > 0; }));
    return answer;
  }

  // The stored messages of |keys|, as the local lookup answers them.
  std::vector<std::unique_ptr<Message>> StoredOf(
      const std::vector<MessageKey>& keys) {
    auto [answer, callback] = Record<std::vector<std::unique_ptr<Message>>>();
    center_->QueryLocalMessageByMessageKey(keys, std::move(callback));
    EXPECT_TRUE(
        loop_->RunUntil([answer = answer] { return answer->runs > 0; }));
    EXPECT_EQ(answer->code, 0) << answer->message;
    // The messages are moved out of the answer and belong to the caller, who may change them or
    // hand them on.
    return std::move(std::get<0>(answer->results));
  }
};

TEST_F(MessageStandInTest, PushesAreStoredAndDeliveredOnceWhateverTheService) {
  // Each acknowledgement comes when its message is on disk.
  std::vector<size_t> rows_at_acks;
  // The hook counts the rows committed at the moment an acknowledgement reaches the service. An
  // acknowledgement sent ahead of its commit would therefore show up as a count that is too low.
  messages_->SetAckHook([this, &rows_at_acks](const MessageService::Ack&) {
    rows_at_acks.push_back(
        test::CountCommittedRows(temp_.path(), kAppId, "me"));
  });

  // Twice each.
  messages_->DuplicateNextPushes("me", 2);
  messages_->SendC2CAs("bob", "me", Text("one"));
  messages_->SendC2CAs("bob", "me", Text("two"));
  WaitUntilEverythingAcknowledged();
  // Held, then released newest first, without waiting for each other.
  messages_->HoldPushes("me");
  messages_->SendC2CAs("bob", "me", Text("three"));
  messages_->SendC2CAs("bob", "me", Text("four"));
  // The flag asks for newest first, so "four" arrives before "three". The list expected below has
  // them in that order: delivery follows arrival, not the order of sending.
  messages_->ReleasePushes("me", true);
  WaitUntilEverythingAcknowledged();

  EXPECT_EQ(Received(),
            (std::vector<std::string>{"one", "two", "four", "three"}));
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 4u);
  // The service sent six pushes and got an acknowledgement for each; none
  // came before its message was stored.
  EXPECT_EQ(messages_->pushes().size(), 6u);
  ASSERT_EQ(rows_at_acks.size(), 6u);
  // Four of the six pushes are "one", "one", "two", "two", so index 2 is the first acknowledgement
  // of "two" and needs two rows. These are lower bounds, because a later message may already be
  // committed when an earlier one is acknowledged.
  EXPECT_GE(rows_at_acks[0], 1u);
  EXPECT_GE(rows_at_acks[2], 2u);
  for (size_t rows : rows_at_acks)
    EXPECT_GE(rows, 1u);
  // Six pushes but four events: the second copy of a message is acknowledged without being
  // announced again.
  EXPECT_EQ(log_.Count("10004"), 4u);
}

TEST_F(MessageStandInTest, APushLostWithTheConnectionComesAgainAfterReconnecting) {
  messages_->SendC2CAs("bob", "me", Text("before"));
  WaitUntilEverythingAcknowledged();

  // The connection goes down; what the service pushes meanwhile is lost on
  // the way and stays unacknowledged.
  const uint64_t old_connection = login_->OnlineConnectionOf("me");
  // The connection's number is read before the close, so that the check after reconnecting can
  // tell the new connection from this one.
  service_->CloseConnection(old_connection);
  messages_->SendC2CAs("bob", "me", Text("during"));
  // The service also sends the earlier message again.
  messages_->PushTo("me", messages_->C2CMessagesOf("me")[0].record);
  // The count includes the connection made during SetUp, so 2 means that the client has
  // reconnected. Being connected isn't enough for pushes: the user has to be registered online
  // again on the new connection.
  ASSERT_TRUE(loop_->RunUntil([this] { return bridge_.connected >= 2; }));
  RegisterOnline("me");
  ASSERT_NE(login_->OnlineConnectionOf("me"), old_connection);
  WaitUntilEverythingAcknowledged();

  // "before" was pushed again after it had been received, yet it is listed once and holds one row.
  // "during" had no earlier delivery and must appear.
  EXPECT_EQ(Received(), (std::vector<std::string>{"before", "during"}));
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 2u);
}

// A read notice counts only if it comes from the service itself (no sender) or from the user's own
// account. Each notice here says the same about bob, and only the sender differs.
TEST_F(MessageStandInTest, ForgedNoticesAreIgnored) {
  common::test::LogCollector logs;
  uint32_t number = 0;
  auto read_notice = [this, &number](const std::string& sender) {
    jov_stand_in::C2CAddress address;
    address.sender_tiny_id = sender.empty() ? 0 : login_->TinyIdOf(sender);
    address.receiver_tiny_id = login_->TinyIdOf("me");
    jov_stand_in::RecordNumbers numbers;
    // Each notice gets fresh numbers (1, 2, 3), so that none can be dropped as a repeat of an
    // earlier one. Only the check of the sender can then explain a missing event.
    numbers.sequence = numbers.random = ++number;
    MessageRecord record = jov_stand_in::MakeC2CRecord(address, numbers);
    jov_stand_in::SetNotice(
        &record, jov_stand_in::kSubTypeReadNotice,
        jov_stand_in::MakeReadNotice({{login_->TinyIdOf("bob"), 100}}, {}));
    return record;
  };
  messages_->PushTo("me", read_notice("mallory"));
  // The wait ends only if the ignored notice is acknowledged as well; otherwise the service would
  // keep it waiting. The event count is taken here, before the accepted notices raise theirs.
  WaitUntilEverythingAcknowledged();
  EXPECT_EQ(log_.Count("10003"), 0u);
  EXPECT_TRUE(logs.Has("notice ignored, sender not entitled|sub_type:92|"
                       "sender_user_id:mallory"));

  messages_->PushTo("me", read_notice(""));
  messages_->PushTo("me", read_notice("me"));
  WaitUntilEverythingAcknowledged();
  EXPECT_EQ(log_.Filter("10003"),
            (std::vector<std::string>{"10003 source=4 sub=92",
                                      "10003 source=4 sub=92"}));
}

TEST_F(MessageStandInTest, AMessageSentReachesTheServiceAndItsReceiver) {
  std::shared_ptr<Sent> sent = Send(Outgoing(MessageType::kC2C, "bob", "hi", 5));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  EXPECT_EQ(sent->code, 0) << sent->message;
  EXPECT_EQ(sent->message, "Success");
  const std::vector<MessageService::StoredMessage> kept =
      messages_->C2CMessagesOf("bob");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].sender, "me");
  EXPECT_EQ(kept[0].random, 5u);
  // The time and sequence the service assigned must reach the message handed back to the sender,
  // since later lookups and deletes build their key from it.
  EXPECT_EQ(sent->value()->server_time, kept[0].server_time);
  EXPECT_EQ(sent->value()->sequence, kept[0].sequence);
  // Bob is not online: his push waits for him.
  EXPECT_EQ(messages_->UnacknowledgedPushes("bob"), 1u);
  // The answer to a send may come before its row is committed, and the count sees committed rows
  // only, so the pending writes are waited for first.
  test::WaitForWrites();
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 1u);
}

// The service pushes a group message to its sender too. The center has to match that copy to the
// message it sent: nothing is delivered to the observer and the store still holds one row.
TEST_F(MessageStandInTest, AGroupMessageComesBackToItsSenderAsTheSameMessage) {
  groups_.SetMembers("g1", {"me", "bob"});
  std::shared_ptr<Sent> sent =
      Send(Outgoing(MessageType::kGroup, "g1", "all", 6));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  ASSERT_EQ(sent->code, 0) << sent->message;
  EXPECT_EQ(sent->value()->sequence, 1u);
  // The service's copy for the sender is known as the message it is.
  WaitUntilEverythingAcknowledged();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(log_.Filter("10017"), std::vector<std::string>{"10017 g1 1"});
  test::WaitForWrites();
  EXPECT_EQ(test::CountCommittedRows(temp_.path(), kAppId, "me"), 1u);
  EXPECT_EQ(messages_->GroupMessagesOf("g1").size(), 1u);

  // Sending to a group one is not a member of fails, and moves no read
  // sequence.
  groups_.SetMembers("g2", {"bob"});
  sent = Send(Outgoing(MessageType::kGroup, "g2", "no", 7));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  EXPECT_EQ(sent->code, MessageService::kNotMemberCode);
  // Still the one event of the successful send to g1; the refused send added none.
  EXPECT_EQ(log_.Count("10017"), 1u);
}

TEST_F(MessageStandInTest, ALargeMergedListIsKeptByTheService) {
  auto message = Outgoing(MessageType::kC2C, "bob", "", 8);
  message->is_forward = true;
  auto relay = std::make_unique<RelayElement>();
  for (int i = 0; i < 3; ++i) {
    // Three texts of 3000 characters, "aaa...", "bbb..." and "ccc...", so that both the order and
    // the full length can be checked in the list the service keeps.
    auto inner = Outgoing(MessageType::kC2C, "bob",
                          std::string(3000, static_cast<char>('a' + i)), i);
    relay->message_list.push_back(std::move(inner));
  }
  message->elements.push_back(std::move(relay));
  std::shared_ptr<Sent> sent = Send(std::move(message));
  ASSERT_TRUE(loop_->RunUntil([sent] { return sent->runs > 0; }));
  ASSERT_EQ(sent->code, 0) << sent->message;
  const RelayElement* stored_relay = nullptr;
  for (const auto& element : sent->value()->elements) {
    if (element->element_type == ElementType::kRelay)
      stored_relay = static_cast<const RelayElement*>(element.get());
  }
  ASSERT_TRUE(stored_relay);
  EXPECT_EQ(stored_relay->relay_pb_key, "relay-pb-1");
  // The list is looked up by the key found in the answered message, which shows that the key leads
  // to this very list. Index 2 must then hold 3000 times 'c' ('a' + 2).
  const std::optional<std::string> list =
      messages_->RelayListOf(stored_relay->relay_pb_key);
  ASSERT_TRUE(list);
  jov::standin::RelayList parsed;
  ASSERT_TRUE(parsed.ParseFromString(*list));
  ASSERT_EQ(parsed.messages_size(), 3);
  EXPECT_EQ(parsed.messages(2).body().elements().entries(0).text().text(),
            std::string(3000, 'c'));
}

TEST_F(MessageStandInTest, ACloudDeleteTakesMessagesOutOfTheUsersHistoryOnly) {
  std::unique_ptr<Message> sent =
      SendOK(Outgoing(MessageType::kC2C, "bob", "mine", 5));
  ASSERT_TRUE(sent);
  messages_->SendC2CAs("bob", "me", Text("his"));
  WaitUntilEverythingAcknowledged();
  ASSERT_EQ(observer_->received.size(), 1u);
  // Index 0 is my message and index 1 is bob's; the event check at the end relies on this order.
  // The keys are copies, so messages received later don't affect them.
  const std::vector<MessageKey> keys = {
      sent->GetMessageKey(), observer_->received[0]->GetMessageKey()};
  ASSERT_EQ(messages_->C2CMessagesOf("me").size(), 2u);
  // Messages of other conversations, mine and others', with the numbers of
  // the two deleted: they stay.
  for (const MessageKey& key : keys) {
    // Each key yields two lookalikes, one from carol to me and one from bob to carol. A delete
    // that matched on sequence and random alone would take them too.
    MessageRecord alike = Text("alike");
    alike.mutable_head()->mutable_routing()->set_c2c_sequence(
        static_cast<uint32_t>(key.sequence));
    alike.mutable_head()->mutable_routing()->set_random(
        static_cast<uint32_t>(key.random));
    messages_->SendC2CAs("carol", "me", alike);
    messages_->SendC2CAs("bob", "carol", alike);
  }
  WaitUntilEverythingAcknowledged();

  std::shared_ptr<Answer<>> deleted = DeleteInCloud(keys);
  EXPECT_EQ(deleted->code, 0) << deleted->message;
  // Gone from my history on the service; bob keeps both.
  const std::vector<MessageService::StoredMessage> left =
      messages_->C2CMessagesOf("me");
  ASSERT_EQ(left.size(), 2u);
  for (const MessageService::StoredMessage& kept : left)
    EXPECT_EQ(kept.sender, "carol");
  // Bob keeps the two messages exchanged with me and his two to carol. Carol has her two to me and
  // bob's two to her.
  EXPECT_EQ(messages_->C2CMessagesOf("bob").size(), 4u);
  EXPECT_EQ(messages_->C2CMessagesOf("carol").size(), 4u);
  // Kept in my store as deleted: no local page shows them.
  for (const std::unique_ptr<Message>& stored : StoredOf(keys))
    EXPECT_EQ(stored->message_status, MessageStatus::kDeleted);
  // Asks the store directly for bob's conversation. Both of its rows are marked deleted, so the
  // page is reported as not found although the rows exist.
  MessageListGetOption option;
  option.count = 20;
  auto [page, callback] = Record<const MessageList&>();
  center_->storage_for_testing()->GetC2CHistoryMessageList("bob", option,
                                                          std::move(callback));
  ASSERT_TRUE(loop_->RunUntil([page = page] { return page->runs > 0; }));
  EXPECT_EQ(page->code, common::ERR_NOT_FOUND);
  EXPECT_EQ(log_.Filter("10019"), (std::vector<std::string>{
                                      "10019 bob seq=" +
                                      std::to_string(keys[1].sequence)}));
}

TEST_F(MessageStandInTest, AGroupCloudDeleteTakesTheMessageFromTheDeleterOnly) {
  groups_.SetMembers("g1", {"me", "bob"});
  std::unique_ptr<Message> sent =
      SendOK(Outgoing(MessageType::kGroup, "g1", "all", 6));
  ASSERT_TRUE(sent);
  WaitUntilEverythingAcknowledged();
  // Another group's message of the same sequence stays.
  groups_.SetMembers("g2", {"bob"});
  // Each group numbers its own messages, so the first one in g2 has the same sequence as the first
  // one in g1. The comparison of the two sequences below confirms it.
  ASSERT_TRUE(messages_->SendGroupAs("bob", "g2", Text("alike")));

  std::shared_ptr<Answer<>> deleted = DeleteInCloud({sent->GetMessageKey()});
  EXPECT_EQ(deleted->code, 0) << deleted->message;
  const std::vector<MessageService::StoredMessage> kept =
      messages_->GroupMessagesOf("g1");
  ASSERT_EQ(kept.size(), 1u);
  // The group's message stays in place and only records who deleted it, so bob, the other member,
  // isn't in the set.
  EXPECT_EQ(kept[0].deleted_for, std::set<std::string>{"me"});
  const std::vector<MessageService::StoredMessage> other =
      messages_->GroupMessagesOf("g2");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].sequence, kept[0].sequence);
  EXPECT_TRUE(other[0].deleted_for.empty());
  EXPECT_EQ(log_.Filter("10016"), std::vector<std::string>{"10016 g1 1"});

}

TEST_F(MessageStandInTest, ElementFilesComeOnlyFromTheWeb) {
  jov_stand_in::ObjectStorageServer storage;
  ASSERT_TRUE(storage.Start());
  storage.SetOnRequest([] { imnet::test::TestIOLoop::Wake(); });
  const std::string bytes(70000, 'x');
  storage.PutObject("report.pdf", bytes);
  // The order matters: the storage URL is sent first and becomes outcomes[0], the file: URL
  // becomes outcomes[1].
  for (const std::string& url :
       {storage.ObjectUrl("report.pdf"), std::string("file:///etc/passwd")}) {
    MessageRecord record;
    jov::standin::FileElem* file = jov_stand_in::SetFile(&record);
    file->set_uuid("uuid-" + url);
    file->set_name("report.pdf");
    file->set_size(bytes.size());
    file->add_urls(url);
    file->set_download_flag(2);
    messages_->SendC2CAs("bob", "me", record);
  }
  WaitUntilEverythingAcknowledged();
  ASSERT_EQ(observer_->received.size(), 2u);

  struct Outcome {
    std::string path;
    std::shared_ptr<Answer<>> answer;
  };
  std::vector<Outcome> outcomes;
  for (const std::unique_ptr<Message>& message : observer_->received) {
    const FileElement* file = nullptr;
    for (const auto& element : message->elements) {
      if (element->element_type == ElementType::kFile)
        file = static_cast<const FileElement*>(element.get());
    }
    ASSERT_TRUE(file);
    // The file: URL arrives in the received element like the other one. It is refused when the
    // download is requested, not when the message is received.
    ASSERT_EQ(file->file_download_url.size(), 1u);
    DownloadParam param;
    param.download_flag = file->download_flag;
    param.url = file->file_download_url[0];
    // The number of outcomes so far names the target, giving download-0 and download-1, so neither
    // download can be mistaken for the other's file.
    param.file_path =
        temp_.path() + "/download-" + std::to_string(outcomes.size());
    auto [answer, callback] = Record<>();
    center_->DownloadMessageElement(
        param, MessageCenter::DownloadProgressCallback(), std::move(callback));
    outcomes.push_back({param.file_path, answer});
  }
  for (const Outcome& outcome : outcomes) {
    ASSERT_TRUE(loop_->RunUntil(
        [&outcome] { return outcome.answer->runs > 0; }));
  }

  EXPECT_EQ(outcomes[0].answer->code, 0) << outcomes[0].answer->message;
  std::ifstream saved(outcomes[0].path, std::ios::binary);
  std::stringstream content;
  content << saved.rdbuf();
  EXPECT_EQ(content.str(), bytes);
  // The peer's file: URL is never opened, and nothing is written.
  EXPECT_EQ(outcomes[1].answer->code, common::ERR_INVALID_PARAMETERS);
  EXPECT_FALSE(std::ifstream(outcomes[1].path).good());
  // One GET for two downloads: the refused one never reached the storage server.
  EXPECT_EQ(storage.Count(jov_stand_in::ObjectStorageServer::Step::kGet), 1u);
  storage.Stop();
}

TEST_F(MessageStandInTest, AMergedListIsFetchedOnceThenAnsweredFromTheStore) {
  // A list the service keeps, as a large merged message leaves it.
  auto merged = Outgoing(MessageType::kC2C, "bob", "", 8);
  merged->is_forward = true;
  auto relay = std::make_unique<RelayElement>();
  for (int i = 0; i < 3; ++i) {
    relay->message_list.push_back(Outgoing(
        MessageType::kC2C, "bob", std::string(3000, 'a' + i), 100 + i));
  }
  merged->elements.push_back(std::move(relay));
  ASSERT_TRUE(SendOK(std::move(merged)));
  ASSERT_TRUE(messages_->RelayListOf("relay-pb-1"));

  // Bob forwards it to me by its key only.
  MessageRecord record;
  // The element carries a title, a key and a count but none of the inner messages, so the first
  // request for the list has to go to the service.
  jov::standin::RelayElem* element = jov_stand_in::AddRelay(&record);
  element->set_title("forwarded");
  element->set_pb_key("relay-pb-1");
  element->set_message_number(3);
  messages_->SendC2CAs("bob", "me", record);
  WaitUntilEverythingAcknowledged();
  ASSERT_EQ(observer_->received.size(), 1u);
  const MessageKey key = observer_->received[0]->GetMessageKey();

  auto list_texts = [this](std::unique_ptr<Message> message) {
    auto [answer, callback] = Record<std::vector<std::unique_ptr<Message>>>();
    center_->DownloadRelayMessageList(std::move(message), std::move(callback));
    EXPECT_TRUE(loop_->RunUntil([answer = answer] { return answer->runs > 0; }));
    EXPECT_EQ(answer->code, 0) << answer->message;
    std::vector<std::string> texts;
    // Each 3000-character text is cut to its first letter, which is enough to tell the three apart
    // and check their order.
    for (const auto& item : std::get<0>(answer->results))
      texts.push_back(std::string(1, test::TextOf(*item).front()));
    return texts;
  };
  const std::vector<std::string> expected = {"a", "b", "c"};
  // The download takes ownership of the message it is given, so it gets a clone and the observer
  // keeps its own.
  EXPECT_EQ(list_texts(observer_->received[0]->Clone()), expected);

  // The service would refuse a second fetch; the stored copy needs none.
  jov_stand_in::ScriptedAnswer refusal;
  refusal.code = 20099;
  refusal.text = "fetched twice";
  // Scripted only after the first fetch has succeeded. From here a request to the service would
  // bring a non-zero code and fail the check inside list_texts.
  messages_->Script(jov_stand_in::kRelayGetCommand, refusal);
  // The message is read back from the store rather than taken from the observer, so the second
  // answer depends on what the first fetch saved.
  std::vector<std::unique_ptr<Message>> stored = StoredOf({key});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(list_texts(std::move(stored[0])), expected);
}

}  // namespace
}  // namespace message
}  // namespace im
