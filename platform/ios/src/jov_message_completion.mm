#import "platform/ios/src/jov_message_completion.h"

#include <atomic>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/include/im_def.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_message.h"

namespace jov {

namespace {

// Shared by the completion, its copies and the task it posts, so that the
// record and the blocks go with the last of them, after every use.
struct RefreshState {
  RefreshState(JOVMessage* message,
               SuccessBlock succ,
               FailBlock fail,
               OnFailure on_failure)
      : message(message), succ(succ), fail(fail), on_failure(on_failure) {}

  const compat::Retained<JOVMessage*> message;
  const compat::BlockHolder<void()> succ;
  const compat::BlockHolder<void(int, NSString*)> fail;
  const OnFailure on_failure;
  // Set by the first call: a completion called again answers nothing.
  std::atomic<bool> called{false};
};

}  // namespace

im::IMCallback<std::unique_ptr<im::Message>> MessageRefreshCompletion(
    JOVMessage* message,
    SuccessBlock succ,
    FailBlock fail,
    OnFailure on_failure) {
  auto state = std::make_shared<RefreshState>(message, succ, fail, on_failure);
  return [state](const int& code, const std::string& text,
                 std::unique_ptr<im::Message> final_message) {
    if (state->called.exchange(true))
      return;
    compat::ScopedObjCCall scope;
    compat::Retained<JOVMessage*> converted(
        [JOVConvert convertToOCMessage:final_message.get()]);
    compat::Retained<NSString*> description(
        code != 0 ? [JOVConvert convertToOCString:&text] : nil);
    compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](std::shared_ptr<RefreshState> state, int code,
           const compat::Retained<JOVMessage*>& converted,
           const compat::Retained<NSString*>& description) {
          JOVMessage* message = state->message.get();
          [message assign:converted.get()];
          if (code == 0) {
            if (state->succ)
              state->succ();
            return;
          }
          if (state->on_failure == OnFailure::kMarkSendFailed) {
            message.nativeStatus =
                static_cast<int32_t>(im::MessageStatus::kSendFailed);
          }
          if (state->fail)
            state->fail(code, description.get());
        },
        state, code, std::move(converted), std::move(description)));
  };
}

}  // namespace jov
