#ifndef PLATFORM_IOS_SRC_JOV_COMPLETION_H_
#define PLATFORM_IOS_SRC_JOV_COMPLETION_H_

#import <Foundation/Foundation.h>

#include <atomic>
#include <memory>
#include <string>
#include <tuple>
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
// nil) and is called on the core's logic thread. Only its first call (of
// the object or of any copy) is answered: a core that calls it again, with
// the same outcome or another, reaches no block a second time. A non-zero
// code dispatches the failure block with the code and the core's text (nil
// when empty); code 0 converts the results there and dispatches the success
// block with them. Blocks run on the main queue, in posting order; a nil
// block is not called. Nothing of the core's results is used after the call.

namespace jov {

using FailBlock = void (^)(int code, NSString* description);
using SuccessBlock = void (^)(void);

// An argument error: calls |fail|, when not nil, at once on the caller's
// thread.
inline void FailNow(FailBlock fail, int code, NSString* description) {
  if (fail)
    fail(code, description);
}

// Runs |make| inside an autorelease pool of its own, drained before the
// result (compat::Retained objects) is handed on. A core thread then keeps
// no reference to what it posts: the last release of a posted object
// happens where the task runs, after the block or listener used it, and not
// in a later drain on the core's thread (a release the thread checker
// cannot order, as the runtime counts references with atomics it does not
// see).
template <typename Make>
auto ConvertDrained(Make make) {
  compat::ScopedObjCCall scope;
  return make();
}

// The object |make| returns (autoreleased or nil), made in ConvertDrained
// and held.
template <typename T, typename Make>
compat::Retained<T> MakeDrained(Make make) {
  return ConvertDrained([&] { return compat::Retained<T>(make()); });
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
  compat::Retained<NSString*> text = MakeDrained<NSString*>(
      [&] { return [JOVConvert convertToOCString:&message]; });
  compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const compat::BlockHolder<void(int, NSString*)>& fail, int code,
         const compat::Retained<NSString*>& text) { fail(code, text.get()); },
      std::move(fail), code, std::move(text)));
}

// Shared by a completion and its copies: set by the first call.
class FirstCall {
 public:
  FirstCall() : called_(std::make_shared<std::atomic<bool>>(false)) {}
  // True for the first call only, whichever copy makes it.
  bool Take() const { return !called_->exchange(true); }

 private:
  std::shared_ptr<std::atomic<bool>> called_;
};

template <typename T>
T Unwrap(const T& value) {
  return value;
}
template <typename T>
T Unwrap(const compat::Retained<T>& object) {
  return object.get();
}

}  // namespace internal

// A completion whose results are not passed on: the success block takes no
// argument.
template <typename... Results>
im::IMCallback<Results...> MakeCompletion(SuccessBlock success,
                                          FailBlock failure) {
  compat::BlockHolder<void()> succ(success);
  compat::BlockHolder<void(int, NSString*)> fail(failure);
  internal::FirstCall first;
  return [succ, fail, first](const int& code, const std::string& message,
                             Results...) mutable {
    if (!first.Take())
      return;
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

// A completion whose success block takes several values: |convert| makes
// them from the results on the calling thread (in ConvertDrained), as a
// tuple of numbers and compat::Retained objects, and the block gets them on
// the main queue.
template <typename... Results, typename... Values, typename Convert>
im::IMCallback<Results...> MakeValuesCompletion(void (^success)(Values...),
                                                FailBlock failure,
                                                Convert convert) {
  compat::BlockHolder<void(Values...)> succ(success);
  compat::BlockHolder<void(int, NSString*)> fail(failure);
  internal::FirstCall first;
  return [succ, fail, convert, first](const int& code,
                                      const std::string& message,
                                      Results... results) mutable {
    if (!first.Take())
      return;
    if (code != 0) {
      internal::PostFailure(std::move(fail), code, message);
      return;
    }
    if (!succ)
      return;
    auto values = ConvertDrained(
        [&] { return convert(std::forward<Results>(results)...); });
    compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](const compat::BlockHolder<void(Values...)>& succ,
           const decltype(values)& values) {
          std::apply(
              [&](const auto&... value) { succ(internal::Unwrap(value)...); },
              values);
        },
        std::move(succ), std::move(values)));
  };
}

// A completion whose results |convert| turns, on the calling thread, into
// one object (autoreleased or nil) that the success block receives.
template <typename... Results, typename Object, typename Convert>
im::IMCallback<Results...> MakeCompletion(void (^success)(Object),
                                          FailBlock failure,
                                          Convert convert) {
  return MakeValuesCompletion<Results...>(
      success, failure, [convert](Results... results) {
        return std::make_tuple(compat::Retained<Object>(
            convert(std::forward<Results>(results)...)));
      });
}

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_JOV_COMPLETION_H_
