#ifndef PLATFORM_IOS_SRC_JOV_FRIENDSHIP_H_
#define PLATFORM_IOS_SRC_JOV_FRIENDSHIP_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#ifdef __cplusplus
#include <vector>

#include "core/include/im_relationship.h"
#endif

// The older records of users and friends, between the core's records and the
// public classes. The user and friend records note every change the host
// makes to a field the service knows by a profile tag, as one modify item
// per tag (a later change of the same field replaces the earlier item), so
// that an update sends only the changed fields.

struct JOVModifyItems;

// A user's profile. Gender and add-friend option hold the core's numbers.
@interface JOVUserFullInfo : NSObject {
 @private
  NSString* _userID;
  NSString* _nickName;
  NSString* _faceURL;
  NSString* _selfSignature;
  int32_t _coreGender;
  uint32_t _role;
  uint32_t _level;
  uint32_t _birthday;
  int32_t _coreAllowType;
  NSMutableDictionary* _customStringInfo;
  struct JOVModifyItems* _modifyItems;
}

@property(nonatomic, copy) NSString* userID;
// Setting a different value notes "Tag_Profile_IM_Nick".
@property(nonatomic, copy) NSString* nickName;
// "Tag_Profile_IM_Image".
@property(nonatomic, copy) NSString* faceURL;
// "Tag_Profile_IM_SelfSignature".
@property(nonatomic, copy) NSString* selfSignature;
// 0 unknown, 1 male, 2 female; "Tag_Profile_IM_Gender".
@property(nonatomic, assign) int32_t coreGender;
// "Tag_Profile_IM_Role", "Tag_Profile_IM_Level", "Tag_Profile_IM_BirthDay".
@property(nonatomic, assign) uint32_t role;
@property(nonatomic, assign) uint32_t level;
@property(nonatomic, assign) uint32_t birthday;
// 0 anyone may add, 1 confirmation needed, 2 nobody; noted on every set.
@property(nonatomic, assign) int32_t coreAllowType;
// Custom fields: string keys (full "Tag_Profile_Custom_" tags) to data.
// Setting replaces every custom field: the record then holds the given
// entries, each key given the prefix unless it has it, and the noted custom
// items are exactly those entries. The getter hands out the record's own
// dictionary.
@property(nonatomic, retain) NSMutableDictionary* customStringInfo;

#ifdef __cplusplus
// The fields of |info|, with nothing noted as changed.
- (instancetype)initWithNativeInfo:(const im::UserInfo&)info;
// The noted changes, ordered by tag; the record keeps them.
- (std::vector<im::UserInfoItem>)getModifyItemList;
#endif

@end

// A friend: the friendship's fields and the friend's profile.
@interface JOVFriendInfo : NSObject {
 @private
  NSString* _userID;
  NSString* _friendRemark;
  NSMutableArray* _friendGroups;
  NSMutableDictionary* _friendCustomInfo;
  JOVUserFullInfo* _userFullInfo;
  struct JOVModifyItems* _modifyItems;
}

@property(nonatomic, copy) NSString* userID;
// "Tag_SNS_IM_Remark".
@property(nonatomic, copy) NSString* friendRemark;
// The names of the friend groups holding the friend. Setting replaces the
// array's contents (the array object stays); nothing is noted.
@property(nonatomic, retain) NSMutableArray* friendGroups;
// As customStringInfo of JOVUserFullInfo, with the prefix
// "Tag_SNS_Custom_".
@property(nonatomic, retain) NSMutableDictionary* friendCustomInfo;
// The friend's profile; its changes are noted there.
@property(nonatomic, retain) JOVUserFullInfo* userFullInfo;

#ifdef __cplusplus
- (instancetype)initWithNativeInfo:(const im::FriendInfo&)info;
- (std::vector<im::UserInfoItem>)getModifyItemList;
#endif

@end

// One friend application.
@interface JOVFriendApplication : NSObject {
 @private
  NSString* _userID;
  NSString* _nickName;
  NSString* _faceUrl;
  uint64_t _addTime;
  NSString* _addSource;
  NSString* _addWording;
  int32_t _type;
}
@property(nonatomic, copy) NSString* userID;
@property(nonatomic, copy) NSString* nickName;
@property(nonatomic, copy) NSString* faceUrl;
@property(nonatomic, assign) uint64_t addTime;
@property(nonatomic, copy) NSString* addSource;
@property(nonatomic, copy) NSString* addWording;
// The core's direction: 1 received, 2 sent, 3 both (after init).
@property(nonatomic, assign) int32_t type;
@end

#endif  // PLATFORM_IOS_SRC_JOV_FRIENDSHIP_H_
