// The notice decoders of MessageDecoder: the contents of group tips, group
// system notices, group at-mentions, friendship and friend profile changes,
// conversation notices and receive-option changes, each into the element
// that describes it.

#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/message_record_reader.h"
#include "core/module/utility/message_sub_type.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using Record = std::shared_ptr<const CPBMessageDecoder>;
using record_reader::ForEach;
using record_reader::Read;

// Adds to the end of |ids| in wire order, without clearing it or dropping duplicates.
void AppendTinyIDs(const CPBMessageDecoder& record,
                   uint32_t field,
                   std::vector<uint64_t>* ids) {
  const uint32_t count = record.GetRepeatUInt64Count(field);
  for (uint32_t i = 0; i < count; ++i)
    ids->push_back(record.GetRepeatUInt64(field, i));
}

// The tiny ids of a record {repeated 1} in |field| of |content|.
void DecodeTinyIDList(const CPBMessageDecoder& content,
                      uint32_t field,
                      const char* name,
                      std::vector<uint64_t>* ids) {
  // When Read yields no record, |ids| stays as it was, so the caller cannot tell a missing list
  // from an empty one.
  if (Record list = Read(content, field, name))
    AppendTinyIDs(*list, 1, ids);
}

// A profile field: a text when 3 is present, else a number when 2 is, else
// (where lists are allowed) a text list when 4 is.
UserInfoItem DecodeProfileItem(const CPBMessageDecoder& record,
                               uint64_t tiny_id,
                               bool allow_list) {
  UserInfoItem item;
  item.tiny_id = tiny_id;
  item.key = record.GetStr(1);
  // Only one value is kept: a record with both 2 and 3 gives the text, and the number is dropped.
  // With no usable value the item carries its key alone and value_type keeps its default.
  if (record.Has(3)) {
    item.value_type = UserInfoItem::kValueTypeString;
    item.value_string = record.GetStr(3);
  } else if (record.Has(2)) {
    // Presence decides, not the value, so a number sent as 0 still gives a number item.
    item.value_type = UserInfoItem::kValueTypeNumber;
    item.value_number = record.GetUInt64(2);
  } else if (allow_list && record.Has(4)) {
    item.value_type = UserInfoItem::kValueTypeStringList;
    const uint32_t count = record.GetRepeatStrCount(4);
    for (uint32_t i = 0; i < count; ++i)
      item.value_string_list.push_back(record.GetRepeatStr(4, i));
  }
  return item;
}

// Sets only the type and the text; callers fill in the owner, key or attribute fields that some
// types need besides.
GroupInfoChangeItem ChangeItem(GroupInfoChangeType type,
                               const std::string& value) {
  GroupInfoChangeItem item;
  item.change_type = type;
  item.value = value;
  return item;
}

// Every change a group information record holds, in a fixed order: owner,
// name, face, introduction, notification, attribute, then each custom field.
void DecodeGroupInfoChanges(const CPBMessageDecoder& changes,
                            std::vector<GroupInfoChangeItem>* items) {
  // Each test here asks for presence, not for a non-empty value, so a name or introduction cleared
  // to an empty text is still reported as a change. The owner is a tiny id, so it goes into
  // owner_tiny_id and the text stays empty.
  if (changes.Has(5)) {
    GroupInfoChangeItem owner = ChangeItem(GroupInfoChangeType::kOwner, "");
    owner.owner_tiny_id = changes.GetUInt64(5);
    items->push_back(std::move(owner));
  }
  if (changes.Has(1))
    items->push_back(ChangeItem(GroupInfoChangeType::kName, changes.GetStr(1)));
  if (changes.Has(4)) {
    items->push_back(
        ChangeItem(GroupInfoChangeType::kFaceUrl, changes.GetStr(4)));
  }
  if (changes.Has(2)) {
    items->push_back(
        ChangeItem(GroupInfoChangeType::kIntroduction, changes.GetStr(2)));
  }
  if (changes.Has(3)) {
    items->push_back(
        ChangeItem(GroupInfoChangeType::kNotification, changes.GetStr(3)));
  }
  // All keys of an attribute change share one item, while each custom field below gets its own:
  // three attribute keys give one item with three keys, three custom fields give three items.
  if (Record attribute = Read(changes, 7, "group attribute change")) {
    GroupInfoChangeItem item = ChangeItem(GroupInfoChangeType::kAttribute, "");
    item.attribute_change_type =
        static_cast<GroupAttributeChangeType>(attribute->GetUInt32(1));
    item.attribute_number = attribute->GetUInt64(2);
    const uint32_t count = attribute->GetRepeatStrCount(3);
    for (uint32_t i = 0; i < count; ++i)
      item.attribute_keys.push_back(attribute->GetRepeatStr(3, i));
    items->push_back(std::move(item));
  }
  ForEach(changes, 6, "group custom change",
          [items](const CPBMessageDecoder& custom) {
            GroupInfoChangeItem item =
                ChangeItem(GroupInfoChangeType::kCustom, custom.GetStr(2));
            item.key = custom.GetStr(1);
            items->push_back(std::move(item));
          });
}

// The gate of DecodeNotice, which has to list the same sub types as the switch there. A sub type
// added only here would be decoded and then fall to the default, giving null; one added only there
// would never be reached. Notices outside the list are turned away before their content is looked
// at, so they cause no error line.
bool IsParsedNotice(uint32_t sub_type) {
  switch (static_cast<MessageSubType>(sub_type)) {
    case MessageSubType::kGroupTips:
    case MessageSubType::kGroupTips2:
    case MessageSubType::kGroupSystem:
    case MessageSubType::kFriendshipChange:
    case MessageSubType::kFriendInfoChange:
    case MessageSubType::kConversationSystem:
    case MessageSubType::kGroupAtNotice:
    case MessageSubType::kUserReceiveOptionChange:
      return true;
    default:
      return false;
  }
}

}  // namespace

// static
std::unique_ptr<MessageBaseElement> MessageDecoder::DecodeNotice(
    const Message& message,
    const std::string& group_name) {
  // Null comes back in three cases: the sub type is not one parsed here, the content does not
  // decode, or the chosen reader finds nothing usable. Only the second is logged in this method.
  const uint32_t sub_type = message.message_sub_type;
  if (!IsParsedNotice(sub_type))
    return nullptr;
  const std::string& bytes = message.message_content;
  CPBMessageDecoder content;
  // An empty buffer is a valid protobuf message of all defaults, but here it counts as a failure,
  // so no reader is run on a notice without content.
  if (bytes.empty() || !content.Decode(bytes.data(), bytes.size())) {
    JOV_LOG(kError, common::util::FormatString(
                        "decode notice content failed|sub_type:%u|size:%zu",
                        sub_type, bytes.size()));
    return nullptr;
  }

  std::unique_ptr<MessageBaseElement> element;
  switch (static_cast<MessageSubType>(sub_type)) {
    case MessageSubType::kGroupTips:
    case MessageSubType::kGroupTips2:
      element = DecodeGroupTipsMessage(&content, message.group_id, group_name,
                                       message.platform);
      break;
    case MessageSubType::kGroupSystem:
      element = DecodeGroupSystemMessage(&content, message.group_id, group_name,
                                         message.platform);
      break;
    case MessageSubType::kFriendshipChange:
      // The sender is handed on because the content does not say which way an application went;
      // the reader works that out by comparing the applicant with the sender.
      element = DecodeFriendshipChangeMessage(&content, message.sender_tiny_id);
      break;
    case MessageSubType::kFriendInfoChange:
      element = DecodeFriendInfoChangeMessage(&content);
      break;
    case MessageSubType::kConversationSystem:
      element = DecodeConversationSystemMessage(&content);
      break;
    case MessageSubType::kGroupAtNotice:
      element = DecodeGroupAtSystemMessage(&content, message.group_id,
                                           group_name, message.platform);
      break;
    case MessageSubType::kUserReceiveOptionChange:
      element = DecodeUserReceiveMessageOptionNotifyMessage(&content);
      break;
    default:
      break;
  }
  return element;
}

// static
std::unique_ptr<GroupTipsElement> MessageDecoder::DecodeGroupTipsMessage(
    const CPBMessageDecoder* content,
    const std::string& group_id,
    const std::string& group_name,
    Platform platform) {
  if (!content)
    return nullptr;
  auto tips = std::make_unique<GroupTipsElement>();
  // The number is taken as sent, without a check against the known types, so code that switches on
  // the type needs a default case.
  tips->group_tips_type = static_cast<GroupTipsType>(content->GetUInt32(1));
  tips->operator_tiny_id = content->GetUInt64(2);
  // The ids come from field 3 and the target profiles further down from field 7. Nothing here
  // matches the two, so their lengths and order may differ.
  AppendTinyIDs(*content, 3, &tips->target_tiny_id_list);
  if (Record changes = Read(*content, 4, "group information changes"))
    DecodeGroupInfoChanges(*changes, &tips->group_info_change_list);
  ForEach(*content, 5, "member change",
          [&tips](const CPBMessageDecoder& record) {
            GroupMemberInfoChangeItem item;
            item.tiny_id = record.GetUInt64(1);
            item.shutup_time = record.GetUInt32(2);
            tips->group_member_info_change_list.push_back(std::move(item));
          });
  // One person record feeds both the user and the member info. Without it both keep their
  // defaults, while operator_tiny_id still holds the id from field 2.
  if (Record person = Read(*content, 6, "operator")) {
    DecodeExtraUserInfo(person.get(), &tips->operator_user_info);
    DecodeExtraGroupMemberInfo(person.get(), &tips->operator_member_info);
  }
  // Both lists grow together, once for each person visited, so the same index names the same
  // person in target_user_info_list and target_member_info_list. Any new way out of this callback
  // has to keep them in step.
  ForEach(*content, 7, "target", [&tips](const CPBMessageDecoder& person) {
    UserInfo user;
    GroupMemberInfo member;
    DecodeExtraUserInfo(&person, &user);
    DecodeExtraGroupMemberInfo(&person, &member);
    tips->target_user_info_list.push_back(std::move(user));
    tips->target_member_info_list.push_back(std::move(member));
  });
  tips->member_count = content->GetUInt32(8);
  // The flag tells a reported count of 0 from a notice that carries no count at all; without it
  // both would read as 0.
  if (Record online = Read(*content, 10, "online member count")) {
    tips->has_online_member_count = true;
    tips->online_member_count_info.online_member_count = online->GetUInt32(1);
    tips->online_member_count_info.expired_time = online->GetUInt32(2);
  }
  // The group's id and name come from the caller, not from the content; DecodeNotice passes the
  // message's own group id.
  tips->group_id = group_id;
  tips->group_name = group_name;
  tips->operator_platform = ConvertDevicePlatform(platform);
  return tips;
}

// static
std::unique_ptr<GroupSystemElement> MessageDecoder::DecodeGroupSystemMessage(
    const CPBMessageDecoder* content,
    const std::string& group_id,
    const std::string& group_name,
    Platform platform) {
  if (!content)
    return nullptr;
  auto system = std::make_unique<GroupSystemElement>();
  system->group_system_type =
      static_cast<GroupSystemType>(content->GetUInt32(1));
  system->operator_tiny_id = content->GetUInt64(2);
  system->operate_reason = content->GetStr(5);
  system->custom_info = content->GetStr(6);
  // The same person record layout as in group tips, here in field 7, where group tips keep their
  // targets.
  if (Record person = Read(*content, 7, "operator")) {
    DecodeExtraUserInfo(person.get(), &system->operator_user_info);
    DecodeExtraGroupMemberInfo(person.get(), &system->operator_member_info);
  }
  system->group_id = group_id;
  system->group_name = group_name;
  system->operator_platform = ConvertDevicePlatform(platform);
  return system;
}

// static
std::unique_ptr<GroupAtElement> MessageDecoder::DecodeGroupAtSystemMessage(
    const CPBMessageDecoder* content,
    const std::string& /*group_id*/,
    const std::string& /*group_name*/,
    Platform /*platform*/) {
  if (!content)
    return nullptr;
  auto at = std::make_unique<GroupAtElement>();
  // Here the group id is read from the content, unlike in the tips and system readers; the group
  // id, name and platform passed in are not used.
  at->group_id = content->GetStr(1);
  at->at_message_sequence = content->GetUInt32(2);
  at->at_from_tiny_id = content->GetUInt64(3);
  // One notice may carry several at types; they are kept in wire order, duplicates included.
  const uint32_t count = content->GetRepeatUInt32Count(4);
  for (uint32_t i = 0; i < count; ++i)
    at->at_type.push_back(static_cast<GroupAtType>(content->GetRepeatUInt32(4, i)));
  return at;
}

// static
std::unique_ptr<FriendshipChangeElement>
MessageDecoder::DecodeFriendshipChangeMessage(const CPBMessageDecoder* content,
                                              uint64_t sender_tiny_id) {
  if (!content)
    return nullptr;
  auto change = std::make_unique<FriendshipChangeElement>();
  // The type is read as 64 bits and only the low 32 are kept, so 4294967298 would give the same
  // type as 2.
  change->friendship_change_type = static_cast<FriendshipChangeType>(
      static_cast<uint32_t>(content->GetUInt64(1)));
  // Every list below is read whatever the change type says, so one notice can fill several of
  // them. OnlyAnnouncesOwnApplications in notice_sender_check.cc depends on this: it refuses a
  // notice that fills any list besides the added applications, and could not see a list that was
  // skipped here. A list added to this reader needs a matching test there.
  DecodeTinyIDList(*content, 2, "friends added",
                   &change->friend_add_tiny_id_list);
  DecodeTinyIDList(*content, 3, "friends deleted",
                   &change->friend_del_tiny_id_list);
  if (Record added = Read(*content, 4, "applications added")) {
    ForEach(*added, 1, "application",
            [&change, sender_tiny_id](const CPBMessageDecoder& record) {
              FriendApplication application;
              application.tiny_id = record.GetUInt64(1);
              application.nick_name = record.GetStr(2);
              application.add_source = record.GetStr(3);
              application.add_wording = record.GetStr(4);
              application.add_time = record.GetUInt64(5);
              // An application made by the notice's sender is incoming, any other is outgoing:
              // with sender 42, an application by 42 gives kComeIn and one by 7 gives kSendOut.
              application.application_type =
                  application.tiny_id == sender_tiny_id
                      ? FriendApplicationType::kComeIn
                      : FriendApplicationType::kSendOut;
              change->friend_application_add_list.push_back(
                  std::move(application));
            });
  }
  // Deleted applications arrive as bare ids, but the element holds FriendApplication objects, so
  // the ids are gathered first and then wrapped. Only tiny_id is set in these; the name, wording,
  // time and direction keep their defaults and say nothing about the application.
  std::vector<uint64_t> deleted_applications;
  DecodeTinyIDList(*content, 5, "applications deleted", &deleted_applications);
  for (uint64_t tiny_id : deleted_applications) {
    FriendApplication application;
    application.tiny_id = tiny_id;
    change->friend_application_del_list.push_back(std::move(application));
  }
  DecodeTinyIDList(*content, 6, "black list added",
                   &change->blacklist_add_tiny_id_list);
  DecodeTinyIDList(*content, 7, "black list deleted",
                   &change->blacklist_del_tiny_id_list);
  if (Record updates = Read(*content, 9, "friend updates")) {
    ForEach(*updates, 1, "friend update",
            [&change](const CPBMessageDecoder& record) {
              FriendInfoUpdateItem update;
              // Set before the profile items are read, because the inner callback copies this id
              // into each of them.
              update.friend_tiny_id = record.GetUInt64(1);
              ForEach(record, 2, "profile item",
                      [&update](const CPBMessageDecoder& item) {
                        update.user_info_item_list.push_back(DecodeProfileItem(
                            item, update.friend_tiny_id, true));
                      });
              change->friend_update_list.push_back(std::move(update));
            });
  }
  // The added and deleted friend groups have the same layout, so one loop reads both, each field
  // paired with the list it fills. The pointers lead into *change, which stays alive until the
  // loop is done.
  const std::pair<uint32_t, std::vector<std::string>*> groups[] = {
      {16, &change->friend_group_add_list},
      {17, &change->friend_group_del_list}};
  for (const auto& [field, names] : groups) {
    if (Record list = Read(*content, field, "friend groups")) {
      // Before C++20 a lambda cannot capture a structured binding by its name, so names is copied
      // into a variable of the lambda's own. The copy is a pointer, and the texts still land in
      // the element's list.
      ForEach(*list, 1, "friend group",
              [names = names](const CPBMessageDecoder& record) {
                names->push_back(record.GetStr(1));
              });
    }
  }
  return change;
}

// static
std::unique_ptr<FriendInfoChangeElement>
MessageDecoder::DecodeFriendInfoChangeMessage(
    const CPBMessageDecoder* content) {
  if (!content)
    return nullptr;
  const uint64_t tiny_id = content->GetUInt64(2);
  // An element is made only when field 1 is 1 and a friend is named. A missing field 1 or 2 reads
  // as 0 and is refused as well, without a log line from here.
  if (content->GetUInt32(1) != 1 || tiny_id == 0)
    return nullptr;
  auto change = std::make_unique<FriendInfoChangeElement>();
  change->friend_tiny_id = tiny_id;
  // Text lists are not allowed here, unlike in the friend updates of a friendship change: an item
  // whose only value is in field 4 comes out with its key and no value.
  ForEach(*content, 3, "profile item",
          [&change, tiny_id](const CPBMessageDecoder& item) {
            change->user_info_item_list.push_back(
                DecodeProfileItem(item, tiny_id, false));
          });
  return change;
}

// static
std::unique_ptr<ConversationSystemElement>
MessageDecoder::DecodeConversationSystemMessage(
    const CPBMessageDecoder* content) {
  if (!content)
    return nullptr;
  const uint32_t operation = content->GetUInt32(1);
  // The operation decides which field holds the conversations. The starting 0 never reaches Read,
  // since an unknown operation returns from the switch.
  uint32_t list_field = 0;
  switch (static_cast<ConversationSystemType>(operation)) {
    // Only the field that belongs to the operation is looked at: a deletion whose conversations
    // sit in field 3 finds no list in field 2 and gives null.
    case ConversationSystemType::kDeleted:
      list_field = 2;
      break;
    case ConversationSystemType::kPinned:
    case ConversationSystemType::kUnpinned:
      list_field = 3;
      break;
    default:
      return nullptr;
  }
  Record list = Read(*content, list_field, "conversation list");
  if (!list)
    return nullptr;
  auto notice = std::make_unique<ConversationSystemElement>();
  // Only the three operations named in the switch get this far, so the element never carries an
  // unknown one.
  notice->conversation_system_type = static_cast<int32_t>(operation);
  ForEach(*list, 1, "conversation", [&notice](const CPBMessageDecoder& entry) {
    ConversationItem item;
    // Both ids are copied whatever the conversation type is; the one that the wire leaves out
    // reads as 0 or as an empty text.
    item.conversation_type = static_cast<int32_t>(entry.GetUInt64(1));
    item.tiny_id = entry.GetUInt64(2);
    item.group_id = entry.GetStr(3);
    notice->conversation_list.push_back(std::move(item));
  });
  // A list that gave no conversation is treated like a missing one, so an element returned from
  // here holds at least one.
  if (notice->conversation_list.empty())
    return nullptr;
  return notice;
}

// static
std::unique_ptr<UserReceiveMessageOptionElement>
MessageDecoder::DecodeUserReceiveMessageOptionNotifyMessage(
    const CPBMessageDecoder* content) {
  if (!content)
    return nullptr;
  auto option = std::make_unique<UserReceiveMessageOptionElement>();
  // The ids go into a set, so repeats collapse: 5, 5, 9 leaves 5 and 9. A notice without ids still
  // gives an element, with an empty set, unlike the conversation reader above.
  const uint32_t count = content->GetRepeatUInt64Count(1);
  for (uint32_t i = 0; i < count; ++i)
    option->tiny_id_set.insert(content->GetRepeatUInt64(1, i));
  // The notice carries a single option, which stands for all the ids in the set.
  option->receive_option =
      common::util::ConvertUserMessageRecvOption(content->GetUInt32(2));
  return option;
}

// static
void MessageDecoder::DecodeExtraUserInfo(const CPBMessageDecoder* record,
                                         UserInfo* info) {
  // Without a record |info| is left as the caller passed it, not reset.
  if (!record)
    return;
  info->tiny_id = record->GetUInt64(1);
  info->nick_name = record->GetStr(3);
  info->face_url = record->GetStr(4);
  // The app-defined part for the user sits in field 6 and the one for the member in field 7 of the
  // same record, so the two numbers must not be swapped.
  DecodeAppDefinedUserInfo(*record, 6, info);
  info->user_id = record->GetStr(8);
}

// static
void MessageDecoder::DecodeExtraGroupMemberInfo(const CPBMessageDecoder* record,
                                                GroupMemberInfo* info) {
  if (!record)
    return;
  // Reads the same kind of person record as DecodeExtraUserInfo. Fields 1, 3, 4 and 8 go into both
  // infos, while the role in 2, the name card in 5 and the app-defined part in 7 are read only
  // here. A change to the shared fields has to be made in both methods, or the two infos of one
  // person would disagree.
  info->tiny_id = record->GetUInt64(1);
  info->role = ConvertGroupMemberRole(record->GetUInt32(2));
  info->nick_name = record->GetStr(3);
  info->face_url = record->GetStr(4);
  info->name_card = record->GetStr(5);
  DecodeAppDefinedGroupMemberInfo(*record, 7, info);
  info->user_id = record->GetStr(8);
}

}  // namespace im
