#ifndef PLATFORM_IOS_SRC_JOV_COMPLETION_H_
#define PLATFORM_IOS_SRC_JOV_COMPLETION_H_

#import <Foundation/Foundation.h>

#include <string>
#include <utility>

#include "base/bind.h"
#include "core/include/im_callback.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_convert.h"

// The completion every asynchronous selector hands the core: a copyable
// function object that holds copies of the caller's blocks (either may be
// nil) and is called once, on the core's logic thread. A non-zero code
// dispatches the failure block with the code and the core's text (nil when
// empty); code 0 converts the results there and dispatches the success block
// with them. Blocks run on the main queue, in posting order; a nil block is
// not called. Nothing of the core's results is used after the call.

namespace jov {

using FailBlock = void (^)(int code, NSString* description);
using SuccessBlock = void (^)(void);

// An argument error: calls |fail|, when not nil, at once on the caller's
// thread.
inline void FailNow(FailBlock fail, int code, NSString* description) {
  if (fail)
    fail(code, description);
}

namespace internal {

// The completion hands its blocks over to the task it posts: a block is
// then released by the thread that called it, never while another thread
// may still be calling it (the blocks runtime counts its references with
// atomics the thread checker does not see).
inline void PostFailure(compat::BlockHolder<void(int, NSString*)> fail,
                        int code,
                        const std::string& message) {
  if (!fail)
    return;
  compat::Retained<NSString*> text([JOVConvert convertToOCString:&message]);
  compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const compat::BlockHolder<void(int, NSString*)>& fail, int code,
         const compat::Retained<NSString*>& text) { fail(code, text.get()); },
      std::move(fail), code, std::move(text)));
}

}  // namespace internal

// A completion whose results are not passed on: the success block takes no
// argument.
template <typename... Results>
im::IMCallback<Results...> MakeCompletion(SuccessBlock success,
                                          FailBlock failure) {
  compat::BlockHolder<void()> succ(success);
  compat::BlockHolder<void(int, NSString*)> fail(failure);
  return [succ, fail](const int& code, const std::string& message,
                      Results...) mutable {
    compat::ScopedObjCCall scope;
    if (code != 0) {
      internal::PostFailure(std::move(fail), code, message);
      return;
    }
    if (!succ)
      return;
    compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](const compat::BlockHolder<void()>& succ) { succ(); },
        std::move(succ)));
  };
}

// A completion whose results |convert| turns, on the calling thread, into
// one object (autoreleased or nil) that the success block receives.
template <typename... Results, typename Object, typename Convert>
im::IMCallback<Results...> MakeCompletion(void (^success)(Object),
                                          FailBlock failure,
                                          Convert convert) {
  compat::BlockHolder<void(Object)> succ(success);
  compat::BlockHolder<void(int, NSString*)> fail(failure);
  return [succ, fail, convert](const int& code, const std::string& message,
                               Results... results) mutable {
    compat::ScopedObjCCall scope;
    if (code != 0) {
      internal::PostFailure(std::move(fail), code, message);
      return;
    }
    if (!succ)
      return;
    compat::Retained<Object> value(convert(std::forward<Results>(results)...));
    compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](const compat::BlockHolder<void(Object)>& succ,
           const compat::Retained<Object>& value) { succ(value.get()); },
        std::move(succ), std::move(value)));
  };
}

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_JOV_COMPLETION_H_
