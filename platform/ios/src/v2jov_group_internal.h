#ifndef PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_

#import <Foundation/Foundation.h>

#include <vector>

#include "core/include/im_group.h"
#import "platform/ios/src/v2jov_manager_group.h"

// What the library's own code shares of the group operations and records.

namespace jov {

// A group id that is nil or empty calls |fail|, when not nil, at once with
// 6017 "invalid groupID" and answers false.
bool CheckGroupID(NSString* group_id,
                  void (^fail)(int code, NSString* description));

// A V2JOVGroupInfo around a new record per group (autoreleased, in the
// core's order).
NSMutableArray* PublicGroupInfoList(const std::vector<im::GroupInfo>& infos);

// Members of |cls| (V2JOVGroupMemberInfo or V2JOVGroupMemberFullInfo)
// around a new record per member (autoreleased, in the core's order).
NSMutableArray* PublicMemberList(
    const std::vector<im::GroupMemberInfo>& members,
    Class cls);

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_
