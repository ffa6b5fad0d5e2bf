#import "platform/ios/src/v2jov_message.h"

#include <string>
#include <utility>

#include "core/include/im_def.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_message.h"

namespace {

// Rewrites the stored copy of |message| with its local custom fields. The
// outcome is not waited for; a failure is written to the library's log,
// since nobody else hears of it.
void StoreLocalFields(JOVMessage* message) {
  jov::Engine::Get()->UpdateLocalMessageContent(
      [JOVConvert convertToNativeMessage:message],
      [](const int& code, const std::string& text) {
        if (code == 0)
          return;
        jov::Engine::Get()->WriteLog(
            im::LogLevel::kError, __FILE__, __func__, __LINE__,
            "update local message content failed|code:" + std::to_string(code) +
                "|msg:" + text);
      });
}

// Whether |data| has the bytes of |current|; nothing equals a missing value.
bool SameData(NSData* data, NSData* current) {
  return current && [data isEqualToData:current];
}

}  // namespace

@implementation V2JOVMessage

- (instancetype)init {
  if ((self = [super init]))
    _message = [[JOVMessage alloc] init];
  return self;
}

- (instancetype)initWithMessage:(JOVMessage*)message {
  if ((self = [super init]))
    _message = [message retain];
  return self;
}

- (void)dealloc {
  [_message release];
  [super dealloc];
}

- (JOVMessage*)getMessage {
  return _message;
}

- (NSString*)msgID {
  return _message.msgID;
}

- (NSDate*)timestamp {
  const uint64_t seconds =
      _message.serverTime != 0 ? _message.serverTime : _message.clientTime;
  return [NSDate
      dateWithTimeIntervalSince1970:static_cast<NSTimeInterval>(seconds)];
}

- (NSString*)sender {
  return _message.sender;
}

- (NSString*)nickName {
  return _message.nickName;
}

- (NSString*)friendRemark {
  return _message.friendRemark;
}

- (NSString*)nameCard {
  return _message.nameCard;
}

- (NSString*)faceURL {
  return _message.faceURL;
}

- (NSString*)groupID {
  return _message.groupID;
}

- (NSString*)userID {
  if (_message.nativeMessageType != static_cast<int32_t>(im::MessageType::kC2C))
    return nil;
  return _message.isSelf ? _message.receiver : _message.sender;
}

- (uint64_t)seq {
  return _message.sequence;
}

- (uint64_t)random {
  return _message.random;
}

- (NSInteger)status {
  return _message.nativeStatus;
}

- (BOOL)isSelf {
  return _message.isSelf;
}

- (BOOL)isRead {
  if (!_message || _message.isRead)
    return _message.isRead;
  _message.isRead =
      jov::Engine::Get()->IsMessageSelfRead([_message getMessageKey]);
  return _message.isRead;
}

- (BOOL)isPeerRead {
  if (!_message)
    return NO;
  switch (static_cast<im::MessageStatus>(_message.nativeStatus)) {
    case im::MessageStatus::kSending:
    case im::MessageStatus::kSendFailed:
    case im::MessageStatus::kLocalImported:
      return NO;
    default:
      break;
  }
  if (!_message.isPeerRead) {
    _message.isPeerRead =
        jov::Engine::Get()->IsMessagePeerRead([_message getMessageKey]);
  }
  return _message.isPeerRead;
}

- (NSMutableArray*)groupAtUserList {
  return _message.atUserList;
}

- (NSInteger)elemType {
  JOVElem* first = [_message elementAtIndex:0];
  if (!first)
    return V2JOV_ELEM_TYPE_NONE;
  return [JOVConvert convertToOCElementType:static_cast<im::ElementType>(
                                                first.nativeElementType)];
}

// A view of class |cls| of the first element when it is of core type |type|.
- (id)firstElementOfType:(im::ElementType)type viewClass:(Class)cls {
  JOVElem* first = [_message elementAtIndex:0];
  if (!first || first.nativeElementType != static_cast<int32_t>(type))
    return nil;
  return [[[cls alloc] initWithElement:first] autorelease];
}

- (V2JOVTextElem*)textElem {
  return [self firstElementOfType:im::ElementType::kText
                        viewClass:[V2JOVTextElem class]];
}

- (V2JOVCustomElem*)customElem {
  return [self firstElementOfType:im::ElementType::kCustom
                        viewClass:[V2JOVCustomElem class]];
}

- (V2JOVImageElem*)imageElem {
  return [self firstElementOfType:im::ElementType::kImage
                        viewClass:[V2JOVImageElem class]];
}

- (V2JOVSoundElem*)soundElem {
  return [self firstElementOfType:im::ElementType::kSound
                        viewClass:[V2JOVSoundElem class]];
}

- (V2JOVVideoElem*)videoElem {
  return [self firstElementOfType:im::ElementType::kVideo
                        viewClass:[V2JOVVideoElem class]];
}

- (V2JOVFileElem*)fileElem {
  return [self firstElementOfType:im::ElementType::kFile
                        viewClass:[V2JOVFileElem class]];
}

- (V2JOVLocationElem*)locationElem {
  return [self firstElementOfType:im::ElementType::kLocation
                        viewClass:[V2JOVLocationElem class]];
}

- (V2JOVFaceElem*)faceElem {
  return [self firstElementOfType:im::ElementType::kFace
                        viewClass:[V2JOVFaceElem class]];
}

- (V2JOVMergerElem*)mergerElem {
  return [self firstElementOfType:im::ElementType::kRelay
                        viewClass:[V2JOVMergerElem class]];
}

- (V2JOVGroupTipsElem*)groupTipsElem {
  return [self firstElementOfType:im::ElementType::kGroupTips
                        viewClass:[V2JOVGroupTipsElem class]];
}

- (NSData*)localCustomData {
  return _message.localCustomData;
}

- (void)setLocalCustomData:(NSData*)localCustomData {
  if (!_message || !localCustomData ||
      SameData(localCustomData, _message.localCustomData)) {
    return;
  }
  _message.localCustomData = localCustomData;
  StoreLocalFields(_message);
}

- (int)localCustomInt {
  return _message.localCustomInt;
}

- (void)setLocalCustomInt:(int)localCustomInt {
  if (!_message || localCustomInt == _message.localCustomInt)
    return;
  _message.localCustomInt = localCustomInt;
  StoreLocalFields(_message);
}

- (NSData*)cloudCustomData {
  return _message.cloudCustomData;
}

- (void)setCloudCustomData:(NSData*)cloudCustomData {
  if (!cloudCustomData || SameData(cloudCustomData, _message.cloudCustomData)) {
    return;
  }
  _message.cloudCustomData = cloudCustomData;
}

- (BOOL)excludedFromUnreadCount {
  return _message.excludedFromUnreadCount;
}

- (void)setExcludedFromUnreadCount:(BOOL)excludedFromUnreadCount {
  _message.excludedFromUnreadCount = excludedFromUnreadCount;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:
          @"V2JOVMessage = msgID:%@ timestamp:%@ sender:%@ nickName:%@ "
          @"friendRemark:%@ nameCard:%@ faceURL:%@ groupID:%@ userID:%@ "
          @"seq:%ld random:%ld status:%ld isSelf:%d isRead:%d isPeerRead:%d "
          @"groupAtUserList:%@ elemType:%ld textElem:%@ customElem:%@ "
          @"imageElem:%@ soundElem:%@ videoElem:%@ fileElem:%@ "
          @"locationElem:%@ faceElem:%@ mergerElem:%@ groupTipsElem:%@ "
          @"localCustomData:%@ localCustomInt:%d cloudCustomData:%@, "
          @"excludedFromUnreadCount:%d",
          self.msgID, self.timestamp, self.sender, self.nickName,
          self.friendRemark, self.nameCard, self.faceURL, self.groupID,
          self.userID, static_cast<long>(self.seq),
          static_cast<long>(self.random), static_cast<long>(self.status),
          self.isSelf, self.isRead, self.isPeerRead, self.groupAtUserList,
          static_cast<long>(self.elemType), self.textElem, self.customElem,
          self.imageElem, self.soundElem, self.videoElem, self.fileElem,
          self.locationElem, self.faceElem, self.mergerElem, self.groupTipsElem,
          self.localCustomData, self.localCustomInt, self.cloudCustomData,
          self.excludedFromUnreadCount];
}

@end

@implementation V2JOVMessageReceipt

- (instancetype)init {
  if ((self = [super init]))
    _receipt = [[JOVMessageReceipt alloc] init];
  return self;
}

- (instancetype)initWithMessageReceipt:(JOVMessageReceipt*)receipt {
  if ((self = [super init]))
    _receipt = [receipt retain];
  return self;
}

- (void)dealloc {
  [_receipt release];
  [super dealloc];
}

- (NSString*)userID {
  return _receipt.userID;
}

- (void)setUserID:(NSString*)userID {
  _receipt.userID = userID;
}

- (int64_t)timestamp {
  return _receipt.timestamp;
}

- (void)setTimestamp:(int64_t)timestamp {
  _receipt.timestamp = timestamp;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:@"V2JOVMessageReceipt = userID:%@ timestamp:%ld",
                       self.userID, static_cast<long>(self.timestamp)];
}

@end
