#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_CONVERSATION_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_CONVERSATION_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_message.h"

// The logged-in user's conversations. A conversation is named by its id:
// "c2c_" followed by the peer's user id, or "group_" followed by the group
// id (case-sensitive prefixes).

@class JOVConversation;
@class JOVGroupAtInfo;

// One group message that mentions the logged-in user: a view of one older
// record.
@interface V2JOVGroupAtInfo : NSObject {
 @private
  JOVGroupAtInfo* _v1GroupAtInfo;
}
// The sequence of the mentioning message.
@property(nonatomic, readonly) uint64_t seq;
// 1 the message mentions the user, 2 everyone, 3 both, 0 neither.
@property(nonatomic, readonly) NSInteger atType;
// The record read; nil after init, when every field reads 0.
@property(nonatomic, retain) JOVGroupAtInfo* v1GroupAtInfo;
@end

// One conversation: a view of one older record, all properties read-only.
@interface V2JOVConversation : NSObject {
 @private
  JOVConversation* _conversation;
}
// A view of a new empty record.
- (instancetype)init;
// A view of |conversation| itself (no copy).
- (instancetype)initWithConversation:(JOVConversation*)conversation;
- (JOVConversation*)getConversation;

// 1 one-to-one; any other conversation reads as 2 (group).
@property(nonatomic, readonly) NSInteger type;
// "c2c_<user id>" or "group_<group id>"; empty for no known type.
@property(nonatomic, readonly) NSString* conversationID;
@property(nonatomic, readonly) NSString* userID;
@property(nonatomic, readonly) NSString* groupID;
// One of the GroupType_ constants for the standard types.
@property(nonatomic, readonly) NSString* groupType;
// The friend remark, nickname or user id of the peer (the first that is
// set); the group name or id of a group.
@property(nonatomic, readonly) NSString* showName;
@property(nonatomic, readonly) NSString* faceUrl;
@property(nonatomic, readonly) int unreadCount;
// V2JOVReceiveMessageOpt values.
@property(nonatomic, readonly) NSInteger userRecvOpt;
@property(nonatomic, readonly) NSInteger groupRecvOpt;
// nil without one.
@property(nonatomic, readonly) V2JOVMessage* lastMessage;
// The group messages that mention the user, a new array on every read; nil
// when there are none.
@property(nonatomic, readonly) NSArray<V2JOVGroupAtInfo*>* groupAtInfolist;
// nil without a draft; the time it was edited.
@property(nonatomic, readonly) NSString* draftText;
@property(nonatomic, readonly) NSDate* draftTimestamp;
@property(nonatomic, readonly) BOOL isPinned;
@end

// The listener of the conversation list: synchronisation with the service,
// new and changed conversations and the total unread count. Every method
// is optional.
@protocol V2JOVConversationListener <NSObject>
@optional
- (void)onSyncServerStart;
- (void)onSyncServerFinish;
- (void)onSyncServerFailed;
- (void)onNewConversation:(NSArray<V2JOVConversation*>*)conversationList;
- (void)onConversationChanged:(NSArray<V2JOVConversation*>*)conversationList;
- (void)onTotalUnreadMessageCountChanged:(uint64_t)totalUnreadCount;
@end

// ---- Blocks ----

// One page of the list; |nextSeq| asks for the next page.
typedef void (^V2JOVConversationResultSucc)(NSArray<V2JOVConversation*>* list,
                                            uint64_t nextSeq,
                                            BOOL isFinished);
typedef void (^V2JOVConversationSucc)(V2JOVConversation* conv);
typedef void (^V2JOVConversationListSucc)(NSArray<V2JOVConversation*>* list);
typedef void (^V2JOVTotalUnreadMessageCountSucc)(uint64_t totalUnreadCount);

@interface V2JOVManager (Conversation)

// The listener is kept weakly, in place of the previous one.
- (void)setConversationListener:(id<V2JOVConversationListener>)listener;

// One page of up to |count| conversations, pinned ones first, then the most
// recently active. Pass 0 as |nextSeq| for the first page, then the nextSeq
// of the previous page. A count of 0 answers at once, with no list.
- (void)getConversationList:(uint64_t)nextSeq
                      count:(int)count
                       succ:(V2JOVConversationResultSucc)succ
                       fail:(V2JOVFail)fail;
// The conversation of the id; also one not stored yet (with the peer's or
// the group's name and face).
- (void)getConversation:(NSString*)conversationID
                   succ:(V2JOVConversationSucc)succ
                   fail:(V2JOVFail)fail;
- (void)getConversationList:(NSArray<NSString*>*)conversationIDList
                       succ:(V2JOVConversationListSucc)succ
                       fail:(V2JOVFail)fail;
// Deletes the conversation with its messages, here and on the service.
- (void)deleteConversation:(NSString*)conversationID
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail;
// A nil |draftText| clears the draft.
- (void)setConversationDraft:(NSString*)conversationID
                   draftText:(NSString*)draftText
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail;
- (void)pinConversation:(NSString*)conversationID
              placeHead:(BOOL)placeHead
                   succ:(V2JOVSucc)succ
                   fail:(V2JOVFail)fail;
- (void)getTotalUnreadMessageCount:(V2JOVTotalUnreadMessageCountSucc)succ
                              fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_CONVERSATION_H_
