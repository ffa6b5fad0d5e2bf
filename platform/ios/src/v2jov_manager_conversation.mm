#import "platform/ios/src/v2jov_manager_conversation.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_conversation.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/v2jov_manager_internal.h"

using jov::compat::Retained;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

using ConversationList = std::vector<std::unique_ptr<im::Conversation>>;

V2JOVConversation* PublicConversation(const im::Conversation& conversation) {
  return [[[V2JOVConversation alloc]
      initWithConversation:[JOVConvert convertToOCConversation:conversation]]
      autorelease];
}

}  // namespace

NSArray* JOVPublicConversationList(const ConversationList& list) {
  NSMutableArray* conversations =
      [NSMutableArray arrayWithCapacity:list.size()];
  for (const std::unique_ptr<im::Conversation>& conversation : list) {
    if (conversation)
      [conversations addObject:PublicConversation(*conversation)];
  }
  return conversations;
}

namespace {

// A conversation id that is nil fails the call at once.
bool CheckConversationID(NSString* conversation_id, jov::FailBlock fail) {
  if (conversation_id)
    return true;
  jov::FailNow(fail, kInvalidParameters, @"conversationID is empty");
  return false;
}

}  // namespace

// ---- Records ----

@implementation V2JOVGroupAtInfo

@synthesize v1GroupAtInfo = _v1GroupAtInfo;

- (void)dealloc {
  [_v1GroupAtInfo release];
  [super dealloc];
}

- (uint64_t)seq {
  return _v1GroupAtInfo.seq;
}

- (NSInteger)atType {
  return static_cast<NSInteger>(_v1GroupAtInfo.atType);
}

- (NSString*)description {
  return [NSString stringWithFormat:@"V2JOVGroupAtInfo = seq:%llu atType:%ld",
                                    static_cast<unsigned long long>(self.seq),
                                    static_cast<long>(self.atType)];
}

@end

@implementation V2JOVConversation

- (instancetype)init {
  if ((self = [super init]))
    _conversation = [[JOVConversation alloc] init];
  return self;
}

- (instancetype)initWithConversation:(JOVConversation*)conversation {
  if ((self = [super init]))
    _conversation = [conversation retain];
  return self;
}

- (void)dealloc {
  [_conversation release];
  [super dealloc];
}

- (JOVConversation*)getConversation {
  return _conversation;
}

- (NSInteger)type {
  return static_cast<NSInteger>(
      [JOVConvert convertToOCConversationType:_conversation.type]);
}

- (NSString*)conversationID {
  return _conversation.conversationID;
}

- (NSString*)userID {
  return _conversation.userID;
}

- (NSString*)groupID {
  return _conversation.groupID;
}

// The service's names of two group types read as the interface's.
- (NSString*)groupType {
  NSString* type = _conversation.groupType;
  if ([type isEqualToString:@"Private"])
    return GroupType_Work;
  if ([type isEqualToString:@"ChatRoom"])
    return GroupType_Meeting;
  return type;
}

- (NSString*)showName {
  return _conversation.showName;
}

- (NSString*)faceUrl {
  return _conversation.faceUrl;
}

- (int)unreadCount {
  return static_cast<int>(static_cast<uint32_t>(_conversation.unreadCount));
}

- (NSInteger)userRecvOpt {
  return [JOVConvert
      convertToOCUserMessageReceiveOption:static_cast<
                                              im::UserMessageReceiveOption>(
                                              _conversation.userRecvOpt)];
}

- (NSInteger)groupRecvOpt {
  return [JOVConvert
      convertToOCGroupMessageReceiveOption:static_cast<
                                               im::GroupMessageReceiveOption>(
                                               _conversation.groupRecvOpt)];
}

- (V2JOVMessage*)lastMessage {
  if (!_conversation.lastMessage)
    return nil;
  return [[[V2JOVMessage alloc] initWithMessage:_conversation.lastMessage]
      autorelease];
}

- (NSArray*)groupAtInfolist {
  NSArray* records = _conversation.groupAtInfolist;
  if ([records count] == 0)
    return nil;
  NSMutableArray* list = [NSMutableArray arrayWithCapacity:[records count]];
  for (JOVGroupAtInfo* record in records) {
    V2JOVGroupAtInfo* info = [[[V2JOVGroupAtInfo alloc] init] autorelease];
    info.v1GroupAtInfo = record;
    [list addObject:info];
  }
  return list;
}

- (NSString*)draftText {
  NSString* text = _conversation.draftText;
  return [text length] > 0 ? text : nil;
}

- (NSDate*)draftTimestamp {
  return self.draftText ? _conversation.draftTimestamp : nil;
}

- (BOOL)isPinned {
  return _conversation.isPinned;
}

- (NSString*)description {
  return [NSString
      stringWithFormat:
          @"V2JOVConversation = type:%ld conversationID:%@ userID:%@ "
          @"groupID:%@ groupType:%@ showName:%@ faceUrl:%@ unreadCount:%d "
          @"userRecvOpt:%ld groupRecvOpt:%ld lastMessage:%@ "
          @"groupAtInfolist:%@ draftText:%@ draftTimestamp:%@",
          static_cast<long>(self.type), self.conversationID, self.userID,
          self.groupID, self.groupType, self.showName, self.faceUrl,
          self.unreadCount, static_cast<long>(self.userRecvOpt),
          static_cast<long>(self.groupRecvOpt), self.lastMessage,
          self.groupAtInfolist, self.draftText, self.draftTimestamp];
}

@end

// ---- Operations ----

@implementation V2JOVManager (ConversationKey)

- (im::ConversationKey)getConversationKey:(NSString*)conversationID {
  im::ConversationKey key;
  if ([conversationID hasPrefix:@"c2c_"]) {
    key.conversation_type = im::ConversationType::kC2C;
    key.conversation_id = [JOVConvert
        convertToNativeString:[conversationID substringFromIndex:4]];
  } else if ([conversationID hasPrefix:@"group_"]) {
    key.conversation_type = im::ConversationType::kGroup;
    key.conversation_id = [JOVConvert
        convertToNativeString:[conversationID substringFromIndex:6]];
  } else if ([conversationID length] == 0) {
    key.conversation_type = static_cast<im::ConversationType>(3);
  } else {
    key.conversation_type = static_cast<im::ConversationType>(0);
  }
  return key;
}

@end

@implementation V2JOVManager (Conversation)

- (void)setConversationListener:(id<V2JOVConversationListener>)listener {
  self.engineObserver->SetConversationListener(listener);
}

- (void)getConversationList:(uint64_t)nextSeq
                      count:(int)count
                       succ:(V2JOVConversationResultSucc)succ
                       fail:(V2JOVFail)fail {
  if (count == 0) {
    if (succ)
      succ(nil, 0, YES);
    return;
  }
  jov::Engine::Get()->GetConversationList(
      nextSeq, static_cast<uint32_t>(count),
      jov::MakeValuesCompletion<ConversationList, const uint64_t&, const bool&>(
          succ, fail,
          [](ConversationList list, const uint64_t& next_seq,
             const bool& finished) {
            return std::make_tuple(
                Retained<NSArray*>(JOVPublicConversationList(list)), next_seq,
                static_cast<BOOL>(finished));
          }));
}

- (void)getConversation:(NSString*)conversationID
                   succ:(V2JOVConversationSucc)succ
                   fail:(V2JOVFail)fail {
  if (!CheckConversationID(conversationID, fail))
    return;
  // The core answers also for a conversation it does not store, with the
  // key and the peer's or group's name and face: that is the answer.
  jov::Engine::Get()->GetConversationInfo(
      [self getConversationKey:conversationID],
      jov::MakeCompletion<bool, std::unique_ptr<im::Conversation>>(
          succ, fail,
          [](bool found, std::unique_ptr<im::Conversation> conversation) {
            return conversation ? PublicConversation(*conversation) : nil;
          }));
}

- (void)getConversationList:(NSArray<NSString*>*)conversationIDList
                       succ:(V2JOVConversationListSucc)succ
                       fail:(V2JOVFail)fail {
  if ([conversationIDList count] == 0) {
    jov::FailNow(fail, kInvalidParameters,
                 @"conversationIDList cannot be empty");
    return;
  }
  std::vector<im::ConversationKey> keys;
  keys.reserve([conversationIDList count]);
  for (id conversation_id in conversationIDList) {
    keys.push_back([self
        getConversationKey:[conversation_id isKindOfClass:[NSString class]]
                               ? conversation_id
                               : nil]);
  }
  jov::Engine::Get()->GetConversationInfoList(
      keys, jov::MakeCompletion<ConversationList>(
                succ, fail, [](ConversationList list) {
                  return JOVPublicConversationList(list);
                }));
}

- (void)deleteConversation:(NSString*)conversationID
                      succ:(V2JOVSucc)succ
                      fail:(V2JOVFail)fail {
  if ([conversationID length] == 0) {
    jov::FailNow(fail, kInvalidParameters, @"conversationID is empty");
    return;
  }
  jov::Engine::Get()->DeleteConversation(
      [self getConversationKey:conversationID], true,
      jov::MakeCompletion<>(succ, fail));
}

- (void)setConversationDraft:(NSString*)conversationID
                   draftText:(NSString*)draftText
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail {
  if (!CheckConversationID(conversationID, fail))
    return;
  std::unique_ptr<im::DraftMessage> draft;
  if (draftText) {
    // The core stamps the edit time.
    draft = std::make_unique<im::DraftMessage>();
    draft->custom_info = [JOVConvert convertToNativeString:draftText];
  }
  jov::Engine::Get()->SetDraftMessage([self getConversationKey:conversationID],
                                      std::move(draft),
                                      jov::MakeCompletion<>(succ, fail));
}

- (void)pinConversation:(NSString*)conversationID
              placeHead:(BOOL)placeHead
                   succ:(V2JOVSucc)succ
                   fail:(V2JOVFail)fail {
  if (!CheckConversationID(conversationID, fail))
    return;
  jov::Engine::Get()->PinConversation([self getConversationKey:conversationID],
                                      placeHead != NO,
                                      jov::MakeCompletion<>(succ, fail));
}

- (void)getTotalUnreadMessageCount:(V2JOVTotalUnreadMessageCountSucc)succ
                              fail:(V2JOVFail)fail {
  jov::Engine::Get()->GetTotalUnreadMessageCount(
      jov::MakeValuesCompletion<const uint64_t&>(
          succ, fail,
          [](const uint64_t& count) { return std::make_tuple(count); }));
}

@end
