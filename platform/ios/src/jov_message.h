#ifndef PLATFORM_IOS_SRC_JOV_MESSAGE_H_
#define PLATFORM_IOS_SRC_JOV_MESSAGE_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include "core/include/im_message.h"
#import "platform/ios/src/jov_elem.h"

// The older record of one chat message, between the core's messages and the
// public message class: every field of a message the interface shows, in
// platform types, with its elements in order. The fields named "native"
// hold the core's numbers unchanged (message type, status, priority,
// platform); the public classes translate them. JOVConvert turns a record
// into a core message before every call that takes one, and every core
// message that comes back into a new record.
//
// Elements are added only with addElement:, which gives each its message,
// the message's key and its place; the list is never reordered or shrunk
// here. A record is used on one thread at a time.

// Stands for every member of the group in a message's list of mentioned
// users.
FOUNDATION_EXPORT NSString* const kPelix_MesssageAtALL;

@interface JOVMessage : NSObject {
 @private
  NSString* _msgID;
  int32_t _nativeMessageType;
  uint64_t _sequence;
  uint64_t _random;
  uint64_t _clientTime;
  uint64_t _serverTime;
  NSString* _sender;
  uint64_t _senderTinyID;
  NSString* _nickName;
  NSString* _friendRemark;
  NSString* _nameCard;
  NSString* _faceURL;
  NSString* _receiver;
  uint64_t _receiverTinyID;
  NSString* _groupID;
  int32_t _nativeStatus;
  int32_t _nativePriority;
  BOOL _isForward;
  BOOL _isSelf;
  BOOL _isRead;
  BOOL _isPeerRead;
  BOOL _IsOnlineOnly;
  NSData* _localCustomData;
  int32_t _localCustomInt;
  NSData* _cloudCustomData;
  JOVOfflinePushInfo* _offlinePushInfo;
  int32_t _nativePlatform;
  NSMutableArray* _elements;
  NSMutableArray* _atUserList;
  BOOL _excludedFromUnreadCount;
}

// The core's id of the message ("<sender tiny id>-<client time>-<random>").
@property(nonatomic, retain) NSString* msgID;
// 1 one-to-one, 2 group.
@property(nonatomic, assign) int32_t nativeMessageType;
@property(nonatomic, assign) uint64_t sequence;
@property(nonatomic, assign) uint64_t random;
// Seconds since 1970; init reads the core's server-synchronised clock.
@property(nonatomic, assign) uint64_t clientTime;
@property(nonatomic, assign) uint64_t serverTime;
@property(nonatomic, retain) NSString* sender;
@property(nonatomic, assign) uint64_t senderTinyID;
@property(nonatomic, retain) NSString* nickName;
// The logged-in user's remark for the sender.
@property(nonatomic, retain) NSString* friendRemark;
// The sender's name card in the group.
@property(nonatomic, retain) NSString* nameCard;
@property(nonatomic, retain) NSString* faceURL;
@property(nonatomic, retain) NSString* receiver;
@property(nonatomic, assign) uint64_t receiverTinyID;
@property(nonatomic, retain) NSString* groupID;
// 1 sending, 2 sent, 3 failed, 4 deleted, 5 imported locally, 6 revoked,
// 7 kept for display.
@property(nonatomic, assign) int32_t nativeStatus;
// 1 high, 2 normal (after init), 3 low, 4 lowest.
@property(nonatomic, assign) int32_t nativePriority;
@property(nonatomic, assign) BOOL isForward;
// The logged-in user sent it; YES after init.
@property(nonatomic, assign) BOOL isSelf;
@property(nonatomic, assign) BOOL isRead;
@property(nonatomic, assign) BOOL isPeerRead;
// Delivered only to receivers that are online.
@property(nonatomic, assign) BOOL IsOnlineOnly;
// Kept only on this device.
@property(nonatomic, retain) NSData* localCustomData;
@property(nonatomic, assign) int32_t localCustomInt;
// Stored with the message on the service.
@property(nonatomic, retain) NSData* cloudCustomData;
@property(nonatomic, retain) JOVOfflinePushInfo* offlinePushInfo;
// The sender's platform; 3 (iOS) after init.
@property(nonatomic, assign) int32_t nativePlatform;
// JOVElem records in message order; an empty array after init.
@property(nonatomic, retain) NSMutableArray* elements;
// The user ids a group message mentions (kPelix_MesssageAtALL for every
// member); an empty array after init.
@property(nonatomic, retain) NSMutableArray* atUserList;
@property(nonatomic, assign) BOOL excludedFromUnreadCount;

// The element at |index|; nil past the end.
- (JOVElem*)elementAtIndex:(NSUInteger)index;
// Appends |element| after giving it this message, a copy of the message's
// key as it stands now, and the next index. Anything but an element is
// ignored.
- (void)addElement:(JOVElem*)element;

// The message's identity, from its fields.
- (im::MessageKey)getMessageKey;
// Sets the identity fields from |key|; empty strings become nil.
- (void)setMessageKey:(const im::MessageKey&)key;

// Takes over the fields of |other| (all but isForward and cloudCustomData),
// objects by reference: both messages then share the element list, the
// mentions and the push settings, and the shared elements name this message
// as theirs. nil changes nothing: a refresh with no message to refresh from
// keeps the record as it was.
- (void)assign:(JOVMessage*)other;

@end

// One read receipt of a one-to-one conversation.
@interface JOVMessageReceipt : NSObject {
 @private
  NSString* _userID;
  int64_t _timestamp;
}
// The peer who read.
@property(nonatomic, retain) NSString* userID;
// Everything up to this time is read.
@property(nonatomic, assign) int64_t timestamp;
@end

#endif  // PLATFORM_IOS_SRC_JOV_MESSAGE_H_
