#import "platform/ios/src/v2jov_manager_history.h"

#include <stdint.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_message_param.h"
#import "platform/ios/src/jov_arguments.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

using MessageList = std::vector<std::unique_ptr<im::Message>>;

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// A page towards older messages, the service's included, after |last| when
// one is given.
im::MessageListGetOption PageOption(V2JOVMessage* last, uint32_t count) {
  im::MessageListGetOption option;
  option.to_older_message = true;
  option.get_cloud_message = true;
  option.count = count;
  if (last)
    option.from_position =
        std::make_unique<im::MessageKey>([[last getMessage] getMessageKey]);
  return option;
}

// The completion of a list of messages: public messages in the core's
// order.
im::IMCallback<MessageList> MessagesCompletion(V2JOVMessageListSucc succ,
                                               V2JOVFail fail) {
  return jov::MakeCompletion<MessageList>(succ, fail, [](MessageList list) {
    NSMutableArray* messages = [NSMutableArray arrayWithCapacity:list.size()];
    for (const std::unique_ptr<im::Message>& message : list) {
      if (!message)
        continue;
      [messages
          addObject:[[[V2JOVMessage alloc]
                        initWithMessage:[JOVConvert
                                            convertToOCMessage:message.get()]]
                        autorelease]];
    }
    return static_cast<NSArray*>(messages);
  });
}

V2JOVMessageSearchResult* SearchResult(const im::MessageSearchResult& result) {
  NSString* prefix = @"";
  if (result.conversation_type == 1)
    prefix = @"c2c_";
  else if (result.conversation_type == 2)
    prefix = @"group_";
  NSString* conversation_id =
      [JOVConvert convertToOCString:&result.conversation_id] ?: @"";
  NSMutableArray* ids =
      [NSMutableArray arrayWithCapacity:result.message_id_list.size()];
  for (const std::string& message_id : result.message_id_list) {
    if (NSString* text = [JOVConvert convertToOCString:&message_id])
      [ids addObject:text];
  }
  V2JOVMessageSearchResult* converted =
      [[[V2JOVMessageSearchResult alloc] init] autorelease];
  converted.conversationID =
      [NSString stringWithFormat:@"%@%@", prefix, conversation_id];
  converted.messageIDList = [[ids copy] autorelease];
  return converted;
}

}  // namespace

@implementation V2JOVManager (History)

- (void)getC2CHistoryMessageList:(NSString*)userID
                           count:(int)count
                         lastMsg:(V2JOVMessage*)lastMsg
                            succ:(V2JOVMessageListSucc)succ
                            fail:(V2JOVFail)fail {
  if (userID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"userID is empty");
    return;
  }
  if (count <= 0) {
    jov::FailNow(fail, kInvalidParameters, @"count less than 0");
    return;
  }
  jov::Engine::Get()->GetC2CHistoryMessageList(
      Native(userID), PageOption(lastMsg, static_cast<uint32_t>(count)),
      MessagesCompletion(succ, fail));
}

- (void)getGroupHistoryMessageList:(NSString*)groupID
                             count:(int)count
                           lastMsg:(V2JOVMessage*)lastMsg
                              succ:(V2JOVMessageListSucc)succ
                              fail:(V2JOVFail)fail {
  if (groupID.length == 0) {
    jov::FailNow(fail, kInvalidParameters, @"groupID is empty");
    return;
  }
  if (count <= 0) {
    jov::FailNow(fail, kInvalidParameters, @"count less than 0");
    return;
  }
  jov::Engine::Get()->GetGroupHistoryMessageList(
      Native(groupID), PageOption(lastMsg, static_cast<uint32_t>(count)),
      MessagesCompletion(succ, fail));
}

- (void)getHistoryMessageList:(V2JOVMessageListGetOption*)option
                         succ:(V2JOVMessageListSucc)succ
                         fail:(V2JOVFail)fail {
  NSString* user_id = option.userID;
  NSString* group_id = option.groupID;
  if (user_id.length == 0 && group_id.length == 0) {
    jov::FailNow(fail, kInvalidParameters,
                 @"groupID and userID cannot be nil at the same time");
    return;
  }
  if (user_id.length > 0 && group_id.length > 0) {
    jov::FailNow(fail, kInvalidParameters,
                 @"userID and groupID cannot set at the same time");
    return;
  }
  if (option.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"count less than 0");
    return;
  }
  // A count beyond what the core takes asks for all there is, not for the
  // low 32 bits of it (which may be none).
  const uint32_t count = option.count > std::numeric_limits<uint32_t>::max()
                             ? std::numeric_limits<uint32_t>::max()
                             : static_cast<uint32_t>(option.count);
  im::MessageListGetOption query = PageOption(option.lastMsg, count);
  switch (option.getType) {
    case 1:  // Older, the service's included.
      break;
    case 2:  // Newer, the service's included.
      query.to_older_message = false;
      break;
    case 3:  // Older, stored only.
      query.get_cloud_message = false;
      break;
    case 4:  // Newer, stored only.
      query.to_older_message = false;
      query.get_cloud_message = false;
      break;
    default:
      jov::FailNow(fail, kInvalidParameters, @"getType is invalid");
      return;
  }
  if (user_id.length > 0) {
    jov::Engine::Get()->GetC2CHistoryMessageList(
        Native(user_id), query, MessagesCompletion(succ, fail));
  } else {
    jov::Engine::Get()->GetGroupHistoryMessageList(
        Native(group_id), query, MessagesCompletion(succ, fail));
  }
}

- (void)findMessages:(NSArray<NSString*>*)messageIDList
                succ:(V2JOVMessageListSucc)succ
                fail:(V2JOVFail)fail {
  if (messageIDList.count == 0) {
    jov::FailNow(fail, kInvalidParameters, @"messageIDList is empty");
    return;
  }
  // Empty entries are left to the core, which refuses a list of none.
  jov::Engine::Get()->QueryLocalMessageByMessageID(
      jov::NonEmptyStrings(messageIDList), MessagesCompletion(succ, fail));
}

- (void)searchMessages:(V2JOVMessageSearchParam*)param
                  succ:(V2JOVSearchMessageListSucc)succ
                  fail:(V2JOVFail)fail {
  if (param.keywordList.count == 0 && param.senderList.count == 0) {
    jov::FailNow(fail, kInvalidParameters,
                 @"searchKeyList and senderList are empty");
    return;
  }
  im::MessageSearchParam query;
  query.keyword_list = jov::NonEmptyStrings(param.keywordList);
  query.sender_list = jov::NonEmptyStrings(param.senderList);
  // Element types, read as numbers like the search fields.
  query.message_type_list = jov::SearchFields(param.messageTypeList);
  if (param.conversationID.length > 0) {
    im::ConversationKey key = [self getConversationKey:param.conversationID];
    if (key.conversation_type != im::ConversationType::kC2C &&
        key.conversation_type != im::ConversationType::kGroup) {
      jov::FailNow(fail, kInvalidParameters, @"invalid conversationID");
      return;
    }
    // "c2c_" or "group_" alone searches every conversation.
    if (!key.conversation_id.empty())
      query.conversation_key =
          std::make_unique<im::ConversationKey>(std::move(key));
  }
  query.search_field_list = jov::SearchFields(param.searchFieldList);
  query.search_time_position = param.searchTimePosition;
  query.search_time_period = param.searchTimePeriod;
  jov::Engine::Get()->QueryLocalMessageBySearchKey(
      query,
      jov::MakeCompletion<const std::vector<im::MessageSearchResult>&>(
          succ, fail, [](const std::vector<im::MessageSearchResult>& results) {
            NSMutableArray* converted =
                [NSMutableArray arrayWithCapacity:results.size()];
            for (const im::MessageSearchResult& result : results)
              [converted addObject:SearchResult(result)];
            return static_cast<NSArray*>([[converted copy] autorelease]);
          }));
}

@end
