#ifndef PLATFORM_IOS_SRC_V2JOV_MESSAGE_OPTIONS_H_
#define PLATFORM_IOS_SRC_V2JOV_MESSAGE_OPTIONS_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_message.h"

// The options the manager's message methods take, and the results of a
// message search: plain value holders; the methods they are handed to check
// and interpret them.

@class JOVOfflinePushInfo;

// Where the keywords of a search are matched: the message's content (the
// text of its elements), or the sender's user id. Made when the library is
// loaded.
FOUNDATION_EXPORT NSNumber* V2JOV_MESSAGE_SEARCH_FIELD_CONTENT;
FOUNDATION_EXPORT NSNumber* V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID;

// Values of V2JOVOfflinePushInfo.iOSSound: no sound, and the system's.
FOUNDATION_EXPORT NSString* const kIOSOfflinePushNoSound;
FOUNDATION_EXPORT NSString* const kIOSOfflinePushDefaultSound;

// How a message is pushed to receivers that are offline. A view over the
// message's own push record: a change shows at once in every message the
// record was given to.
@interface V2JOVOfflinePushInfo : NSObject {
 @private
  JOVOfflinePushInfo* _info;
}
- (instancetype)init;
// A view of |info| itself (no copy).
- (instancetype)initWithOfflinePushInfo:(JOVOfflinePushInfo*)info;
- (JOVOfflinePushInfo*)getOfflinePushInfo;

@property(nonatomic, retain) NSString* title;
@property(nonatomic, retain) NSString* desc;
// Handed to the receiving application with the push.
@property(nonatomic, retain) NSString* ext;
// Not pushed offline at all.
@property(nonatomic, assign) BOOL disablePush;
// The sound file of iOS pushes; kIOSOfflinePushNoSound for none,
// kIOSOfflinePushDefaultSound for the system's.
@property(nonatomic, retain) NSString* iOSSound;
// The push leaves the iOS badge alone.
@property(nonatomic, assign) BOOL ignoreIOSBadge;
// The notification channel on OPPO devices.
@property(nonatomic, retain) NSString* AndroidOPPOChannelID;
@end

// One page of a conversation's history.
@interface V2JOVMessageListGetOption : NSObject {
 @private
  NSInteger _getType;
  NSString* _userID;
  NSString* _groupID;
  NSUInteger _count;
  V2JOVMessage* _lastMsg;
}
// 1 older messages, the service's included (after init); 2 newer messages,
// the service's included; 3 older and 4 newer, stored ones only.
@property(nonatomic, assign) NSInteger getType;
// Exactly one of the two names the conversation.
@property(nonatomic, retain) NSString* userID;
@property(nonatomic, retain) NSString* groupID;
// At most this many messages; 0 after init, which is refused.
@property(nonatomic, assign) NSUInteger count;
// The page starts after this message; nil starts at the newest (or oldest).
@property(nonatomic, retain) V2JOVMessage* lastMsg;
@end

// A search of the stored messages.
@interface V2JOVMessageSearchParam : NSObject {
 @private
  NSArray* _keywordList;
  NSArray* _searchFieldList;
  NSArray* _senderList;
  NSArray* _messageTypeList;
  NSString* _conversationID;
  uint32_t _searchTimePosition;
  uint32_t _searchTimePeriod;
}
// At most five keywords, at most five senders, and one of the two lists
// not empty.
@property(nonatomic, retain) NSArray<NSString*>* keywordList;
// V2JOV_MESSAGE_SEARCH_FIELD_ values: where the keywords are matched.
@property(nonatomic, retain) NSArray<NSNumber*>* searchFieldList;
@property(nonatomic, retain) NSArray<NSString*>* senderList;
// V2JOVElemType values; nil or empty for every kind.
@property(nonatomic, retain) NSArray<NSNumber*>* messageTypeList;
// "c2c_<user id>" or "group_<group id>"; nil or empty for every
// conversation.
@property(nonatomic, retain) NSString* conversationID;
// The newest message time searched, in seconds since 1970; 0 for now.
@property(nonatomic, assign) uint32_t searchTimePosition;
// Seconds back from the position; 0 for no limit.
@property(nonatomic, assign) uint32_t searchTimePeriod;
@end

// One conversation's hits of a search.
@interface V2JOVMessageSearchResult : NSObject {
 @private
  NSString* _conversationID;
  NSArray* _messageIDList;
}
// "c2c_<user id>" or "group_<group id>".
@property(nonatomic, copy) NSString* conversationID;
// The ids of the messages found, for findMessages:.
@property(nonatomic, retain) NSArray<NSString*>* messageIDList;
@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MESSAGE_OPTIONS_H_
