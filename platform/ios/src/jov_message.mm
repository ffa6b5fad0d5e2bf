#import "platform/ios/src/jov_message.h"

#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"

NSString* const kPelix_MesssageAtALL = @"__kPelix_MesssageAtALL__";

@implementation JOVMessage

@synthesize msgID = _msgID;
@synthesize nativeMessageType = _nativeMessageType;
@synthesize sequence = _sequence;
@synthesize random = _random;
@synthesize clientTime = _clientTime;
@synthesize serverTime = _serverTime;
@synthesize sender = _sender;
@synthesize senderTinyID = _senderTinyID;
@synthesize nickName = _nickName;
@synthesize friendRemark = _friendRemark;
@synthesize nameCard = _nameCard;
@synthesize faceURL = _faceURL;
@synthesize receiver = _receiver;
@synthesize receiverTinyID = _receiverTinyID;
@synthesize groupID = _groupID;
@synthesize nativeStatus = _nativeStatus;
@synthesize nativePriority = _nativePriority;
@synthesize isForward = _isForward;
@synthesize isSelf = _isSelf;
@synthesize isRead = _isRead;
@synthesize isPeerRead = _isPeerRead;
@synthesize IsOnlineOnly = _IsOnlineOnly;
@synthesize localCustomData = _localCustomData;
@synthesize localCustomInt = _localCustomInt;
@synthesize cloudCustomData = _cloudCustomData;
@synthesize offlinePushInfo = _offlinePushInfo;
@synthesize nativePlatform = _nativePlatform;
@synthesize elements = _elements;
@synthesize atUserList = _atUserList;
@synthesize excludedFromUnreadCount = _excludedFromUnreadCount;

- (instancetype)init {
  if ((self = [super init])) {
    self.msgID = nil;
    self.nativeMessageType = 0;
    self.sequence = 0;
    self.random = 0;
    self.clientTime = jov::Engine::Get()->GetServerTime();
    self.serverTime = 0;
    self.sender = nil;
    self.senderTinyID = 0;
    self.nickName = nil;
    self.friendRemark = nil;
    self.nameCard = nil;
    self.faceURL = nil;
    self.receiver = nil;
    self.receiverTinyID = 0;
    self.groupID = nil;
    self.nativeStatus = 0;
    self.nativePriority = static_cast<int32_t>(im::MessagePriority::kNormal);
    self.isForward = NO;
    self.isSelf = YES;
    self.isRead = NO;
    self.isPeerRead = NO;
    self.IsOnlineOnly = NO;
    self.localCustomData = nil;
    self.localCustomInt = 0;
    self.offlinePushInfo = nil;
    self.nativePlatform = static_cast<int32_t>(im::Platform::kIOS);
    self.elements = [NSMutableArray array];
    self.atUserList = [NSMutableArray array];
    self.cloudCustomData = nil;
    self.excludedFromUnreadCount = NO;
  }
  return self;
}

- (void)dealloc {
  [_msgID release];
  [_sender release];
  [_nickName release];
  [_friendRemark release];
  [_nameCard release];
  [_faceURL release];
  [_receiver release];
  [_groupID release];
  [_localCustomData release];
  [_cloudCustomData release];
  [_offlinePushInfo release];
  [_elements release];
  [_atUserList release];
  [super dealloc];
}

- (JOVElem*)elementAtIndex:(NSUInteger)index {
  if (index >= [_elements count])
    return nil;
  return [_elements objectAtIndex:index];
}

- (void)addElement:(JOVElem*)element {
  if (![element isKindOfClass:[JOVElem class]])
    return;
  if (!_elements)
    self.elements = [NSMutableArray array];
  element.message = self;
  element.messageKey = [self getMessageKey];
  element.elementIndex = [_elements count];
  [_elements addObject:element];
}

- (im::MessageKey)getMessageKey {
  im::MessageKey key;
  key.message_type = static_cast<im::MessageType>(_nativeMessageType);
  key.is_message_sender = _isSelf;
  key.sender_user_id = [JOVConvert convertToNativeString:_sender];
  key.sender_tiny_id = _senderTinyID;
  key.receiver_user_id = [JOVConvert convertToNativeString:_receiver];
  key.receiver_tiny_id = _receiverTinyID;
  key.group_id = [JOVConvert convertToNativeString:_groupID];
  key.client_time = _clientTime;
  key.server_time = _serverTime;
  key.sequence = _sequence;
  key.random = _random;
  return key;
}

- (void)setMessageKey:(const im::MessageKey&)key {
  self.nativeMessageType = static_cast<int32_t>(key.message_type);
  self.isSelf = key.is_message_sender;
  self.sender = [JOVConvert convertToOCString:&key.sender_user_id];
  self.senderTinyID = key.sender_tiny_id;
  self.receiver = [JOVConvert convertToOCString:&key.receiver_user_id];
  self.receiverTinyID = key.receiver_tiny_id;
  self.groupID = [JOVConvert convertToOCString:&key.group_id];
  self.clientTime = key.client_time;
  self.serverTime = key.server_time;
  self.sequence = key.sequence;
  self.random = key.random;
}

- (void)assign:(JOVMessage*)other {
  if (!other || other == self)
    return;
  self.msgID = other.msgID;
  self.nativeMessageType = other.nativeMessageType;
  self.sequence = other.sequence;
  self.random = other.random;
  self.clientTime = other.clientTime;
  self.serverTime = other.serverTime;
  self.sender = other.sender;
  self.senderTinyID = other.senderTinyID;
  self.nickName = other.nickName;
  self.friendRemark = other.friendRemark;
  self.nameCard = other.nameCard;
  self.faceURL = other.faceURL;
  self.receiver = other.receiver;
  self.receiverTinyID = other.receiverTinyID;
  self.groupID = other.groupID;
  self.nativeStatus = other.nativeStatus;
  self.nativePriority = other.nativePriority;
  self.isSelf = other.isSelf;
  self.isRead = other.isRead;
  self.isPeerRead = other.isPeerRead;
  self.IsOnlineOnly = other.IsOnlineOnly;
  self.localCustomData = other.localCustomData;
  self.localCustomInt = other.localCustomInt;
  self.offlinePushInfo = other.offlinePushInfo;
  self.nativePlatform = other.nativePlatform;
  self.excludedFromUnreadCount = other.excludedFromUnreadCount;
  self.elements = other.elements;
  self.atUserList = other.atUserList;
  // The message taken from is usually a converted copy that goes right
  // after: the elements now belong to this message, so that walking them
  // and adding to them keep working.
  for (id element in _elements) {
    if ([element isKindOfClass:[JOVElem class]])
      static_cast<JOVElem*>(element).message = self;
  }
}

@end

@implementation JOVMessageReceipt

@synthesize userID = _userID;
@synthesize timestamp = _timestamp;

- (void)dealloc {
  [_userID release];
  [super dealloc];
}

@end
