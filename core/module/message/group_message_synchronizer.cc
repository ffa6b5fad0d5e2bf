#include "core/module/message/group_message_synchronizer.h"

#include <utility>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

GroupMessageSynchronizer::GroupMessageSynchronizer(MessageServices* services)
    : cloud_message_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMessageSynchronizer::~GroupMessageSynchronizer() = default;

void GroupMessageSynchronizer::SetObserver(Observer* observer) {
  observer_ = observer;
}

void GroupMessageSynchronizer::SetConversationDelegate(
    IConversationDelegate* delegate) {
  cloud_message_.SetConversationDelegate(delegate);
}

void GroupMessageSynchronizer::Init() {}

void GroupMessageSynchronizer::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  cloud_message_.Uninit();
}

void GroupMessageSynchronizer::SynchronizeGroupMessage(
    const std::string& group_id,
    uint64_t gap) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MessageListGetOption option;
  option.to_older_message = true;
  if (gap > kMaxCatchUpMessages) {
    JOV_LOG(kInfo,
            common::util::FormatString(
                "group_id:%s|%llu messages behind, newest %u fetched, the "
                "rest left to history",
                group_id.c_str(), static_cast<unsigned long long>(gap),
                kMaxCatchUpMessages));
    option.count = kMaxCatchUpMessages;
  } else {
    option.count = static_cast<uint32_t>(gap);
  }
  cloud_message_.GetCloudMessage(
      group_id, option,
      imbase::BindOnce(&GroupMessageSynchronizer::OnSynchronizeGroupMessage,
                       weak_factory_.GetWeakPtr(), group_id));
}

void GroupMessageSynchronizer::OnSynchronizeGroupMessage(
    const std::string& group_id,
    int code,
    const std::string& message,
    MessageList messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    LogFailureLine(code, message,
                   common::util::FormatString("error code:%d|error message:%s",
                                              code, message.c_str()));
    return;
  }
  if (observer_)
    observer_->OnSynchronizeGroupMessage(group_id, messages);
}

}  // namespace message
}  // namespace im
