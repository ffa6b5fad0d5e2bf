#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#endif

#import "platform/ios/src/v2jov_group_member_info.h"
#import "platform/ios/src/v2jov_message.h"
#import "platform/ios/src/v2jov_user_info.h"

// The library's programming interface: V2JOVManager, one object per process,
// initialises the library, logs a user in and out, and runs the operations
// of profiles and groups. Every selector may be called on any thread.
// Argument errors call the failure block at once, on the caller's thread;
// every other result, and every listener call, arrives on the main queue.
// A nil block is never called.
//
// On Linux the main queue is the layer's own (platform/ios/compat/
// main_queue.h): the host's main loop drains it.

@class JOVReachability;

// ---- Blocks ----

typedef void (^V2JOVSucc)(void);
typedef void (^V2JOVFail)(int code, NSString* desc);
// Upload progress of a message being sent, in percent.
typedef void (^V2JOVProgress)(uint32_t progress);
typedef void (^V2JOVCreateGroupSucc)(NSString* groupID);
typedef void (^V2JOVUserFullInfoListSucc)(
    NSArray<V2JOVUserFullInfo*>* infoList);
typedef void (^V2JOVUserReceiveMessageOptListSucc)(
    NSArray<V2JOVUserReceiveMessageOptInfo*>* optList);

// ---- Log ----

// Levels of the library's log. Debug, info, warn and error select that
// level; any other value turns the library's log off.
typedef NS_ENUM(NSInteger, V2JOVLogLevel) {
  V2JOV_LOG_NONE = 0,
  V2JOV_LOG_DEBUG = 3,
  V2JOV_LOG_INFO = 4,
  V2JOV_LOG_WARN = 5,
  V2JOV_LOG_ERROR = 6,
};

// One line of the library's log, with its level (the core's number, 0 to 7).
typedef void (^V2JOVLogListener)(V2JOVLogLevel logLevel, NSString* logContent);

// ---- Message priority ----

// Of a group message; the service drops low-priority messages first when a
// group is busy.
typedef NS_ENUM(NSInteger, V2JOVMessagePriority) {
  V2JOV_PRIORITY_DEFAULT = 0,  // Normal.
  V2JOV_PRIORITY_HIGH = 1,
  V2JOV_PRIORITY_NORMAL = 2,
  V2JOV_PRIORITY_LOW = 3,
};

// ---- Login state ----

typedef NS_ENUM(NSInteger, V2JOVLoginStatus) {
  V2JOV_STATUS_LOGINED = 1,
  V2JOV_STATUS_LOGINING = 2,
  V2JOV_STATUS_LOGOUT = 3,
};

// ---- Group types ----

// "Work", "Public", "Meeting" and "AVChatRoom".
FOUNDATION_EXPORT NSString* const GroupType_Work;
FOUNDATION_EXPORT NSString* const GroupType_Public;
FOUNDATION_EXPORT NSString* const GroupType_Meeting;
FOUNDATION_EXPORT NSString* const GroupType_AVChatRoom;

// ---- Listeners ----
// Every method is optional. The library keeps listeners weakly: a listener
// freed without being removed is simply no longer called.

@protocol V2JOVSDKListener <NSObject>
@optional
- (void)onConnecting;
- (void)onConnectSuccess;
- (void)onConnectFailed:(int)code err:(NSString*)err;
// Another login of the same user forced this one offline.
- (void)onKickedOffline;
- (void)onUserSigExpired;
// The logged-in user's own profile changed.
- (void)onSelfInfoUpdated:(V2JOVUserFullInfo*)info;
@end

@class V2JOVGroupChangeInfo;
@class V2JOVGroupMemberChangeInfo;

// The listener of group events: members, profiles, attributes, join
// applications and the group's life cycle. Operators and members are
// V2JOVGroupMemberInfo records.
@protocol V2JOVGroupListener <NSObject>
@optional
- (void)onMemberEnter:(NSString*)groupID
           memberList:(NSArray<V2JOVGroupMemberInfo*>*)memberList;
// Once per member who left.
- (void)onMemberLeave:(NSString*)groupID member:(V2JOVGroupMemberInfo*)member;
- (void)onMemberInvited:(NSString*)groupID
                 opUser:(V2JOVGroupMemberInfo*)opUser
             memberList:(NSArray<V2JOVGroupMemberInfo*>*)memberList;
- (void)onMemberKicked:(NSString*)groupID
                opUser:(V2JOVGroupMemberInfo*)opUser
            memberList:(NSArray<V2JOVGroupMemberInfo*>*)memberList;
- (void)onMemberInfoChanged:(NSString*)groupID
             changeInfoList:
                 (NSArray<V2JOVGroupMemberChangeInfo*>*)changeInfoList;
- (void)onGroupCreated:(NSString*)groupID;
- (void)onGroupDismissed:(NSString*)groupID
                  opUser:(V2JOVGroupMemberInfo*)opUser;
- (void)onGroupRecycled:(NSString*)groupID
                 opUser:(V2JOVGroupMemberInfo*)opUser;
- (void)onGroupInfoChanged:(NSString*)groupID
            changeInfoList:(NSArray<V2JOVGroupChangeInfo*>*)changeInfoList;
// An application to join a group the user administers.
- (void)onReceiveJoinApplication:(NSString*)groupID
                          member:(V2JOVGroupMemberInfo*)member
                        opReason:(NSString*)opReason;
// The user's application was answered: |isAgreeJoin| YES only for an
// approval.
- (void)onApplicationProcessed:(NSString*)groupID
                        opUser:(V2JOVGroupMemberInfo*)opUser
                      opResult:(BOOL)isAgreeJoin
                      opReason:(NSString*)opReason;
- (void)onGrantAdministrator:(NSString*)groupID
                      opUser:(V2JOVGroupMemberInfo*)opUser
                  memberList:(NSArray<V2JOVGroupMemberInfo*>*)memberList;
- (void)onRevokeAdministrator:(NSString*)groupID
                       opUser:(V2JOVGroupMemberInfo*)opUser
                   memberList:(NSArray<V2JOVGroupMemberInfo*>*)memberList;
- (void)onQuitFromGroup:(NSString*)groupID;
// Data the application's server sent to the group's members.
- (void)onReceiveRESTCustomData:(NSString*)groupID data:(NSData*)data;
// The attributes of a live-broadcast room, all of them.
- (void)onGroupAttributeChanged:(NSString*)groupID
                     attributes:(NSMutableDictionary<NSString*, NSString*>*)
                                    attributes;
@end

// The listener of received text and custom data: one call per text or
// custom element of each new message, the user's own included.
@protocol V2JOVSimpleMsgListener <NSObject>
@optional
- (void)onRecvC2CTextMessage:(NSString*)msgID
                      sender:(V2JOVUserInfo*)info
                        text:(NSString*)text;
- (void)onRecvC2CCustomMessage:(NSString*)msgID
                        sender:(V2JOVUserInfo*)info
                    customData:(NSData*)data;
- (void)onRecvGroupTextMessage:(NSString*)msgID
                       groupID:(NSString*)groupID
                        sender:(V2JOVGroupMemberInfo*)info
                          text:(NSString*)text;
- (void)onRecvGroupCustomMessage:(NSString*)msgID
                         groupID:(NSString*)groupID
                          sender:(V2JOVGroupMemberInfo*)info
                      customData:(NSData*)data;
@end

// The listener of whole messages: each new message, the read receipts of
// one-to-one conversations and revoked messages.
@protocol V2JOVAdvancedMsgListener <NSObject>
@optional
- (void)onRecvNewMessage:(V2JOVMessage*)msg;
- (void)onRecvC2CReadReceipt:(NSArray<V2JOVMessageReceipt*>*)receiptList;
// The id of a message its sender revoked.
- (void)onRecvMessageRevoked:(NSString*)msgID;
@end

// ---- Options of initialisation ----

// One server of a private deployment.
@interface V2JOVServerAddress : NSObject {
 @private
  NSString* _ip;
  uint16_t _port;
}
// A numeric address; entries with a nil or empty ip or a port of 0 are
// skipped.
@property(nonatomic, retain) NSString* ip;
@property(nonatomic, assign) uint16_t port;
@end

@interface V2JOVPrivatizationInfo : NSObject {
 @private
  NSArray* _serverAddressList;
  NSString* _serverPublicKey;
}
// V2JOVServerAddress entries, tried in place of the standard servers.
@property(nonatomic, retain) NSArray<V2JOVServerAddress*>* serverAddressList;
// The server's public key for the login key exchange, as given.
@property(nonatomic, retain) NSString* serverPublicKey;
@end

@interface V2JOVSDKConfig : NSObject {
 @private
  V2JOVLogLevel _logLevel;
  V2JOVLogListener _logListener;
  V2JOVPrivatizationInfo* _privatizationInfo;
}
// V2JOV_LOG_DEBUG after init.
@property(nonatomic, assign) V2JOVLogLevel logLevel;
// Hears the library's log lines on the main queue; copied.
@property(nonatomic, copy) V2JOVLogListener logListener;
// nil leaves finding the servers to the library.
@property(nonatomic, retain) V2JOVPrivatizationInfo* privatizationInfo;
@end

// ---- The manager ----

struct V2JOVManagerState;

@interface V2JOVManager : NSObject <V2JOVAdvancedMsgListener> {
 @private
  BOOL _isInit;
  JOVReachability* _networkReachability;
  struct V2JOVManagerState* _state;
}

// The process's manager, made on first use and kept for the life of the
// process. Make the first call before other threads use the manager.
+ (V2JOVManager*)sharedInstance;

// YES between a successful initSDK:config:listener: and unInitSDK.
@property(nonatomic, readonly) BOOL isInit;
// The network monitor of the current initialisation; nil before the first.
@property(nonatomic, readonly) JOVReachability* networkReachability;

// ---- Lifecycle ----

// Initialises the library for the application |sdkAppID| (positive) and
// starts watching the network and the application's state. YES when the
// library is initialised after the call: also when it already was, in which
// case |config| and |listener| are ignored. NO when the id is refused, or
// when the data folder below the home directory (Documents/
// com_ondrel_pelix_data) cannot be made or written, where every login
// would fail.
- (BOOL)initSDK:(int)sdkAppID
         config:(V2JOVSDKConfig*)config
       listener:(id<V2JOVSDKListener>)listener;
// Stops the library; the listeners stay registered.
- (void)unInitSDK;

// Handlers of the application's state and of network changes (the library
// registers them itself).
- (void)appEnterBackground;
- (void)appEnterForeground;
- (void)onNetworkChanged:(NSNotification*)notification;

- (NSString*)getVersion;
// The service's clock in seconds since 1970, as learnt at login.
- (uint64_t)getServerTime;

// ---- Login ----

- (void)login:(NSString*)userID
      userSig:(NSString*)userSig
         succ:(V2JOVSucc)succ
         fail:(V2JOVFail)fail;
- (void)logout:(V2JOVSucc)succ fail:(V2JOVFail)fail;
// nil when nobody is logged in.
- (NSString*)getLoginUser;
- (V2JOVLoginStatus)getLoginStatus;

// ---- Profiles and receive options ----

// The profiles of the users, in the service's order.
- (void)getUsersInfo:(NSArray<NSString*>*)userIDList
                succ:(V2JOVUserFullInfoListSucc)succ
                fail:(V2JOVFail)fail;
// Sends the fields changed on |info| since it was made or fetched.
- (void)setSelfInfo:(V2JOVUserFullInfo*)info
               succ:(V2JOVSucc)succ
               fail:(V2JOVFail)fail;
// |opt| is a V2JOVReceiveMessageOpt.
- (void)setUserReceiveMessageOpt:(NSArray<NSString*>*)userIDList
                             opt:(NSInteger)opt
                            succ:(V2JOVSucc)succ
                            fail:(V2JOVFail)fail;
// The options of the users the service answered for, in ascending id order.
- (void)getUserReceiveMessageOpt:(NSArray<NSString*>*)userIDList
                            succ:(V2JOVUserReceiveMessageOptListSucc)succ
                            fail:(V2JOVFail)fail;

// ---- Groups ----

- (void)setGroupListener:(id<V2JOVGroupListener>)listener;
// A group of |groupType| (one of the GroupType_ constants) without members;
// a nil or empty |groupID| lets the service choose the id.
- (void)createGroup:(NSString*)groupType
            groupID:(NSString*)groupID
          groupName:(NSString*)groupName
               succ:(V2JOVCreateGroupSucc)succ
               fail:(V2JOVFail)fail;
// Applies to join; success does not tell whether the user joined at once or
// waits for approval.
- (void)joinGroup:(NSString*)groupID
              msg:(NSString*)msg
             succ:(V2JOVSucc)succ
             fail:(V2JOVFail)fail;
- (void)quitGroup:(NSString*)groupID succ:(V2JOVSucc)succ fail:(V2JOVFail)fail;
- (void)dismissGroup:(NSString*)groupID
                succ:(V2JOVSucc)succ
                fail:(V2JOVFail)fail;

@end

// ---- Simple messages ----
// A text or custom data to one user or a group in one call. Each returns the
// new message's id at once (nil, with the failure block called at once, for
// an argument refused); the outcome comes later through the blocks.
@interface V2JOVManager (SimpleMessage)

// Refused for a nil or empty text or user id.
- (NSString*)sendC2CTextMessage:(NSString*)text
                             to:(NSString*)userID
                           succ:(V2JOVSucc)succ
                           fail:(V2JOVFail)fail;
// Refused for nil data (empty data is sent) or a nil or empty user id.
- (NSString*)sendC2CCustomMessage:(NSData*)customData
                               to:(NSString*)userID
                             succ:(V2JOVSucc)succ
                             fail:(V2JOVFail)fail;
// |priority| is a V2JOVMessagePriority.
- (NSString*)sendGroupTextMessage:(NSString*)text
                               to:(NSString*)groupID
                         priority:(NSInteger)priority
                             succ:(V2JOVSucc)succ
                             fail:(V2JOVFail)fail;
- (NSString*)sendGroupCustomMessage:(NSData*)customData
                                 to:(NSString*)groupID
                           priority:(NSInteger)priority
                               succ:(V2JOVSucc)succ
                               fail:(V2JOVFail)fail;

// The listener is kept weakly; adding it twice makes it hear each message
// twice. Both take effect on the main queue.
- (void)addSimpleMsgListener:(id<V2JOVSimpleMsgListener>)listener;
- (void)removeSimpleMsgListener:(id<V2JOVSimpleMsgListener>)listener;

@end

#ifdef __cplusplus
// Formats like printf; a text of 2048 bytes or more gives
// "FormatIMLog failed because of too large log, length: <length>".
std::string FormatIMLog(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
#endif

// The manager's further categories.
#import "platform/ios/src/v2jov_manager_message.h"
#import "platform/ios/src/v2jov_message_options.h"
#import "platform/ios/src/v2jov_elem_download.h"
#import "platform/ios/src/v2jov_manager_friendship.h"
#import "platform/ios/src/v2jov_manager_group.h"
#import "platform/ios/src/v2jov_manager_apns.h"
#import "platform/ios/src/v2jov_manager_conversation.h"
#import "platform/ios/src/v2jov_manager_history.h"
#import "platform/ios/src/v2jov_manager_signaling.h"

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_H_
