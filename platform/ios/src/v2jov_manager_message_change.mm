#import "platform/ios/src/v2jov_manager_message.h"

#include <string>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_def.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/jov_message_completion.h"

namespace {

constexpr int kInvalidParameters = im::common::ERR_INVALID_PARAMETERS;

// Fails the call at once with |text| when |present| does not hold.
bool Require(bool present, NSString* text, V2JOVFail fail) {
  if (!present)
    jov::FailNow(fail, kInvalidParameters, text);
  return present;
}

std::string Native(NSString* text) {
  return [JOVConvert convertToNativeString:text];
}

// Empty when the core's text is: the profile of a local insert is empty.
NSString* TextOf(const std::string& text) {
  return [JOVConvert convertToOCString:&text] ?: @"";
}

// Hands |record| to the core's local insert and writes the stamp it
// answers with into the record; the record's id.
NSString* Insert(JOVMessage* record, V2JOVSucc succ, V2JOVFail fail) {
  const im::MessageResult result = jov::Engine::Get()->InsertLocalMessage(
      [JOVConvert convertToNativeMessage:record],
      jov::MessageRefreshCompletion(record, succ, fail,
                                    jov::OnFailure::kKeepStatus));
  const im::MessageKey& key = result.message_key;
  const std::string message_id = key.GetMessageUniqueID();
  record.msgID = [JOVConvert convertToOCString:&message_id];
  record.senderTinyID = key.sender_tiny_id;
  record.clientTime = key.client_time;
  record.random = key.random;
  record.nickName = TextOf(result.sender_user_info.nick_name);
  record.faceURL = TextOf(result.sender_user_info.face_url);
  return record.msgID;
}

}  // namespace

@implementation V2JOVManager (MessageChange)

- (void)revokeMessage:(V2JOVMessage*)msg
                 succ:(V2JOVSucc)succ
                 fail:(V2JOVFail)fail {
  JOVMessage* record = [msg getMessage];
  if (!Require(record != nil, @"msg is nil", fail) ||
      !Require(msg.status == V2JOV_MSG_STATUS_SEND_SUCC,
               @"msg status must be V2JOV_MSG_STATUS_SEND_SUCC", fail)) {
    return;
  }
  jov::Engine::Get()->RevokeMessage([record getMessageKey],
                                    jov::MakeCompletion<>(succ, fail));
}

- (void)markC2CMessageAsRead:(NSString*)userID
                        succ:(V2JOVSucc)succ
                        fail:(V2JOVFail)fail {
  if (!Require(userID.length > 0, @"userID is empty", fail))
    return;
  jov::Engine::Get()->SetC2CMessageRead(Native(userID), 0,
                                        jov::MakeCompletion<>(succ, fail));
}

- (void)markGroupMessageAsRead:(NSString*)groupID
                          succ:(V2JOVSucc)succ
                          fail:(V2JOVFail)fail {
  if (!Require(groupID.length > 0, @"groupID is empty", fail))
    return;
  jov::Engine::Get()->SetGroupMessageRead(Native(groupID), 0,
                                          jov::MakeCompletion<>(succ, fail));
}

- (void)deleteMessageFromLocalStorage:(V2JOVMessage*)msg
                                 succ:(V2JOVSucc)succ
                                 fail:(V2JOVFail)fail {
  JOVMessage* record = [msg getMessage];
  if (!Require(record != nil, @"msg is nil", fail))
    return;
  jov::Engine::Get()->DeleteLocalMessage([record getMessageKey],
                                         jov::MakeCompletion<>(succ, fail));
}

- (void)deleteMessages:(NSArray<V2JOVMessage*>*)msgList
                  succ:(V2JOVSucc)succ
                  fail:(V2JOVFail)fail {
  if (!Require([msgList count] > 0, @"msgList is empty", fail))
    return;
  std::vector<im::MessageKey> keys;
  for (id msg in msgList) {
    // Every entry names a message: deleting fewer than asked is no success.
    JOVMessage* record =
        [msg isKindOfClass:[V2JOVMessage class]] ? [msg getMessage] : nil;
    if (!Require(record != nil, @"msgList holds an entry that is no message",
                 fail)) {
      return;
    }
    keys.push_back([record getMessageKey]);
  }
  jov::Engine::Get()->DeleteCloudMessageList(keys,
                                             jov::MakeCompletion<>(succ, fail));
}

- (NSString*)insertGroupMessageToLocalStorage:(V2JOVMessage*)msg
                                           to:(NSString*)groupID
                                       sender:(NSString*)sender
                                         succ:(V2JOVSucc)succ
                                         fail:(V2JOVFail)fail {
  JOVMessage* record = [msg getMessage];
  if (!Require(record != nil, @"msg is nil", fail) ||
      !Require(groupID.length > 0, @"groupID is empty", fail) ||
      !Require(sender.length > 0, @"sender is empty", fail)) {
    return nil;
  }
  // As for a send, the other destination of an earlier use goes.
  record.groupID = groupID;
  record.receiver = nil;
  record.sender = sender;
  record.nativeMessageType = static_cast<int32_t>(im::MessageType::kGroup);
  return Insert(record, succ, fail);
}

- (NSString*)insertC2CMessageToLocalStorage:(V2JOVMessage*)msg
                                         to:(NSString*)userID
                                     sender:(NSString*)sender
                                       succ:(V2JOVSucc)succ
                                       fail:(V2JOVFail)fail {
  JOVMessage* record = [msg getMessage];
  if (!Require(record != nil, @"msg is nil", fail) ||
      !Require(userID.length > 0, @"userID is empty", fail) ||
      !Require(sender.length > 0, @"sender is empty", fail)) {
    return nil;
  }
  record.receiver = userID;
  record.groupID = nil;
  record.sender = sender;
  record.nativeMessageType = static_cast<int32_t>(im::MessageType::kC2C);
  return Insert(record, succ, fail);
}

@end
