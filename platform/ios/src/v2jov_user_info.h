#ifndef PLATFORM_IOS_SRC_V2JOV_USER_INFO_H_
#define PLATFORM_IOS_SRC_V2JOV_USER_INFO_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

// User profiles and one-to-one receive options as the programming interface
// hands them out. A profile wraps one older record (JOVUserFullInfo) and
// reads and writes its fields; the record notes each change, so that
// setSelfInfo:succ:fail: sends only the changed fields.

@class JOVUserFullInfo;

typedef NS_ENUM(NSInteger, V2JOVGender) {
  V2JOV_GENDER_UNKNOWN = 0,
  V2JOV_GENDER_MALE = 1,
  V2JOV_GENDER_FEMALE = 2,
};

// Who may add the user as a friend.
typedef NS_ENUM(NSInteger, V2JOVFriendAllowType) {
  V2JOV_FRIEND_ALLOW_ANY = 0,
  V2JOV_FRIEND_NEED_CONFIRM = 1,
  V2JOV_FRIEND_DENY_ANY = 2,
};

// How one-to-one messages from a user are received.
typedef NS_ENUM(NSInteger, V2JOVReceiveMessageOpt) {
  V2JOV_RECEIVE_MESSAGE = 0,
  V2JOV_NOT_RECEIVE_MESSAGE = 1,
  V2JOV_RECEIVE_NOT_NOTIFY_MESSAGE = 2,  // Received without offline push.
};

@interface V2JOVUserInfo : NSObject {
 @protected
  JOVUserFullInfo* _info;
}
// A new empty record.
- (instancetype)init;
// Wraps |info| itself (no copy).
- (instancetype)initWithUserFullInfo:(JOVUserFullInfo*)info;
- (JOVUserFullInfo*)getUserFullInfo;

@property(nonatomic, readonly) NSString* userID;
@property(nonatomic, copy) NSString* nickName;
@property(nonatomic, copy) NSString* faceURL;
@end

@interface V2JOVUserFullInfo : V2JOVUserInfo
@property(nonatomic, copy) NSString* selfSignature;
// A V2JOVGender.
@property(nonatomic, assign) NSInteger gender;
@property(nonatomic, assign) uint32_t role;
@property(nonatomic, assign) uint32_t level;
@property(nonatomic, assign) uint32_t birthday;
// A V2JOVFriendAllowType.
@property(nonatomic, assign) NSInteger allowType;
// Custom fields: string keys to data values. Setting replaces them all.
@property(nonatomic, copy) NSDictionary<NSString*, NSData*>* customInfo;
@end

@interface V2JOVUserReceiveMessageOptInfo : NSObject {
 @private
  NSString* _userID;
  NSInteger _receiveOpt;
}
@property(nonatomic, retain) NSString* userID;
// A V2JOVReceiveMessageOpt.
@property(nonatomic, assign) NSInteger receiveOpt;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_USER_INFO_H_
