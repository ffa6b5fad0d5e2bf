#ifndef CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCHER_H_
#define CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCHER_H_

#include <string>

#include "base/callback.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message_param.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// A source of one conversation's messages as the service holds them: what
// the history components ask for cloud pages. The library's are the
// one-to-one and the group cloud fetch; tests stand in for them.
class CloudMessageFetcher {
 public:
  // Code, text and the messages beyond the option's position, newest first
  // whatever the direction; no messages on a failure.
  using Callback = imbase::OnceCallback<
      void(int code, const std::string& message, MessageList messages)>;

  virtual ~CloudMessageFetcher() = default;

  // Not owned; the fetch marks the messages read from its records.
  virtual void SetConversationDelegate(IConversationDelegate* delegate) = 0;
  // Ends the fetches under way: each answers exactly once all the same.
  virtual void Uninit() = 0;
  // At most the option's count of messages of conversation |id| beyond the
  // option's position, in its direction. |completion| runs exactly once, on
  // the logic thread.
  virtual void GetCloudMessage(const std::string& id,
                               const MessageListGetOption& option,
                               Callback completion) = 0;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CLOUD_MESSAGE_FETCHER_H_
