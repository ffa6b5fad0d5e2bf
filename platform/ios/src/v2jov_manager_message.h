#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_MESSAGE_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_MESSAGE_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_message.h"

// ---- Making messages ----
// Each factory builds a new, unsent message around one element; nothing is
// stored or sent until the message is handed to a send or a local insert.
// They run on the caller's thread. An argument refused is written to the
// library's log at error level and the factory returns nil.
@interface V2JOVManager (Message)

// The listener is kept weakly; adding it twice makes it hear each event
// twice. Both take effect on the main queue.
- (void)addAdvancedMsgListener:(id<V2JOVAdvancedMsgListener>)listener;
- (void)removeAdvancedMsgListener:(id<V2JOVAdvancedMsgListener>)listener;

// Refused for a nil or empty text.
- (V2JOVMessage*)createTextMessage:(NSString*)text;
// The message mentions the users of |atUserList| (kPelix_MesssageAtALL for
// every member of the group), which it keeps as it is. Refused for an empty
// text or list.
- (V2JOVMessage*)createTextAtMessage:(NSString*)text
                          atUserList:(NSMutableArray<NSString*>*)atUserList;
// Refused for nil or empty data.
- (V2JOVMessage*)createCustomMessage:(NSData*)data;
- (V2JOVMessage*)createCustomMessage:(NSData*)data
                                desc:(NSString*)desc
                           extension:(NSString*)extension;
// The files must exist when the message is made.
- (V2JOVMessage*)createImageMessage:(NSString*)imagePath;
// |duration| in seconds.
- (V2JOVMessage*)createSoundMessage:(NSString*)audioFilePath
                           duration:(int)duration;
// |type| is the video's format ("mp4"); refused when empty.
- (V2JOVMessage*)createVideoMessage:(NSString*)videoFilePath
                               type:(NSString*)type
                           duration:(int)duration
                       snapshotPath:(NSString*)snapshotPath;
// |fileName| is the name receivers see; refused when empty.
- (V2JOVMessage*)createFileMessage:(NSString*)filePath
                          fileName:(NSString*)fileName;
// Never refused.
- (V2JOVMessage*)createLocationMessage:(NSString*)desc
                             longitude:(double)longitude
                              latitude:(double)latitude;
- (V2JOVMessage*)createFaceMessage:(int)index data:(NSData*)data;
// A merged forward of 1 to 300 sent messages (no group tips), which it
// holds as they are. Of |abstractList| the first five lines are kept, each
// cut to its first 100 characters (a character is never split); an empty
// |title| or |compatibleText| is left unset, a nil |compatibleText| refused.
- (V2JOVMessage*)createMergerMessage:(NSArray<V2JOVMessage*>*)messageList
                               title:(NSString*)title
                        abstractList:(NSArray<NSString*>*)abstractList
                      compatibleText:(NSString*)compatibleText;
// A message carrying copies of the elements of a sent message (no group
// tips) to be sent on; nothing else of the message is carried over. The
// source message is not changed.
- (V2JOVMessage*)createForwardMessage:(V2JOVMessage*)message;

@end

@class V2JOVOfflinePushInfo;

// ---- Sending messages ----
@interface V2JOVManager (MessageSend)

// Sends |message| (one made by a factory, or one sent before) to the user
// |receiver| or to the group |groupID|: exactly one of the two is given.
// The destination and the options are written into the message itself (the
// other destination is cleared); |priority| (a V2JOVMessagePriority) counts
// for a group message only; nil |offlinePushInfo| sends without push
// settings. Returns the message's id at once, or nil, with the failure
// block called at once, when an argument is refused. Later, on the main
// queue: upload progress in percent, then the message refreshed from the
// library's copy, then exactly one of succ and fail.
- (NSString*)sendMessage:(V2JOVMessage*)message
                receiver:(NSString*)receiver
                 groupID:(NSString*)groupID
                priority:(NSInteger)priority
          onlineUserOnly:(BOOL)onlineUserOnly
         offlinePushInfo:(V2JOVOfflinePushInfo*)offlinePushInfo
                progress:(V2JOVProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail;

@end

// ---- Revoking, marking read, deleting and inserting ----
// Each checks its arguments on the caller's thread (a refusal calls the
// failure block at once with 6017) and reports its outcome on the main
// queue.
@interface V2JOVManager (MessageChange)

// Revokes a message sent successfully; the message object is not changed.
- (void)revokeMessage:(V2JOVMessage*)msg
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail;
// Everything of the conversation up to its newest message is read.
- (void)markC2CMessageAsRead:(NSString*)userID
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail;
- (void)markGroupMessageAsRead:(NSString*)groupID
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail;
// Deletes a message in any state from this device only.
- (void)deleteMessageFromLocalStorage:(V2JOVMessage*)msg
                                 succ:(V2JOVSucc)succ
                                 fail:(V2JOVFail)fail;
// Deletes up to 30 messages of one conversation on the service and here;
// one call a second.
- (void)deleteMessages:(NSArray<V2JOVMessage*>*)msgList
                  succ:(V2JOVSucc)succ
                  fail:(V2JOVFail)fail;
// Stores |msg| in the group's or the user's history as if |sender| had
// sent it (the logged-in user for an own message), without sending it. The
// message takes its destination and sender at once and its new id, which is
// returned (nil, with the failure block called at once, for an argument
// refused); when the library answers, on the main queue, the message is
// refreshed from the stored copy (a failure without a copy leaves it as it
// was) before succ or fail runs. A message sent online only is never stored.
- (NSString*)insertGroupMessageToLocalStorage:(V2JOVMessage*)msg
                                           to:(NSString*)groupID
                                       sender:(NSString*)sender
                                         succ:(V2JOVSucc)succ
                                         fail:(V2JOVFail)fail;
- (NSString*)insertC2CMessageToLocalStorage:(V2JOVMessage*)msg
                                         to:(NSString*)userID
                                     sender:(NSString*)sender
                                       succ:(V2JOVSucc)succ
                                       fail:(V2JOVFail)fail;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_MESSAGE_H_
