#ifndef PLATFORM_IOS_SRC_V2JOV_MESSAGE_H_
#define PLATFORM_IOS_SRC_V2JOV_MESSAGE_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_elem.h"

// Messages as the programming interface hands them out: a view over one
// older message record (JOVMessage), with no state of its own. The read
// states are asked of the library when they are read; the local custom
// fields are written through to the stored copy of the message. A message is
// used on one thread at a time: messages that arrive through blocks and
// listeners on the main queue.

@class JOVMessage;
@class JOVMessageReceipt;

typedef NS_ENUM(NSInteger, V2JOVMessageStatus) {
  V2JOV_MSG_STATUS_SENDING = 1,
  V2JOV_MSG_STATUS_SEND_SUCC = 2,  // Sent, or received.
  V2JOV_MSG_STATUS_SEND_FAIL = 3,
  V2JOV_MSG_STATUS_HAS_DELETED = 4,
  V2JOV_MSG_STATUS_LOCAL_IMPORTED = 5,
  V2JOV_MSG_STATUS_LOCAL_REVOKED = 6,
  // A conversation's last message, kept for display only.
  V2JOV_MSG_STATUS_DISPLAY_ONLY = 7,
};

typedef NS_ENUM(NSInteger, V2JOVElemType) {
  V2JOV_ELEM_TYPE_NONE = 0,
  V2JOV_ELEM_TYPE_TEXT = 1,
  V2JOV_ELEM_TYPE_CUSTOM = 2,
  V2JOV_ELEM_TYPE_IMAGE = 3,
  V2JOV_ELEM_TYPE_SOUND = 4,
  V2JOV_ELEM_TYPE_VIDEO = 5,
  V2JOV_ELEM_TYPE_FILE = 6,
  V2JOV_ELEM_TYPE_LOCATION = 7,
  V2JOV_ELEM_TYPE_FACE = 8,
  V2JOV_ELEM_TYPE_GROUP_TIPS = 9,
  V2JOV_ELEM_TYPE_MERGER = 10,
};

// Stands for every member of the group in a message's list of mentioned
// users (declared with the older message record).
FOUNDATION_EXPORT NSString* const kPelix_MesssageAtALL;

@interface V2JOVMessage : NSObject {
 @private
  JOVMessage* _message;
}
// A new, unsent message without elements.
- (instancetype)init;
// A view of |message| itself (no copy).
- (instancetype)initWithMessage:(JOVMessage*)message;
- (JOVMessage*)getMessage;

// "<sender>-<client time>-<random>", the message's id.
@property(nonatomic, readonly) NSString* msgID;
// The service's time of the message, or the sender's while it has none.
@property(nonatomic, readonly) NSDate* timestamp;
@property(nonatomic, readonly) NSString* sender;
@property(nonatomic, readonly) NSString* nickName;
// The logged-in user's remark for the sender.
@property(nonatomic, readonly) NSString* friendRemark;
// The sender's name card in the group.
@property(nonatomic, readonly) NSString* nameCard;
@property(nonatomic, readonly) NSString* faceURL;
// The group of a group message.
@property(nonatomic, readonly) NSString* groupID;
// The other party of a one-to-one message; nil for a group message.
@property(nonatomic, readonly) NSString* userID;
@property(nonatomic, readonly) uint64_t seq;
@property(nonatomic, readonly) uint64_t random;
// A V2JOVMessageStatus.
@property(nonatomic, readonly) NSInteger status;
// The logged-in user sent it.
@property(nonatomic, readonly) BOOL isSelf;
// Read by the logged-in user; asked of the library until it says YES.
@property(nonatomic, readonly) BOOL isRead;
// Read by the peer; NO while sending, after a failed send and for messages
// imported locally.
@property(nonatomic, readonly) BOOL isPeerRead;
// The mentioned user ids of a group message (kPelix_MesssageAtALL for
// everyone): the record's own list.
@property(nonatomic, readonly) NSMutableArray<NSString*>* groupAtUserList;
// The kind of the first element (a V2JOVElemType); V2JOV_ELEM_TYPE_NONE
// without elements.
@property(nonatomic, readonly) NSInteger elemType;
// A view of the first element when it is of that kind, else nil; the later
// elements are reached with nextElem.
@property(nonatomic, readonly) V2JOVTextElem* textElem;
@property(nonatomic, readonly) V2JOVCustomElem* customElem;
@property(nonatomic, readonly) V2JOVImageElem* imageElem;
@property(nonatomic, readonly) V2JOVSoundElem* soundElem;
@property(nonatomic, readonly) V2JOVVideoElem* videoElem;
@property(nonatomic, readonly) V2JOVFileElem* fileElem;
@property(nonatomic, readonly) V2JOVLocationElem* locationElem;
@property(nonatomic, readonly) V2JOVFaceElem* faceElem;
@property(nonatomic, readonly) V2JOVMergerElem* mergerElem;
@property(nonatomic, readonly) V2JOVGroupTipsElem* groupTipsElem;
// Kept only on this device. Setting a different value (nil is ignored)
// writes both local fields into the stored copy of the message.
@property(nonatomic, retain) NSData* localCustomData;
@property(nonatomic, assign) int localCustomInt;
// Travels with the message when it is sent; nil is ignored.
@property(nonatomic, retain) NSData* cloudCustomData;
// The message does not count as unread.
@property(nonatomic, assign) BOOL excludedFromUnreadCount;
@end

// A peer read the one-to-one conversation up to a time.
@interface V2JOVMessageReceipt : NSObject {
 @private
  JOVMessageReceipt* _receipt;
}
- (instancetype)init;
- (instancetype)initWithMessageReceipt:(JOVMessageReceipt*)receipt;

@property(nonatomic, readonly) NSString* userID;
// Seconds since 1970.
@property(nonatomic, readonly) int64_t timestamp;
@end

// The library's writers of a receipt's fields.
@interface V2JOVMessageReceipt (Library)
- (void)setUserID:(NSString*)userID;
- (void)setTimestamp:(int64_t)timestamp;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MESSAGE_H_
