#import "platform/ios/src/v2jov_manager.h"

#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_elem.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_log.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/jov_message_completion.h"
#import "platform/ios/src/v2jov_manager_internal.h"

using jov::compat::BlockHolder;

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

// The upload progress in percent, truncated. A report without a total
// means nothing is left to upload, and more done than the total never reads
// above 100.
uint32_t ProgressPercent(uint32_t done, uint32_t total) {
  if (total == 0)
    return 100;
  // In 64 bits, exact: a float rounds a nearly finished upload to 100.
  return static_cast<uint32_t>(
      std::min<uint64_t>(100, uint64_t{done} * 100 / total));
}

// Posts each progress report, in percent, to |progress| on the main queue;
// nothing for a nil block.
im::SendMessageProgress ProgressFunction(V2JOVProgress progress) {
  if (!progress)
    return [](const unsigned int&, const unsigned int&, const unsigned int&) {};
  auto block = std::make_shared<const BlockHolder<void(uint32_t)>>(progress);
  return [block](const unsigned int& index, const unsigned int& done,
                 const unsigned int& total) {
    jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](std::shared_ptr<const BlockHolder<void(uint32_t)>> block,
           uint32_t percent) { (*block)(percent); },
        block, ProgressPercent(done, total)));
  };
}

// The core's UTF-8 text as a string: empty, not nil, for an empty text
// (a profile without a nick name, say).
NSString* TextOf(const std::string& text) {
  return [JOVConvert convertToOCString:&text] ?: @"";
}

// A new record of |type| holding |element|, to |receiver| or |group_id|.
JOVMessage* NewMessage(im::MessageType type,
                       NSString* receiver,
                       NSString* group_id,
                       NSInteger priority,
                       JOVElem* element) {
  JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
  message.nativeMessageType = static_cast<int32_t>(type);
  if (type == im::MessageType::kC2C) {
    message.receiver = receiver;
  } else {
    message.groupID = group_id;
    message.nativePriority =
        static_cast<int32_t>([JOVConvert convertToNativePriority:priority]);
  }
  [message addElement:element];
  return message;
}

JOVTextElem* TextElement(NSString* text) {
  JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
  element.text = text;
  return element;
}

JOVCustomElem* CustomElement(NSData* data) {
  JOVCustomElem* element = [[[JOVCustomElem alloc] init] autorelease];
  element.data = data;
  return element;
}

// Each check of an argument that fails writes the refused argument |value|
// under |name| to the library's log and fails the call at once.
bool CheckArgument(bool valid, NSString* name, id value, V2JOVFail fail) {
  if (valid)
    return true;
  JOV_LOG(im::LogLevel::kError, @"invalid %@:%@", name, value);
  jov::FailNow(fail, kInvalidParameters,
               [@"invalid " stringByAppendingString:name]);
  return false;
}

bool CheckText(NSString* text, V2JOVFail fail) {
  return CheckArgument(text.length > 0, @"text", text, fail);
}

bool CheckCustomData(NSData* data, V2JOVFail fail) {
  return CheckArgument(data != nil, @"customData", data, fail);
}

bool CheckUserID(NSString* user_id, V2JOVFail fail) {
  return CheckArgument(user_id.length > 0, @"userID", user_id, fail);
}

bool CheckGroupID(NSString* group_id, V2JOVFail fail) {
  return CheckArgument(group_id.length > 0, @"groupID", group_id, fail);
}

}  // namespace

@implementation V2JOVManager (Sending)

- (NSString*)sendMessage:(JOVMessage*)message
                progress:(V2JOVProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail {
  message.nativePlatform = static_cast<int32_t>(im::Platform::kIOS);
  std::unique_ptr<im::Message> native =
      [JOVConvert convertToNativeMessage:message];
  const im::MessageResult result = jov::Engine::Get()->SendMessage(
      std::move(native), ProgressFunction(progress),
      jov::MessageRefreshCompletion(message, succ, fail,
                                    jov::OnFailure::kMarkSendFailed));
  const im::MessageKey& key = result.message_key;
  const std::string message_id = key.GetMessageUniqueID();
  message.msgID = TextOf(message_id);
  message.sender = TextOf(key.sender_user_id);
  message.senderTinyID = key.sender_tiny_id;
  message.clientTime = key.client_time;
  message.random = key.random;
  message.nickName = TextOf(result.sender_user_info.nick_name);
  message.faceURL = TextOf(result.sender_user_info.face_url);
  message.isRead = YES;
  message.nativeStatus = static_cast<int32_t>(im::MessageStatus::kSending);
  return message.msgID;
}

@end

@implementation V2JOVManager (SimpleMessage)

- (NSString*)sendC2CTextMessage:(NSString*)text
                             to:(NSString*)userID
                           succ:(V2JOVSucc)succ
                           fail:(V2JOVFail)fail {
  if (!CheckText(text, fail) || !CheckUserID(userID, fail))
    return nil;
  return [self sendMessage:NewMessage(im::MessageType::kC2C, userID, nil, 0,
                                      TextElement(text))
                  progress:nil
                      succ:succ
                      fail:fail];
}

- (NSString*)sendC2CCustomMessage:(NSData*)customData
                               to:(NSString*)userID
                             succ:(V2JOVSucc)succ
                             fail:(V2JOVFail)fail {
  if (!CheckCustomData(customData, fail) || !CheckUserID(userID, fail))
    return nil;
  return [self sendMessage:NewMessage(im::MessageType::kC2C, userID, nil, 0,
                                      CustomElement(customData))
                  progress:nil
                      succ:succ
                      fail:fail];
}

- (NSString*)sendGroupTextMessage:(NSString*)text
                               to:(NSString*)groupID
                         priority:(NSInteger)priority
                             succ:(V2JOVSucc)succ
                             fail:(V2JOVFail)fail {
  if (!CheckText(text, fail) || !CheckGroupID(groupID, fail))
    return nil;
  return [self sendMessage:NewMessage(im::MessageType::kGroup, nil, groupID,
                                      priority, TextElement(text))
                  progress:nil
                      succ:succ
                      fail:fail];
}

- (NSString*)sendGroupCustomMessage:(NSData*)customData
                                 to:(NSString*)groupID
                           priority:(NSInteger)priority
                               succ:(V2JOVSucc)succ
                               fail:(V2JOVFail)fail {
  if (!CheckCustomData(customData, fail) || !CheckGroupID(groupID, fail))
    return nil;
  return [self sendMessage:NewMessage(im::MessageType::kGroup, nil, groupID,
                                      priority, CustomElement(customData))
                  progress:nil
                      succ:succ
                      fail:fail];
}

- (void)addSimpleMsgListener:(id<V2JOVSimpleMsgListener>)listener {
  [self engineObserver]->AddSimpleMessageListener(listener);
}

- (void)removeSimpleMsgListener:(id<V2JOVSimpleMsgListener>)listener {
  [self engineObserver]->RemoveSimpleMessageListener(listener);
}

@end
