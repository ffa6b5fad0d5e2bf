#ifndef PLATFORM_IOS_SRC_V2JOV_FRIENDSHIP_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_FRIENDSHIP_INTERNAL_H_

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "core/include/im_callback.h"
#include "core/include/im_relationship.h"
#import "platform/ios/src/v2jov_manager_friendship.h"

// What the library's own code shares of the friendship records: the
// conversions of the core's lists into public objects (autoreleased, in the
// core's order), used by the operations and the event bridge alike.

namespace jov {

// A V2JOVFriendInfo around a new record per friend.
NSMutableArray* PublicFriendList(const std::vector<im::FriendInfo>& infos);

// The ids as strings, empty ids left out.
NSMutableArray* PublicUserIDList(const std::vector<std::string>& user_ids);

// One public result per user, in the core's order.
V2JOVFriendOperationResult* PublicOperationResult(
    const im::FriendOperationResult& result);
NSMutableArray* PublicOperationResults(
    const std::vector<im::FriendOperationResult>& results);

// The completion of a change answered per user: the success block gets
// PublicOperationResults.
im::IMCallback<const std::vector<im::FriendOperationResult>&> PerUserCompletion(
    V2JOVFriendOperationResultListSucc succ,
    V2JOVFail fail);

// A V2JOVFriendApplication around a new record per application.
NSMutableArray* PublicFriendApplications(
    const std::vector<im::FriendApplication>& applications);

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_V2JOV_FRIENDSHIP_INTERNAL_H_
