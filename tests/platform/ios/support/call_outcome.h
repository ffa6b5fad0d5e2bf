#ifndef TESTS_PLATFORM_IOS_SUPPORT_CALL_OUTCOME_H_
#define TESTS_PLATFORM_IOS_SUPPORT_CALL_OUTCOME_H_

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#import "platform/ios/src/v2jov_manager.h"

namespace jov {
namespace testing {

// The blocks of one call of the public interface, and what they saw. The
// blocks are held here (they are not objects on this runtime); the object
// must stay in place while they may run.
class CallOutcome {
 public:
  CallOutcome()
      : succ_(^{
          ++successes;
          Note();
        }),
        fail_(^(int code, NSString* desc) {
          code_ = code;
          text_ = desc ? [desc UTF8String] : "";
          failures.push_back(std::to_string(code) + " " +
                             (desc ? [desc UTF8String] : "(nil)"));
          Note();
        }),
        succ_with_(^(id value) {
          ++successes;
          [result release];
          result = [value retain];
          Note();
        }) {}
  ~CallOutcome() { [result release]; }
  CallOutcome(const CallOutcome&) = delete;
  CallOutcome& operator=(const CallOutcome&) = delete;

  V2JOVSucc succ() const { return succ_.get(); }
  V2JOVFail fail() const { return fail_.get(); }
  // A success block taking one object, kept in |result|.
  template <typename Object>
  void (^succ_with() const)(Object) {
    return reinterpret_cast<void (^)(Object)>(succ_with_.get());
  }

  bool done() const { return successes > 0 || !failures.empty(); }
  // The last failure's code and text; 0 and empty without one.
  int code() const { return code_; }
  const std::string& text() const { return text_; }

  int successes = 0;
  std::vector<std::string> failures;  // "code text" each; nil text "(nil)".
  bool on_main_thread = true;
  id result = nil;  // Retained.

 private:
  void Note() { on_main_thread = on_main_thread && compat::IsMainThread(); }

  int code_ = 0;
  std::string text_;
  compat::BlockHolder<void()> succ_;
  compat::BlockHolder<void(int, NSString*)> fail_;
  compat::BlockHolder<void(id)> succ_with_;
};

}  // namespace testing
}  // namespace jov

#endif  // TESTS_PLATFORM_IOS_SUPPORT_CALL_OUTCOME_H_
