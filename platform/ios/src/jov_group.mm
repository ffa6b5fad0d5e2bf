#import "platform/ios/src/jov_group.h"

@implementation JOVGroupInfo

@synthesize groupID = _groupID;
@synthesize groupType = _groupType;
@synthesize groupName = _groupName;
@synthesize notification = _notification;
@synthesize introduction = _introduction;
@synthesize faceURL = _faceURL;
@synthesize allMuted = _allMuted;
@synthesize owner = _owner;
@synthesize createTime = _createTime;
@synthesize groupAddOpt = _groupAddOpt;
@synthesize lastInfoTime = _lastInfoTime;
@synthesize lastMessageTime = _lastMessageTime;
@synthesize memberCount = _memberCount;
@synthesize onlineCount = _onlineCount;
@synthesize role = _role;
@synthesize recvOpt = _recvOpt;
@synthesize joinTime = _joinTime;
@synthesize customInfo = _customInfo;

- (instancetype)init {
  if ((self = [super init]))
    _customInfo = [[NSMutableDictionary alloc] init];
  return self;
}

- (void)dealloc {
  [_groupID release];
  [_groupType release];
  [_groupName release];
  [_notification release];
  [_introduction release];
  [_faceURL release];
  [_owner release];
  [_customInfo release];
  [super dealloc];
}

@end

@implementation JOVGroupMemberFullInfo

@synthesize userID = _userID;
@synthesize nickName = _nickName;
@synthesize friendRemark = _friendRemark;
@synthesize nameCard = _nameCard;
@synthesize faceURL = _faceURL;
@synthesize role = _role;
@synthesize muteUntil = _muteUntil;
@synthesize joinTime = _joinTime;
@synthesize customInfo = _customInfo;
@synthesize modifyFlag = _modifyFlag;

- (instancetype)init {
  if ((self = [super init]))
    _customInfo = [[NSMutableDictionary alloc] init];
  return self;
}

- (void)dealloc {
  [_userID release];
  [_nickName release];
  [_friendRemark release];
  [_nameCard release];
  [_faceURL release];
  [_customInfo release];
  [super dealloc];
}

@end

@implementation JOVGroupChangeInfo

@synthesize nativeType = _nativeType;
@synthesize value = _value;
@synthesize key = _key;

- (void)dealloc {
  [_value release];
  [_key release];
  [super dealloc];
}

@end

@implementation JOVGroupMemberChangeInfo

@synthesize userID = _userID;
@synthesize muteTime = _muteTime;

- (void)dealloc {
  [_userID release];
  [super dealloc];
}

@end

@implementation JOVGroupApplication

@synthesize groupID = _groupID;
@synthesize fromUser = _fromUser;
@synthesize fromUserNickName = _fromUserNickName;
@synthesize fromUserFaceUrl = _fromUserFaceUrl;
@synthesize toUser = _toUser;
@synthesize addTime = _addTime;
@synthesize requestMsg = _requestMsg;
@synthesize handledMsg = _handledMsg;
@synthesize getType = _getType;
@synthesize handleStatus = _handleStatus;
@synthesize handleResult = _handleResult;
@synthesize authentication = _authentication;

- (void)dealloc {
  [_groupID release];
  [_fromUser release];
  [_fromUserNickName release];
  [_fromUserFaceUrl release];
  [_toUser release];
  [_requestMsg release];
  [_handledMsg release];
  [_authentication release];
  [super dealloc];
}

@end
