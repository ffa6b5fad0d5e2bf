#ifndef PLATFORM_IOS_SRC_JOV_MESSAGE_COMPLETION_H_
#define PLATFORM_IOS_SRC_JOV_MESSAGE_COMPLETION_H_

#import <Foundation/Foundation.h>

#include <memory>

#include "core/include/im_callback.h"
#include "core/include/im_message.h"
#import "platform/ios/src/jov_completion.h"

@class JOVMessage;

namespace jov {

// What a failed operation does to the caller's record besides the refresh.
enum class OnFailure {
  kKeepStatus,
  kMarkSendFailed,
};

// The completion of an operation that answers with the core's copy of the
// caller's message (a send, a local insert). It converts the copy on the
// calling thread, then on the main queue refreshes |message| from it (no
// copy leaves the record as it was), marks the record failed after a
// failure when |on_failure| says so, and calls the block of the outcome.
// The record and the blocks are held until then. Only the first call (of
// the completion or of a copy) does any of this.
im::IMCallback<std::unique_ptr<im::Message>> MessageRefreshCompletion(
    JOVMessage* message,
    SuccessBlock succ,
    FailBlock fail,
    OnFailure on_failure);

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_JOV_MESSAGE_COMPLETION_H_
