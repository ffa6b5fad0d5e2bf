#import "platform/ios/src/v2jov_manager_message.h"

#include "core/common/jov_error_code.h"
#include "core/include/im_def.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "platform/ios/src/v2jov_message_options.h"

@implementation V2JOVManager (MessageSend)

- (NSString*)sendMessage:(V2JOVMessage*)message
                receiver:(NSString*)receiver
                 groupID:(NSString*)groupID
                priority:(NSInteger)priority
          onlineUserOnly:(BOOL)onlineUserOnly
         offlinePushInfo:(V2JOVOfflinePushInfo*)offlinePushInfo
                progress:(V2JOVProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail {
  constexpr int kInvalid = im::common::ERR_INVALID_PARAMETERS;
  JOVMessage* record = [message getMessage];
  if (!record) {
    jov::FailNow(fail, kInvalid, @"message is empty");
    return nil;
  }
  if (receiver.length > 0 && groupID.length > 0) {
    jov::FailNow(fail, kInvalid,
                 @"receiver and groupID cannot set at the same time");
    return nil;
  }
  if (receiver.length == 0 && groupID.length == 0) {
    jov::FailNow(fail, kInvalid, @"receiver and groupID must set one");
    return nil;
  }
  // The other destination of an earlier send goes: it would otherwise
  // travel in the message's key and name a conversation it is not in.
  if (receiver.length > 0) {
    record.nativeMessageType = static_cast<int32_t>(im::MessageType::kC2C);
    record.receiver = receiver;
    record.groupID = nil;
  } else {
    record.nativeMessageType = static_cast<int32_t>(im::MessageType::kGroup);
    record.groupID = groupID;
    record.receiver = nil;
    record.nativePriority =
        static_cast<int32_t>([JOVConvert convertToNativePriority:priority]);
  }
  record.IsOnlineOnly = onlineUserOnly;
  record.offlinePushInfo = [offlinePushInfo getOfflinePushInfo];
  return [self sendMessage:record progress:progress succ:succ fail:fail];
}

@end
