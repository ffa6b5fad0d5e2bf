#ifndef PLATFORM_IOS_SRC_JOV_CONVERSATION_H_
#define PLATFORM_IOS_SRC_JOV_CONVERSATION_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <memory>
#include <vector>

#include "core/include/im_conversation.h"
#import "platform/ios/src/jov_convert.h"

// The older records of the conversation list, between the core's
// conversations and the public conversation classes. Enumerated fields hold
// the core's numbers unchanged (conversation type 1 one-to-one, 2 group;
// receive options as the core numbers them); the public classes translate
// them. Strings, objects and the mention list start nil, numbers 0. A record
// is built on the thread that converts and then handed over whole.

@class JOVMessage;

// One group message that mentions the logged-in user.
@interface JOVGroupAtInfo : NSObject {
 @private
  uint64_t _seq;
  int64_t _atType;
}
// Sequence of the mentioning message.
@property(nonatomic, assign) uint64_t seq;
// 1 mentions the user, 2 mentions everyone, 3 both.
@property(nonatomic, assign) int64_t atType;
@end

@interface JOVConversation : NSObject {
 @private
  int32_t _type;
  NSString* _conversationID;
  NSString* _userID;
  NSString* _groupID;
  NSString* _groupType;
  NSString* _showName;
  NSString* _faceUrl;
  uint64_t _unreadCount;
  int32_t _groupRecvOpt;
  int32_t _userRecvOpt;
  NSMutableArray* _groupAtInfolist;
  JOVMessage* _lastMessage;
  NSString* _draftText;
  NSDate* _draftTimestamp;
  BOOL _isPinned;
}
// The core's conversation type: 1 one-to-one, 2 group.
@property(nonatomic, assign) int32_t type;
// "c2c_<user id>" or "group_<group id>".
@property(nonatomic, retain) NSString* conversationID;
// The peer of a one-to-one conversation.
@property(nonatomic, retain) NSString* userID;
// The group of a group conversation, and the group's type string.
@property(nonatomic, retain) NSString* groupID;
@property(nonatomic, retain) NSString* groupType;
@property(nonatomic, retain) NSString* showName;
// The peer's or the group's face.
@property(nonatomic, retain) NSString* faceUrl;
@property(nonatomic, assign) uint64_t unreadCount;
// The core's receive options of the group and of the peer.
@property(nonatomic, assign) int32_t groupRecvOpt;
@property(nonatomic, assign) int32_t userRecvOpt;
// JOVGroupAtInfo records in the core's order.
@property(nonatomic, retain) NSMutableArray* groupAtInfolist;
@property(nonatomic, retain) JOVMessage* lastMessage;
@property(nonatomic, retain) NSString* draftText;
// When the draft was last edited.
@property(nonatomic, retain) NSDate* draftTimestamp;
@property(nonatomic, assign) BOOL isPinned;
@end

// Conversations between the core and the older records.
@interface JOVConvert (Conversation)

// The conversation's id, display name and face come from the peer for a
// one-to-one conversation and from the group for a group conversation; a
// conversation of any other type has an empty id and neither. The draft is
// taken only when its text is not empty.
+ (JOVConversation*)convertToOCConversation:
    (const im::Conversation&)conversation;
// The fields the core keeps of its own (the key, receive options, unread
// count, last message and draft); the id, display name, face, pinned flag
// and mentions are not read. A draft text, when set, makes a draft edited
// at the draft time's whole seconds since 1970 (0 without a time, and for a
// time before 1970).
+ (std::unique_ptr<im::Conversation>)convertToNativeConversation:
    (JOVConversation*)conversation;
// One record per entry, in order; nil for an empty list. An entry that
// mentions neither the user nor everyone keeps type 0.
+ (NSMutableArray*)convertToOCGroupAtInfoList:
    (const std::vector<im::ConversationGroupAtInfo>&)list;
// 1 (one-to-one) stays 1; every other value reads as 2 (group).
+ (int64_t)convertToOCConversationType:(int32_t)type;
+ (im::ConversationType)convertToNativeConversationType:(int64_t)type;

@end

#endif  // PLATFORM_IOS_SRC_JOV_CONVERSATION_H_
