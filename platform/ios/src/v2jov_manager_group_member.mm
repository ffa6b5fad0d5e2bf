#import "platform/ios/src/v2jov_manager_group.h"

#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_group.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_group_internal.h"

using jov::compat::Retained;

NSNumber* V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_USER_ID = nil;
NSNumber* V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NICK_NAME = nil;
NSNumber* V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_REMARK = nil;
NSNumber* V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NAME_CARD = nil;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

using MemberList = std::vector<im::GroupMemberInfo>;
using OperationResults = std::vector<im::GroupMemberOperationResult>;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

bool CheckUserID(NSString* user_id, jov::FailBlock fail) {
  if (user_id.length > 0)
    return true;
  jov::FailNow(fail, kInvalidParameters, @"invalid userID");
  return false;
}

// The refusals of one user id list, by what is wrong with it.
struct UserListTexts {
  NSString* nil_list;
  NSString* not_strings;
};

// The refusals of the lookup and the removal.
const UserListTexts kMemberListTexts = {@"memberList is nil",
                                        @"invalid memberList"};

// The ids of |list|: nil, an entry that is not a string, or no id that is
// not empty is refused; empty ids are left out, duplicates kept.
bool CheckedUserList(NSArray* list,
                     const UserListTexts& texts,
                     std::vector<std::string>* user_ids,
                     jov::FailBlock fail) {
  if (!list) {
    jov::FailNow(fail, kInvalidParameters, texts.nil_list);
    return false;
  }
  std::vector<std::string> collected;
  for (id user_id in list) {
    if (![user_id isKindOfClass:[NSString class]]) {
      jov::FailNow(fail, kInvalidParameters, texts.not_strings);
      return false;
    }
    if ([user_id length] > 0)
      collected.push_back(Native(user_id));
  }
  if (collected.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"empty memberList");
    return false;
  }
  *user_ids = std::move(collected);
  return true;
}

// Public filter 0, 1, 2 and 4 to the core's; any other value asks for all
// members without a role filter.
im::GroupMemberFilterFlag NativeFilter(NSInteger filter) {
  switch (filter) {
    case V2JOV_GROUP_MEMBER_FILTER_ALL:
      return im::GroupMemberFilterFlag::kAll;
    case V2JOV_GROUP_MEMBER_FILTER_OWNER:
      return im::GroupMemberFilterFlag::kOwner;
    case V2JOV_GROUP_MEMBER_FILTER_ADMIN:
      return im::GroupMemberFilterFlag::kAdministrator;
    case V2JOV_GROUP_MEMBER_FILTER_COMMON:
      return im::GroupMemberFilterFlag::kCommon;
    default:
      return im::GroupMemberFilterFlag{};
  }
}

NSArray* FullMembers(const MemberList& members) {
  return jov::PublicMemberList(members, [V2JOVGroupMemberFullInfo class]);
}

NSArray* OperationResultList(const OperationResults& results) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:results.size()];
  for (const im::GroupMemberOperationResult& result : results) {
    V2JOVGroupMemberOperationResult* entry =
        [[[V2JOVGroupMemberOperationResult alloc] init] autorelease];
    entry.userID = [JOVConvert convertToOCString:&result.user_id];
    entry.result = [JOVConvert convertToOCGroupMemberResult:result.result];
    [list addObject:entry];
  }
  return list;
}

}  // namespace

namespace jov {

NSMutableArray* PublicMemberList(
    const std::vector<im::GroupMemberInfo>& members,
    Class cls) {
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:members.size()];
  for (const im::GroupMemberInfo& member : members) {
    JOVGroupMemberFullInfo* record =
        [JOVConvert convertToOCGroupMemberInfo:member];
    [list addObject:[[[cls alloc] initWithGroupMemberInfo:record] autorelease]];
  }
  return list;
}

}  // namespace jov

// ---- Records ----

@implementation V2JOVGroupMemberOperationResult

@synthesize userID = _userID;
@synthesize result = _result;

- (void)dealloc {
  [_userID release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVGroupMemberOperationResult = "
                                    @"userID:%@ result:%ld",
                                    _userID, static_cast<long>(_result)];
}

@end

@implementation V2JOVGroupMemberSearchParam

@synthesize groupIDList = _groupIDList;
@synthesize keywordList = _keywordList;
@synthesize searchFieldList = _searchFieldList;

// The exported search fields, made once when the library is loaded.
+ (void)load {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_USER_ID =
      [[NSNumber numberWithInt:1] retain];
  V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NICK_NAME =
      [[NSNumber numberWithInt:2] retain];
  V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_REMARK =
      [[NSNumber numberWithInt:4] retain];
  V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NAME_CARD =
      [[NSNumber numberWithInt:8] retain];
  [pool drain];
}

- (void)dealloc {
  [_groupIDList release];
  [_keywordList release];
  [_searchFieldList release];
  [super dealloc];
}

- (NSString*)description {
  return
      [NSString stringWithFormat:@"V2JOVGroupMemberSearchParam = "
                                 @"groupIDList:%@, keywordList:%@, "
                                 @"searchFieldList:%@",
                                 _groupIDList, _keywordList, _searchFieldList];
}

@end

// ---- Operations ----

@implementation V2JOVManager (GroupMember)

- (void)getGroupMemberList:(NSString*)groupID
                    filter:(NSInteger)filter
                   nextSeq:(uint64_t)nextSeq
                      succ:(V2JOVGroupMemberInfoResultSucc)succ
                      fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  jov::Engine::Get()->GetGroupMemberList(
      Native(groupID), NativeFilter(filter), nextSeq,
      jov::MakeValuesCompletion<const uint64_t&, const MemberList&>(
          succ, fail, [](const uint64_t& next_seq, const MemberList& members) {
            return std::make_tuple(next_seq,
                                   Retained<NSArray*>(FullMembers(members)));
          }));
}

- (void)getGroupMembersInfo:(NSString*)groupID
                 memberList:(NSArray<NSString*>*)memberList
                       succ:(V2JOVGroupMemberInfoListSucc)succ
                       fail:(V2JOVFail)fail {
  std::vector<std::string> user_ids;
  if (!jov::CheckGroupID(groupID, fail) ||
      !CheckedUserList(memberList, kMemberListTexts, &user_ids, fail)) {
    return;
  }
  jov::Engine::Get()->GetGroupMembersInfo(
      Native(groupID), user_ids,
      jov::MakeCompletion<const MemberList&>(succ, fail, &FullMembers));
}

- (void)searchGroupMembers:(V2JOVGroupMemberSearchParam*)searchParam
                      succ:(V2JOVGroupSearchGroupMembersSucc)succ
                      fail:(V2JOVFail)fail {
  if (!searchParam) {
    jov::FailNow(fail, kInvalidParameters, @"invalid searchParam");
    return;
  }
  if (searchParam.keywordList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"invalid keywordList");
    return;
  }
  im::GroupMemberSearchParam param;
  param.group_id_list = jov::NonEmptyStrings(searchParam.groupIDList);
  param.keyword_list = jov::NonEmptyStrings(searchParam.keywordList);
  param.search_field_list = jov::SearchFields(searchParam.searchFieldList);
  using Found = std::map<std::string, MemberList>;
  jov::Engine::Get()->SearchGroupMembers(
      param,
      jov::MakeCompletion<const Found&>(succ, fail, [](const Found& found) {
        NSMutableArray* list = [NSMutableArray arrayWithCapacity:found.size()];
        for (const auto& [group_id, members] : found) {
          NSString* group = [JOVConvert convertToOCString:&group_id];
          // Groups without a match, or without an id, are left out.
          if (!group || members.empty())
            continue;
          [list
              addObject:[NSDictionary dictionaryWithObject:FullMembers(members)
                                                    forKey:group]];
        }
        return static_cast<NSArray*>(list);
      }));
}

- (void)setGroupMemberInfo:(NSString*)groupID
                      info:(V2JOVGroupMemberFullInfo*)info
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail))
    return;
  if (!info) {
    jov::FailNow(fail, kInvalidParameters, @"null info");
    return;
  }
  JOVGroupMemberFullInfo* record = [info getGroupMemberInfo];
  if (record.modifyFlag == 0) {
    jov::FailNow(fail, kInvalidParameters, @"invalid member info");
    return;
  }
  im::GroupMemberInfoModifyParam param;
  param.modify_flag = record.modifyFlag;
  param.member_info = [JOVConvert convertToNativeGroupMemberInfo:record];
  param.member_info.group_id = Native(groupID);
  jov::Engine::Get()->SetGroupMemberInfo(param,
                                         jov::MakeCompletion<>(succ, fail));
}

- (void)muteGroupMember:(NSString*)groupID
                 member:(NSString*)userID
               muteTime:(uint32_t)seconds
                   succ:(V2JOVSucc)succ
                   fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail) || !CheckUserID(userID, fail))
    return;
  im::GroupMemberInfoModifyParam param;
  param.modify_flag = im::GroupMemberInfoModifyParam::kModifyShutupTime;
  param.member_info.group_id = Native(groupID);
  param.member_info.user_id = Native(userID);
  param.member_info.shutup_time = seconds;
  jov::Engine::Get()->SetGroupMemberInfo(param,
                                         jov::MakeCompletion<>(succ, fail));
}

- (void)inviteUserToGroup:(NSString*)groupID
                 userList:(NSArray<NSString*>*)userList
                     succ:(V2JOVGroupMemberOperationResultListSucc)succ
                     fail:(V2JOVFail)fail {
  std::vector<std::string> user_ids;
  if (!jov::CheckGroupID(groupID, fail) ||
      !CheckedUserList(userList, {@"invalid memberList", @"invalid userList"},
                       &user_ids, fail)) {
    return;
  }
  jov::Engine::Get()->InviteGroupMembers(
      Native(groupID), user_ids, std::string(),
      jov::MakeCompletion<const OperationResults&>(succ, fail,
                                                   &OperationResultList));
}

- (void)kickGroupMember:(NSString*)groupID
             memberList:(NSArray<NSString*>*)memberList
                 reason:(NSString*)reason
                   succ:(V2JOVGroupMemberOperationResultListSucc)succ
                   fail:(V2JOVFail)fail {
  std::vector<std::string> user_ids;
  if (!jov::CheckGroupID(groupID, fail) ||
      !CheckedUserList(memberList, kMemberListTexts, &user_ids, fail)) {
    return;
  }
  jov::Engine::Get()->DeleteGroupMembers(
      Native(groupID), user_ids, Native(reason),
      jov::MakeCompletion<const OperationResults&>(succ, fail,
                                                   &OperationResultList));
}

- (void)setGroupMemberRole:(NSString*)groupID
                    member:(NSString*)userID
                   newRole:(NSInteger)role
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail) || !CheckUserID(userID, fail))
    return;
  if (role != V2JOV_GROUP_MEMBER_ROLE_MEMBER &&
      role != V2JOV_GROUP_MEMBER_ROLE_ADMIN &&
      role != V2JOV_GROUP_MEMBER_ROLE_SUPER) {
    // A role the service does not know would go out as no role.
    jov::FailNow(fail, kInvalidParameters, @"invalid role");
    return;
  }
  im::GroupMemberInfoModifyParam param;
  param.modify_flag = im::GroupMemberInfoModifyParam::kModifyRole;
  param.member_info.group_id = Native(groupID);
  param.member_info.user_id = Native(userID);
  param.member_info.role = static_cast<im::GroupMemberRole>(role);
  jov::Engine::Get()->SetGroupMemberInfo(param,
                                         jov::MakeCompletion<>(succ, fail));
}

- (void)transferGroupOwner:(NSString*)groupID
                    member:(NSString*)userID
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  if (!jov::CheckGroupID(groupID, fail) || !CheckUserID(userID, fail))
    return;
  jov::Engine::Get()->SetGroupOwner(Native(groupID), Native(userID),
                                    jov::MakeCompletion<>(succ, fail));
}

@end
