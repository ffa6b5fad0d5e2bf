#ifndef PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_

#import <Foundation/Foundation.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/include/im_callback.h"
#include "core/include/im_group.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/v2jov_manager_group.h"

// What the library's own code shares of the group operations and records.

namespace jov {

// A group id that is nil or empty calls |fail|, when not nil, at once with
// 6017 "invalid groupID" and answers false.
bool CheckGroupID(NSString* group_id,
                  void (^fail)(int code, NSString* description));

// A V2JOVGroupInfo around a new record per group (autoreleased, in the
// core's order).
NSMutableArray* PublicGroupInfoList(const std::vector<im::GroupInfo>& infos);

// Members of |cls| (V2JOVGroupMemberInfo or V2JOVGroupMemberFullInfo)
// around a new record per member (autoreleased, in the core's order).
NSMutableArray* PublicMemberList(
    const std::vector<im::GroupMemberInfo>& members,
    Class cls);

namespace internal {

template <typename T>
T Unwrap(const T& value) {
  return value;
}
template <typename T>
T Unwrap(const compat::Retained<T>& object) {
  return object.get();
}

}  // namespace internal

// A completion whose success block takes several values: |convert| makes
// them from the results on the calling thread, as a tuple of numbers and
// compat::Retained objects, and the block gets them on the main queue.
// Failures and nil blocks as MakeCompletion.
template <typename... Results, typename... Values, typename Convert>
im::IMCallback<Results...> MakeValuesCompletion(void (^success)(Values...),
                                                FailBlock failure,
                                                Convert convert) {
  compat::BlockHolder<void(Values...)> succ(success);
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
    auto values = convert(std::forward<Results>(results)...);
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

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_V2JOV_GROUP_INTERNAL_H_
