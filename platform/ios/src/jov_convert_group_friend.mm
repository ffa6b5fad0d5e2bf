#import "platform/ios/src/jov_convert.h"

#include <map>
#include <string>

#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_group.h"

namespace {

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// The core's custom fields into |fields|; an entry whose key converts to nil
// (an empty key) is left out, an empty value gives empty data.
void CustomInfoToOC(const std::map<std::string, std::string>& custom,
                    NSMutableDictionary* fields) {
  for (const auto& [key, value] : custom) {
    NSString* name = OC(key);
    if (!name)
      continue;
    [fields setValue:[JOVConvert convertToOCData:&value] forKey:name];
  }
}

// Entries that are not a string key with a data value are left out.
std::map<std::string, std::string> CustomInfoToNative(NSDictionary* fields) {
  std::map<std::string, std::string> custom;
  for (id key in [fields allKeys]) {
    id value = [fields objectForKey:key];
    if (![key isKindOfClass:[NSString class]] ||
        ![value isKindOfClass:[NSData class]]) {
      continue;
    }
    custom[Native(key)] = [JOVConvert convertToNativeData:value];
  }
  return custom;
}

}  // namespace

@implementation JOVConvert (GroupAndFriend)

+ (JOVGroupInfo*)convertToOCGroupInfo:(const im::GroupInfo&)info {
  JOVGroupInfo* group = [[[JOVGroupInfo alloc] init] autorelease];
  group.groupID = OC(info.group_id);
  group.groupName = OC(info.group_name);
  group.groupType = OC(info.group_type);
  group.notification = OC(info.notification);
  group.introduction = OC(info.introduction);
  group.faceURL = OC(info.face_url);
  group.allMuted = info.is_all_shutup;
  group.owner = OC(info.owner_user_id);
  group.createTime = info.create_time;
  group.groupAddOpt = static_cast<int32_t>(info.add_option);
  group.lastInfoTime = info.group_info_timestamp;
  group.lastMessageTime = info.last_message_timestamp;
  group.memberCount = info.member_count;
  group.onlineCount = info.member_online_count;
  group.role = static_cast<int32_t>(info.group_self_info.role);
  group.recvOpt =
      static_cast<int32_t>(info.group_self_info.message_receive_option);
  group.joinTime = info.group_self_info.join_time;
  CustomInfoToOC(info.custom_info, group.customInfo);
  return group;
}

+ (im::GroupInfo)convertToNativeGroupInfo:(JOVGroupInfo*)group {
  im::GroupInfo info;
  info.group_id = Native(group.groupID);
  info.group_name = Native(group.groupName);
  info.group_type = Native(group.groupType);
  info.notification = Native(group.notification);
  info.introduction = Native(group.introduction);
  info.face_url = Native(group.faceURL);
  info.is_all_shutup = group.allMuted;
  info.owner_user_id = Native(group.owner);
  info.create_time = group.createTime;
  info.add_option = static_cast<im::GroupAddOption>(group.groupAddOpt);
  info.group_info_timestamp = group.lastInfoTime;
  info.last_message_timestamp = group.lastMessageTime;
  info.member_count = group.memberCount;
  info.member_online_count = group.onlineCount;
  info.group_self_info.role = static_cast<im::GroupMemberRole>(group.role);
  info.group_self_info.message_receive_option =
      static_cast<im::GroupMessageReceiveOption>(group.recvOpt);
  info.group_self_info.join_time = group.joinTime;
  info.custom_info = CustomInfoToNative(group.customInfo);
  return info;
}

+ (JOVGroupMemberFullInfo*)convertToOCGroupMemberInfo:
    (const im::GroupMemberInfo&)info {
  JOVGroupMemberFullInfo* member =
      [[[JOVGroupMemberFullInfo alloc] init] autorelease];
  member.userID = OC(info.user_id);
  member.nickName = OC(info.nick_name);
  member.friendRemark = OC(info.remark);
  member.nameCard = OC(info.name_card);
  member.faceURL = OC(info.face_url);
  member.role = static_cast<int32_t>(info.role);
  member.joinTime = info.join_time;
  member.muteUntil = info.shutup_time;
  CustomInfoToOC(info.custom_info, member.customInfo);
  return member;
}

+ (im::GroupMemberInfo)convertToNativeGroupMemberInfo:
    (JOVGroupMemberFullInfo*)member {
  im::GroupMemberInfo info;
  info.user_id = Native(member.userID);
  info.nick_name = Native(member.nickName);
  info.remark = Native(member.friendRemark);
  info.name_card = Native(member.nameCard);
  info.face_url = Native(member.faceURL);
  info.role = static_cast<im::GroupMemberRole>(member.role);
  info.join_time = static_cast<uint32_t>(member.joinTime);
  info.shutup_time = member.muteUntil;
  info.custom_info = CustomInfoToNative(member.customInfo);
  return info;
}

+ (JOVGroupChangeInfo*)convertToOCGroupChangeInfo:
    (const im::GroupInfoChangeItem&)item {
  JOVGroupChangeInfo* change = [[[JOVGroupChangeInfo alloc] init] autorelease];
  change.nativeType = static_cast<int32_t>(item.change_type);
  change.key = OC(item.key);
  change.value = item.change_type == im::GroupInfoChangeType::kOwner
                     ? OC(item.owner_user_id)
                     : OC(item.value);
  return change;
}

+ (im::GroupInfoChangeItem)convertToNativeGroupChangeInfo:
    (JOVGroupChangeInfo*)change {
  im::GroupInfoChangeItem item;
  item.change_type = static_cast<im::GroupInfoChangeType>(change.nativeType);
  item.value = Native(change.value);
  item.key = Native(change.key);
  return item;
}

+ (JOVGroupMemberChangeInfo*)convertToOCGroupMemberChangeInfo:
    (const im::GroupMemberInfoChangeItem&)item {
  JOVGroupMemberChangeInfo* change =
      [[[JOVGroupMemberChangeInfo alloc] init] autorelease];
  change.userID = OC(item.user_id);
  change.muteTime = item.shutup_time;
  return change;
}

+ (im::GroupMemberInfoChangeItem)convertToNativeGroupMemberChangeInfo:
    (JOVGroupMemberChangeInfo*)change {
  im::GroupMemberInfoChangeItem item;
  item.user_id = Native(change.userID);
  item.shutup_time = change.muteTime;
  return item;
}

+ (JOVGroupApplication*)convertToOCGroupApplication:
    (const im::GroupApplication&)application {
  JOVGroupApplication* record =
      [[[JOVGroupApplication alloc] init] autorelease];
  record.groupID = OC(application.group_id);
  record.fromUser = OC(application.from_user_id);
  record.fromUserNickName = OC(application.from_user_nick_name);
  record.fromUserFaceUrl = OC(application.from_user_face_url);
  record.toUser = OC(application.to_user_id);
  record.addTime = application.request_time;
  record.requestMsg = OC(application.request_message);
  record.handledMsg = OC(application.response_message);
  record.getType = static_cast<int32_t>(application.application_type);
  record.handleStatus = static_cast<int32_t>(application.response_status);
  record.handleResult = static_cast<int32_t>(application.response_type);
  record.authentication = OC(application.authentication);
  return record;
}

+ (im::GroupApplication)convertToNativeGroupApplication:
    (JOVGroupApplication*)record {
  im::GroupApplication application;
  application.group_id = Native(record.groupID);
  application.from_user_id = Native(record.fromUser);
  application.from_user_nick_name = Native(record.fromUserNickName);
  application.from_user_face_url = Native(record.fromUserFaceUrl);
  application.to_user_id = Native(record.toUser);
  application.request_time = record.addTime;
  application.request_message = Native(record.requestMsg);
  application.response_message = Native(record.handledMsg);
  application.application_type =
      static_cast<im::GroupApplicationType>(record.getType);
  application.response_status =
      static_cast<im::GroupResponseStatus>(record.handleStatus);
  application.response_type =
      static_cast<im::GroupResponseType>(record.handleResult);
  application.authentication = Native(record.authentication);
  return application;
}

+ (JOVFriendApplication*)convertToOCFriendApplication:
    (const im::FriendApplication&)application {
  JOVFriendApplication* record =
      [[[JOVFriendApplication alloc] init] autorelease];
  record.userID = OC(application.user_id);
  record.nickName = OC(application.nick_name);
  record.faceUrl = OC(application.face_url);
  record.addTime = application.add_time;
  record.addSource = OC(application.add_source);
  record.addWording = OC(application.add_wording);
  record.type = static_cast<int32_t>(application.application_type);
  return record;
}

+ (im::FriendApplication)convertToNativeFriendApplication:
    (JOVFriendApplication*)record {
  im::FriendApplication application;
  application.user_id = Native(record.userID);
  application.nick_name = Native(record.nickName);
  application.face_url = Native(record.faceUrl);
  application.add_time = record.addTime;
  application.add_source = Native(record.addSource);
  application.add_wording = Native(record.addWording);
  application.application_type =
      static_cast<im::FriendApplicationType>(record.type);
  return application;
}

+ (im::MessagePriority)convertToNativePriority:(NSInteger)priority {
  switch (priority) {
    case 0:
    case 2:
      return im::MessagePriority::kNormal;
    case 1:
      return im::MessagePriority::kHigh;
    case 3:
      return im::MessagePriority::kLow;
    default:
      return im::MessagePriority{};
  }
}

+ (NSInteger)convertToOCRelationType:(im::RelationType)type {
  const int32_t value = static_cast<int32_t>(type);
  return value >= 0 && value <= 3 ? value : 0;
}

+ (im::FriendType)convertToNativeFriendType:(NSInteger)type {
  switch (type) {
    case 1:
      return im::FriendType::kSingle;
    case 2:
      return im::FriendType::kBoth;
    default:
      return im::FriendType{};
  }
}

+ (im::FriendApplicationType)convertToNativeFriendApplicationType:
    (NSInteger)type {
  return type >= 1 && type <= 3 ? static_cast<im::FriendApplicationType>(type)
                                : im::FriendApplicationType{};
}

+ (NSInteger)convertToOCFriendApplicationType:(im::FriendApplicationType)type {
  const int32_t value = static_cast<int32_t>(type);
  return value >= 1 && value <= 3 ? value : 0;
}

+ (NSInteger)convertToOCGroupTipsType:(im::GroupTipsType)type {
  const int32_t value = static_cast<int32_t>(type);
  if (value == 1)
    return 1;
  return value >= 2 && value <= 7 ? value + 1 : 0;
}

+ (im::GroupTipsType)convertToNativeGroupTipsType:(NSInteger)type {
  if (type == 1 || type == 2)
    return im::GroupTipsType::kMemberJoin;
  return type >= 3 && type <= 8 ? static_cast<im::GroupTipsType>(type - 1)
                                : im::GroupTipsType::kNone;
}

+ (NSInteger)convertToOCGroupMessageReceiveOption:
    (im::GroupMessageReceiveOption)option {
  const int32_t value = static_cast<int32_t>(option);
  return value >= 1 && value <= 3 ? value - 1 : 0;
}

+ (im::GroupMessageReceiveOption)convertToNativeGroupMessageReceiveOption:
    (NSInteger)option {
  return option >= 0 && option <= 2
             ? static_cast<im::GroupMessageReceiveOption>(option + 1)
             : im::GroupMessageReceiveOption{};
}

+ (NSInteger)convertToOCUserMessageReceiveOption:
    (im::UserMessageReceiveOption)option {
  const int32_t value = static_cast<int32_t>(option);
  return value >= 1 && value <= 3 ? value - 1 : 0;
}

+ (im::UserMessageReceiveOption)convertToNativeUserMessageReceiveOption:
    (NSInteger)option {
  return option >= 0 && option <= 2
             ? static_cast<im::UserMessageReceiveOption>(option + 1)
             : im::UserMessageReceiveOption{};
}

+ (NSInteger)convertToOCGroupApplicationType:(im::GroupApplicationType)type {
  return type == im::GroupApplicationType::kInvite ? 1 : 0;
}

+ (im::GroupApplicationType)convertToNativeGroupApplicationType:
    (NSInteger)type {
  switch (type) {
    case 0:
      return im::GroupApplicationType::kJoin;
    case 1:
      return im::GroupApplicationType::kInvite;
    default:
      return im::GroupApplicationType{};
  }
}

+ (NSInteger)convertToOCGroupResponseType:(im::GroupResponseType)type {
  switch (type) {
    case im::GroupResponseType::kAgree:
      return 1;
    case im::GroupResponseType::kRefuse:
      return 0;
    default:
      return -1;
  }
}

+ (im::GroupResponseType)convertToNativeGroupResponseType:(NSInteger)type {
  switch (type) {
    case 0:
      return im::GroupResponseType::kRefuse;
    case 1:
      return im::GroupResponseType::kAgree;
    default:
      return im::GroupResponseType{};
  }
}

+ (NSInteger)convertToOCGroupResponseStatus:(im::GroupResponseStatus)status {
  const int32_t value = static_cast<int32_t>(status);
  return value >= 1 && value <= 3 ? value - 1 : 0;
}

+ (im::GroupResponseStatus)convertToNativeGroupResponseStatus:
    (NSInteger)status {
  return status >= 0 && status <= 2
             ? static_cast<im::GroupResponseStatus>(status + 1)
             : im::GroupResponseStatus{};
}

+ (NSInteger)convertToOCGroupMemberResult:(int32_t)result {
  return result >= 1 && result <= 4 ? result - 1 : 0;
}

@end
