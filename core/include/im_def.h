#ifndef CORE_INCLUDE_IM_DEF_H_
#define CORE_INCLUDE_IM_DEF_H_

#include <stdint.h>

// Enumerations shared by several families of data classes and by the
// services of the core (logger, system configuration, conversations and
// messages). Each is held as a 32-bit number in the records; every value
// that the records can hold is representable, named or not.

namespace im {

// The kind of device the library runs on, or that sent a message.
// 0 is unset; any value outside 1..7 counts as other.
enum class Platform : int32_t {
  kWindows = 1,
  kAndroid = 2,
  kIOS = 3,
  kMac = 4,
  kSimulator = 5,
  kRestAPI = 6,  // Sent by the service's server interface.
  kWeb = 7,
};

// The kind of device or product instance (carried as an unsigned 32-bit
// number in the configuration). 3000 and above are Windows instances.
enum class InstanceType : uint32_t {
  kUnknown = 0,
  kIOS = 1000,  // iPhone.
  kMacOS = 1001,
  kIPad = 1002,
  kXiaoMi = 2000,
  kHuaWei = 2001,
  kMeizu = 2003,
  kOPPO = 2004,
  kVivo = 2005,
  kOtherAndroid = 2999,
  kWindows = 3000,
};

// Bit mask of the local address families; 0 is unknown.
enum class IPType : int32_t {
  kIPv4 = 1,
  kIPv6 = 2,
  kMix = 3,
};

// The network the device uses. Cellular networks carry the platform's
// radio-technology code as is (2, 101, 102, 104, 107, 111 are 2G;
// 98, 99, 103, 105, 106, 108 to 110, 112, 114, 115 are 3G; 113 is 4G).
enum class NetworkType : int32_t {
  kNotSet = -1,
  kUndefined = 0,
  kWifi = 1,
};

// Both the platform's network status and the long connection's status.
enum class NetworkStatus : int32_t {
  kDisconnected = 0,
  kConnecting = 1,
  kConnected = 2,
};

// The login module's state, mirrored into status slot 2003 for the other
// modules; 0 before the module first writes it.
enum class LoginStatus : int32_t {
  kLogined = 1,
  kLogining = 2,
  kUnLogined = 3,  // The initial state.
  kLogouting = 4,
};

// Levels of the library's own log, compared as integers.
enum class LogLevel : int32_t {
  kNone = 0,
  kTest = 1,
  kVerbose = 2,
  kDebug = 3,
  kInfo = 4,
  kWarn = 5,
  kError = 6,
  kAssert = 7,
};

// A conversation's kind; 0 and every other value are invalid.
enum class ConversationType : int32_t {
  kC2C = 1,
  kGroup = 2,
};

// How a group message mentions the logged-in user.
enum class GroupAtType : int32_t {
  kAtMe = 1,
  kAtAll = 2,
};

// The one-to-one receive option. The service numbers them one lower.
// 0 stands for an unknown value.
enum class UserMessageReceiveOption : int32_t {
  kAutoReceive = 1,
  kNotReceive = 2,
  kReceiveNotPush = 3,  // Received without offline push.
};

// ---- Relationships ----

// 0 and any other value read as unknown.
enum class Gender : int32_t {
  kMale = 1,
  kFemale = 2,
};

enum class FriendAllowType : int32_t {
  kAllowAny = 0,
  kNeedConfirm = 1,
  kDenyAny = 2,
};

enum class FriendType : int32_t {
  kSingle = 1,  // One way.
  kBoth = 2,    // Both ways.
};

enum class FriendApplicationType : int32_t {
  kComeIn = 1,   // Received.
  kSendOut = 2,  // Sent.
  kBoth = 3,     // Both directions; a delete request may name it.
};

enum class RelationType : int32_t {
  kNone = 0,
  kInMyFriendList = 1,     // The other user is in my list.
  kInOtherFriendList = 2,  // I am in the other user's list.
  kBothFriend = 3,
};

// ---- Groups ----

// 0 in a default record means unset.
enum class GroupMemberRole : int32_t {
  kMember = 200,
  kAdministrator = 300,
  kOwner = 400,
};

// 0 in a default record means unset. The service's value is one lower.
enum class GroupAddOption : int32_t {
  kForbidAny = 1,
  kNeedAuthentication = 2,
  kAllowAny = 3,
};

// The service's value is one lower.
enum class GroupMessageReceiveOption : int32_t {
  kAutoReceive = 1,
  kNotReceive = 2,
  kReceiveWithNoOfflinePush = 3,
};

// Which roles a member list asks for; 0 asks for no role filter.
enum class GroupMemberFilterFlag : int32_t {
  kAll = 1,  // Owner, administrators and ordinary members alike.
  kOwner = 2,
  kAdministrator = 3,
  kCommon = 4,  // Ordinary members.
};

enum class GroupApplicationType : int32_t {
  kJoin = 1,    // A request to join.
  kInvite = 2,  // An invitation.
};

enum class GroupResponseStatus : int32_t {
  kUnhandled = 1,
  kHandledByOther = 2,
  kHandledBySelf = 3,
};

enum class GroupResponseType : int32_t {
  kAgree = 1,
  kRefuse = 2,
};

// Which part of a group's profile a notification changed.
enum class GroupInfoChangeType : int32_t {
  kName = 1,
  kIntroduction = 2,
  kNotification = 3,
  kFaceUrl = 4,
  kOwner = 5,
  kCustom = 6,
  kAttribute = 7,
};

// What happened to a live-broadcast room's attributes.
enum class GroupAttributeChangeType : int32_t {
  kReset = 1,
  kUpdate = 2,
  kClear = 3,
  kDelete = 4,
};

// ---- Files and message elements ----

// The kind of an uploaded or downloaded file.
enum class FileType : int32_t {
  kImage = 1,
  kVideo = 2,
  kAudio = 3,
  kOther = 255,
};

enum class ImageFormat : int32_t {
  kJpeg = 1,
  kGif = 2,
  kPng = 3,
  kBmp = 4,
  kUnknown = 255,
};

enum class ImageCompressType : int32_t {
  kOrigin = 0,
  kHigh = 1,
  kLow = 2,
};

// Which service area a media file belongs to.
enum class BusinessID : int32_t {
  kDefault = 0,
  kGroup = 1,
  kC2C = 2,
  kUserFace = 3,
  kGroupFace = 4,
};

// How a media file is fetched. 0 and 1 are the service's two indirect ways,
// both fetched through the big-data channel by the file's uuid.
enum class DownloadFlag : int32_t {
  kFromDownloadService = 0,
  kFromVardo = 1,
  kDirectDownload = 2,
};

enum class ElementType : int32_t {
  kText = 1,
  kCustom = 2,
  kImage = 3,
  kSound = 4,
  kVideo = 5,
  kFile = 6,
  kLocation = 7,
  kFace = 8,
  kGroupTips = 9,
  kRelay = 10,
  kGroupSystem = 16,
  kFriendshipChange = 17,
  kFriendInfoChange = 18,
  kConversationSystem = 19,
  kGroupAt = 20,
  kUserReceiveMessageOption = 21,
};

enum class GroupTipsType : int32_t {
  kNone = 0,
  kMemberJoin = 1,
  kMemberQuit = 2,
  kMemberKicked = 3,
  kGrantAdministrator = 4,
  kRevokeAdministrator = 5,
  kGroupInfoChanged = 6,
  kGroupMemberInfoChanged = 7,
};

enum class GroupSystemType : int32_t {
  kNone = 0,
  kJoinGroupRequest = 1,
  kJoinGroupAcceptResponse = 2,
  kJoinGroupRefuseResponse = 3,
  kKickedFromGroup = 4,
  kGroupDismiss = 5,
  kGroupCreated = 6,
  kInvitedIntoGroup = 7,
  kQuitGroup = 8,
  kGrantAdministrator = 9,
  kRevokeAdministrator = 10,
  kGroupRecycled = 11,
  kInviteIntoGroupRequest = 12,
  kInviteIntoGroupAcceptResponse = 13,
  kInviteIntoGroupRefuseResponse = 14,
  kCustomInfo = 255,
};

// There is no value 15.
enum class FriendshipChangeType : int32_t {
  kNone = 0,
  kAddToFriendList = 1,
  kDeleteFromFriendList = 2,
  kAddApplication = 3,
  kDeleteApplication = 4,
  kAddToBlackList = 5,
  kDeleteFromBlackList = 6,
  kReadApplicationList = 7,
  kFriendDataUpdate = 8,
  kAddToRecommendList = 9,
  kDeleteFromRecommendList = 10,
  kAddToResponseList = 11,
  kDeleteFromResponseList = 12,
  kReadRecommendList = 13,
  kReadResponseList = 14,
  kAddToFriendGroupList = 16,
  kDeleteFromFriendGroupList = 17,
};

// The kind of a conversation change notice (a plain number in its element).
enum class ConversationSystemType : int32_t {
  kDeleted = 1,
  kPinned = 2,
  kUnpinned = 3,
};

// ---- Messages ----

enum class MessageType : int32_t {
  kC2C = 1,
  kGroup = 2,
  // Multi-device synchronisation; turned into 1 or 2 on arrival.
  kMultipleSynchronize = 3,
};

enum class MessageStatus : int32_t {
  kSending = 1,
  kSuccess = 2,  // Sent or received.
  kSendFailed = 3,
  kDeleted = 4,        // The stored row marks the message deleted.
  kLocalImported = 5,  // Inserted locally, never sent.
  kRevoked = 6,
  kNeedNotified = 7,  // A conversation's last message kept for display only.
};

enum class MessagePriority : int32_t {
  kHigh = 1,
  kNormal = 2,
  kLow = 3,
  kLowest = 4,
};

// Where a message entered the core.
enum class MessageSource : int32_t {
  kConversationSynchronize = 1,
  kSendMessage = 2,
  kInsertLocalMessage = 3,
  kReceiveMessage = 4,  // A server push.
  kC2CSynchronize = 5,
  kGroupSynchronize = 6,
  kC2CHistoryMessageFromCloud = 7,
  kGroupHistoryMessageFromCloud = 8,
  kLongPolling = 9,
  // The last local message recomputed after local deletes (may be null):
  // the conversation takes it as its last message as it is. Both names are
  // in use.
  kDeleteLocalMessage = 10,
  kMessageDelete = kDeleteLocalMessage,
};

enum class OfflinePushFlag : int32_t {
  kDefault = 0,  // Push when the receiver is offline.
  kNoPush = 1,
};

// iOS badge handling of the offline notification.
enum class BadgeMode : int32_t {
  kDefault = 0,
  kIgnore = 1,
};

// ---- Configuration ----

// How the long connection reaches the service.
enum class ProxyType : int32_t {
  kNone = 0,
  kHttpConnect = 1,
  kSocks5 = 2,
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_DEF_H_
