/*
 * Checks how conversations are identified, pinned, cloned and printed. A ConversationKey orders
 * map entries and names a conversation, and a Conversation converts to and from it through its
 * type and its peer or group id. The pinned state lives inside active_time as one bit, so the
 * clone and text tests see it through that number. The clone tests change or drop one side and
 * then read the other, which makes the order of those steps matter. TextMessage supplies the
 * message used for both last messages and drafts.
 */
#include "core/include/im_conversation.h"

#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

// The pin bit equals 4611686018427387904, so a pinned active_time is far larger than the plain
// time stored beneath it.
constexpr uint64_t kPinned = uint64_t{1} << 62;

// Takes a raw number so that cases can use types such as 0 and 3, which print as "unknown", and
// 10, which has two digits.
ConversationKey Key(int32_t type, const std::string& id) {
  return ConversationKey(static_cast<ConversationType>(type), id);
}

// Builds a message whose numbers differ from one another, so a text that mixes up two fields
// cannot match by chance. The sender, client time and random value reappear as the id 42-1700-7 in
// the group text.
std::unique_ptr<Message> TextMessage(const std::string& content) {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->sender_user_id = "alice";
  message->sender_tiny_id = 42;
  message->client_time = 1700;
  message->server_time = 1701;
  message->sequence = 5;
  message->random = 7;
  message->message_status = MessageStatus::kSuccess;
  auto text = std::make_unique<TextElement>();
  text->content = content;
  message->elements.push_back(std::move(text));
  return message;
}

// The cast is unchecked: the message must have at least one element and the first must be a
// TextElement, as TextMessage guarantees. The reference is valid only while that element lives.
const std::string& FirstText(const Message& message) {
  return static_cast<const TextElement&>(*message.elements[0]).content;
}

// The compared text is the type number, an underscore and the id, such as "1_ab" before "1_b".
// Upper case sorts before lower case because A has the smaller byte value.
TEST(ConversationKeyTest, OrderComparesTypeNumberUnderscoreAndIdBytewise) {
  const struct {
    ConversationKey a;
    ConversationKey b;
    bool a_before_b;
    bool b_before_a;
  } kCases[] = {
      {Key(1, "b"), Key(2, "a"), true, false},
      {Key(1, "ab"), Key(1, "b"), true, false},
      {Key(2, "a"), Key(2, "a"), false, false},
      {Key(2, "A"), Key(2, "a"), true, false},
      {Key(1, ""), Key(1, "a"), true, false},
      // The text of type 10 is "10_", which sorts before "2_".
      {Key(10, "z"), Key(2, "a"), true, false},
  };
  // Both directions are checked, since equal keys must be less in neither. A std::map relies on
  // this to recognise duplicates.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a.ToString() + " vs " + c.b.ToString());
    EXPECT_EQ(c.a_before_b, c.a < c.b);
    EXPECT_EQ(c.b_before_a, c.b < c.a);
  }

  // The third write uses an equal key and so replaces the value 1 with 3 instead of adding an
  // entry. Iteration starts at the type 1 key although it was inserted second.
  std::map<ConversationKey, int> map;
  map[Key(2, "g")] = 1;
  map[Key(1, "u")] = 2;
  map[Key(2, "g")] = 3;
  ASSERT_EQ(2u, map.size());
  EXPECT_EQ("c2c_u", map.begin()->first.ToString());
  EXPECT_EQ(3, map[Key(2, "g")]);
}

// This text uses type names and differs from the one used for ordering, where the type is a
// number. An empty id leaves the underscore at the end.
TEST(ConversationKeyTest, TextNamesTheType) {
  EXPECT_EQ("c2c_alice", Key(1, "alice").ToString());
  EXPECT_EQ("group_g1", Key(2, "g1").ToString());
  EXPECT_EQ("unknown_x", Key(0, "x").ToString());
  EXPECT_EQ("unknown_", Key(3, "").ToString());
}

TEST(ConversationTest, GetAndSetConversationKey) {
  Conversation conversation;
  conversation.c2c_user_id = "bob";
  // Type 0 reads as a group key with the (empty) group id.
  EXPECT_EQ("group_", conversation.GetConversationKey().ToString());

  conversation.SetConversationKey(Key(1, "carol"));
  EXPECT_EQ(ConversationType::kC2C, conversation.conversation_type);
  EXPECT_EQ("c2c_carol", conversation.GetConversationKey().ToString());

  // Any key other than type 1 sets a group; the peer stays as it was.
  conversation.SetConversationKey(Key(0, "g7"));
  EXPECT_EQ(ConversationType::kGroup, conversation.conversation_type);
  EXPECT_EQ("g7", conversation.group_id);
  EXPECT_EQ("carol", conversation.c2c_user_id);
  EXPECT_EQ("group_g7", conversation.GetConversationKey().ToString());
}

// Pinning must leave the time bits alone, because both share active_time.
TEST(ConversationTest, PinningTogglesOnlyBit62) {
  Conversation conversation;
  conversation.active_time = 5;
  EXPECT_FALSE(conversation.IsPlaceHead());
  conversation.SetPlaceHead(true);
  EXPECT_EQ(5 + kPinned, conversation.active_time);
  EXPECT_TRUE(conversation.IsPlaceHead());
  // Pinning twice gives the same value, which holds when the bit is set but not when it is added:
  // a second addition would carry into bit 63.
  conversation.SetPlaceHead(true);
  EXPECT_EQ(5 + kPinned, conversation.active_time);
  conversation.SetPlaceHead(false);
  EXPECT_EQ(5u, conversation.active_time);
  // With all 64 bits set, unpinning has to clear exactly one. A version that masked off the high
  // bits would also lose bit 63 and fail here.
  conversation.active_time = ~uint64_t{0};
  conversation.SetPlaceHead(false);
  EXPECT_EQ(~kPinned, conversation.active_time);
}

// Uses a group conversation but fills the one-to-one fields too, since Clone must not choose what
// to copy by type. A field added to Conversation needs a value here and a check below to be
// covered.
TEST(ConversationTest, CloneCopiesEveryFieldDeeply) {
  Conversation source;
  source.conversation_type = ConversationType::kGroup;
  source.c2c_user_id = "bob";
  source.c2c_tiny_id = 11;
  source.c2c_remark = "R";
  source.c2c_nickname = "N";
  source.c2c_face_url = "F";
  source.c2c_read_timestamp = 12;
  source.c2c_receipt_timestamp = 13;
  source.c2c_receive_message_option = 2;
  source.group_id = "g1";
  source.group_name = "GN";
  source.group_type = "Public";
  source.group_face_url = "GF";
  source.group_latest_sequence = 20;
  source.group_read_sequence = 15;
  source.group_ignored_unread_count = 3;
  source.message_revoke_timestamp = 99;
  source.group_message_receive_option = 2;
  // Adding works as setting the bit here because 77 does not reach bit 62.
  source.active_time = 77 + kPinned;
  source.unread_message_count = 2;
  source.last_message = TextMessage("last");
  source.draft_message = std::make_unique<DraftMessage>();
  source.draft_message->message = TextMessage("draft");
  source.draft_message->custom_info = "ci";
  source.draft_message->edit_time = 66;
  ConversationGroupAtInfo at_info;
  at_info.at_types = {GroupAtType::kAtMe, GroupAtType::kAtAll};
  at_info.group_id = "g1";
  at_info.at_message_sequence = 19;
  at_info.at_from_tiny_id = 8;
  at_info.sender_tiny_id = 8;
  at_info.receiver_tiny_id = 9;
  at_info.sequence = 19;
  at_info.random = 4;
  source.group_at_info_list.push_back(at_info);

  std::unique_ptr<Conversation> clone = source.Clone();

  // The ignored-unread count travels too, so unread counts computed from a
  // clone agree with the source's.
  EXPECT_EQ(3u, clone->group_ignored_unread_count);
  EXPECT_EQ(source.ToString(), clone->ToString());
  EXPECT_EQ(source.ToBriefString(), clone->ToBriefString());
  // The one-to-one fields are compared one by one because the text of a group conversation does
  // not print them, so equal strings would not reveal a missing copy.
  EXPECT_EQ(11u, clone->c2c_tiny_id);
  EXPECT_EQ("bob", clone->c2c_user_id);
  EXPECT_EQ("R", clone->c2c_remark);
  EXPECT_EQ("N", clone->c2c_nickname);
  EXPECT_EQ("F", clone->c2c_face_url);
  EXPECT_EQ(12u, clone->c2c_read_timestamp);
  EXPECT_EQ(13u, clone->c2c_receipt_timestamp);
  EXPECT_EQ(2, clone->c2c_receive_message_option);
  EXPECT_TRUE(clone->IsPlaceHead());
  ASSERT_EQ(1u, clone->group_at_info_list.size());
  EXPECT_EQ(at_info.ToString(), clone->group_at_info_list[0].ToString());
  // The text of an at entry leaves out the random value, so it needs its own check.
  EXPECT_EQ(4u, clone->group_at_info_list[0].random);

  // Nothing is shared: the last message and the draft are new objects.
  ASSERT_NE(nullptr, clone->last_message);
  EXPECT_NE(source.last_message.get(), clone->last_message.get());
  // Writes through the clone first, then reads the source: a shared element would turn "last" into
  // "x", and a shared message would turn sequence 5 into 500.
  static_cast<TextElement&>(*clone->last_message->elements[0]).content = "x";
  clone->last_message->sequence = 500;
  EXPECT_EQ("last", FirstText(*source.last_message));
  EXPECT_EQ(5u, source.last_message->sequence);
  ASSERT_NE(nullptr, clone->draft_message);
  ASSERT_NE(nullptr, clone->draft_message->message);
  EXPECT_NE(source.draft_message->message.get(),
            clone->draft_message->message.get());
  EXPECT_EQ("draft", FirstText(*clone->draft_message->message));
  EXPECT_EQ("ci", clone->draft_message->custom_info);
  EXPECT_EQ(66u, clone->draft_message->edit_time);

  // Drops the source's objects and reads the clone again, which must own its message. The expected
  // text is the "x" written above, not the original "last".
  source.last_message.reset();
  source.draft_message.reset();
  EXPECT_EQ("x", FirstText(*clone->last_message));
}

// Absent parts stay null in the clone instead of becoming empty objects, for the conversation and
// for a draft that has no message.
TEST(ConversationTest, CloneWithoutLastMessageOrDraft) {
  Conversation source;
  std::unique_ptr<Conversation> clone = source.Clone();
  EXPECT_EQ(nullptr, clone->last_message);
  EXPECT_EQ(nullptr, clone->draft_message);

  DraftMessage draft;
  draft.custom_info = "c";
  std::unique_ptr<DraftMessage> draft_clone = draft.Clone();
  EXPECT_EQ(nullptr, draft_clone->message);
  EXPECT_EQ("edit_time:0|custom_info:c", draft_clone->ToString());
}

// A one-to-one text prints the remark, nickname and timestamps where a group text prints name,
// type and sequences.
TEST(ConversationTest, OneToOneText) {
  Conversation conversation;
  conversation.SetConversationKey(Key(1, "bob"));
  conversation.c2c_remark = "R";
  conversation.c2c_nickname = "N";
  conversation.c2c_face_url = "F";
  conversation.c2c_read_timestamp = 10;
  conversation.c2c_receipt_timestamp = 11;
  conversation.unread_message_count = 3;
  conversation.active_time = 5;
  conversation.SetPlaceHead(true);
  // The active time is printed raw with the pin bit included: 5 plus 4611686018427387904 gives the
  // number ending in 909. Pinning is shown as true here but as 1 in the brief text.
  EXPECT_EQ(
      "conversation_key:c2c_bob|is_place_head:true|unread message count:3|"
      "active time:4611686018427387909|c2c remark:R|nickname:N|face url:F|"
      "read timestamp:10|receipt timestamp:11|last message(id):nullptr|"
      "draft nullptr|group at list:",
      conversation.ToString());
  EXPECT_EQ(
      "conversation_key:c2c_bob|unread_message_count:3|"
      "active_time:4611686018427387909|placehead:1|last_message:null",
      conversation.ToBriefString());
}

TEST(ConversationTest, GroupText) {
  Conversation conversation;
  conversation.SetConversationKey(Key(2, "g1"));
  conversation.group_name = "GN";
  conversation.group_type = "Public";
  conversation.group_face_url = "GF";
  conversation.group_latest_sequence = 20;
  conversation.group_read_sequence = 15;
  conversation.message_revoke_timestamp = 99;
  conversation.group_message_receive_option = 2;
  conversation.last_message = TextMessage("hi");
  conversation.draft_message = std::make_unique<DraftMessage>();
  // The draft has no message here, and its text consists of the edit time and custom info alone.
  conversation.draft_message->edit_time = 5;
  conversation.draft_message->custom_info = "hi";
  ConversationGroupAtInfo at_info;
  at_info.at_types = {GroupAtType::kAtAll};
  at_info.at_from_tiny_id = 8;
  at_info.at_message_sequence = 19;
  // The same entry is listed twice to show that duplicates are kept and that each is wrapped in
  // its own angle brackets with nothing between them.
  conversation.group_at_info_list = {at_info, at_info};

  EXPECT_EQ(
      "conversation_key:group_g1|is_place_head:false|unread message count:0|"
      "active time:0|group name:GN|group type:Public|face url:GF|"
      "latest sequence:20|read sequence:15|revoke timestamp:99|"
      "message receive option:not receive|last message(id):42-1700-7|"
      "draft edit_time:5|custom_info:hi|group at list:"
      "<at_types:at all |at_from_tiny_id:8|at_message_sequence:19>"
      "<at_types:at all |at_from_tiny_id:8|at_message_sequence:19>",
      conversation.ToString());
  // The brief text describes the last message by its metadata. The content "hi" does not appear in
  // it.
  EXPECT_EQ(
      "conversation_key:group_g1|unread_message_count:0|active_time:0|"
      "placehead:0|last_message:<sender_user_id:alice|client_time:1700|"
      "server_time:1701|sequence:5|random:7|message_status:success>",
      conversation.ToBriefString());
}

TEST(ConversationTest, GroupAtInfoText) {
  ConversationGroupAtInfo at_info;
  EXPECT_EQ("at_types:|at_from_tiny_id:0|at_message_sequence:0",
            at_info.ToString());
  // Each type is followed by a space, also the last one, so the text has a space before the bar.
  // The value 9 has no name and prints as "unknown" instead of being skipped.
  at_info.at_types = {GroupAtType::kAtMe, GroupAtType::kAtAll,
                      static_cast<GroupAtType>(9)};
  at_info.at_from_tiny_id = 7;
  at_info.at_message_sequence = 9;
  EXPECT_EQ(
      "at_types:at me at all unknown |at_from_tiny_id:7|"
      "at_message_sequence:9",
      at_info.ToString());
}

}  // namespace
}  // namespace im
