#import "platform/ios/src/v2jov_manager_friendship.h"

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_relationship.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/v2jov_friendship_internal.h"

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// A friend group's name must not be empty.
bool CheckName(NSString* name, NSString* refusal, jov::FailBlock fail) {
  if (name.length > 0)
    return true;
  jov::FailNow(fail, kInvalidParameters, refusal);
  return false;
}

using OperationResults = std::vector<im::FriendOperationResult>;
using BlackListChange =
    void (jov::Engine::*)(const std::vector<std::string>& user_ids,
                          im::IMCallback<const OperationResults&> completion);
using FriendGroupChange =
    void (jov::Engine::*)(const std::string& group_name,
                          const std::vector<std::string>& user_ids,
                          im::IMCallback<const OperationResults&> completion);

// Adds users to, or removes them from, the black list.
void ChangeBlackList(BlackListChange change,
                     NSArray* user_id_list,
                     V2JOVFriendOperationResultListSucc succ,
                     V2JOVFail fail) {
  std::vector<std::string> user_ids;
  if (!jov::CheckedStrings(user_id_list, @"userIDList is invalid", &user_ids,
                           fail)) {
    return;
  }
  (jov::Engine::Get()->*change)(user_ids, jov::PerUserCompletion(succ, fail));
}

// Makes a friend group with users, or adds or removes its users; a list
// that does not do is refused with |list_refusal|.
void ChangeFriendGroup(FriendGroupChange change,
                       NSString* group_name,
                       NSArray* user_id_list,
                       NSString* list_refusal,
                       V2JOVFriendOperationResultListSucc succ,
                       V2JOVFail fail) {
  std::vector<std::string> user_ids;
  if (!CheckName(group_name, @"groupName is invalid", fail) ||
      !jov::CheckedStrings(user_id_list, list_refusal, &user_ids, fail)) {
    return;
  }
  (jov::Engine::Get()->*change)(Native(group_name), user_ids,
                                jov::PerUserCompletion(succ, fail));
}

}  // namespace

@implementation V2JOVFriendGroup

@synthesize groupName = _groupName;
@synthesize userCount = _userCount;
@synthesize friendList = _friendList;

- (void)dealloc {
  [_groupName release];
  [_friendList release];
  [super dealloc];
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVFriendGroup = groupName:%@ userCount=%llu "
                       @"friends=%@",
                       _groupName, static_cast<unsigned long long>(_userCount),
                       _friendList];
}

@end

@implementation V2JOVManager (BlackListAndFriendGroup)

- (void)addToBlackList:(NSArray<NSString*>*)userIDList
                  succ:(V2JOVFriendOperationResultListSucc)succ
                  fail:(V2JOVFail)fail {
  ChangeBlackList(&jov::Engine::AddToBlackList, userIDList, succ, fail);
}

- (void)deleteFromBlackList:(NSArray<NSString*>*)userIDList
                       succ:(V2JOVFriendOperationResultListSucc)succ
                       fail:(V2JOVFail)fail {
  ChangeBlackList(&jov::Engine::DeleteFromBlackList, userIDList, succ, fail);
}

- (void)getBlackList:(V2JOVFriendInfoListSucc)succ fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetBlackList(
      jov::MakeCompletion<const std::vector<im::FriendInfo>&>(
          succ, fail, [](const std::vector<im::FriendInfo>& infos) {
            return static_cast<NSArray*>(jov::PublicFriendList(infos));
          }));
}

- (void)createFriendGroup:(NSString*)groupName
               userIDList:(NSArray<NSString*>*)userIDList
                     succ:(V2JOVFriendOperationResultListSucc)succ
                     fail:(V2JOVFail)fail {
  ChangeFriendGroup(&jov::Engine::CreateFriendGroup, groupName, userIDList,
                    @"userIDList is invalid", succ, fail);
}

- (void)getFriendGroupList:(NSArray<NSString*>*)groupNameList
                      succ:(V2JOVFriendGroupListSucc)succ
                      fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetFriendGroups(
      jov::NonEmptyStrings(groupNameList),
      jov::MakeCompletion<const std::vector<im::FriendGroup>&>(
          succ, fail, [](const std::vector<im::FriendGroup>& groups) {
            NSMutableArray* list =
                [NSMutableArray arrayWithCapacity:groups.size()];
            for (const im::FriendGroup& group : groups) {
              V2JOVFriendGroup* entry =
                  [[[V2JOVFriendGroup alloc] init] autorelease];
              entry.groupName =
                  [JOVConvert convertToOCString:&group.group_name];
              entry.userCount = group.user_count;
              // A member id the core reports empty names nobody.
              entry.friendList = jov::PublicUserIDList(group.user_id_list);
              [list addObject:entry];
            }
            return static_cast<NSArray*>(list);
          }));
}

- (void)deleteFriendGroup:(NSArray<NSString*>*)groupNameList
                     succ:(V2JOVSucc)succ
                     fail:(V2JOVFail)fail {
  if (groupNameList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"groupNames is invalid");
    return;
  }
  const std::vector<std::string> names = jov::NonEmptyStrings(groupNameList);
  if (names.empty()) {
    jov::FailNow(fail, kInvalidParameters, @"groupNames is empty");
    return;
  }
  jov::Engine::Get()->DeleteFriendGroup(names,
                                        jov::MakeCompletion<>(succ, fail));
}

- (void)renameFriendGroup:(NSString*)oldName
                  newName:(NSString*)newName
                     succ:(V2JOVSucc)succ
                     fail:(V2JOVFail)fail {
  if (!CheckName(oldName, @"oldName is invalid", fail) ||
      !CheckName(newName, @"newName is invalid", fail)) {
    return;
  }
  jov::Engine::Get()->RenameFriendGroup(Native(oldName), Native(newName),
                                        jov::MakeCompletion<>(succ, fail));
}

- (void)addFriendsToFriendGroup:(NSString*)groupName
                     userIDList:(NSArray<NSString*>*)userIDList
                           succ:(V2JOVFriendOperationResultListSucc)succ
                           fail:(V2JOVFail)fail {
  ChangeFriendGroup(&jov::Engine::AddFriendsToFriendGroup, groupName,
                    userIDList, @"identifiers is invalid", succ, fail);
}

- (void)deleteFriendsFromFriendGroup:(NSString*)groupName
                          userIDList:(NSArray<NSString*>*)userIDList
                                succ:(V2JOVFriendOperationResultListSucc)succ
                                fail:(V2JOVFail)fail {
  ChangeFriendGroup(&jov::Engine::DeleteFriendsFromFriendGroup, groupName,
                    userIDList, @"identifiers is invalid", succ, fail);
}

@end
