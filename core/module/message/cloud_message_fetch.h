#ifndef CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_
#define CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_

#include <string>

#include "base/callback.h"
#include "core/include/im_message_param.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// What the one-to-one and the group cloud fetch share.

// The answer of one fetch: code, text and the messages fetched, newest
// first.
using CloudMessageCallback = imbase::OnceCallback<
    void(int code, const std::string& message, MessageList messages)>;

// Holds a fetch's answer so that it runs exactly once: a fetch that is
// dropped before it answers (its component stopped, or a step's answer
// never came back) answers 6222 from the task runner of the thread that
// drops it.
class FetchCompletion {
 public:
  explicit FetchCompletion(CloudMessageCallback callback);
  FetchCompletion(const FetchCompletion&) = delete;
  FetchCompletion& operator=(const FetchCompletion&) = delete;
  ~FetchCompletion();

  void Run(int code, const std::string& message, MessageList messages);

 private:
  CloudMessageCallback callback_;
};

// Adds one page (newest first) to |collected|, behind it when the fetch
// goes toward older messages and before it otherwise, and moves the
// option's start to the page's message farthest from where the fetch
// started. Answers whether another page is to be asked for: only when the
// page was not empty, the service did not say it was the last, fewer than
// the option's count are collected, and the new start is not the
// conversation's first message (sequence 0 or 1).
bool TakeCloudPage(MessageList page,
                   bool complete,
                   MessageListGetOption* option,
                   MessageList* collected);

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCH_H_
