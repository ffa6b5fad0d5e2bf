#ifndef PLATFORM_IOS_SRC_JOV_GROUP_H_
#define PLATFORM_IOS_SRC_JOV_GROUP_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

// The older records of groups, between the core's group records and the
// public group classes. Enumerated fields hold the core's numbers unchanged
// (roles 200 member, 300 administrator, 400 owner; add options, receive
// options, application types and states as the core numbers them); the
// public classes translate them. Strings and objects start nil, numbers 0,
// custom dictionaries empty and mutable (never nil).

// One group's profile with the logged-in user's own membership.
@interface JOVGroupInfo : NSObject {
 @private
  NSString* _groupID;
  NSString* _groupType;
  NSString* _groupName;
  NSString* _notification;
  NSString* _introduction;
  NSString* _faceURL;
  BOOL _allMuted;
  NSString* _owner;
  uint32_t _createTime;
  int32_t _groupAddOpt;
  uint32_t _lastInfoTime;
  uint32_t _lastMessageTime;
  uint32_t _memberCount;
  uint32_t _onlineCount;
  int32_t _role;
  int32_t _recvOpt;
  uint32_t _joinTime;
  NSMutableDictionary* _customInfo;
}
@property(nonatomic, retain) NSString* groupID;
@property(nonatomic, retain) NSString* groupType;
@property(nonatomic, retain) NSString* groupName;
@property(nonatomic, retain) NSString* notification;
@property(nonatomic, retain) NSString* introduction;
@property(nonatomic, retain) NSString* faceURL;
@property(nonatomic, assign) BOOL allMuted;
@property(nonatomic, retain) NSString* owner;
@property(nonatomic, assign) uint32_t createTime;
@property(nonatomic, assign) int32_t groupAddOpt;
@property(nonatomic, assign) uint32_t lastInfoTime;
@property(nonatomic, assign) uint32_t lastMessageTime;
@property(nonatomic, assign) uint32_t memberCount;
@property(nonatomic, assign) uint32_t onlineCount;
// The logged-in user's role, receive option and join time.
@property(nonatomic, assign) int32_t role;
@property(nonatomic, assign) int32_t recvOpt;
@property(nonatomic, assign) uint32_t joinTime;
// String keys to data values.
@property(nonatomic, retain) NSMutableDictionary* customInfo;
@end

// One member of a group.
@interface JOVGroupMemberFullInfo : NSObject {
 @private
  NSString* _userID;
  NSString* _nickName;
  NSString* _friendRemark;
  NSString* _nameCard;
  NSString* _faceURL;
  int32_t _role;
  uint32_t _muteUntil;
  int64_t _joinTime;
  NSMutableDictionary* _customInfo;
  uint32_t _modifyFlag;
}
@property(nonatomic, retain) NSString* userID;
@property(nonatomic, retain) NSString* nickName;
// The logged-in user's friend remark for the member.
@property(nonatomic, retain) NSString* friendRemark;
@property(nonatomic, retain) NSString* nameCard;
@property(nonatomic, retain) NSString* faceURL;
@property(nonatomic, assign) int32_t role;
@property(nonatomic, assign) uint32_t muteUntil;
@property(nonatomic, assign) int64_t joinTime;
// String keys to data values.
@property(nonatomic, retain) NSMutableDictionary* customInfo;
// The fields the public member class changed, as the bits of the core's
// member change (0x2 role, 0x4 mute time, 0x8 name card, 0x10 custom).
@property(nonatomic, assign) uint32_t modifyFlag;
@end

// One change of a group's profile.
@interface JOVGroupChangeInfo : NSObject {
 @private
  int32_t _nativeType;
  NSString* _value;
  NSString* _key;
}
// The core's change type (1 name, 2 introduction, 3 notification, 4 face,
// 5 owner, 6 custom, 7 attribute).
@property(nonatomic, assign) int32_t nativeType;
@property(nonatomic, retain) NSString* value;
@property(nonatomic, retain) NSString* key;
@end

// One member's mute change.
@interface JOVGroupMemberChangeInfo : NSObject {
 @private
  NSString* _userID;
  uint32_t _muteTime;
}
@property(nonatomic, retain) NSString* userID;
@property(nonatomic, assign) uint32_t muteTime;
@end

// One request to join a group, or one invitation.
@interface JOVGroupApplication : NSObject {
 @private
  NSString* _groupID;
  NSString* _fromUser;
  NSString* _fromUserNickName;
  NSString* _fromUserFaceUrl;
  NSString* _toUser;
  uint64_t _addTime;
  NSString* _requestMsg;
  NSString* _handledMsg;
  int32_t _getType;
  int32_t _handleStatus;
  int32_t _handleResult;
  NSString* _authentication;
}
@property(nonatomic, retain) NSString* groupID;
@property(nonatomic, retain) NSString* fromUser;
@property(nonatomic, retain) NSString* fromUserNickName;
@property(nonatomic, retain) NSString* fromUserFaceUrl;
@property(nonatomic, retain) NSString* toUser;
@property(nonatomic, assign) uint64_t addTime;
@property(nonatomic, retain) NSString* requestMsg;
@property(nonatomic, retain) NSString* handledMsg;
// The core's application type (1 join, 2 invitation).
@property(nonatomic, assign) int32_t getType;
// The core's state (1 unhandled, 2 handled by another, 3 handled by me).
@property(nonatomic, assign) int32_t handleStatus;
// The core's answer (1 agree, 2 refuse; 0 while unanswered).
@property(nonatomic, assign) int32_t handleResult;
@property(nonatomic, retain) NSString* authentication;
@end

#endif  // PLATFORM_IOS_SRC_JOV_GROUP_H_
