#include "core/module/message/cloud_message_fetch.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"

namespace im {
namespace message {

FetchCompletion::FetchCompletion(CloudMessageCallback callback)
    : callback_(std::move(callback)) {}

FetchCompletion::~FetchCompletion() {
  if (callback_.is_null() || !imbase::SequencedTaskRunnerHandle::IsSet())
    return;
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE,
      imbase::BindOnce(std::move(callback_),
                       static_cast<int>(common::ERR_PENDING_REQUEST_ABORTED),
                       std::string("request aborted"), MessageList()));
}

void FetchCompletion::Run(int code,
                          const std::string& message,
                          MessageList messages) {
  if (!callback_.is_null())
    std::move(callback_).Run(code, message, std::move(messages));
}

bool TakeCloudPage(MessageList page,
                   bool complete,
                   MessageListGetOption* option,
                   MessageList* collected) {
  if (page.empty())
    return false;
  const std::shared_ptr<Message>& farthest =
      option->to_older_message ? page.back() : page.front();
  option->from_position =
      std::make_unique<MessageKey>(farthest->GetMessageKey());
  if (option->to_older_message) {
    collected->insert(collected->end(), page.begin(), page.end());
  } else {
    collected->insert(collected->begin(), page.begin(), page.end());
  }
  return !complete && collected->size() < option->count &&
         option->from_position->sequence >= 2;
}

}  // namespace message
}  // namespace im
