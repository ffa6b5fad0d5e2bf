// The notification handler through the notification center, as the other
// modules post: every event id, the unread arithmetic, the notices, and the
// removal of read at-mentions.

#include "core/module/conversation/conversation_notify_handler.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/notification_center.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_sub_type.h"
#include "tests/core/module/conversation/conversation_test_support.h"

namespace im {
namespace conversation {
namespace test {
namespace {

using common::NotificationCenter;

constexpr char kRemoveCommand[] = "im_open_msg.msg_remove";
// The service's notices name no user.
constexpr uint64_t kServiceTinyID = 0;

NotificationCenter* Center() {
  return NotificationCenter::GetInstance();
}

class ConversationNotifyHandlerTest : public ConversationTest {
 protected:
  // Stores |conversation| as it is and loads it into the cache.
  std::shared_ptr<Conversation> Stored(std::shared_ptr<Conversation> record) {
    const ConversationKey key = record->GetConversationKey();
    std::shared_ptr<Conversation> shared = Shared(key);
    shared->unread_message_count = record->unread_message_count;
    shared->group_latest_sequence = record->group_latest_sequence;
    shared->group_read_sequence = record->group_read_sequence;
    shared->group_ignored_unread_count = record->group_ignored_unread_count;
    shared->c2c_read_timestamp = record->c2c_read_timestamp;
    shared->last_message = record->last_message;
    shared->group_at_info_list = record->group_at_info_list;
    manager_->OnNewConversation(shared);
    Flush();
    observer_->events.clear();
    return shared;
  }

  // Lets the change batch and the writes come in.
  void Flush() {
    Advance(500);
    Settle();
  }

  uint64_t Column(const std::string& key, const char* column) {
    std::map<std::string, imbase::Value> rows = Rows();
    auto it = rows.find(key);
    if (it == rows.end())
      return ~0ull;
    return it->second.FindUint64Key(column).value_or(0);
  }

  void PostLastMessage(const ConversationKey& key,
                       std::shared_ptr<Message> message,
                       MessageSource source = MessageSource::kReceiveMessage) {
    Center()->Notify(common::kNotifyUpdateLastMessage, key, source,
                     std::move(message));
    Settle();
  }

  // A notice of the user's conversations changed elsewhere.
  static std::shared_ptr<Message> ConversationNotice(
      ConversationSystemType type,
      const std::vector<ConversationKey>& keys,
      uint64_t sender_tiny_id,
      const std::string& sender_user_id) {
    auto message = std::make_shared<Message>();
    message->message_type = MessageType::kC2C;
    message->message_sub_type = ToWire(MessageSubType::kConversationSystem);
    message->sender_tiny_id = sender_tiny_id;
    message->sender_user_id = sender_user_id;
    auto element = std::make_unique<ConversationSystemElement>();
    element->element_type = ElementType::kConversationSystem;
    element->conversation_system_type = static_cast<int32_t>(type);
    for (const ConversationKey& key : keys) {
      ConversationItem item;
      item.conversation_type = static_cast<int32_t>(key.conversation_type);
      if (key.conversation_type == ConversationType::kC2C)
        item.user_id = key.conversation_id;
      else
        item.group_id = key.conversation_id;
      element->conversation_list.push_back(item);
    }
    message->elements.push_back(std::move(element));
    return message;
  }

  // A group at notice that the service sent in |group|, of the message
  // |at_sequence|, carried by the notice numbered |notice|.
  static std::shared_ptr<Message> AtNotice(const std::string& group,
                                           uint32_t at_sequence,
                                           uint64_t notice) {
    auto message = std::make_shared<Message>();
    message->message_type = MessageType::kGroup;
    message->message_sub_type = ToWire(MessageSubType::kGroupAtNotice);
    message->group_id = group;
    message->sender_tiny_id = kServiceTinyID;
    message->receiver_tiny_id = kSelfTinyID;
    message->sequence = notice;
    message->random = notice + 1000;
    auto element = std::make_unique<GroupAtElement>();
    element->element_type = ElementType::kGroupAt;
    element->group_id = group;
    element->at_from_tiny_id = kBobTinyID;
    element->at_message_sequence = at_sequence;
    element->at_type = {GroupAtType::kAtMe};
    message->elements.push_back(std::move(element));
    return message;
  }

  void PostNotice(std::shared_ptr<Message> message) {
    Center()->Notify(common::kNotifyReceiveNotifyMessage,
                     MessageSource::kReceiveMessage, std::move(message));
    Settle();
  }
};

TEST_F(ConversationNotifyHandlerTest, LastMessages) {
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->last_message = MakeMessage(C2CKey("bob"), 100, 5);
  std::shared_ptr<Conversation> stored = Stored(bob);
  const uint64_t key_before = stored->active_time;

  // Older: nothing at all.
  PostLastMessage(C2CKey("bob"), MakeMessage(C2CKey("bob"), 90, 4));
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 0u);
  EXPECT_EQ(stored->last_message->server_time, 100u);
  // Online-only: dropped before anything.
  auto online = MakeMessage(C2CKey("bob"), 200, 6);
  online->SetOnlineOnly(true);
  PostLastMessage(C2CKey("bob"), online);
  Flush();
  EXPECT_EQ(stored->last_message->server_time, 100u);
  // An equal one replaces, moves the conversation up and is reported.
  auto equal = MakeMessage(C2CKey("bob"), 100, 5);
  PostLastMessage(C2CKey("bob"), equal);
  Flush();
  EXPECT_EQ(stored->last_message, equal);
  EXPECT_GT(stored->active_time, key_before);
  EXPECT_EQ(observer_->Count("changed"), 1u);
  // After a local delete: taken as it is, even null; reported, not moved.
  const uint64_t key_now = stored->active_time;
  PostLastMessage(C2CKey("bob"), nullptr, MessageSource::kMessageDelete);
  Flush();
  EXPECT_FALSE(stored->last_message);
  EXPECT_EQ(stored->active_time, key_now);
  EXPECT_EQ(observer_->Count("changed"), 2u);
  // For a conversation that does not exist: a local delete creates nothing,
  // a new message creates it.
  PostLastMessage(C2CKey("carol"), MakeMessage(C2CKey("carol"), 1, 1),
                  MessageSource::kMessageDelete);
  EXPECT_EQ(observer_->Count("new"), 0u);
  PostLastMessage(C2CKey("carol"), MakeMessage(C2CKey("carol"), 1, 1));
  EXPECT_EQ(observer_->Count("new"), 1u);
  EXPECT_EQ(Rows().count("c2c_carol"), 1u);
}

TEST_F(ConversationNotifyHandlerTest, GroupUnreadFromReceivedMessages) {
  struct Case {
    const char* name;
    uint64_t read;
    uint32_t ignored;
    uint64_t sequence;
    bool sent_by_self;
    bool excluded;
    MessageStatus status;
    uint64_t latest_after;
    uint64_t unread_after;
    bool ignored_posted;
  } cases[] = {
      {"received", 7, 2, 12, false, false, MessageStatus::kSuccess, 12, 3,
       false},
      {"counted below the read position", 11, 2, 12, false, false,
       MessageStatus::kSuccess, 12, 5, false},
      {"excluded from the count", 7, 2, 12, false, true,
       MessageStatus::kSuccess, 12, 5, true},
      {"sent by the user", 7, 2, 12, true, false, MessageStatus::kSuccess, 12,
       5, false},
      {"still sending", 7, 2, 12, true, false, MessageStatus::kSending, 4, 5,
       false},
  };
  std::vector<std::set<uint64_t>> posted;
  int owner = 0;
  Center()->AddObserver(
      common::kNotifyGroupIgnoredUnreadSequenceChange, &owner,
      imbase::BindRepeating(
          [](std::vector<std::set<uint64_t>>* posted, const std::string&,
             const std::set<uint64_t>& sequences) {
            posted->push_back(sequences);
          },
          &posted));
  int index = 0;
  for (const Case& c : cases) {
    const std::string id = "g" + std::to_string(index++);
    auto group = MakeConversation(ConversationType::kGroup, id);
    group->group_latest_sequence = 4;
    group->group_read_sequence = c.read;
    group->group_ignored_unread_count = c.ignored;
    group->unread_message_count = 5;
    std::shared_ptr<Conversation> stored = Stored(group);
    posted.clear();
    auto message = MakeMessage(GroupKey(id), 100, c.sequence, c.sent_by_self);
    message->excluded_from_unread_count = c.excluded;
    message->message_status = c.status;
    PostLastMessage(GroupKey(id), message);
    EXPECT_EQ(stored->group_latest_sequence, c.latest_after) << c.name;
    EXPECT_EQ(stored->unread_message_count, c.unread_after) << c.name;
    EXPECT_EQ(posted.size(), c.ignored_posted ? 1u : 0u) << c.name;
    if (c.ignored_posted)
      EXPECT_EQ(posted[0], (std::set<uint64_t>{c.sequence})) << c.name;
    Flush();
    EXPECT_EQ(Column("group_" + id, "msg_unread"), c.unread_after) << c.name;
  }
  Center()->RemoveObserver(common::kNotifyGroupIgnoredUnreadSequenceChange,
                           &owner);
}

TEST_F(ConversationNotifyHandlerTest, StatusOfTheLastMessage) {
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->last_message = MakeMessage(C2CKey("bob"), 100, 5);
  std::shared_ptr<Conversation> stored = Stored(bob);
  MessageKey other = stored->last_message->GetMessageKey();
  other.sequence = 6;
  Center()->Notify(common::kNotifyUpdateLastMessageStatus, other,
                   MessageStatus::kRevoked);
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 0u);
  Center()->Notify(common::kNotifyUpdateLastMessageStatus,
                   stored->last_message->GetMessageKey(),
                   MessageStatus::kRevoked);
  Flush();
  EXPECT_EQ(stored->last_message->message_status, MessageStatus::kRevoked);
  EXPECT_EQ(observer_->Count("changed"), 1u);
}

TEST_F(ConversationNotifyHandlerTest, OneToOneUnreadReceiptsAndOptions) {
  auto bob = MakeConversation(ConversationType::kC2C, "bob");
  bob->unread_message_count = 4;
  bob->c2c_read_timestamp = 50;
  std::shared_ptr<Conversation> stored_bob = Stored(bob);
  auto carol = MakeConversation(ConversationType::kC2C, "carol");
  carol->unread_message_count = 2;
  std::shared_ptr<Conversation> stored_carol = Stored(carol);

  // A full list resets every one-to-one count first.
  C2CUnreadInfo info;
  info.user_id = "bob";
  info.message_read_timestamp = 60;
  info.unread_message_count = 3;
  Center()->Notify(common::kNotifyUpdateC2CUnreadInfo, false,
                   std::vector<C2CUnreadInfo>{info});
  Flush();
  EXPECT_EQ(stored_bob->unread_message_count, 3u);
  EXPECT_EQ(stored_bob->c2c_read_timestamp, 60u);
  EXPECT_EQ(stored_carol->unread_message_count, 0u);
  EXPECT_EQ(Column("c2c_carol", "msg_unread"), 0u);
  EXPECT_EQ(Column("c2c_bob", "c2c_readed_time"), 60u);
  ASSERT_EQ(observer_->Count("changed"), 1u);
  // The same again changes nothing.
  Center()->Notify(common::kNotifyUpdateC2CUnreadInfo, true,
                   std::vector<C2CUnreadInfo>{info});
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 1u);

  // Messages deleted in the cloud stop counting, never below 0, and only
  // those after the read position.
  auto key = [](uint64_t time) {
    MessageKey message_key;
    message_key.server_time = time;
    return message_key;
  };
  Center()->Notify(common::kNotifyUpdateC2CIgnoredUnreadMessage,
                   std::string("bob"),
                   std::vector<MessageKey>{key(60), key(61), key(62), key(63),
                                           key(64), key(65)});
  Flush();
  EXPECT_EQ(stored_bob->unread_message_count, 0u);
  EXPECT_EQ(observer_->Count("changed"), 2u);

  // A receipt is stored, not reported.
  Center()->Notify(common::kNotifyUpdateC2CReceiptTime, std::string("bob"),
                   uint64_t{77});
  Flush();
  EXPECT_EQ(Column("c2c_bob", "c2c_receipt_time"), 77u);
  EXPECT_EQ(observer_->Count("changed"), 2u);
  // A receive option is reported, not stored (it has no column).
  Center()->Notify(common::kNotifyUpdateUserReceiveMessageOption,
                   std::map<std::string, UserMessageReceiveOption>{
                       {"bob", UserMessageReceiveOption::kNotReceive},
                       {"nobody", UserMessageReceiveOption::kNotReceive}});
  Flush();
  EXPECT_EQ(stored_bob->c2c_receive_message_option,
            static_cast<int32_t>(UserMessageReceiveOption::kNotReceive));
  EXPECT_EQ(observer_->Count("changed"), 3u);
  EXPECT_EQ(Rows().count("c2c_nobody"), 0u);
}

TEST_F(ConversationNotifyHandlerTest, GroupUnreadInformation) {
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  group->group_latest_sequence = 10;
  group->group_read_sequence = 4;
  group->group_ignored_unread_count = 1;
  group->unread_message_count = 5;
  std::shared_ptr<Conversation> stored = Stored(group);
  auto post = [](uint64_t latest, uint64_t read, uint64_t ignored) {
    GroupUnreadInfo info;
    info.group_id = "g1";
    info.group_latest_sequence = latest;
    info.group_read_sequence = read;
    info.excluded_unread_count = ignored;
    Center()->Notify(common::kNotifyUpdateGroupUnreadInfo,
                     std::vector<GroupUnreadInfo>{info});
  };
  // An ignored-count change never lowers the sequences.
  post(0, 0, 2);
  Flush();
  EXPECT_EQ(stored->group_latest_sequence, 10u);
  EXPECT_EQ(stored->group_read_sequence, 4u);
  EXPECT_EQ(stored->unread_message_count, 4u);
  EXPECT_EQ(observer_->Count("changed"), 1u);
  // Sequences that move without changing the count are stored, unreported.
  post(11, 5, 2);
  Flush();
  EXPECT_EQ(stored->unread_message_count, 4u);
  EXPECT_EQ(observer_->Count("changed"), 1u);
  EXPECT_EQ(Column("group_g1", "group_latest_seq"), 11u);
  EXPECT_EQ(Column("group_g1", "group_readed_seq"), 5u);
  // The same again does nothing.
  post(11, 5, 2);
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 1u);
  // A revoke time is stored, unreported; a receive option reported.
  Center()->Notify(common::kNotifyUpdateGroupRevokeTime,
                   std::map<std::string, uint64_t>{{"g1", 99}});
  Flush();
  EXPECT_EQ(Column("group_g1", "group_revoke_time"), 99u);
  EXPECT_EQ(observer_->Count("changed"), 1u);
  Center()->Notify(common::kNotifyUpdateGroupReceiveOption, std::string("g1"),
                   GroupMessageReceiveOption::kNotReceive);
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 2u);
}

TEST_F(ConversationNotifyHandlerTest, ReadPositionsPastTheNewestMessage) {
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  group->group_latest_sequence = 10;
  group->group_read_sequence = 4;
  group->unread_message_count = 6;
  std::shared_ptr<Conversation> stored = Stored(group);
  // The user's own message 12 was just sent: read up to it.
  GroupUnreadInfo info;
  info.group_id = "g1";
  info.group_read_sequence = 12;
  Center()->Notify(common::kNotifyUpdateGroupUnreadInfo,
                   std::vector<GroupUnreadInfo>{info});
  Flush();
  EXPECT_EQ(stored->group_latest_sequence, 12u);
  EXPECT_EQ(stored->unread_message_count, 0u);
  EXPECT_EQ(observer_->Count("changed"), 1u);
}

TEST_F(ConversationNotifyHandlerTest, EventsWhileAConversationIsBeingMade) {
  // Both events wait for the same load; the first makes the conversation,
  // the second finds it made.
  auto message = MakeMessage(GroupKey("g1"), 100, 5);
  Center()->Notify(common::kNotifyUpdateLastMessage, GroupKey("g1"),
                   MessageSource::kReceiveMessage, message);
  GroupUnreadInfo info;
  info.group_id = "g1";
  info.group_latest_sequence = 5;
  info.group_read_sequence = 5;
  Center()->Notify(common::kNotifyUpdateGroupUnreadInfo,
                   std::vector<GroupUnreadInfo>{info});
  Flush();
  std::unique_ptr<Conversation> group = Load(GroupKey("g1"));
  EXPECT_EQ(group->group_read_sequence, 5u);
  EXPECT_EQ(group->unread_message_count, 0u);
  EXPECT_EQ(Column("group_g1", "group_readed_seq"), 5u);
}

TEST_F(ConversationNotifyHandlerTest,
       ConversationNoticesOnlyFromSelfOrService) {
  std::shared_ptr<Conversation> bob =
      Stored(MakeConversation(ConversationType::kC2C, "bob"));
  std::shared_ptr<Conversation> group =
      Stored(MakeConversation(ConversationType::kGroup, "g1"));
  // A peer cannot pin or delete the user's conversations.
  PostNotice(ConversationNotice(ConversationSystemType::kDeleted,
                                {C2CKey("bob")}, kBobTinyID, "bob"));
  PostNotice(ConversationNotice(ConversationSystemType::kPinned,
                                {GroupKey("g1")}, kCarolTinyID, "self"));
  Flush();
  EXPECT_TRUE(observer_->events.empty());
  EXPECT_FALSE(group->IsPlaceHead());

  // From another device of the user: pin (a new conversation is made
  // pinned), unpin (only what exists), delete.
  PostNotice(ConversationNotice(ConversationSystemType::kPinned,
                                {GroupKey("g1"), C2CKey("carol"), C2CKey("")},
                                kSelfTinyID, "self"));
  Flush();
  EXPECT_TRUE(group->IsPlaceHead());
  EXPECT_EQ(observer_->Count("new"), 1u);
  EXPECT_GE(Column("c2c_carol", "active_time"), Conversation::kPlaceHeadBit);
  PostNotice(ConversationNotice(ConversationSystemType::kUnpinned,
                                {GroupKey("g1"), C2CKey("dave")}, kSelfTinyID,
                                "self"));
  Flush();
  EXPECT_FALSE(group->IsPlaceHead());
  EXPECT_EQ(Rows().count("c2c_dave"), 0u);
  // From the service itself, which names no user.
  PostNotice(ConversationNotice(ConversationSystemType::kDeleted,
                                {C2CKey("bob"), GroupKey("g1")}, 0, ""));
  EXPECT_EQ(observer_->Count("deleted"), 2u);
  Settle();
  EXPECT_EQ(Rows().count("c2c_bob"), 0u);
  EXPECT_EQ(Rows().count("group_g1"), 0u);
}

TEST_F(ConversationNotifyHandlerTest, AtMentionsAreKeptUntilRead) {
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  group->group_read_sequence = 10;
  std::shared_ptr<Conversation> stored = Stored(group);
  PostNotice(AtNotice("g1", 9, 1));   // already read
  PostNotice(AtNotice("g1", 12, 2));  // kept
  PostNotice(AtNotice("g1", 12, 2));  // the same notice again
  PostNotice(AtNotice("g1", 13, 3));  // kept
  Flush();
  ASSERT_EQ(stored->group_at_info_list.size(), 2u);
  EXPECT_EQ(stored->group_at_info_list[0].at_message_sequence, 12u);
  EXPECT_EQ(stored->group_at_info_list[0].sequence, 2u);
  EXPECT_EQ(stored->group_at_info_list[0].random, 1002u);
  EXPECT_EQ(stored->group_at_info_list[0].sender_tiny_id, kServiceTinyID);
  EXPECT_EQ(stored->group_at_info_list[0].at_from_tiny_id, kBobTinyID);
  // Reported in every case; stored with the conversation.
  EXPECT_EQ(observer_->Count("changed"), 1u);
  std::unique_ptr<Conversation> reloaded;
  {
    manager_->Uninit();
    manager_->Init();
    reloaded = Load(GroupKey("g1"));
  }
  EXPECT_EQ(reloaded->group_at_info_list.size(), 2u);
  // A mention in a conversation that does not exist makes it.
  PostNotice(AtNotice("g2", 1, 9));
  EXPECT_EQ(observer_->Count("new"), 1u);
}

// A mention is the service's word, and only of the group its notice came
// in: a member's notice, in its own group or naming another, and the
// service's notice naming another group change no conversation.
TEST_F(ConversationNotifyHandlerTest,
       AtMentionsOnlyFromTheServiceInTheirGroup) {
  std::shared_ptr<Conversation> g1 =
      Stored(MakeConversation(ConversationType::kGroup, "g1"));
  std::shared_ptr<Conversation> g2 =
      Stored(MakeConversation(ConversationType::kGroup, "g2"));
  struct Case {
    const char* name;
    uint64_t sender_tiny_id;
    const char* sender;
    const char* came_in;
    const char* names;
  } cases[] = {
      {"a member, its own group", kBobTinyID, "bob", "g1", "g1"},
      {"a member, another group", kBobTinyID, "bob", "g1", "g2"},
      {"a member, a group it is not in", kBobTinyID, "bob", "g3", "g3"},
      {"a user id on a reserved tiny id", kServiceTinyID, "bob", "g1", "g1"},
      {"the service, another group", kServiceTinyID, "", "g1", "g2"},
      {"the service, no group", kServiceTinyID, "", "", "g1"},
  };
  uint64_t notice = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Message> message = AtNotice(c.names, 5, notice++);
    message->group_id = c.came_in;
    message->sender_tiny_id = c.sender_tiny_id;
    message->sender_user_id = c.sender;
    PostNotice(std::move(message));
    Flush();
    EXPECT_TRUE(observer_->events.empty());
    EXPECT_TRUE(g1->group_at_info_list.empty());
    EXPECT_TRUE(g2->group_at_info_list.empty());
    EXPECT_EQ(Rows().count("group_g3"), 0u);
  }
  // The service's notice in the group it names.
  PostNotice(AtNotice("g2", 5, notice));
  Flush();
  ASSERT_EQ(g2->group_at_info_list.size(), 1u);
  EXPECT_EQ(g2->group_at_info_list[0].at_message_sequence, 5u);
  EXPECT_TRUE(g1->group_at_info_list.empty());
}

TEST_F(ConversationNotifyHandlerTest, AtMentionsPerConversationAreBounded) {
  std::shared_ptr<Conversation> stored =
      Stored(MakeConversation(ConversationType::kGroup, "g1"));
  const size_t limit = ConversationNotifyHandler::kMaxGroupAtInfoCount;
  for (uint32_t i = 1; i <= limit + 5; ++i)
    Center()->Notify(common::kNotifyReceiveNotifyMessage,
                     MessageSource::kReceiveMessage, AtNotice("g1", i, i));
  Settle();
  ASSERT_EQ(stored->group_at_info_list.size(), limit);
  // The oldest went first.
  EXPECT_EQ(stored->group_at_info_list.front().at_message_sequence, 6u);
}

TEST_F(ConversationNotifyHandlerTest, ReadMentionsAreRemovedOnTheService) {
  auto group = MakeConversation(ConversationType::kGroup, "g1");
  std::shared_ptr<Conversation> stored = Stored(group);
  PostNotice(AtNotice("g1", 12, 2));
  PostNotice(AtNotice("g1", 13, 3));
  Flush();
  ASSERT_EQ(stored->group_at_info_list.size(), 2u);

  // A revoke names the messages by their keys.
  MessageKey revoked;
  revoked.sequence = 13;
  revoked.sender_tiny_id = kCarolTinyID;
  revoked.receiver_tiny_id = 5;
  revoked.random = 6;
  Center()->Notify(common::kNotifyDeleteGroupAtInfo, std::string("g1"), false,
                   std::vector<MessageKey>{revoked});
  Settle();
  ASSERT_EQ(services_->CountSent(kRemoveCommand), 1u);
  {
    basic::CPBMessageDecoder body;
    const std::string& bytes = services_->sent.back().body;
    ASSERT_TRUE(body.Decode(bytes.data(), bytes.size()));
    ASSERT_EQ(body.GetRepeatSubMessageCount(1), 1u);
    auto key = body.GetRepeatSubMessage(1, 0);
    EXPECT_EQ(key->GetUInt64(1), kCarolTinyID);
    EXPECT_EQ(key->GetUInt64(3), 13u);
  }
  services_->Answer(services_->sent.size() - 1, 0, "");
  Flush();
  ASSERT_EQ(stored->group_at_info_list.size(), 1u);
  EXPECT_EQ(stored->group_at_info_list[0].at_message_sequence, 12u);

  // A read report names them all; the notices' own keys are removed. A
  // failed removal still clears them: a notice sent again is at or below
  // the read position and is not kept.
  Center()->Notify(common::kNotifyDeleteGroupAtInfo, std::string("g1"), true,
                   std::vector<MessageKey>{});
  Settle();
  ASSERT_EQ(services_->CountSent(kRemoveCommand), 2u);
  {
    basic::CPBMessageDecoder body;
    const std::string& bytes = services_->sent.back().body;
    ASSERT_TRUE(body.Decode(bytes.data(), bytes.size()));
    ASSERT_EQ(body.GetRepeatSubMessageCount(1), 1u);
    auto key = body.GetRepeatSubMessage(1, 0);
    EXPECT_EQ(key->GetUInt64(1), kServiceTinyID);
    EXPECT_EQ(key->GetUInt64(3), 2u);
    EXPECT_EQ(key->GetUInt64(4), 1002u);
  }
  services_->Answer(services_->sent.size() - 1, common::ERR_WAIT_ACK_TIMEOUT,
                    "timeout");
  Flush();
  EXPECT_TRUE(stored->group_at_info_list.empty());
  // Nothing left: no request.
  Center()->Notify(common::kNotifyDeleteGroupAtInfo, std::string("g1"), true,
                   std::vector<MessageKey>{});
  Settle();
  EXPECT_EQ(services_->CountSent(kRemoveCommand), 2u);
}

TEST_F(ConversationNotifyHandlerTest, NothingReachesTheNextLogin) {
  std::shared_ptr<Conversation> stored =
      Stored(MakeConversation(ConversationType::kGroup, "g1"));
  PostNotice(AtNotice("g1", 12, 2));
  Flush();
  Center()->Notify(common::kNotifyDeleteGroupAtInfo, std::string("g1"), true,
                   std::vector<MessageKey>{});
  Settle();
  ASSERT_EQ(services_->CountSent(kRemoveCommand), 1u);
  manager_->Uninit();
  observer_->events.clear();
  // Events after the logout are not heard.
  PostLastMessage(C2CKey("bob"), MakeMessage(C2CKey("bob"), 1, 1));
  manager_->Init();
  services_->Answer(services_->sent.size() - 1, 0, "");
  Flush();
  EXPECT_EQ(observer_->Count("changed"), 0u);
  EXPECT_EQ(observer_->Count("new"), 0u);
  EXPECT_EQ(Load(GroupKey("g1"))->group_at_info_list.size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace conversation
}  // namespace im
