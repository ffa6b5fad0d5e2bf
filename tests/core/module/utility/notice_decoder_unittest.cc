// The notices carried in message records, from contents written by hand
// from their layouts: the notice elements MessageDecoder appends, and the
// read, receipt and revoke notice contents.

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/notice_content_decoder.h"
#include "gtest/gtest.h"
#include "tests/core/common/log/log_collector.h"
#include "tests/core/common/longconnection/bytes_test_util.h"
#include "tests/core/module/utility/wire_bytes.h"

namespace im {
namespace {

using common::testing::B;
using test::wire::Cat;
using test::wire::M;
using test::wire::S;
using test::wire::V;

// Builds message records and bare notice contents by hand, decodes them and compares the resulting
// elements, lists and codes with literal values. The record tests wrap a content in a group or
// one-to-one head, turn it into a message through DecodeBytes, and reach the concrete element
// through OnlyElement. The content tests at the end skip the record: they hand bytes straight to
// the read, receipt and revoke functions, which fill the caller's vectors and report a code. Each
// test makes its own input, so the tests need no order among themselves.
constexpr uint64_t kSender = 10001;
// This id plays the user on whose behalf records and revokes are decoded. It differs from kSender
// so that direction can be checked. The other ids written in the contents avoid both values, so a
// match with either constant is deliberate.
constexpr uint64_t kSelf = 10009;

// A record that fails to parse marks the test as failed but does not stop it, and decoding still
// runs. The record is local and gone on return, while the tests go on reading the message it
// produced.
std::shared_ptr<Message> DecodeBytes(const std::string& bytes) {
  basic::CPBMessageDecoder record;
  EXPECT_TRUE(record.Decode(bytes.data(), bytes.size()));
  return MessageDecoder::Decode(&record, kSelf);
}

// A group notice record of |sub_type| in group "g1" named "Group", sent from
// a device of |platform|, carrying |content|.
std::string GroupNotice(uint32_t sub_type,
                        uint32_t platform,
                        const std::string& content) {
  // The values 12 and 13 differ on purpose: GroupSystemAndAtMention expects the message sequence
  // to be 12, so taking it from the neighbouring number would show up. The content sits in the
  // second top-level part, apart from the routing data.
  return Cat({M(1, {M(1, {V(1, 564), V(2, sub_type), V(3, 12), V(8, 13)}),
                    M(2, {M(1, {M(3, {V(3, platform)})}),
                          M(4, {V(1, kSender), S(8, "Group"), S(12, "g1")})})}),
              M(2, {S(2, content)})});
}

// A one-to-one notice record of |sub_type| from kSender carrying |content|.
std::string C2CNotice(uint32_t sub_type, const std::string& content) {
  // The head carries 561 where group notices carry 564, and the routing names a sender and a
  // receiver instead of a group. With kSelf as receiver the notice is an incoming one, and
  // FriendshipChange relies on kSender being its sender.
  return Cat({M(1, {M(1, {V(1, 561), V(2, sub_type)}),
                    M(2, {M(2, {V(1, kSender), V(2, kSelf)})})}),
              M(2, {S(2, content)})});
}

// The message's only element, of type T.
template <typename T>
const T* OnlyElement(const Message& message) {
  // A fatal assertion cannot be used in a function that returns a value, so the size is checked
  // twice: once to record the failure and once to keep elements[0] from being read when it may not
  // exist.
  EXPECT_EQ(message.elements.size(), 1u);
  if (message.elements.size() != 1)
    return nullptr;
  // An element of another type gives null here, so callers must assert the pointer before using
  // it. The pointer is borrowed from the message, which has to stay alive as long as the pointer
  // is used.
  return dynamic_cast<const T*>(message.elements[0].get());
}

// Serves calls that take a content decoder directly, without a message record. As in DecodeBytes,
// a parse failure is recorded but the decoder is returned all the same.
std::unique_ptr<basic::CPBMessageDecoder> Parse(const std::string& bytes) {
  auto decoder = std::make_unique<basic::CPBMessageDecoder>();
  EXPECT_TRUE(decoder->Decode(bytes.data(), bytes.size()));
  return decoder;
}

// One content with nearly all parts filled is decoded under two sub types, and both must give the
// same tips element. Type 6 becomes kGroupInfoChanged and platform 2 becomes "Android".
TEST(NoticeDecoderTest, GroupTips) {
  // This one person record has to fill two structures. The pair uk/uv belongs to the user's custom
  // data and mk/mv to the member's, while the id, nick name and face go to both. The value 400 is
  // expected back as the owner role.
  const std::string person =
      Cat({V(1, 10003), V(2, 400), S(3, "Op"), S(4, "opface"), S(5, "card"),
           M(6, {S(1, "uk"), S(2, "uv")}), M(7, {S(1, "mk"), S(2, "mv")}),
           S(8, "op")});
  // Inside part 4 the order is name, k1, owner, k2, which is not the order expected in the change
  // list. That way the test tells a fixed output order from a plain copy of the input order.
  const std::string content = Cat(
      {V(1, 6), V(2, 10003), V(3, 10004), V(3, 10005),
       M(4, {S(1, "name"), M(6, {S(1, "k1"), S(2, "v1")}), V(5, 10004),
             M(6, {S(1, "k2"), S(2, "v2")})}),
       M(5, {V(1, 10004), V(2, 600)}), M(5, {V(1, 10005)}), S(6, person),
       M(7, {V(1, 10004), S(8, "t1")}), M(7, {V(1, 10005), V(2, 200)}),
       V(8, 42), M(10, {V(1, 5), V(2, 30)})});
  for (uint32_t sub_type : {20u, 56u}) {
    // The checks below do not print the sub type, so this trace is what tells which of the two
    // rounds failed.
    SCOPED_TRACE(sub_type);
    std::shared_ptr<Message> message =
        DecodeBytes(GroupNotice(sub_type, 2, content));
    // The raw content stays on the message even when an element was decoded from it.
    EXPECT_EQ(message->message_content, content);
    auto* tips = OnlyElement<GroupTipsElement>(*message);
    ASSERT_TRUE(tips);
    EXPECT_EQ(tips->element_type, ElementType::kGroupTips);
    EXPECT_EQ(tips->group_tips_type, GroupTipsType::kGroupInfoChanged);
    EXPECT_EQ(tips->group_id, "g1");
    EXPECT_EQ(tips->group_name, "Group");
    EXPECT_EQ(tips->operator_platform, "Android");
    EXPECT_EQ(tips->operator_tiny_id, 10003u);
    // The person record does carry the user id "op", but it is expected only in the operator's
    // user and member info below. The element's own operator_user_id stays empty.
    EXPECT_EQ(tips->operator_user_id, "");
    // The number 3 occurs twice in the content, and both values must be kept in the order they
    // were written.
    EXPECT_EQ(tips->target_tiny_id_list,
              (std::vector<uint64_t>{10004, 10005}));

    // Owner first, then name, then the custom fields in wire order.
    ASSERT_EQ(tips->group_info_change_list.size(), 4u);
    const std::vector<GroupInfoChangeItem>& changes =
        tips->group_info_change_list;
    EXPECT_EQ(changes[0].change_type, GroupInfoChangeType::kOwner);
    EXPECT_EQ(changes[0].owner_tiny_id, 10004u);
    EXPECT_EQ(changes[0].owner_user_id, "");
    EXPECT_EQ(changes[1].change_type, GroupInfoChangeType::kName);
    EXPECT_EQ(changes[1].value, "name");
    EXPECT_EQ(changes[2].change_type, GroupInfoChangeType::kCustom);
    EXPECT_EQ(changes[2].key, "k1");
    EXPECT_EQ(changes[2].value, "v1");
    EXPECT_EQ(changes[3].change_type, GroupInfoChangeType::kCustom);
    EXPECT_EQ(changes[3].key, "k2");
    EXPECT_EQ(changes[3].value, "v2");

    // Two entries are written under number 5. The second, for 10005, has no time, so its
    // shutup_time must come out as 0 instead of repeating the 600 of the first.
    ASSERT_EQ(tips->group_member_info_change_list.size(), 2u);
    EXPECT_EQ(tips->group_member_info_change_list[0].tiny_id, 10004u);
    EXPECT_EQ(tips->group_member_info_change_list[0].shutup_time, 600u);
    EXPECT_EQ(tips->group_member_info_change_list[1].shutup_time, 0u);

    EXPECT_EQ(tips->operator_user_info.tiny_id, 10003u);
    EXPECT_EQ(tips->operator_user_info.user_id, "op");
    EXPECT_EQ(tips->operator_user_info.nick_name, "Op");
    EXPECT_EQ(tips->operator_user_info.face_url, "opface");
    EXPECT_EQ(tips->operator_user_info.custom_info_string,
              (std::map<std::string, std::string>{{"uk", "uv"}}));
    EXPECT_EQ(tips->operator_member_info.tiny_id, 10003u);
    EXPECT_EQ(tips->operator_member_info.user_id, "op");
    EXPECT_EQ(tips->operator_member_info.role, GroupMemberRole::kOwner);
    EXPECT_EQ(tips->operator_member_info.nick_name, "Op");
    EXPECT_EQ(tips->operator_member_info.face_url, "opface");
    EXPECT_EQ(tips->operator_member_info.name_card, "card");
    EXPECT_EQ(tips->operator_member_info.custom_info,
              (std::map<std::string, std::string>{{"mk", "mv"}}));

    // Both lists are built from the same two entries under number 7, so an index means the same
    // person in each. The second entry's 200 becomes kMember.
    ASSERT_EQ(tips->target_user_info_list.size(), 2u);
    ASSERT_EQ(tips->target_member_info_list.size(), 2u);
    EXPECT_EQ(tips->target_user_info_list[0].user_id, "t1");
    EXPECT_EQ(tips->target_user_info_list[1].tiny_id, 10005u);
    EXPECT_EQ(tips->target_member_info_list[1].role, GroupMemberRole::kMember);

    EXPECT_EQ(tips->member_count, 42u);
    // The flag tells a count that was sent from one that was not. Part 10 is present here and
    // gives 5 and 30; the next test leaves it out and expects false.
    EXPECT_TRUE(tips->has_online_member_count);
    EXPECT_EQ(tips->online_member_count_info.online_member_count, 5u);
    EXPECT_EQ(tips->online_member_count_info.expired_time, 30u);
  }
}

TEST(NoticeDecoderTest, EveryKindOfGroupInformationChangeIsKept) {
  // The change part is written as name, introduction, notification, face, owner, custom,
  // attribute. The expected list has another order: "face", fourth among the inputs, must land at
  // index 2, and the attribute must come before the custom field.
  const std::string content =
      Cat({V(1, 6),
           M(4, {S(1, "name"), S(2, "intro"), S(3, "notice"), S(4, "face"),
                 V(5, 10004), M(6, {S(1, "k"), S(2, "v")}),
                 M(7, {V(1, 2), V(2, 99), S(3, "a1"), S(3, "a2")})})});
  std::shared_ptr<Message> message = DecodeBytes(GroupNotice(20, 6, content));
  auto* tips = OnlyElement<GroupTipsElement>(*message);
  ASSERT_TRUE(tips);
  // A sender of the service's server interface shows as "Other".
  EXPECT_EQ(tips->operator_platform, "Other");
  EXPECT_FALSE(tips->has_online_member_count);
  const std::vector<GroupInfoChangeItem>& changes =
      tips->group_info_change_list;
  // The size has to be asserted, not just expected, because the loop below uses the same index for
  // the order array, which has exactly seven entries.
  ASSERT_EQ(changes.size(), 7u);
  const GroupInfoChangeType order[] = {
      GroupInfoChangeType::kOwner,        GroupInfoChangeType::kName,
      GroupInfoChangeType::kFaceUrl,      GroupInfoChangeType::kIntroduction,
      GroupInfoChangeType::kNotification, GroupInfoChangeType::kAttribute,
      GroupInfoChangeType::kCustom};
  for (size_t i = 0; i < changes.size(); ++i)
    EXPECT_EQ(changes[i].change_type, order[i]) << i;
  EXPECT_EQ(changes[0].owner_tiny_id, 10004u);
  EXPECT_EQ(changes[2].value, "face");
  EXPECT_EQ(changes[3].value, "intro");
  EXPECT_EQ(changes[4].value, "notice");
  // The two keys a1 and a2 belong to a single change item, unlike custom fields, where each pair
  // makes an item of its own. The value 2 is expected as kUpdate, and 99 is passed through as a
  // number.
  EXPECT_EQ(changes[5].attribute_change_type, GroupAttributeChangeType::kUpdate);
  EXPECT_EQ(changes[5].attribute_number, 99u);
  EXPECT_EQ(changes[5].attribute_keys, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(changes[6].key, "k");
  EXPECT_EQ(changes[6].value, "v");
}

TEST(NoticeDecoderTest, GroupSystemAndAtMention) {
  // Sub type 23 leads to a system element, with type 7 read as kInvitedIntoGroup and platform 1 as
  // "Windows". The group id and name are not in this content; they come from the routing part that
  // GroupNotice adds.
  std::shared_ptr<Message> system = DecodeBytes(GroupNotice(
      23, 1,
      Cat({V(1, 7), V(2, 10003), S(5, "why"), S(6, B({0x00, 0x01})),
           M(7, {V(1, 10003), S(3, "Op"), S(8, "op")})})));
  EXPECT_EQ(system->sequence, 12u);
  auto* notice = OnlyElement<GroupSystemElement>(*system);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->element_type, ElementType::kGroupSystem);
  EXPECT_EQ(notice->group_system_type, GroupSystemType::kInvitedIntoGroup);
  EXPECT_EQ(notice->group_id, "g1");
  EXPECT_EQ(notice->group_name, "Group");
  EXPECT_EQ(notice->operator_platform, "Windows");
  EXPECT_EQ(notice->operator_tiny_id, 10003u);
  EXPECT_EQ(notice->operator_user_id, "");
  EXPECT_EQ(notice->operate_reason, "why");
  // The value starts with a zero byte, so it must be handled by length. A copy that stopped at the
  // first zero would come out empty.
  EXPECT_EQ(notice->custom_info, B({0x00, 0x01}));
  EXPECT_EQ(notice->operator_user_info.nick_name, "Op");
  EXPECT_EQ(notice->operator_member_info.user_id, "op");

  // The mentioned group is the content's, not the routing's.
  std::shared_ptr<Message> mention = DecodeBytes(GroupNotice(
      97, 3, Cat({S(1, "g2"), V(2, 77), V(3, 10004), V(4, 1), V(4, 2)})));
  auto* at = OnlyElement<GroupAtElement>(*mention);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->element_type, ElementType::kGroupAt);
  EXPECT_EQ(at->group_id, "g2");
  EXPECT_EQ(at->at_message_sequence, 77u);
  EXPECT_EQ(at->at_from_tiny_id, 10004u);
  // A message can mention the user and the whole group at once. The two values under number 4, 1
  // and 2, become two list entries in the same order.
  EXPECT_EQ(at->at_type,
            (std::vector<GroupAtType>{GroupAtType::kAtMe, GroupAtType::kAtAll}));
}

TEST(NoticeDecoderTest, FriendshipChange) {
  // The type is 3, an added application, yet the content also fills the friend, blacklist, update
  // and friend group lists. All of them must be decoded, so the type does not restrict which lists
  // are read. Each list uses ids of its own, so that two swapped lists cannot pass.
  const std::string content = Cat(
      {V(1, 3), M(2, {V(1, 10003), V(1, 10004)}), M(3, {V(1, 10005)}),
       M(4, {M(1, {V(1, kSender), S(2, "Se"), S(3, "src"), S(4, "hello"),
                   V(5, 1600000000)}),
             M(1, {V(1, 10006)})}),
       M(5, {V(1, 10007)}), M(6, {V(1, 10008)}), M(7, {V(1, 10010)}),
       M(9, {M(1, {V(1, 10011), M(2, {S(1, "nick"), S(3, "N")}),
                   M(2, {S(1, "level"), V(2, 5)}),
                   M(2, {S(1, "list"), S(4, "x"), S(4, "y")})})}),
       M(16, {M(1, {S(1, "fg1")})}), M(17, {M(1, {S(1, "fg2")})})});
  std::shared_ptr<Message> message = DecodeBytes(C2CNotice(32, content));
  auto* change = OnlyElement<FriendshipChangeElement>(*message);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->element_type, ElementType::kFriendshipChange);
  EXPECT_EQ(change->friendship_change_type,
            FriendshipChangeType::kAddApplication);
  EXPECT_EQ(change->friend_add_tiny_id_list,
            (std::vector<uint64_t>{10003, 10004}));
  // The notice names people by number, and the decoder leaves the matching user id list empty.
  EXPECT_TRUE(change->friend_add_user_id_list.empty());
  EXPECT_EQ(change->friend_del_tiny_id_list, std::vector<uint64_t>{10005});
  EXPECT_EQ(change->blacklist_add_tiny_id_list, std::vector<uint64_t>{10008});
  EXPECT_EQ(change->blacklist_del_tiny_id_list, std::vector<uint64_t>{10010});

  // The notice's sender applied to the user: it came in; any other
  // applicant is the user's own application, naming its target.
  ASSERT_EQ(change->friend_application_add_list.size(), 2u);
  const FriendApplication& in = change->friend_application_add_list[0];
  EXPECT_EQ(in.tiny_id, kSender);
  EXPECT_EQ(in.nick_name, "Se");
  EXPECT_EQ(in.add_source, "src");
  EXPECT_EQ(in.add_wording, "hello");
  EXPECT_EQ(in.add_time, 1600000000u);
  EXPECT_EQ(in.application_type, FriendApplicationType::kComeIn);
  // The second applicant, 10006, is not the notice's sender 10001, so the entry counts as sent out
  // although it arrived in the same list as the incoming one.
  EXPECT_EQ(change->friend_application_add_list[1].application_type,
            FriendApplicationType::kSendOut);
  ASSERT_EQ(change->friend_application_del_list.size(), 1u);
  EXPECT_EQ(change->friend_application_del_list[0].tiny_id, 10007u);

  ASSERT_EQ(change->friend_update_list.size(), 1u);
  const FriendInfoUpdateItem& update = change->friend_update_list[0];
  EXPECT_EQ(update.friend_tiny_id, 10011u);
  ASSERT_EQ(update.user_info_item_list.size(), 3u);
  // The items in the content hold only a key and a value. The friend's id is copied down from the
  // entry around them, so each item can be used alone.
  EXPECT_EQ(update.user_info_item_list[0].tiny_id, 10011u);
  EXPECT_EQ(update.user_info_item_list[0].key, "nick");
  // The value type follows from which value the item carries: number 3 gives a string, number 2 a
  // number, and number 4 a list that may repeat.
  EXPECT_EQ(update.user_info_item_list[0].value_type,
            UserInfoItem::kValueTypeString);
  EXPECT_EQ(update.user_info_item_list[0].value_string, "N");
  EXPECT_EQ(update.user_info_item_list[1].value_type,
            UserInfoItem::kValueTypeNumber);
  EXPECT_EQ(update.user_info_item_list[1].value_number, 5u);
  EXPECT_EQ(update.user_info_item_list[2].value_type,
            UserInfoItem::kValueTypeStringList);
  EXPECT_EQ(update.user_info_item_list[2].value_string_list,
            (std::vector<std::string>{"x", "y"}));

  EXPECT_EQ(change->friend_group_add_list, std::vector<std::string>{"fg1"});
  EXPECT_EQ(change->friend_group_del_list, std::vector<std::string>{"fg2"});
  // The content holds no read time, so the field must keep its zero default.
  EXPECT_EQ(change->application_list_read_timestamp, 0u);
}

TEST(NoticeDecoderTest, FriendProfileChange) {
  // The items have the same layout as in FriendshipChange, but the friend's id stands once at the
  // top, next to the type, and is expected on the element and on its items.
  std::shared_ptr<Message> message = DecodeBytes(C2CNotice(
      33, Cat({V(1, 1), V(2, 10003), M(3, {S(1, "nick"), S(3, "N")}),
               M(3, {S(1, "level"), V(2, 5)}),
               M(3, {S(1, "list"), S(4, "x")})})));
  auto* change = OnlyElement<FriendInfoChangeElement>(*message);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->element_type, ElementType::kFriendInfoChange);
  EXPECT_EQ(change->friend_tiny_id, 10003u);
  EXPECT_EQ(change->friend_user_id, "");
  ASSERT_EQ(change->user_info_item_list.size(), 3u);
  EXPECT_EQ(change->user_info_item_list[0].tiny_id, 10003u);
  EXPECT_EQ(change->user_info_item_list[0].value_string, "N");
  // An item without a supported value is still kept in the list. The third item below has its
  // place there, with type 0 and no value.
  EXPECT_EQ(change->user_info_item_list[1].value_number, 5u);
  // No text lists in a profile change.
  EXPECT_EQ(change->user_info_item_list[2].value_type, 0);
  EXPECT_TRUE(change->user_info_item_list[2].value_string_list.empty());

  // Three contents that parse well but describe no usable change: another type, a friend id of 0,
  // and no friend id at all. None may add an element, and the raw content must survive in each
  // case.
  for (const std::string& content :
       {Cat({V(1, 2), V(2, 10003)}), Cat({V(1, 1), V(2, 0)}), V(1, 1)}) {
    std::shared_ptr<Message> nothing = DecodeBytes(C2CNotice(33, content));
    EXPECT_TRUE(nothing->elements.empty());
    EXPECT_EQ(nothing->message_content, content);
  }
}

TEST(NoticeDecoderTest, ConversationNotice) {
  // The same two conversations, one person and one group, serve the cases below, placed under
  // number 2 or number 3.
  const std::string entries =
      Cat({M(1, {V(1, 1), V(2, 10003)}), M(1, {V(1, 2), S(3, "g1")})});
  // Operation 1 takes its conversations from number 2, while operations 2 and 3 take theirs from
  // number 3. A list in the wrong place counts as missing, and an operation without a list, or an
  // unknown one such as 4, gives no element.
  struct Case {
    const char* name;
    std::string content;
    int operation;  // 0: no element.
  } cases[] = {
      {"deleted", Cat({V(1, 1), S(2, entries)}), 1},
      {"pinned", Cat({V(1, 2), S(3, entries)}), 2},
      {"unpinned", Cat({V(1, 3), S(3, entries)}), 3},
      {"pinned with an empty list", Cat({V(1, 2), S(3, "")}), 0},
      {"pinned with the list of deletions", Cat({V(1, 2), S(2, entries)}), 0},
      {"unknown operation", Cat({V(1, 4), S(2, entries), S(3, entries)}), 0},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Message> message = DecodeBytes(C2CNotice(55, c.content));
    if (c.operation == 0) {
      EXPECT_TRUE(message->elements.empty()) << c.name;
      // OnlyElement would report a failure for a message with no elements, so these cases have to
      // end here.
      continue;
    }
    auto* notice = OnlyElement<ConversationSystemElement>(*message);
    ASSERT_TRUE(notice) << c.name;
    EXPECT_EQ(notice->conversation_system_type, c.operation) << c.name;
    ASSERT_EQ(notice->conversation_list.size(), 2u) << c.name;
    // The conversation type decides which id is meaningful: type 1 is identified by the person's
    // number, type 2 by the group id.
    EXPECT_EQ(notice->conversation_list[0].conversation_type, 1);
    EXPECT_EQ(notice->conversation_list[0].tiny_id, 10003u);
    EXPECT_EQ(notice->conversation_list[0].user_id, "");
    EXPECT_EQ(notice->conversation_list[1].conversation_type, 2);
    EXPECT_EQ(notice->conversation_list[1].group_id, "g1");
  }
}

TEST(NoticeDecoderTest, ReceiveOptionChange) {
  // The last pair covers a value with no known meaning: 5 must still produce an element, holding
  // the enum's zero value and not a cast of 5.
  const std::pair<uint32_t, UserMessageReceiveOption> options[] = {
      {0, UserMessageReceiveOption::kAutoReceive},
      {1, UserMessageReceiveOption::kNotReceive},
      {2, UserMessageReceiveOption::kReceiveNotPush},
      {5, UserMessageReceiveOption{}}};
  for (const auto& [wire, option] : options) {
    std::shared_ptr<Message> message = DecodeBytes(C2CNotice(
        98, Cat({V(1, 10003), V(1, 10004), V(1, 10003), V(2, wire)})));
    auto* change = OnlyElement<UserReceiveMessageOptionElement>(*message);
    ASSERT_TRUE(change) << wire;
    EXPECT_EQ(change->element_type, ElementType::kUserReceiveMessageOption);
    // The content lists 10003 twice, and the set keeps it once, so three values give two ids.
    EXPECT_EQ(change->tiny_id_set, (std::set<uint64_t>{10003, 10004}));
    EXPECT_TRUE(change->user_id_set.empty());
    EXPECT_EQ(change->receive_option, option) << wire;
  }
}

TEST(NoticeDecoderTest, UnreadableContentAddsNothingAndKeepsTheMessage) {
  // The collector has to exist before the first decode, because the whole test counts log lines.
  // It is shared by the table and by the damaged notice after it.
  common::test::LogCollector log;
  struct Case {
    const char* name;
    uint32_t sub_type;
    std::string content;
    bool logged;
  } cases[] = {
      {"tips cut short", 20, B({0x08}), true},
      {"empty group system notice", 23, "", true},
      {"friendship change that is no record", 32, B({0xFF, 0xFF}), true},
      {"a read notice is parsed elsewhere", 92, B({0xFF}), false},
      {"a chat message carries no notice", 6, "", false},
  };
  for (const Case& c : cases) {
    // The record carries a text body, a cloud string and routing data beside the notice content,
    // so the checks can show that these survive when the content cannot be read.
    const std::string record =
        Cat({M(1, {M(1, {V(1, 564), V(2, c.sub_type), V(3, 3), V(8, 3)}),
                   M(2, {M(4, {V(1, kSender), S(12, "g1")})})}),
             M(2, {M(1, {M(2, {M(1, {S(1, "t")})})}), S(2, c.content),
                   S(4, "cloud")})});
    // Lines from earlier cases stay in the collector, so each case compares the count before and
    // after its own decode.
    const size_t before = log.Count("decode notice content failed");
    std::shared_ptr<Message> message = DecodeBytes(record);
    // An empty content is logged as a failure for sub type 23, which needs one, but not for sub
    // type 6, which does not. Sub type 92 is left alone here, so even unreadable bytes cause no
    // log line.
    EXPECT_EQ(log.Count("decode notice content failed") - before,
              c.logged ? 1u : 0u)
        << c.name;
    EXPECT_EQ(message->message_content, c.content) << c.name;
    EXPECT_EQ(message->group_id, "g1") << c.name;
    EXPECT_EQ(message->sequence, 3u) << c.name;
    EXPECT_EQ(message->cloud_custom_string, "cloud") << c.name;
    if (c.sub_type == 6) {
      ASSERT_EQ(message->elements.size(), 1u);
      EXPECT_TRUE(dynamic_cast<TextElement*>(message->elements[0].get()));
    }
  }

  // A damaged part of a notice drops that part only.
  std::shared_ptr<Message> message = DecodeBytes(GroupNotice(
      20, 2,
      Cat({V(1, 7), S(5, B({0x08})), M(5, {V(1, 10004), V(2, 60)}),
           S(7, B({0x42, 0x09})), M(7, {S(8, "t2")}), V(8, 3)})));
  // Numbers 5 and 7 each hold one damaged entry followed by a good one. The good ones must be the
  // only ones in their lists, and the member count written after them must still be read.
  auto* tips = OnlyElement<GroupTipsElement>(*message);
  ASSERT_TRUE(tips);
  ASSERT_EQ(tips->group_member_info_change_list.size(), 1u);
  EXPECT_EQ(tips->group_member_info_change_list[0].shutup_time, 60u);
  ASSERT_EQ(tips->target_user_info_list.size(), 1u);
  EXPECT_EQ(tips->target_user_info_list[0].user_id, "t2");
  EXPECT_EQ(tips->member_count, 3u);
  // These counts cover the whole log of the test, so they also show that none of the table's cases
  // wrote such a line.
  EXPECT_EQ(log.Count("decode record failed|record:member change"), 1u);
  EXPECT_EQ(log.Count("decode record failed|record:target"), 1u);
}

// Each notice decoder must accept a null content and answer with an empty result. The two
// functions that fill a caller's structure must leave it untouched.
TEST(NoticeDecoderTest, NullContentGivesNoElement) {
  EXPECT_FALSE(MessageDecoder::DecodeGroupTipsMessage(nullptr, "g", "n",
                                                      Platform::kIOS));
  EXPECT_FALSE(MessageDecoder::DecodeGroupSystemMessage(nullptr, "g", "n",
                                                        Platform::kIOS));
  EXPECT_FALSE(MessageDecoder::DecodeGroupAtSystemMessage(nullptr, "g", "n",
                                                          Platform::kIOS));
  EXPECT_FALSE(MessageDecoder::DecodeFriendshipChangeMessage(nullptr, 1));
  EXPECT_FALSE(MessageDecoder::DecodeFriendInfoChangeMessage(nullptr));
  EXPECT_FALSE(MessageDecoder::DecodeConversationSystemMessage(nullptr));
  EXPECT_FALSE(
      MessageDecoder::DecodeUserReceiveMessageOptionNotifyMessage(nullptr));
  // The structures are filled beforehand because an empty one could not show the difference
  // between being left alone and being cleared.
  UserInfo user;
  user.nick_name = "kept";
  MessageDecoder::DecodeExtraUserInfo(nullptr, &user);
  EXPECT_EQ(user.nick_name, "kept");
  GroupMemberInfo member;
  member.name_card = "kept";
  MessageDecoder::DecodeExtraGroupMemberInfo(nullptr, &member);
  EXPECT_EQ(member.name_card, "kept");

  // The content record itself, without a message around it.
  std::unique_ptr<basic::CPBMessageDecoder> content =
      Parse(Cat({V(1, 1), M(2, {M(1, {V(1, 1), V(2, 10003)})})}));
  auto notice = MessageDecoder::DecodeConversationSystemMessage(content.get());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->conversation_list.size(), 1u);
}

// ---- Read, receipt and revoke contents ----

TEST(NoticeContentDecoderTest, ReadNotice) {
  std::vector<C2CUnreadInfo> c2c;
  std::vector<GroupUnreadInfo> groups;
  // The two kinds of entry alternate in the content. Each goes to its own vector and keeps its
  // order there.
  const NoticeContentResult result = DecodeReadNoticeContent(
      Cat({M(4, {V(1, 10003), V(2, 1600000000)}), M(5, {S(1, "g1"), V(2, 9)}),
           M(4, {V(1, 10004)}), M(5, {S(1, "g2")}), V(6, 1)}),
      &c2c, &groups);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.message, "");
  ASSERT_EQ(c2c.size(), 2u);
  EXPECT_EQ(c2c[0].tiny_id, 10003u);
  EXPECT_EQ(c2c[0].message_read_timestamp, 1600000000u);
  EXPECT_EQ(c2c[0].user_id, "");
  EXPECT_EQ(c2c[1].tiny_id, 10004u);
  // An entry without a time is kept with 0 instead of being dropped, as is the second group, which
  // has no sequence.
  EXPECT_EQ(c2c[1].message_read_timestamp, 0u);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].group_id, "g1");
  EXPECT_EQ(groups[0].group_read_sequence, 9u);
  EXPECT_EQ(groups[0].group_latest_sequence, 0u);
  EXPECT_EQ(groups[1].group_id, "g2");
}

TEST(NoticeContentDecoderTest, ReceiptNotice) {
  std::vector<ReceiptInfo> receipts;
  const NoticeContentResult result = DecodeReceiptNoticeContent(
      Cat({V(1, 10003), M(4, {V(2, 100)}), M(4, {V(2, 200)})}), &receipts);
  EXPECT_EQ(result.code, 0);
  ASSERT_EQ(receipts.size(), 2u);
  // The reader's id is written once, at the top of the content, and must be copied into both
  // receipts. Only the times, 100 and 200, differ between them.
  EXPECT_EQ(receipts[0].tiny_id, 10003u);
  EXPECT_EQ(receipts[0].receipt_timestamp, 100u);
  EXPECT_EQ(receipts[1].tiny_id, 10003u);
  EXPECT_EQ(receipts[1].receipt_timestamp, 200u);
}

TEST(NoticeContentDecoderTest, RevokeNotice) {
  std::vector<MessageKey> keys;
  // The group entry is written first and the one-to-one entries after it, so the order checked
  // below cannot come from the input order alone.
  const NoticeContentResult result = DecodeRevokeNoticeContent(
      kSelf,
      Cat({M(4, {S(1, "g1"), V(2, 7), V(5, 10003), V(6, 100), V(7, 0x1FFFFFFFFull)}),
           M(3, {V(1, kSelf), V(2, 10004), V(3, 5), V(4, 0x100000001ull),
                 V(5, 300), V(8, 200)}),
           M(3, {V(1, 10004), V(2, kSelf)})}),
      &keys);
  EXPECT_EQ(result.code, 0);
  ASSERT_EQ(keys.size(), 3u);
  // One-to-one keys first, in wire order.
  EXPECT_EQ(keys[0].message_type, MessageType::kC2C);
  EXPECT_EQ(keys[0].sender_tiny_id, kSelf);
  EXPECT_EQ(keys[0].receiver_tiny_id, 10004u);
  EXPECT_EQ(keys[0].sequence, 5u);
  // This random value and the group's 0x1FFFFFFFF need more than 32 bits. Cut to 32 bits they
  // would turn into 1 and 0xFFFFFFFF, and the comparisons would fail.
  EXPECT_EQ(keys[0].random, 0x100000001ull);
  EXPECT_EQ(keys[0].server_time, 300u);
  EXPECT_EQ(keys[0].client_time, 200u);
  // The flag comes from comparing the entry's sender with the id passed in: the first key was sent
  // by kSelf, the second by 10004 to kSelf.
  EXPECT_TRUE(keys[0].is_message_sender);
  EXPECT_EQ(keys[1].sender_tiny_id, 10004u);
  EXPECT_FALSE(keys[1].is_message_sender);
  EXPECT_EQ(keys[2].message_type, MessageType::kGroup);
  EXPECT_EQ(keys[2].group_id, "g1");
  EXPECT_EQ(keys[2].sequence, 7u);
  EXPECT_EQ(keys[2].sender_tiny_id, 10003u);
  EXPECT_EQ(keys[2].client_time, 100u);
  EXPECT_EQ(keys[2].random, 0x1FFFFFFFFull);
  EXPECT_FALSE(keys[2].is_message_sender);
}

// A receipt or revoke notice is read for its first entries only, however
// many it holds; the rest is checked to be well formed and nothing more.
// An entry that does not parse counts toward the bound and all such entries
// make one log line.
TEST(NoticeContentDecoderTest, ReceiptAndRevokeNoticesAreReadUpToTheirBound) {
  common::test::LogCollector logs;
  const std::string bad_entry = "\xFF";
  {
    std::vector<ReceiptInfo> receipts;
    // The reader's tiny id stands after the entries.
    const NoticeContentResult result = DecodeReceiptNoticeContent(
        Cat({M(4, {V(2, 100)}), S(4, bad_entry), S(4, bad_entry),
             M(4, {V(2, 400)}), M(4, {V(2, 500)}), V(1, 10003)}),
        &receipts, 4);
    // With a bound of 4, the entries 100, bad, bad and 400 use it up and 500 is left out. Two of
    // those four are unreadable, which leaves two receipts.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.unreadable, 2u);
    EXPECT_EQ(result.left_out, 1u);
    ASSERT_EQ(receipts.size(), 2u);
    // The first receipt is written before the id in the content and must carry it all the same, so
    // the id cannot be filled in from what was read so far.
    EXPECT_EQ(receipts[0].tiny_id, 10003u);
    EXPECT_EQ(receipts[0].receipt_timestamp, 100u);
    EXPECT_EQ(receipts[1].tiny_id, 10003u);
    EXPECT_EQ(receipts[1].receipt_timestamp, 400u);
  }
  EXPECT_EQ(logs.Count("decode record failed"), 1u);
  EXPECT_TRUE(logs.Has("decode record failed|record:receipt|count:2"));
  {
    std::vector<MessageKey> keys;
    // Group, one-to-one, group: the bound takes the first two in wire
    // order; the one-to-one key still comes first.
    const NoticeContentResult result = DecodeRevokeNoticeContent(
        kSelf,
        Cat({M(4, {S(1, "g1"), V(2, 1)}), M(3, {V(1, 10004), V(2, kSelf)}),
             M(4, {S(1, "g1"), V(2, 2)})}),
        &keys, 2);
    EXPECT_EQ(result.code, 0);
    // The group entry with sequence 2 is the third in the content and falls outside the bound. The
    // key with sequence 1 below confirms which of the two group entries was kept.
    EXPECT_EQ(result.left_out, 1u);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].message_type, MessageType::kC2C);
    EXPECT_EQ(keys[0].sender_tiny_id, 10004u);
    EXPECT_EQ(keys[1].message_type, MessageType::kGroup);
    EXPECT_EQ(keys[1].sequence, 1u);
  }
  // Content that breaks off past the bound is still not a notice.
  const std::string broken_tail = B({0x22, 0x05, 0x08});
  // The bound of 1 is used up by the good entry, so the break lies in the part that is not turned
  // into results. It must still give 6001, and the good entry must not reach the caller.
  std::vector<ReceiptInfo> receipts;
  EXPECT_EQ(DecodeReceiptNoticeContent(
                Cat({V(1, 10003), M(4, {V(2, 100)}), broken_tail}), &receipts,
                1)
                .code,
            6001);
  EXPECT_TRUE(receipts.empty());
  std::vector<MessageKey> keys;
  EXPECT_EQ(DecodeRevokeNoticeContent(
                kSelf, Cat({M(3, {V(1, 10004), V(2, kSelf)}), broken_tail}),
                &keys, 1)
                .code,
            6001);
  EXPECT_TRUE(keys.empty());
}

TEST(NoticeContentDecoderTest, UnreadableContentOrNoLogin) {
  // Empty content and content that breaks off are treated alike: the three functions return 6001
  // and add nothing to the vectors.
  for (const std::string& content : {std::string(), B({0x22, 0x05, 0x08})}) {
    std::vector<C2CUnreadInfo> c2c;
    std::vector<GroupUnreadInfo> groups;
    NoticeContentResult result = DecodeReadNoticeContent(content, &c2c, &groups);
    EXPECT_EQ(result.code, 6001);
    EXPECT_EQ(result.message, "decode pb failed");
    EXPECT_TRUE(c2c.empty());
    EXPECT_TRUE(groups.empty());

    std::vector<ReceiptInfo> receipts;
    result = DecodeReceiptNoticeContent(content, &receipts);
    EXPECT_EQ(result.code, 6001);
    EXPECT_TRUE(receipts.empty());

    std::vector<MessageKey> keys;
    // A real user id is passed here so that the failure can only come from the content and not
    // from the login check below.
    result = DecodeRevokeNoticeContent(kSelf, content, &keys);
    EXPECT_EQ(result.code, 6001);
    EXPECT_TRUE(keys.empty());
  }

  // Without a logged-in user a revoke cannot be told apart from one of the
  // user's own.
  std::vector<MessageKey> keys;
  // The entry's sender is 0, the same as the id passed in, so a plain comparison would call the
  // message the user's own. The missing login must be reported as 6014 instead, with no keys.
  const NoticeContentResult result =
      DecodeRevokeNoticeContent(0, M(3, {V(1, 0), V(3, 5)}), &keys);
  EXPECT_EQ(result.code, 6014);
  EXPECT_EQ(result.message, "not login");
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace im
