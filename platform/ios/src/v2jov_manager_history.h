#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_HISTORY_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_HISTORY_H_

#import <Foundation/Foundation.h>

#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_message.h"
#import "platform/ios/src/v2jov_message_options.h"

// Reading messages back: pages of a conversation's history, stored messages
// by id, and searches of the stored messages.

typedef void (^V2JOVMessageListSucc)(NSArray<V2JOVMessage*>* msgs);
typedef void (^V2JOVSearchMessageListSucc)(
    NSArray<V2JOVMessageSearchResult*>* searchResultList);

@interface V2JOVManager (History)

// Up to |count| (above 0) messages of the conversation with the user, the
// service's included, newest first; with |lastMsg|, the page starts after
// it.
- (void)getC2CHistoryMessageList:(NSString*)userID
                           count:(int)count
                         lastMsg:(V2JOVMessage*)lastMsg
                            succ:(V2JOVMessageListSucc)succ
                            fail:(V2JOVFail)fail;
- (void)getGroupHistoryMessageList:(NSString*)groupID
                             count:(int)count
                           lastMsg:(V2JOVMessage*)lastMsg
                              succ:(V2JOVMessageListSucc)succ
                              fail:(V2JOVFail)fail;
// A page in the direction and from the source |option| names: newest first
// towards older messages, oldest first towards newer ones. A count beyond
// 32 bits asks for every message there is.
- (void)getHistoryMessageList:(V2JOVMessageListGetOption*)option
                         succ:(V2JOVMessageListSucc)succ
                         fail:(V2JOVFail)fail;
// The stored messages of the ids, with their senders' profiles.
- (void)findMessages:(NSArray<NSString*>*)messageIDList
                succ:(V2JOVMessageListSucc)succ
                fail:(V2JOVFail)fail;
// The stored messages that match, by conversation: conversations in the
// order of their newest hit, each with its message ids newest first. A
// search that finds nothing answers an empty list.
- (void)searchMessages:(V2JOVMessageSearchParam*)param
                  succ:(V2JOVSearchMessageListSucc)succ
                  fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_HISTORY_H_
