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

// ---- Friend requests and applications ----

// Which way a friendship goes. Anything else is refused.
typedef NS_ENUM(NSInteger, V2JOVFriendType) {
  V2JOV_FRIEND_TYPE_SINGLE = 1,  // One way.
  V2JOV_FRIEND_TYPE_BOTH = 2,    // Both ways.
};

typedef NS_ENUM(NSInteger, V2JOVFriendApplicationType) {
  V2JOV_FRIEND_APPLICATION_COME_IN = 1,   // Received.
  V2JOV_FRIEND_APPLICATION_SEND_OUT = 2,  // Sent.
  V2JOV_FRIEND_APPLICATION_BOTH = 3,
};

// How acceptFriendApplication:type:succ:fail: answers.
typedef NS_ENUM(NSInteger, V2JOVFriendAcceptType) {
  V2JOV_FRIEND_ACCEPT_AGREE = 0,
  V2JOV_FRIEND_ACCEPT_AGREE_AND_ADD = 1,  // And adds the applicant back.
};

@class JOVFriendApplication;

// A friend request to send.
@interface V2JOVFriendAddApplication : NSObject {
 @private
  NSString* _userID;
  NSString* _friendRemark;
  NSString* _friendGroup;
  NSString* _addWording;
  NSString* _addSource;
  V2JOVFriendType _addType;
}
@property(nonatomic, retain) NSString* userID;
@property(nonatomic, retain) NSString* friendRemark;
// The friend group to put the new friend in.
@property(nonatomic, retain) NSString* friendGroup;
// The message that goes with the request.
@property(nonatomic, retain) NSString* addWording;
@property(nonatomic, retain) NSString* addSource;
// Must be set: 0 after init, which is refused.
@property(nonatomic, assign) V2JOVFriendType addType;
@end

// One friend application, received or sent. Wraps one older record.
@interface V2JOVFriendApplication : NSObject {
 @private
  JOVFriendApplication* _friendApplication;
}
- (instancetype)init;
// Wraps |application| itself (no copy).
- (instancetype)initWithFriendApplication:(JOVFriendApplication*)application;
- (JOVFriendApplication*)getFriendApplication;

@property(nonatomic, retain) JOVFriendApplication* friendApplication;
// The other user of the application.
@property(nonatomic, readonly) NSString* userID;
@property(nonatomic, readonly) NSString* nickName;
@property(nonatomic, readonly) NSString* faceUrl;
@property(nonatomic, readonly) uint64_t addTime;
@property(nonatomic, readonly) NSString* addSource;
@property(nonatomic, readonly) NSString* addWording;
// A V2JOVFriendApplicationType; 0 when the record's direction is unknown.
@property(nonatomic, readonly) V2JOVFriendApplicationType type;
@end

@interface V2JOVFriendApplicationResult : NSObject {
 @private
  uint64_t _unreadCount;
  NSMutableArray* _applicationList;
}
@property(nonatomic, assign) uint64_t unreadCount;
@property(nonatomic, retain)
    NSMutableArray<V2JOVFriendApplication*>* applicationList;
@end

// One user's outcome of a friendship change.
@interface V2JOVFriendOperationResult : NSObject {
 @private
  NSString* _userID;
  NSInteger _resultCode;
  NSString* _resultInfo;
}
@property(nonatomic, retain) NSString* userID;
// 0, or the service's code for this user.
@property(nonatomic, assign) NSInteger resultCode;
@property(nonatomic, retain) NSString* resultInfo;
@end

// The relation to one user.
@interface V2JOVFriendCheckResult : NSObject {
 @private
  NSString* _userID;
  NSInteger _resultCode;
  NSString* _resultInfo;
  V2JOVRelationType _relationType;
}
@property(nonatomic, retain) NSString* userID;
@property(nonatomic, assign) NSInteger resultCode;
@property(nonatomic, retain) NSString* resultInfo;
@property(nonatomic, assign) V2JOVRelationType relationType;
@end

// ---- Friend groups ----

// A named list of friends; the name is its key.
@interface V2JOVFriendGroup : NSObject {
 @private
  NSString* _groupName;
  uint64_t _userCount;
  NSMutableArray* _friendList;
}
@property(nonatomic, retain) NSString* groupName;
@property(nonatomic, assign) uint64_t userCount;
// The user ids of the friends in the group.
@property(nonatomic, retain) NSMutableArray<NSString*>* friendList;
@end

// ---- Listener ----

// The listener of friendship events; every method is optional.
@protocol V2JOVFriendshipListener <NSObject>
@optional
- (void)onFriendApplicationListAdded:
    (NSArray<V2JOVFriendApplication*>*)applicationList;
// The user ids of the applications deleted.
- (void)onFriendApplicationListDeleted:(NSArray<NSString*>*)userIDList;
- (void)onFriendApplicationListRead;
- (void)onFriendListAdded:(NSArray<V2JOVFriendInfo*>*)infoList;
- (void)onFriendListDeleted:(NSArray<NSString*>*)userIDList;
- (void)onBlackListAdded:(NSArray<V2JOVFriendInfo*>*)infoList;
- (void)onBlackListDeleted:(NSArray<NSString*>*)userIDList;
- (void)onFriendProfileChanged:(NSArray<V2JOVFriendInfo*>*)infoList;
@end

// ---- Operations ----

typedef void (^V2JOVFriendInfoListSucc)(NSArray<V2JOVFriendInfo*>* infoList);
typedef void (^V2JOVFriendInfoResultListSucc)(
    NSArray<V2JOVFriendInfoResult*>* resultList);
typedef void (^V2JOVFriendOperationResultSucc)(
    V2JOVFriendOperationResult* result);
typedef void (^V2JOVFriendOperationResultListSucc)(
    NSArray<V2JOVFriendOperationResult*>* resultList);
typedef void (^V2JOVFriendCheckResultListSucc)(
    NSArray<V2JOVFriendCheckResult*>* resultList);
typedef void (^V2JOVFriendApplicationResultSucc)(
    V2JOVFriendApplicationResult* result);
typedef void (^V2JOVFriendGroupListSucc)(NSArray<V2JOVFriendGroup*>* groups);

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

// Friend requests, applications and relation checks.
@interface V2JOVManager (FriendApplication)

// Sends a friend request; refused for a nil request, a nil user id or an
// add type other than one way or both ways.
- (void)addFriend:(V2JOVFriendAddApplication*)application
             succ:(V2JOVFriendOperationResultSucc)succ
             fail:(V2JOVFail)fail;
// |deleteType| and |checkType| are V2JOVFriendTypes; anything else is
// refused, as is a nil or empty list or one holding anything but strings.
- (void)deleteFromFriendList:(NSArray<NSString*>*)userIDList
                  deleteType:(V2JOVFriendType)deleteType
                        succ:(V2JOVFriendOperationResultListSucc)succ
                        fail:(V2JOVFail)fail;
- (void)checkFriend:(NSArray<NSString*>*)userIDList
          checkType:(V2JOVFriendType)checkType
               succ:(V2JOVFriendCheckResultListSucc)succ
               fail:(V2JOVFail)fail;

// The applications received and sent, with the unread count.
- (void)getFriendApplicationList:(V2JOVFriendApplicationResultSucc)succ
                            fail:(V2JOVFail)fail;
// |acceptType| is a V2JOVFriendAcceptType; anything else is refused.
- (void)acceptFriendApplication:(V2JOVFriendApplication*)application
                           type:(NSInteger)acceptType
                           succ:(V2JOVFriendOperationResultSucc)succ
                           fail:(V2JOVFail)fail;
- (void)refuseFriendApplication:(V2JOVFriendApplication*)application
                           succ:(V2JOVFriendOperationResultSucc)succ
                           fail:(V2JOVFail)fail;
// Deletes the applications of the user in the application's direction;
// refused when the direction is unknown.
- (void)deleteFriendApplication:(V2JOVFriendApplication*)application
                           succ:(V2JOVSucc)succ
                           fail:(V2JOVFail)fail;
- (void)setFriendApplicationRead:(V2JOVSucc)succ fail:(V2JOVFail)fail;

@end

// The black list and friend groups. User id lists must be non-empty lists
// of strings.
@interface V2JOVManager (BlackListAndFriendGroup)

- (void)addToBlackList:(NSArray<NSString*>*)userIDList
                  succ:(V2JOVFriendOperationResultListSucc)succ
                  fail:(V2JOVFail)fail;
- (void)deleteFromBlackList:(NSArray<NSString*>*)userIDList
                       succ:(V2JOVFriendOperationResultListSucc)succ
                       fail:(V2JOVFail)fail;
// The black list with the entries' profiles.
- (void)getBlackList:(V2JOVFriendInfoListSucc)succ fail:(V2JOVFail)fail;

// A friend group with its first members (at least one).
- (void)createFriendGroup:(NSString*)groupName
               userIDList:(NSArray<NSString*>*)userIDList
                     succ:(V2JOVFriendOperationResultListSucc)succ
                     fail:(V2JOVFail)fail;
// The named groups; nil, or no name that is not empty, asks for all.
- (void)getFriendGroupList:(NSArray<NSString*>*)groupNameList
                      succ:(V2JOVFriendGroupListSucc)succ
                      fail:(V2JOVFail)fail;
- (void)deleteFriendGroup:(NSArray<NSString*>*)groupNameList
                     succ:(V2JOVSucc)succ
                     fail:(V2JOVFail)fail;
- (void)renameFriendGroup:(NSString*)oldName
                  newName:(NSString*)newName
                     succ:(V2JOVSucc)succ
                     fail:(V2JOVFail)fail;
- (void)addFriendsToFriendGroup:(NSString*)groupName
                     userIDList:(NSArray<NSString*>*)userIDList
                           succ:(V2JOVFriendOperationResultListSucc)succ
                           fail:(V2JOVFail)fail;
- (void)deleteFriendsFromFriendGroup:(NSString*)groupName
                          userIDList:(NSArray<NSString*>*)userIDList
                                succ:(V2JOVFriendOperationResultListSucc)succ
                                fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_FRIENDSHIP_H_
