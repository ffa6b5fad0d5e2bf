#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_GROUP_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_GROUP_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_group_member_info.h"
#import "platform/ios/src/v2jov_manager.h"

// Groups: creation with members, the joined groups, profiles, the local
// group search and the user's receive option in a group. Every operation
// answers as the manager's others do: argument errors at once on the
// caller's thread with 6017, the core's answer later on the main queue.

@class JOVGroupInfo;

// Who may join a group.
typedef NS_ENUM(NSInteger, V2JOVGroupAddOpt) {
  V2JOV_GROUP_ADD_FORBID = 0,
  V2JOV_GROUP_ADD_AUTH = 1,  // An administrator approves.
  V2JOV_GROUP_ADD_ANY = 2,
};

// ---- Group search fields ----
// Bits: an entry of a search's field list may combine them.

FOUNDATION_EXPORT NSNumber* V2JOV_GROUP_SEARCH_FIELD_GROUP_ID;    // 1
FOUNDATION_EXPORT NSNumber* V2JOV_GROUP_SEARCH_FIELD_GROUP_NAME;  // 2

// ---- Member search fields ----

FOUNDATION_EXPORT NSNumber*
    V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_USER_ID;  // 1
FOUNDATION_EXPORT NSNumber*
    V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NICK_NAME;                       // 2
FOUNDATION_EXPORT NSNumber* V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_REMARK;  // 4
FOUNDATION_EXPORT NSNumber*
    V2JOV_GROUP_MEMBER_SEARCH_FIELD_MEMBER_NAME_CARD;  // 8

// Which members a member list asks for; any other value asks for all.
typedef NS_ENUM(NSInteger, V2JOVGroupMemberFilter) {
  V2JOV_GROUP_MEMBER_FILTER_ALL = 0,
  V2JOV_GROUP_MEMBER_FILTER_OWNER = 1,
  V2JOV_GROUP_MEMBER_FILTER_ADMIN = 2,
  V2JOV_GROUP_MEMBER_FILTER_COMMON = 4,
};

// ---- Records ----

// A group's profile, with the logged-in user's membership. Wraps one older
// record and reads and writes its fields; each setter of a field the
// service lets a group change notes it in the modify flag, and
// setGroupInfo:succ:fail: changes exactly the noted fields. Only
// setModifyFlag: clears the flag.
@interface V2JOVGroupInfo : NSObject {
 @private
  uint32_t _modifyFlag;
  JOVGroupInfo* _groupInfo;
}
// A new empty record, nothing noted.
- (instancetype)init;
// Wraps |info| itself (no copy), nothing noted.
- (instancetype)initWithGroupInfo:(JOVGroupInfo*)info;
- (JOVGroupInfo*)getGroupInfo;
- (uint32_t)getModifyFlag;

@property(nonatomic, retain) JOVGroupInfo* groupInfo;
// The bits of the noted fields: 0x1 name, 0x2 notification, 0x4
// introduction, 0x8 face, 0x10 add option, 0x100 all muted, 0x200 custom.
@property(nonatomic, assign) uint32_t modifyFlag;

@property(nonatomic, retain) NSString* groupID;
// One of the GroupType_ constants.
@property(nonatomic, retain) NSString* groupType;
@property(nonatomic, retain) NSString* groupName;
@property(nonatomic, retain) NSString* notification;
@property(nonatomic, retain) NSString* introduction;
@property(nonatomic, retain) NSString* faceURL;
@property(nonatomic, assign) BOOL allMuted;
// String keys to data values; setting stores a copy.
@property(nonatomic, copy) NSDictionary<NSString*, NSData*>* customInfo;
// A V2JOVGroupAddOpt. Setting another value notes the field and keeps the
// stored option.
@property(nonatomic, assign) NSInteger groupAddOpt;
@property(nonatomic, readonly) NSString* owner;
@property(nonatomic, readonly) uint32_t createTime;
@property(nonatomic, readonly) uint32_t lastInfoTime;
@property(nonatomic, readonly) uint32_t lastMessageTime;
@property(nonatomic, readonly) uint32_t memberCount;
@property(nonatomic, readonly) uint32_t onlineCount;
// The logged-in user's role (a V2JOVGroupMemberRole), receive option (a
// V2JOVReceiveMessageOpt) and join time.
@property(nonatomic, readonly) NSInteger role;
@property(nonatomic, readonly) NSInteger recvOpt;
@property(nonatomic, readonly) uint32_t joinTime;
// Writes the owner without noting it.
- (void)setOwner:(NSString*)owner;
@end

// The answer for one group of getGroupsInfo:succ:fail:.
@interface V2JOVGroupInfoResult : NSObject {
 @private
  int _resultCode;
  NSString* _resultMsg;
  V2JOVGroupInfo* _info;
}
// 0 when the group was found.
@property(nonatomic, assign) int resultCode;
@property(nonatomic, retain) NSString* resultMsg;
@property(nonatomic, retain) V2JOVGroupInfo* info;
@end

// One first member of a new group.
@interface V2JOVCreateGroupMemberInfo : NSObject {
 @private
  NSString* _userID;
  NSInteger _role;
}
@property(nonatomic, retain) NSString* userID;
// A V2JOVGroupMemberRole; member after init.
@property(nonatomic, assign) NSInteger role;
@end

// A search of the locally stored groups.
@interface V2JOVGroupSearchParam : NSObject {
 @private
  NSArray* _keywordList;
  NSArray* _searchFieldList;
}
// 1 to 5 keywords; empty ones are left out.
@property(nonatomic, retain) NSArray<NSString*>* keywordList;
// Values of the V2JOV_GROUP_SEARCH_FIELD_ constants.
@property(nonatomic, retain) NSArray<NSNumber*>* searchFieldList;
@end

// One user's outcome of an invitation or a removal.
@interface V2JOVGroupMemberOperationResult : NSObject {
 @private
  NSString* _userID;
  NSInteger _result;
}
@property(nonatomic, retain) NSString* userID;
// The service's result for the user: 0 failed (also for a result the
// library does not know), 1 done, 2 not a valid user, 3 waiting for
// approval.
@property(nonatomic, assign) NSInteger result;
@end

// A search of the locally stored members.
@interface V2JOVGroupMemberSearchParam : NSObject {
 @private
  NSArray* _groupIDList;
  NSArray* _keywordList;
  NSArray* _searchFieldList;
}
// nil or empty searches every stored group.
@property(nonatomic, retain) NSArray<NSString*>* groupIDList;
// At least one keyword; empty ones are left out.
@property(nonatomic, retain) NSArray<NSString*>* keywordList;
// Values of the V2JOV_GROUP_MEMBER_SEARCH_FIELD_ constants.
@property(nonatomic, retain) NSArray<NSNumber*>* searchFieldList;
@end

// ---- Join applications ----

@class JOVGroupApplication;

typedef NS_ENUM(NSInteger, V2JOVGroupApplicationGetType) {
  V2JOV_GROUP_JOIN_APPLICATION_NEED_APPROVED_BY_ADMIN = 0,  // A request.
  V2JOV_GROUP_INVITE_APPLICATION_NEED_APPROVED_BY_INVITEE = 1,
};

typedef NS_ENUM(NSInteger, V2JOVGroupApplicationHandleStatus) {
  V2JOV_GROUP_APPLICATION_HANDLE_STATUS_UNHANDLED = 0,
  V2JOV_GROUP_APPLICATION_HANDLE_STATUS_HANDLED_BY_OTHER = 1,
  V2JOV_GROUP_APPLICATION_HANDLE_STATUS_HANDLED_BY_SELF = 2,
};

// -1 while the application is not answered.
typedef NS_ENUM(NSInteger, V2JOVGroupApplicationHandleResult) {
  V2JOV_GROUP_APPLICATION_HANDLE_RESULT_NONE = -1,
  V2JOV_GROUP_APPLICATION_HANDLE_RESULT_REFUSE = 0,
  V2JOV_GROUP_APPLICATION_HANDLE_RESULT_AGREE = 1,
};

// One request to join a group, or one invitation. Wraps one older record;
// the setters write through to it.
@interface V2JOVGroupApplication : NSObject {
 @private
  JOVGroupApplication* _groupApplication;
}
- (instancetype)init;
// Wraps |application| itself (no copy).
- (instancetype)initWithGroupApplication:(JOVGroupApplication*)application;
- (JOVGroupApplication*)getGroupApplication;

@property(nonatomic, retain) JOVGroupApplication* groupApplication;
@property(nonatomic, copy) NSString* groupID;
// The applicant, or the inviter.
@property(nonatomic, copy) NSString* fromUser;
@property(nonatomic, copy) NSString* fromUserNickName;
@property(nonatomic, copy) NSString* fromUserFaceUrl;
// The user the application is addressed to.
@property(nonatomic, copy) NSString* toUser;
@property(nonatomic, assign) uint64_t addTime;
@property(nonatomic, copy) NSString* requestMsg;
// The answer's text.
@property(nonatomic, copy) NSString* handledMsg;
// A V2JOVGroupApplicationGetType, V2JOVGroupApplicationHandleStatus and
// V2JOVGroupApplicationHandleResult.
@property(nonatomic, assign) NSInteger getType;
@property(nonatomic, assign) NSInteger handleStatus;
@property(nonatomic, assign) NSInteger handleResult;
@end

@interface V2JOVGroupApplicationResult : NSObject {
 @private
  uint64_t _unreadCount;
  NSMutableArray* _applicationList;
}
@property(nonatomic, assign) uint64_t unreadCount;
@property(nonatomic, retain)
    NSMutableArray<V2JOVGroupApplication*>* applicationList;
@end

// ---- Operations ----

typedef void (^V2JOVGroupInfoListSucc)(NSArray<V2JOVGroupInfo*>* groupList);
typedef void (^V2JOVGroupInfoResultListSucc)(
    NSArray<V2JOVGroupInfoResult*>* resultList);

@interface V2JOVManager (Group)

// Creates a group from |info| (name and type must be set; the add option
// goes only when it was set) with |memberList|, whose entries without a
// user id are left out. Answers the new group's id.
- (void)createGroup:(V2JOVGroupInfo*)info
         memberList:(NSArray<V2JOVCreateGroupMemberInfo*>*)memberList
               succ:(V2JOVCreateGroupSucc)succ
               fail:(V2JOVFail)fail;
- (void)getJoinedGroupList:(V2JOVGroupInfoListSucc)succ fail:(V2JOVFail)fail;
// Refused for a nil list, one holding anything but strings, or one without
// a group id that is not empty.
- (void)getGroupsInfo:(NSArray<NSString*>*)groupIDList
                 succ:(V2JOVGroupInfoResultListSucc)succ
                 fail:(V2JOVFail)fail;
- (void)searchGroups:(V2JOVGroupSearchParam*)searchParam
                succ:(V2JOVGroupInfoListSucc)succ
                fail:(V2JOVFail)fail;
// Changes the fields noted on |info|; refused when none was.
- (void)setGroupInfo:(V2JOVGroupInfo*)info
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail;
// The logged-in user's receive option in the group; |opt| is a
// V2JOVReceiveMessageOpt, anything else is refused.
- (void)setReceiveMessageOpt:(NSString*)groupID
                         opt:(NSInteger)opt
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail;

@end

typedef void (^V2JOVGroupMemberInfoResultSucc)(
    uint64_t nextSeq,
    NSArray<V2JOVGroupMemberFullInfo*>* memberList);
typedef void (^V2JOVGroupMemberInfoListSucc)(
    NSArray<V2JOVGroupMemberFullInfo*>* memberList);
// One dictionary per group with matches: the group id to its members.
typedef void (^V2JOVGroupSearchGroupMembersSucc)(
    NSArray<NSDictionary<NSString*, NSArray<V2JOVGroupMemberFullInfo*>*>*>*
        memberList);
typedef void (^V2JOVGroupMemberOperationResultListSucc)(
    NSArray<V2JOVGroupMemberOperationResult*>* resultList);

// The members of groups. User id lists must hold strings only and at least
// one that is not empty.
@interface V2JOVManager (GroupMember)

// One page of the members: |nextSeq| 0 asks for the first; the success
// block gets the cursor of the next page with the members. |filter| is a
// V2JOVGroupMemberFilter.
- (void)getGroupMemberList:(NSString*)groupID
                    filter:(NSInteger)filter
                   nextSeq:(uint64_t)nextSeq
                      succ:(V2JOVGroupMemberInfoResultSucc)succ
                      fail:(V2JOVFail)fail;
- (void)getGroupMembersInfo:(NSString*)groupID
                 memberList:(NSArray<NSString*>*)memberList
                       succ:(V2JOVGroupMemberInfoListSucc)succ
                       fail:(V2JOVFail)fail;
- (void)searchGroupMembers:(V2JOVGroupMemberSearchParam*)searchParam
                      succ:(V2JOVGroupSearchGroupMembersSucc)succ
                      fail:(V2JOVFail)fail;
// Changes the fields noted on |info|; refused when none was.
- (void)setGroupMemberInfo:(NSString*)groupID
                      info:(V2JOVGroupMemberFullInfo*)info
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;
// Mutes the member until |seconds| (0 lifts the mute), as the core names
// the time.
- (void)muteGroupMember:(NSString*)groupID
                 member:(NSString*)userID
               muteTime:(uint32_t)seconds
                   succ:(V2JOVSucc)succ
                   fail:(V2JOVFail)fail;
- (void)inviteUserToGroup:(NSString*)groupID
                 userList:(NSArray<NSString*>*)userList
                     succ:(V2JOVGroupMemberOperationResultListSucc)succ
                     fail:(V2JOVFail)fail;
// |reason| goes to the service with the removal.
- (void)kickGroupMember:(NSString*)groupID
             memberList:(NSArray<NSString*>*)memberList
                 reason:(NSString*)reason
                   succ:(V2JOVGroupMemberOperationResultListSucc)succ
                   fail:(V2JOVFail)fail;
// |role| is a V2JOVGroupMemberRole other than undefined; anything else is
// refused.
- (void)setGroupMemberRole:(NSString*)groupID
                    member:(NSString*)userID
                   newRole:(NSInteger)role
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;
- (void)transferGroupOwner:(NSString*)groupID
                    member:(NSString*)userID
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;

@end

typedef void (^V2JOVGroupAttributeListSucc)(
    NSMutableDictionary<NSString*, NSString*>* groupAttributeList);
typedef void (^V2JOVGroupOnlineMemberCountSucc)(uint32_t count);
typedef void (^V2JOVGroupApplicationResultSucc)(
    V2JOVGroupApplicationResult* result);

// Attributes of live-broadcast rooms, online counts and join applications.
@interface V2JOVManager (GroupApplication)

// Replaces every attribute of the room with |attributes| (string keys to
// string values, at least one).
- (void)initGroupAttributes:(NSString*)groupID
                 attributes:(NSDictionary<NSString*, NSString*>*)attributes
                       succ:(V2JOVSucc)succ
                       fail:(V2JOVFail)fail;
// Changes the given attributes only.
- (void)setGroupAttributes:(NSString*)groupID
                attributes:(NSDictionary<NSString*, NSString*>*)attributes
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;
// nil or empty |keys| deletes, or reads, every attribute.
- (void)deleteGroupAttributes:(NSString*)groupID
                         keys:(NSArray<NSString*>*)keys
                         succ:(V2JOVSucc)succ
                         fail:(V2JOVFail)fail;
- (void)getGroupAttributes:(NSString*)groupID
                      keys:(NSArray<NSString*>*)keys
                      succ:(V2JOVGroupAttributeListSucc)succ
                      fail:(V2JOVFail)fail;
- (void)getGroupOnlineMemberCount:(NSString*)groupID
                             succ:(V2JOVGroupOnlineMemberCountSucc)succ
                             fail:(V2JOVFail)fail;

// The applications addressed to the user, with the unread count.
- (void)getGroupApplicationList:(V2JOVGroupApplicationResultSucc)succ
                           fail:(V2JOVFail)fail;
// Answers |application| as it was received, with |reason| (nil for none).
- (void)acceptGroupApplication:(V2JOVGroupApplication*)application
                        reason:(NSString*)reason
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail;
- (void)refuseGroupApplication:(V2JOVGroupApplication*)application
                        reason:(NSString*)reason
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail;
- (void)setGroupApplicationRead:(V2JOVSucc)succ fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_GROUP_H_
