#ifndef PLATFORM_IOS_SRC_V2JOV_GROUP_MEMBER_INFO_H_
#define PLATFORM_IOS_SRC_V2JOV_GROUP_MEMBER_INFO_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

// Group members as the programming interface hands them out. A member wraps
// one older record (JOVGroupMemberFullInfo); setting a field the service
// lets a member change notes it in the record's modify flag, which a member
// change sends along. A record made by either initialiser starts with no
// change noted.

@class JOVGroupMemberFullInfo;

typedef NS_ENUM(NSInteger, V2JOVGroupMemberRole) {
  V2JOV_GROUP_MEMBER_UNDEFINED = 0,
  V2JOV_GROUP_MEMBER_ROLE_MEMBER = 200,
  V2JOV_GROUP_MEMBER_ROLE_ADMIN = 300,
  V2JOV_GROUP_MEMBER_ROLE_SUPER = 400,  // The owner.
};

@interface V2JOVGroupMemberInfo : NSObject {
 @protected
  JOVGroupMemberFullInfo* _member;
}
- (instancetype)init;
// Wraps |member| itself (no copy) and clears its modify flag.
- (instancetype)initWithGroupMemberInfo:(JOVGroupMemberFullInfo*)member;
- (JOVGroupMemberFullInfo*)getGroupMemberInfo;

@property(nonatomic, copy) NSString* userID;
@property(nonatomic, readonly) NSString* nickName;
// The logged-in user's friend remark for the member.
@property(nonatomic, readonly) NSString* friendRemark;
// Noted as changed when set.
@property(nonatomic, copy) NSString* nameCard;
@property(nonatomic, readonly) NSString* faceURL;
@end

@interface V2JOVGroupMemberFullInfo : V2JOVGroupMemberInfo
// String keys to data values; noted as changed when set.
@property(nonatomic, copy) NSDictionary<NSString*, NSData*>* customInfo;
// A V2JOVGroupMemberRole.
@property(nonatomic, readonly) NSInteger role;
// Muted until then (seconds since 1970).
@property(nonatomic, readonly) uint32_t muteUntil;
@property(nonatomic, readonly) int64_t joinTime;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_GROUP_MEMBER_INFO_H_
