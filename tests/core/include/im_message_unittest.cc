/*
 * Checks a message as a whole: its log texts, the mask and descriptions built from its elements,
 * its identity key and its deep copy. A message owns its elements through base class pointers and
 * a relay element owns further messages, so Clone has to copy a tree; the tests then change or
 * destroy one side and read the other. GetMessageKey extracts the identity of a message, and the
 * comparisons of MessageKey decide which messages a std::set takes for the same one. The builder
 * functions return a new object on each call, so no test affects another.
 */
#include "core/include/im_message.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace im {
namespace {

// Returned as a TextElement, so a caller can still change element_type before handing the element
// to a message.
std::unique_ptr<TextElement> Text(const std::string& content) {
  auto text = std::make_unique<TextElement>();
  text->content = content;
  return text;
}

std::unique_ptr<Message> TextMessage(const std::string& content) {
  auto message = std::make_unique<Message>();
  message->elements.push_back(Text(content));
  return message;
}

// The cast is not checked: the caller has to know that the element at index is a TextElement, or
// the behaviour is undefined. at() throws when the index is out of range. The reference points
// into the message, so tests can edit the content in place, but it is valid only as long as that
// element lives.
std::string& TextOf(Message& message, size_t index = 0) {
  return static_cast<TextElement&>(*message.elements.at(index)).content;
}

// Subject to the same conditions as TextOf. Calls are nested to go down one level at a time, as in
// RelayOf(*relay.message_list[1]).
RelayElement& RelayOf(Message& message, size_t index = 0) {
  return static_cast<RelayElement&>(*message.elements.at(index));
}

// The ordering test changes one field and compares with these values, for instance sequence 5 with
// 6 or sender "s" with "t". The group id stays empty, so that "g" sorts after it.
MessageKey BaseKey() {
  MessageKey key;
  key.message_type = MessageType::kC2C;
  key.is_message_sender = true;
  key.sender_user_id = "s";
  key.sender_tiny_id = 10;
  key.receiver_user_id = "r";
  key.receiver_tiny_id = 20;
  key.client_time = 100;
  key.server_time = 200;
  key.sequence = 5;
  key.random = 7;
  return key;
}

// A message whose type is still unknown prints the "group_id:" line, where a c2c message has
// "receiver_user_id:". The priority starts as "normal", and without elements only their label
// remains.
TEST(MessageTest, DefaultText) {
  Message message;
  EXPECT_FALSE(message.IsOnlineOnly());
  EXPECT_EQ(
      "message_type:unknown|message_sub_type:0x0\n"
      "sender_user_info|sender_user_id:|nick_name:|face_url:\n"
      "sender_group_member_info|user_id:|nick_name:|name_card:\n"
      "group_id:\n"
      "client_time:0\n"
      "server_time:0\n"
      "sequence:0\n"
      "random:0\n"
      "message_status:unknown\n"
      "message_priority:normal\n"
      "IsOnlineOnly:false\n"
      "has_offline_push_info:false\n"
      "is_message_sender:true|is_peer_read:false|is_self_read:false\n"
      "local_custom_number:0|local_custom_string:\n"
      "platform:Other\n"
      "message_elements:\n",
      message.ToString());
  // A bare key has the same default as a message. The field takes part in comparisons, so
  // differing defaults would make otherwise equal keys unequal.
  EXPECT_TRUE(MessageKey().is_message_sender);
}

// Gives most fields a value that differs from the default, so that a field forgotten by a text or
// by Clone shows up. The online flag, the sender flag, the peer-read flag and the priority stay at
// their defaults; the clone test changes those itself.
std::unique_ptr<Message> FilledMessage() {
  auto message = std::make_unique<Message>();
  message->message_type = MessageType::kC2C;
  message->message_sub_type = 0x1a;
  message->sender_user_id = "alice";
  message->sender_tiny_id = 42;
  message->sender_user_info.nick_name = "A";
  message->sender_user_info.face_url = "fa";
  // ToString does not print the remark, so the clone test has to read it directly.
  message->sender_user_info.remark = "friend-remark";
  message->sender_group_member_info.user_id = "alice";
  message->sender_group_member_info.nick_name = "A2";
  message->sender_group_member_info.name_card = "card";
  message->sender_group_member_info.custom_info = {{"k", "v"}};
  message->receiver_user_id = "bob";
  message->receiver_tiny_id = 43;
  // A c2c message normally shows its receiver, and the texts below leave this id out. Clone and
  // GetMessageKey must carry it along all the same.
  message->group_id = "unused";
  message->client_time = 1700;
  message->server_time = 1701;
  message->sequence = 5;
  message->random = 7;
  message->message_status = MessageStatus::kSuccess;
  message->message_priority = MessagePriority::kNormal;
  message->is_forward = true;
  message->is_self_read = true;
  message->has_offline_push_info = true;
  MessageOfflinePushInfo& push = message->offline_push_info;
  push.title = "t";
  push.description = "d";
  push.extension = "e";
  push.sound_file_path = "s";
  push.push_flag = OfflinePushFlag::kNoPush;
  push.apns_config.title = "at";
  push.apns_config.description = "ad";
  push.apns_config.sound_file_path = "as";
  push.apns_config.badge_mode = BadgeMode::kIgnore;
  push.android_config.title = "nt";
  push.android_config.description = "nd";
  push.android_config.sound_file_path = "ns";
  push.android_config.notify_mode = 2;
  push.android_config.oppo_channel_id = "ch";
  message->elements.push_back(Text("hi"));
  auto face = std::make_unique<FaceElement>();
  face->index = 1;
  face->data = "d";
  message->elements.push_back(std::move(face));
  // The length is given explicitly because the first byte is a null; built from the literal alone,
  // the string would be empty.
  message->message_content = std::string("\x00\x01", 2);
  message->local_custom_number = 3;
  message->local_custom_string = "lc";
  message->cloud_custom_string = "cc";
  message->extra_string_list = {"x1", "x2"};
  message->platform = Platform::kIOS;
  MessageGroupAtInfo at;
  at.user_id = "carol";
  at.tiny_id = 44;
  // This entry names no user and only sets the flag, so the list holds one entry of each kind.
  MessageGroupAtInfo at_all;
  at_all.is_at_all = true;
  message->group_at_info_list = {at, at_all};
  message->excluded_from_unread_count = true;
  return message;
}

TEST(MessageTest, Texts) {
  std::unique_ptr<Message> message = FilledMessage();
  EXPECT_EQ(
      "message_type:c2c|message_sub_type:0x1a\n"
      "sender_user_info|sender_user_id:alice|nick_name:A|face_url:fa\n"
      "sender_group_member_info|user_id:alice|nick_name:A2|name_card:card\n"
      "receiver_user_id:bob\n"
      "client_time:1700\n"
      "server_time:1701\n"
      "sequence:5\n"
      "random:7\n"
      "message_status:success\n"
      "message_priority:normal\n"
      "IsOnlineOnly:false\n"
      "has_offline_push_info:true|title:t|description:d|extension:e|"
      "sound_file_path:s|push_flag:no push|apns_config:<title:at|"
      "description:ad|sound_file_path:as|badge_mode:ignore>|"
      "android_config:<title:nt|description:nd|sound_file_path:ns|"
      "notify_mode:2|oppo_channel_id:ch>\n"
      "is_message_sender:true|is_peer_read:false|is_self_read:true\n"
      "local_custom_number:3|local_custom_string:lc\n"
      "platform:iOS\n"
      "message_elements:\n[text] content size:2\n[face] index:1|data:d\n",
      message->ToString());
  // The brief text keeps the type, both ends, times, sequence, random, status, platform and
  // elements. It drops the user infos, the priority, the push settings, the read flags and the
  // local custom data.
  EXPECT_EQ(
      "message_type:c2c|message_sub_type:0x1a\n"
      "sender_user_id:alice|receiver_user_id:bob\n"
      "client_time:1700|server_time:1701|sequence:5|random:7\n"
      "message_status:success|IsOnlineOnly:false|platform:iOS\n"
      "message_elements:\n[text] content size:2\n[face] index:1|data:d\n",
      message->ToBriefString());

  // The type alone decides which peer is shown: "receiver_user_id:bob" becomes "group_id:g1",
  // although the receiver is still set.
  message->message_type = MessageType::kGroup;
  message->group_id = "g1";
  message->SetOnlineOnly(true);
  EXPECT_EQ(
      "message_type:group|message_sub_type:0x1a\n"
      "sender_user_id:alice|group_id:g1\n"
      "client_time:1700|server_time:1701|sequence:5|random:7\n"
      "message_status:success|IsOnlineOnly:true|platform:iOS\n"
      "message_elements:\n[text] content size:2\n[face] index:1|data:d\n",
      message->ToBriefString());
}

// The stored flag is the reverse of the question asked: 0 means online only, and 1 is both the
// default and what SetOnlineOnly(false) writes. Another value such as 7 also counts as not online
// only, so IsOnlineOnly has to compare with 0 and not with 1.
TEST(MessageTest, OnlineOnlyIsTheZeroOnlineFlag) {
  Message message;
  EXPECT_EQ(1u, message.online_flag);
  message.SetOnlineOnly(true);
  EXPECT_TRUE(message.IsOnlineOnly());
  EXPECT_EQ(0u, message.online_flag);
  message.SetOnlineOnly(false);
  EXPECT_FALSE(message.IsOnlineOnly());
  EXPECT_EQ(1u, message.online_flag);
  message.online_flag = 7;
  EXPECT_FALSE(message.IsOnlineOnly());
}

// Types 1 to 7 each own the bit 1 << (type - 1), so text is 1, custom 2, image 4 and location 64,
// and all seven together give 127. Types from 8 up add nothing: text, image and face give 1 + 4 =
// 5.
TEST(MessageTest, ElementTypesMask) {
  using Maker = std::function<std::unique_ptr<MessageBaseElement>()>;
  // Factories are used because a braced list copies its entries into the vector, and a unique_ptr
  // cannot be copied. They also let one case ask for two custom elements, whose bit must be set
  // once: the result is 2, not 4.
  const Maker text = [] { return std::make_unique<TextElement>(); };
  const Maker custom = [] { return std::make_unique<CustomElement>(); };
  const Maker image = [] { return std::make_unique<ImageElement>(); };
  const Maker sound = [] { return std::make_unique<SoundElement>(); };
  const Maker video = [] { return std::make_unique<VideoElement>(); };
  const Maker file = [] { return std::make_unique<FileElement>(); };
  const Maker location = [] { return std::make_unique<LocationElement>(); };
  const Maker face = [] { return std::make_unique<FaceElement>(); };
  const Maker tips = [] { return std::make_unique<GroupTipsElement>(); };
  const Maker relay = [] { return std::make_unique<RelayElement>(); };
  const Maker at = [] { return std::make_unique<GroupAtElement>(); };
  const struct {
    std::vector<Maker> elements;
    uint32_t expected;
  } kCases[] = {
      {{}, 0},
      {{text, image, face}, 5},
      {{tips}, 0},
      {{custom, custom}, 2},
      {{location}, 64},
      {{text, custom, image, sound, video, file, location}, 127},
      {{relay, face, at}, 0},
  };
  for (const auto& c : kCases) {
    Message message;
    for (const Maker& make : c.elements)
      message.elements.push_back(make());
    EXPECT_EQ(c.expected, message.GetElementTypes());
  }
}

// A space goes in front of each non-empty description, so the result starts with one: " hi".
TEST(MessageTest, ElementDescriptions) {
  Message only_text;
  only_text.elements.push_back(Text("hi"));
  EXPECT_EQ(" hi", only_text.GetElementDescriptions());

  // A face, a group tip and an empty text all describe themselves as "", and none of them may
  // leave a stray space behind.
  Message none;
  none.elements.push_back(std::make_unique<FaceElement>());
  none.elements.push_back(std::make_unique<GroupTipsElement>());
  none.elements.push_back(Text(""));
  EXPECT_EQ("", none.GetElementDescriptions());

  Message mixed;
  mixed.elements.push_back(Text("hi"));
  // The face between the two texts adds nothing, which gives " hi d" with a single space in the
  // middle.
  mixed.elements.push_back(std::make_unique<FaceElement>());
  auto custom = std::make_unique<CustomElement>();
  custom->description = "d";
  mixed.elements.push_back(std::move(custom));
  EXPECT_EQ(" hi d", mixed.GetElementDescriptions());
}

// The id joins sender, client time and random with "-". The sender is the tiny id unless that is
// 0, in which case the user id takes its place: 123 gives "123-1700-42" and 0 gives
// "alice-1700-42". When both are missing, the first part stays empty, as in "-0-0". The largest
// 64-bit values must be printed as unsigned; as signed numbers they would read -1.
TEST(MessageKeyTest, UniqueId) {
  const struct {
    uint64_t sender_tiny_id;
    const char* sender_user_id;
    uint64_t client_time;
    uint64_t random;
    const char* expected;
  } kCases[] = {
      {123, "alice", 1700, 42, "123-1700-42"},
      {0, "alice", 1700, 42, "alice-1700-42"},
      {0, "", 0, 0, "-0-0"},
      {18446744073709551615ull, "a", 18446744073709551615ull, 1,
       "18446744073709551615-18446744073709551615-1"},
  };
  for (const auto& c : kCases) {
    MessageKey key;
    key.sender_tiny_id = c.sender_tiny_id;
    key.sender_user_id = c.sender_user_id;
    key.client_time = c.client_time;
    key.random = c.random;
    EXPECT_EQ(c.expected, key.GetMessageUniqueID());
  }
}

// A locally imported message is identified by its user id although its tiny id 9 is set. The
// message and its own key can therefore give different ids: "alice-1700-42" from the message, but
// "9-1700-42" from the key, which knows nothing of the status.
TEST(MessageTest, UniqueIdOfALocallyImportedMessageUsesTheUserId) {
  Message message;
  message.sender_user_id = "alice";
  message.sender_tiny_id = 9;
  message.client_time = 1700;
  message.random = 42;
  const struct {
    MessageStatus status;
    const char* expected;
  } kCases[] = {
      {MessageStatus::kSuccess, "9-1700-42"},
      {MessageStatus::kSending, "9-1700-42"},
      {MessageStatus::kLocalImported, "alice-1700-42"},
  };
  for (const auto& c : kCases) {
    message.message_status = c.status;
    EXPECT_EQ(c.expected, message.GetMessageUniqueID());
  }
  // The key itself keeps the tiny id.
  EXPECT_EQ(9u, message.GetMessageKey().sender_tiny_id);
}

// The operators have to agree: two keys are equal exactly when neither sorts before the other.
// Each case starts from two copies of BaseKey and changes chosen fields, so the result can be
// traced to them. In "sequence before random", a has sequence 5 and random 100, b has 6 and 7; a
// comes first, which would be reversed if random were compared earlier.
TEST(MessageKeyTest, OrderAndEqualityAgree) {
  using Change = std::function<void(MessageKey&)>;
  const struct {
    const char* name;
    Change change_a;
    Change change_b;
    // Both directions are stated, because a broken comparison could answer true for both. Two
    // false values mean that the keys count as the same.
    bool a_before_b;
    bool b_before_a;
  } kCases[] = {
      {"same", [](MessageKey&) {}, [](MessageKey&) {}, false, false},
      {"sequence", [](MessageKey&) {}, [](MessageKey& k) { k.sequence = 6; },
       true, false},
      {"sequence before random", [](MessageKey& k) { k.random = 100; },
       [](MessageKey& k) { k.sequence = 6; }, true, false},
      {"random", [](MessageKey&) {}, [](MessageKey& k) { k.random = 8; }, true,
       false},
      {"sender user id", [](MessageKey&) {},
       [](MessageKey& k) { k.sender_user_id = "t"; }, true, false},
      {"receiver user id", [](MessageKey&) {},
       [](MessageKey& k) { k.receiver_user_id = "s"; }, true, false},
      {"group id", [](MessageKey&) {}, [](MessageKey& k) { k.group_id = "g"; },
       true, false},
      {"message type", [](MessageKey&) {},
       [](MessageKey& k) { k.message_type = MessageType::kGroup; }, true,
       false},
      {"client time", [](MessageKey&) {},
       [](MessageKey& k) { k.client_time = 101; }, true, false},
      {"server time", [](MessageKey&) {},
       [](MessageKey& k) { k.server_time = 201; }, true, false},
      {"received before sent",
       [](MessageKey& k) { k.is_message_sender = false; }, [](MessageKey&) {},
       true, false},
      // The tiny ids take no part in either.
      {"sender tiny id", [](MessageKey&) {},
       [](MessageKey& k) { k.sender_tiny_id = 11; }, false, false},
      {"receiver tiny id", [](MessageKey& k) { k.receiver_tiny_id = 0; },
       [](MessageKey&) {}, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageKey a = BaseKey();
    MessageKey b = BaseKey();
    c.change_a(a);
    c.change_b(b);
    EXPECT_EQ(c.a_before_b, a < b);
    EXPECT_EQ(c.b_before_a, b < a);
    // Worked out from operator< alone and then held against == and !=. A field added to one of the
    // operators but not to the others breaks this once a case covers it.
    const bool equivalent = !(a < b) && !(b < a);
    EXPECT_EQ(equivalent, a == b);
    EXPECT_EQ(!equivalent, a != b);
  }
}

// A std::set searches with operator< only. If that disagreed with ==, a set could keep two equal
// keys or fail to find one it holds.
TEST(MessageKeyTest, SetsFindWhatEqualityMatches) {
  std::set<MessageKey> keys;
  MessageKey key = BaseKey();
  keys.insert(key);

  MessageKey other_tiny_ids = key;
  other_tiny_ids.sender_tiny_id = 0;
  other_tiny_ids.receiver_tiny_id = 0;
  // insert reports false in second when an equivalent key is present. Keys that differ only in
  // their tiny ids are such a pair.
  EXPECT_FALSE(keys.insert(other_tiny_ids).second);

  MessageKey other_sender = key;
  other_sender.sender_user_id = "another";
  EXPECT_TRUE(keys.insert(other_sender).second);
  // The set holds key and other_sender; the key with the cleared tiny ids was turned away.
  ASSERT_EQ(2u, keys.size());

  // other_tiny_ids was not stored itself, yet its lookup must find the entry made from key, and
  // the two must be equal.
  for (const MessageKey& probe : {key, other_tiny_ids, other_sender}) {
    auto found = keys.find(probe);
    // ASSERT is needed here, because dereferencing the end iterator on the next line would be
    // undefined.
    ASSERT_NE(keys.end(), found);
    EXPECT_TRUE(*found == probe);
  }
}

// The numbers 1 to 6 and the names differ from field to field, so swapped fields are noticed.
// Unlike a message, a key prints both the receiver and the group id whatever its type is.
TEST(MessageKeyTest, Text) {
  MessageKey key;
  key.message_type = MessageType::kGroup;
  key.is_message_sender = false;
  key.sender_user_id = "a";
  key.sender_tiny_id = 1;
  key.receiver_user_id = "b";
  key.receiver_tiny_id = 2;
  key.group_id = "g";
  key.client_time = 3;
  key.server_time = 4;
  key.sequence = 5;
  key.random = 6;
  EXPECT_EQ(
      "message_type:group|is_message_sender:false|sender_user_id:a|"
      "sender_tiny_id:1|receiver_user_id:b|receiver_tiny_id:2|group_id:g|"
      "client_time:3|server_time:4|sequence:5|random:6",
      key.ToString());
  // Copies are compared by their text because == ignores the tiny ids and would not notice if they
  // were lost.
  MessageKey copy;
  copy = key;
  EXPECT_EQ(key.ToString(), copy.ToString());
  EXPECT_EQ(key.ToString(), MessageKey(key).ToString());
}

TEST(MessageTest, GetMessageKeyTakesTheIdentityFields) {
  std::unique_ptr<Message> message = FilledMessage();
  // The default is true, so false is needed to show that the flag is really taken from the
  // message.
  message->is_message_sender = false;
  EXPECT_EQ(
      "message_type:c2c|is_message_sender:false|sender_user_id:alice|"
      "sender_tiny_id:42|receiver_user_id:bob|receiver_tiny_id:43|"
      "group_id:unused|client_time:1700|server_time:1701|sequence:5|random:7",
      message->GetMessageKey().ToString());
}

TEST(MessageTest, CloneCopiesEveryField) {
  std::unique_ptr<Message> source = FilledMessage();
  // These are the four fields that FilledMessage leaves at their defaults. Without the changes, a
  // clone that skipped them would still look right.
  source->SetOnlineOnly(true);
  source->message_priority = MessagePriority::kLowest;
  source->is_message_sender = false;
  source->is_peer_read = true;
  std::unique_ptr<Message> clone = source->Clone();

  // The text covers many fields in one comparison; the checks after it read what the text does not
  // print, such as the group id of a c2c message, the remark or the cloud string.
  EXPECT_EQ(source->ToString(), clone->ToString());
  EXPECT_EQ(source->GetMessageKey(), clone->GetMessageKey());
  // Read one by one, since the comparison of the keys above ignores tiny ids.
  EXPECT_EQ(42u, clone->sender_tiny_id);
  EXPECT_EQ(43u, clone->receiver_tiny_id);
  EXPECT_EQ("unused", clone->group_id);
  EXPECT_TRUE(clone->IsOnlineOnly());
  EXPECT_TRUE(clone->is_forward);
  EXPECT_TRUE(clone->is_peer_read);
  EXPECT_EQ("friend-remark", clone->sender_user_info.remark);
  EXPECT_EQ("v", clone->sender_group_member_info.custom_info["k"]);
  // The expected value has an explicit length of 2, so a copy that stopped at the null byte would
  // fail.
  EXPECT_EQ(std::string("\x00\x01", 2), clone->message_content);
  EXPECT_EQ("cc", clone->cloud_custom_string);
  EXPECT_EQ((std::vector<std::string>{"x1", "x2"}), clone->extra_string_list);
  ASSERT_EQ(2u, clone->group_at_info_list.size());
  EXPECT_EQ("carol", clone->group_at_info_list[0].user_id);
  EXPECT_EQ(44u, clone->group_at_info_list[0].tiny_id);
  EXPECT_TRUE(clone->group_at_info_list[1].is_at_all);
  EXPECT_TRUE(clone->excluded_from_unread_count);

  ASSERT_EQ(2u, clone->elements.size());
  // Different addresses show that the element was duplicated, and editing the clone's text must
  // leave "hi" in the source.
  EXPECT_NE(source->elements[0].get(), clone->elements[0].get());
  TextOf(*clone) = "changed";
  EXPECT_EQ("hi", TextOf(*source));
}

// Clone goes by element_type and silently leaves out what it cannot match to a class: 0 of the
// base class, 12, 22, and also a null pointer. Five elements go in and one comes out, so an index
// into the source need not fit the clone.
TEST(MessageTest, CloneLeavesOutElementsOfNoKnownType) {
  Message source;
  source.elements.push_back(Text("kept"));
  source.elements.push_back(std::make_unique<MessageBaseElement>());
  auto numbered_twelve = Text("dropped");
  // The object is still a TextElement; only its number was changed, so the number alone gets it
  // dropped.
  numbered_twelve->element_type = static_cast<ElementType>(12);
  source.elements.push_back(std::move(numbered_twelve));
  source.elements.push_back(nullptr);
  auto numbered_22 = Text("dropped");
  // 22 is one past kUserReceiveMessageOption, whose number is 21, and so tests the upper end of
  // the range.
  numbered_22->element_type = static_cast<ElementType>(22);
  source.elements.push_back(std::move(numbered_22));

  std::unique_ptr<Message> clone = source.Clone();
  ASSERT_EQ(1u, clone->elements.size());
  EXPECT_EQ("kept", TextOf(*clone));
  // Descriptions follow the real class and not the number, so both renumbered texts still appear.
  // The null entry and the base element are passed over, and the source has kept its elements.
  EXPECT_EQ(" kept dropped dropped", source.GetElementDescriptions());
}

// A number that names an existing but different class ends the process instead of dropping the
// element, as copying a TextElement as an ImageElement would read members it does not have.
// EXPECT_DEATH runs the call in a child process and looks for the message in its error output, so
// the test itself goes on.
TEST(MessageDeathTest, CloneRefusesAnElementWhoseTypeNamesAnotherClass) {
  Message source;
  auto text = Text("not an image");
  text->element_type = ElementType::kImage;
  source.elements.push_back(std::move(text));
  EXPECT_DEATH(source.Clone(), "does not match the element's class");
}

// A merged forward of two messages, each of which is itself a merged
// forward of one text message.
std::unique_ptr<Message> NestedRelays() {
  auto outer = std::make_unique<Message>();
  auto relay = std::make_unique<RelayElement>();
  relay->title = "outer";
  relay->abstract_list = {"one", "two"};
  relay->message_number = 2;
  // Contains a null byte, hence the explicit length; the clone test expects both bytes back.
  relay->relay_buffer = std::string("\x0a\x00", 2);
  relay->layer_over_limit = true;
  for (const char* name : {"one", "two"}) {
    auto middle = std::make_unique<Message>();
    // Marks the branch, so a clone that swapped or repeated the two messages would be detected.
    middle->sender_user_id = name;
    auto inner_relay = std::make_unique<RelayElement>();
    inner_relay->title = std::string("inner-") + name;
    inner_relay->message_list.push_back(
        TextMessage(std::string("text-") + name));
    middle->elements.push_back(std::move(inner_relay));
    relay->message_list.push_back(std::move(middle));
  }
  // The relay is completed first, because the move leaves the local pointer null.
  outer->elements.push_back(std::move(relay));
  return outer;
}

TEST(MessageTest, CloneCopiesNestedMergedForwardsAtEveryLevel) {
  std::unique_ptr<Message> source = NestedRelays();
  std::unique_ptr<Message> clone = source->Clone();

  RelayElement& source_relay = RelayOf(*source);
  RelayElement& clone_relay = RelayOf(*clone);
  EXPECT_NE(&source_relay, &clone_relay);
  EXPECT_EQ("outer", clone_relay.title);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}),
            clone_relay.abstract_list);
  EXPECT_EQ(2, clone_relay.message_number);
  EXPECT_EQ(std::string("\x0a\x00", 2), clone_relay.relay_buffer);
  EXPECT_TRUE(clone_relay.layer_over_limit);
  // Stops the test on a wrong size, since the loop below indexes both entries.
  ASSERT_EQ(2u, clone_relay.message_list.size());
  // Addresses are compared at each level as well as contents. A clone that shared an inner relay
  // with its source would pass a check of the contents alone.
  for (size_t i = 0; i < 2; ++i) {
    Message& source_middle = *source_relay.message_list[i];
    Message& clone_middle = *clone_relay.message_list[i];
    EXPECT_NE(&source_middle, &clone_middle);
    EXPECT_EQ(source_middle.sender_user_id, clone_middle.sender_user_id);
    RelayElement& clone_inner = RelayOf(clone_middle);
    EXPECT_NE(&RelayOf(source_middle), &clone_inner);
    ASSERT_EQ(1u, clone_inner.message_list.size());
    EXPECT_NE(RelayOf(source_middle).message_list[0].get(),
              clone_inner.message_list[0].get());
  }

  // Changes to the clone at the deepest level leave the source untouched,
  // and the clone outlives its source.
  TextOf(*RelayOf(*clone_relay.message_list[1]).message_list[0]) = "changed";
  EXPECT_EQ("text-two",
            TextOf(*RelayOf(*source_relay.message_list[1]).message_list[0]));
  // source_relay refers into the destroyed message from here on, so only the clone may be read.
  source.reset();
  EXPECT_EQ("text-one",
            TextOf(*RelayOf(*clone_relay.message_list[0]).message_list[0]));
  EXPECT_EQ("changed",
            TextOf(*RelayOf(*clone_relay.message_list[1]).message_list[0]));
}

// Copy construction and assignment of a relay element are used here directly, without Clone. Each
// has to duplicate the nested messages, because the source is destroyed before the two results are
// read.
TEST(MessageTest, RelayElementCopiesAreDeep) {
  std::unique_ptr<Message> source = NestedRelays();
  auto copy = std::make_unique<RelayElement>(RelayOf(*source));
  RelayElement assigned;
  assigned = RelayOf(*source);
  source.reset();
  for (RelayElement* relay : {copy.get(), &assigned}) {
    EXPECT_EQ(ElementType::kRelay, relay->element_type);
    ASSERT_EQ(2u, relay->message_list.size());
    // Reads the deepest text of the second branch, "text-two", which is reachable only if both
    // levels below the relay were copied.
    EXPECT_EQ("text-two",
              TextOf(*RelayOf(*relay->message_list[1]).message_list[0]));
  }
  const RelayElement& same = assigned;
  // Self-assignment must keep the list; emptying the destination first would empty the source with
  // it and leave no messages to copy.
  assigned = same;
  EXPECT_EQ(2u, assigned.message_list.size());
}

}  // namespace
}  // namespace im
