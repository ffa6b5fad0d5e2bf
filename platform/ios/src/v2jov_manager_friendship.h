#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_FRIENDSHIP_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_FRIENDSHIP_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_user_info.h"

// The logged-in user's friends: the friend list and friend records, and the
// listener of friendship events. Every operation answers as the manager's
// others do: argument errors at once on the caller's thread with 6017, the
// core's answer later on the main queue.

@class JOVFriendInfo;

// ---- Relations ----

typedef NS_ENUM(NSInteger, V2JOVRelationType) {
  V2JOV_FRIEND_RELATION_TYPE_NONE = 0,
  V2JOV_FRIEND_RELATION_TYPE_IN_MY_FRIEND_LIST = 1,
  V2JOV_FRIEND_RELATION_TYPE_IN_OTHER_FRIEND_LIST = 2,
  V2JOV_FRIEND_RELATION_TYPE_BOTH_WAY = 3,
};

// ---- Friend search fields ----
// Bits: an entry of a search's field list may combine them.

FOUNDATION_EXPORT NSNumber* V2JOV_FRIEND_SEARCH_FIELD_USER_ID;    // 1
FOUNDATION_EXPORT NSNumber* V2JOV_FRIEND_SEARCH_FIELD_NICK_NAME;  // 2
FOUNDATION_EXPORT NSNumber* V2JOV_FRIEND_SEARCH_FIELD_REMARK;     // 4

// ---- Records ----

// One friend. Wraps one older record and reads and writes its fields; the
// record notes each change of the remark and the custom fields, which
// setFriendInfo:succ:fail: sends. A friend handed out by the library has
// nothing noted.
@interface V2JOVFriendInfo : NSObject {
 @private
  JOVFriendInfo* _friendInfo;
}
// A new empty record.
- (instancetype)init;
// Wraps |info| itself (no copy).
- (instancetype)initWithFriendInfo:(JOVFriendInfo*)info;
- (JOVFriendInfo*)getFriendInfo;

@property(nonatomic, retain) JOVFriendInfo* friendInfo;
@property(nonatomic, copy) NSString* userID;
@property(nonatomic, copy) NSString* friendRemark;
// String keys to data values. Reading hands out the record's own
// dictionary; setting replaces every custom field.
@property(nonatomic, copy) NSDictionary<NSString*, NSData*>* friendCustomInfo;
// The names of the friend groups holding the friend.
@property(nonatomic, readonly) NSArray<NSString*>* friendGroups;
// The friend's profile, a new object on every read.
@property(nonatomic, readonly) V2JOVUserFullInfo* userFullInfo;
@end

// The answer for one user of getFriendsInfo:succ:fail:.
@interface V2JOVFriendInfoResult : NSObject {
 @private
  int _resultCode;
  NSString* _resultInfo;
  V2JOVRelationType _relation;
  V2JOVFriendInfo* _friendInfo;
}
// 0, or the core's code for this user.
@property(nonatomic, assign) int resultCode;
@property(nonatomic, retain) NSString* resultInfo;
@property(nonatomic, assign) V2JOVRelationType relation;
@property(nonatomic, retain) V2JOVFriendInfo* friendInfo;
@end

// A search of the locally stored friends.
@interface V2JOVFriendSearchParam : NSObject {
 @private
  NSArray* _keywordList;
  NSArray* _searchFieldList;
}
// 1 to 5 keywords; empty ones are left out.
@property(nonatomic, retain) NSArray<NSString*>* keywordList;
// Values of the V2JOV_FRIEND_SEARCH_FIELD_ constants.
@property(nonatomic, retain) NSArray<NSNumber*>* searchFieldList;
@end

// ---- Listener ----

// The listener of friendship events; every method is optional.
@protocol V2JOVFriendshipListener <NSObject>
@end

// ---- Operations ----

typedef void (^V2JOVFriendInfoListSucc)(NSArray<V2JOVFriendInfo*>* infoList);
typedef void (^V2JOVFriendInfoResultListSucc)(
    NSArray<V2JOVFriendInfoResult*>* resultList);

@interface V2JOVManager (Friendship)

// Kept weakly, in place of the previous one.
- (void)setFriendListener:(id<V2JOVFriendshipListener>)listener;

- (void)getFriendList:(V2JOVFriendInfoListSucc)succ fail:(V2JOVFail)fail;
// Refused for a nil or empty list, or one holding anything but strings.
- (void)getFriendsInfo:(NSArray<NSString*>*)userIDList
                  succ:(V2JOVFriendInfoResultListSucc)succ
                  fail:(V2JOVFail)fail;
// Sends the fields changed on |info|; refused when nothing was changed.
- (void)setFriendInfo:(V2JOVFriendInfo*)info
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail;
- (void)searchFriends:(V2JOVFriendSearchParam*)searchParam
                 succ:(V2JOVFriendInfoListSucc)succ
                 fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_FRIENDSHIP_H_
