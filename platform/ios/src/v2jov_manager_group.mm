#import "platform/ios/src/v2jov_manager_group.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_group.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_group_internal.h"

NSNumber* V2JOV_GROUP_SEARCH_FIELD_GROUP_ID = nil;
NSNumber* V2JOV_GROUP_SEARCH_FIELD_GROUP_NAME = nil;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

constexpr uint32_t kModifyName = im::GroupInfoModifyParam::kModifyGroupName;
constexpr uint32_t kModifyNotification =
    im::GroupInfoModifyParam::kModifyNotification;
constexpr uint32_t kModifyIntroduction =
    im::GroupInfoModifyParam::kModifyIntroduction;
constexpr uint32_t kModifyFaceURL = im::GroupInfoModifyParam::kModifyFaceUrl;
constexpr uint32_t kModifyAddOption =
    im::GroupInfoModifyParam::kModifyAddOption;
constexpr uint32_t kModifyAllMuted = im::GroupInfoModifyParam::kModifyAllShutup;
constexpr uint32_t kModifyCustomInfo =
    im::GroupInfoModifyParam::kModifyCustomInfo;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// The core's add option of a public one; 0 (unset) for any other value.
im::GroupAddOption NativeAddOption(NSInteger option) {
  switch (option) {
    case V2JOV_GROUP_ADD_FORBID:
      return im::GroupAddOption::kForbidAny;
    case V2JOV_GROUP_ADD_AUTH:
      return im::GroupAddOption::kNeedAuthentication;
    case V2JOV_GROUP_ADD_ANY:
      return im::GroupAddOption::kAllowAny;
    default:
      return im::GroupAddOption{};
  }
}

// Administrators and the owner keep their role; everyone else joins as a
// member (the core sends no role for one).
im::GroupMemberRole NewMemberRole(NSInteger role) {
  if (role == V2JOV_GROUP_MEMBER_ROLE_ADMIN)
    return im::GroupMemberRole::kAdministrator;
  if (role == V2JOV_GROUP_MEMBER_ROLE_SUPER)
    return im::GroupMemberRole::kOwner;
  return im::GroupMemberRole{};
}

}  // namespace

namespace jov {

bool CheckGroupID(NSString* group_id,
                  void (^fail)(int code, NSString* description)) {
  if (group_id.length > 0)
    return true;
  FailNow(fail, kInvalidParameters, @"invalid groupID");
  return false;
}

NSMutableArray* PublicGroupInfoList(const std::vector<im::GroupInfo>& infos) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:infos.size()];
  for (const im::GroupInfo& info : infos) {
    [list
        addObject:[[[V2JOVGroupInfo alloc]
                      initWithGroupInfo:[JOVConvert convertToOCGroupInfo:info]]
                      autorelease]];
  }
  return list;
}

}  // namespace jov

// ---- Records ----

@implementation V2JOVGroupInfo

@synthesize modifyFlag = _modifyFlag;
@synthesize groupInfo = _groupInfo;

- (instancetype)init {
  if ((self = [super init]))
    _groupInfo = [[JOVGroupInfo alloc] init];
  return self;
}

- (instancetype)initWithGroupInfo:(JOVGroupInfo*)info {
  if ((self = [super init]))
    _groupInfo = [info retain];
  return self;
}

- (void)dealloc {
  [_groupInfo release];
  [super dealloc];
}

- (JOVGroupInfo*)getGroupInfo {
  return _groupInfo;
}

- (uint32_t)getModifyFlag {
  return _modifyFlag;
}

- (NSString*)groupID {
  return _groupInfo.groupID;
}

- (void)setGroupID:(NSString*)groupID {
  _groupInfo.groupID = groupID;
}

// The service's own names of two types read as the interface's.
- (NSString*)groupType {
  NSString* type = _groupInfo.groupType;
  if ([type isEqualToString:@"Private"])
    return GroupType_Work;
  if ([type isEqualToString:@"ChatRoom"])
    return GroupType_Meeting;
  return type;
}

- (void)setGroupType:(NSString*)groupType {
  _groupInfo.groupType = groupType;
}

- (NSString*)groupName {
  return _groupInfo.groupName;
}

- (void)setGroupName:(NSString*)groupName {
  _groupInfo.groupName = groupName;
  _modifyFlag |= kModifyName;
}

- (NSString*)notification {
  return _groupInfo.notification;
}

- (void)setNotification:(NSString*)notification {
  _groupInfo.notification = notification;
  _modifyFlag |= kModifyNotification;
}

- (NSString*)introduction {
  return _groupInfo.introduction;
}

- (void)setIntroduction:(NSString*)introduction {
  _groupInfo.introduction = introduction;
  _modifyFlag |= kModifyIntroduction;
}

- (NSString*)faceURL {
  return _groupInfo.faceURL;
}

- (void)setFaceURL:(NSString*)faceURL {
  _groupInfo.faceURL = faceURL;
  _modifyFlag |= kModifyFaceURL;
}

- (BOOL)allMuted {
  return _groupInfo.allMuted;
}

- (void)setAllMuted:(BOOL)allMuted {
  _groupInfo.allMuted = allMuted;
  _modifyFlag |= kModifyAllMuted;
}

- (NSDictionary*)customInfo {
  return _groupInfo.customInfo;
}

- (void)setCustomInfo:(NSDictionary*)customInfo {
  _groupInfo.customInfo =
      [NSMutableDictionary dictionaryWithDictionary:customInfo];
  _modifyFlag |= kModifyCustomInfo;
}

- (NSInteger)groupAddOpt {
  switch (static_cast<im::GroupAddOption>(_groupInfo.groupAddOpt)) {
    case im::GroupAddOption::kNeedAuthentication:
      return V2JOV_GROUP_ADD_AUTH;
    case im::GroupAddOption::kAllowAny:
      return V2JOV_GROUP_ADD_ANY;
    default:
      return V2JOV_GROUP_ADD_FORBID;
  }
}

- (void)setGroupAddOpt:(NSInteger)groupAddOpt {
  const im::GroupAddOption option = NativeAddOption(groupAddOpt);
  if (option != im::GroupAddOption{})
    _groupInfo.groupAddOpt = static_cast<int32_t>(option);
  _modifyFlag |= kModifyAddOption;
}

- (NSString*)owner {
  return _groupInfo.owner;
}

- (void)setOwner:(NSString*)owner {
  _groupInfo.owner = owner;
}

- (uint32_t)createTime {
  return _groupInfo.createTime;
}

- (uint32_t)lastInfoTime {
  return _groupInfo.lastInfoTime;
}

- (uint32_t)lastMessageTime {
  return _groupInfo.lastMessageTime;
}

- (uint32_t)memberCount {
  return _groupInfo.memberCount;
}

- (uint32_t)onlineCount {
  return _groupInfo.onlineCount;
}

- (NSInteger)role {
  return _groupInfo.role;
}

- (NSInteger)recvOpt {
  return [JOVConvert
      convertToOCGroupMessageReceiveOption:static_cast<
                                               im::GroupMessageReceiveOption>(
                                               _groupInfo.recvOpt)];
}

- (uint32_t)joinTime {
  return _groupInfo.joinTime;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:
          @"V2JOVGroupInfo = groupID:%@ groupType:%@ groupName:%@ "
          @"notification:%@ introduction:%@ faceURL:%@ isAllMuted:%d "
          @"customInfo:%@ owner:%@ createTime:%u groupAddOpt:%ld "
          @"lastInfoTime:%u lastMessageTime:%u memberCount:%u onlineCount:%u "
          @"role:%ld recvOpt:%ld joinTime:%u",
          self.groupID, self.groupType, self.groupName, self.notification,
          self.introduction, self.faceURL, self.allMuted, self.customInfo,
          self.owner, self.createTime, static_cast<long>(self.groupAddOpt),
          self.lastInfoTime, self.lastMessageTime, self.memberCount,
          self.onlineCount, static_cast<long>(self.role),
          static_cast<long>(self.recvOpt), self.joinTime];
}

@end

@implementation V2JOVGroupInfoResult

@synthesize resultCode = _resultCode;
@synthesize resultMsg = _resultMsg;
@synthesize info = _info;

- (void)dealloc {
  [_resultMsg release];
  [_info release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVGroupInfoResult = resultCode:%d "
                                    @"resultMsg:%@ info:%@",
                                    _resultCode, _resultMsg, _info];
}

@end

@implementation V2JOVCreateGroupMemberInfo

@synthesize userID = _userID;
@synthesize role = _role;

- (instancetype)init {
  if ((self = [super init]))
    _role = V2JOV_GROUP_MEMBER_ROLE_MEMBER;
  return self;
}

- (void)dealloc {
  [_userID release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVCreateGroupMemberInfo = userID:%@ role:%ld ",
                       _userID, static_cast<long>(_role)];
}

@end

@implementation V2JOVGroupSearchParam

@synthesize keywordList = _keywordList;
@synthesize searchFieldList = _searchFieldList;

// The exported search fields, made once when the library is loaded.
+ (void)load {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  V2JOV_GROUP_SEARCH_FIELD_GROUP_ID = [[NSNumber numberWithInt:1] retain];
  V2JOV_GROUP_SEARCH_FIELD_GROUP_NAME = [[NSNumber numberWithInt:2] retain];
  [pool drain];
}

- (void)dealloc {
  [_keywordList release];
  [_searchFieldList release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVGroupSearchParam = keywordList:%@ "
                                    @"searchFieldList:%@",
                                    _keywordList, _searchFieldList];
}

@end

// ---- Operations ----

@implementation V2JOVManager (Group)

- (void)createGroup:(V2JOVGroupInfo*)info
         memberList:(NSArray<V2JOVCreateGroupMemberInfo*>*)memberList
               succ:(V2JOVCreateGroupSucc)succ
               fail:(V2JOVFail)fail {
  if (!info) {
    jov::FailNow(fail, kInvalidParameters, @"invalid info");
    return;
  }
  if (!info.groupName) {
    jov::FailNow(fail, kInvalidParameters, @"invalid groupName");
    return;
  }
  if (!info.groupType) {
    jov::FailNow(fail, kInvalidParameters, @"invalid groupType");
    return;
  }
  im::GroupInfo group;
  group.group_name = Native(info.groupName);
  group.group_type = Native(info.groupType);
  if (info.groupID)
    group.group_id = Native(info.groupID);
  if (info.faceURL)
    group.face_url = Native(info.faceURL);
  if (info.introduction)
    group.introduction = Native(info.introduction);
  if (info.notification)
    group.notification = Native(info.notification);
  // An option never set is left to the service's default: a fresh profile
  // reads "forbid", which the host did not choose.
  if ([info getModifyFlag] & kModifyAddOption)
    group.add_option = NativeAddOption(info.groupAddOpt);
  group.custom_info =
      [JOVConvert convertToNativeGroupInfo:[info getGroupInfo]].custom_info;

  std::vector<im::GroupMemberInfo> members;
  for (id entry in memberList) {
    if (![entry isKindOfClass:[V2JOVCreateGroupMemberInfo class]])
      continue;
    V2JOVCreateGroupMemberInfo* member = entry;
    if (!member.userID)
      continue;
    im::GroupMemberInfo native;
    native.user_id = Native(member.userID);
    native.role = NewMemberRole(member.role);
    members.push_back(native);
  }
  jov::Engine::Get()->CreateGroup(
      group, members,
      jov::MakeCompletion<const std::string&>(
          succ, fail, [](const std::string& group_id) {
            return [JOVConvert convertToOCString:&group_id] ?: @"";
          }));
}

- (void)getJoinedGroupList:(V2JOVGroupInfoListSucc)succ fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetJoinedGroupList(
      jov::MakeCompletion<const std::vector<im::GroupInfo>&>(
          succ, fail, &jov::PublicGroupInfoList));
}

- (void)getGroupsInfo:(NSArray<NSString*>*)groupIDList
                 succ:(V2JOVGroupInfoResultListSucc)succ
                 fail:(V2JOVFail)fail {
  if (!groupIDList) {
    jov::FailNow(fail, kInvalidParameters, @"groupIDList is nil");
    return;
  }
  // Every entry must be a string, not only the first.
  std::vector<std::string> group_ids;
  if (!jov::NativeStrings(groupIDList, &group_ids)) {
    jov::FailNow(fail, kInvalidParameters, @"invalid groupIDList");
    return;
  }
  group_ids.erase(std::remove(group_ids.begin(), group_ids.end(), ""),
                  group_ids.end());
  if (group_ids.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"empty groupIDList");
    return;
  }
  jov::Engine::Get()->GetGroupsInfo(
      group_ids,
      jov::MakeCompletion<const std::vector<im::GroupInfoGetResult>&>(
          succ, fail, [](const std::vector<im::GroupInfoGetResult>& results) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:results.size()];
            for (const im::GroupInfoGetResult& result : results) {
              V2JOVGroupInfoResult* entry =
                  [[[V2JOVGroupInfoResult alloc] init] autorelease];
              entry.resultCode = result.result_code;
              entry.resultMsg =
                  [JOVConvert convertToOCString:&result.result_info] ?: @"";
              entry.info = [[[V2JOVGroupInfo alloc]
                  initWithGroupInfo:[JOVConvert
                                        convertToOCGroupInfo:result.group_info]]
                  autorelease];
              [list addObject:entry];
            }
            return static_cast<NSArray*>(list);
          }));
}

- (void)searchGroups:(V2JOVGroupSearchParam*)searchParam
                succ:(V2JOVGroupInfoListSucc)succ
                fail:(V2JOVFail)fail {
  if (!searchParam) {
    jov::FailNow(fail, kInvalidParameters, @"searchParam is invalid");
    return;
  }
  // The bound counts the keywords as given, empty ones included.
  const NSUInteger keywords = searchParam.keywordList.count;
  if (keywords == 0 || keywords > 5) {
    jov::FailNow(fail, kInvalidParameters, @"keywordList is invalid");
    return;
  }
  im::GroupSearchParam param;
  param.keyword_list = jov::NonEmptyStrings(searchParam.keywordList);
  param.search_field_list = jov::SearchFields(searchParam.searchFieldList);
  jov::Engine::Get()->SearchGroups(
      param, jov::MakeCompletion<const std::vector<im::GroupInfo>&>(
                 succ, fail, &jov::PublicGroupInfoList));
}

- (void)setGroupInfo:(V2JOVGroupInfo*)info
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail {
  if (!info) {
    jov::FailNow(fail, kInvalidParameters, @"null info");
    return;
  }
  if (!jov::CheckGroupID(info.groupID, fail))
    return;
  if ([info getModifyFlag] == 0) {
    jov::FailNow(fail, kInvalidParameters, @"invalid group info");
    return;
  }
  im::GroupInfoModifyParam param;
  param.modify_flag = [info getModifyFlag];
  param.group_info = [JOVConvert convertToNativeGroupInfo:[info getGroupInfo]];
  jov::Engine::Get()->SetGroupInfo(param, jov::MakeCompletion<>(succ, fail));
}

- (void)setReceiveMessageOpt:(NSString*)groupID
                         opt:(NSInteger)opt
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  const im::GroupMessageReceiveOption option =
      [JOVConvert convertToNativeGroupMessageReceiveOption:opt];
  if (option == im::GroupMessageReceiveOption{}) {
    jov::FailNow(fail, kInvalidParameters, @"invalid opt");
    return;
  }
  im::GroupMemberInfoModifyParam param;
  param.modify_flag =
      im::GroupMemberInfoModifyParam::kModifyMessageReceiveOption;
  param.member_info.group_id = Native(groupID);
  param.member_info.user_id = jov::Engine::Get()->GetLoginUserID();
  param.member_info.message_receive_option = option;
  jov::Engine::Get()->SetGroupMemberInfo(param,
                                         jov::MakeCompletion<>(succ, fail));
}

@end
