/*
 * Pages one conversation's messages from the service as a chain of asynchronous steps. Begin
 * builds a Parameter, RequestPage and OnPageResponse loop while TakeCloudPage asks for more, then
 * the read flags are set, the users in the message heads are named and the collected list is
 * answered. The Parameter is the whole state of a fetch and moves from step to step inside the
 * bound callback, so fetches share nothing but the component's own members. Dropping that callback
 * at any step destroys the Parameter, whose FetchCompletion then still answers the caller.
 */
#include "core/module/message/cloud_message_fetch.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

// Answers |callback| without the ids the id service does not know.
CloudMessageReportingUnknownCallback IgnoringUnknown(
    CloudMessageCallback callback) {
  return imbase::BindOnce(
      [](CloudMessageCallback callback, int code, const std::string& message,
         MessageList messages, std::set<uint64_t>) {
        std::move(callback).Run(code, message, std::move(messages));
      },
      std::move(callback));
}

}  // namespace

// ---- FetchCompletion ----

FetchCompletion::FetchCompletion(CloudMessageReportingUnknownCallback callback)
    : callback_(std::move(callback)) {}

// A callback that Run has consumed is null, so only an unanswered fetch gets past the check.
// Without a task runner on this thread the callback is dropped unrun.
FetchCompletion::~FetchCompletion() {
  if (callback_.is_null() || !imbase::SequencedTaskRunnerHandle::IsSet())
    return;
  // Posted rather than run here, so the caller's code never executes in the middle of the
  // destruction that dropped the fetch.
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE,
      imbase::BindOnce(std::move(callback_),
                       static_cast<int>(common::ERR_PENDING_REQUEST_ABORTED),
                       std::string("request aborted"), MessageList(),
                       std::set<uint64_t>()));
}

void FetchCompletion::Run(int code,
                          const std::string& message,
                          MessageList messages,
                          std::set<uint64_t> unknown) {
  if (!callback_.is_null())
    std::move(callback_).Run(code, message, std::move(messages),
                             std::move(unknown));
}

bool TakeCloudPage(MessageList page,
                   bool complete,
                   MessageListGetOption* option,
                   MessageList* collected) {
  // An empty page ends the fetch even when it is not marked complete: the start would not move,
  // and the same request would be repeated.
  if (page.empty())
    return false;
  // Pages are newest first, so the farthest message is the last one going older and the first one
  // going newer.
  const std::shared_ptr<Message>& farthest =
      option->to_older_message ? page.back() : page.front();
  option->from_position =
      std::make_unique<MessageKey>(farthest->GetMessageKey());
  if (option->to_older_message) {
    // Going older, [9, 8] followed by page [7, 6] becomes [9, 8, 7, 6] with the start at 6. Going
    // newer, [6, 5] followed by page [8, 7] becomes [8, 7, 6, 5] with the start at 8.
    collected->insert(collected->end(), page.begin(), page.end());
  } else {
    collected->insert(collected->begin(), page.begin(), page.end());
  }
  // With a count of 20 and 15 collected, another page is asked for unless the page was complete or
  // the new start has sequence 0 or 1.
  return !complete && collected->size() < option->count &&
         option->from_position->sequence >= 2;
}

// ---- CloudMessageFetch ----

CloudMessageFetch::Parameter::Parameter(
    CloudMessageReportingUnknownCallback callback)
    : completion(std::move(callback)) {}

CloudMessageFetch::Parameter::~Parameter() = default;

CloudMessageFetch::CloudMessageFetch(MessageServices* services,
                                     const char* command,
                                     ConversationType type)
    : services_(services), command_(command), type_(type) {
  // The object may be built on another sequence; the checker binds to the one that makes the first
  // checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

CloudMessageFetch::~CloudMessageFetch() = default;

void CloudMessageFetch::SetConversationDelegate(
    IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

void CloudMessageFetch::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Pending steps become no-ops, and each fetch answers when its bound callback is run or
  // destroyed. Fetches begun afterwards get fresh weak pointers and work normally.
  weak_factory_.InvalidateWeakPtrs();
}

CloudMessageFetch::ParameterPtr CloudMessageFetch::Begin(
    const std::string& conversation_id,
    const char* empty_id_text,
    const MessageListGetOption& option,
    CloudMessageCallback completion) {
  CHECK(!completion.is_null());
  return Begin(conversation_id, empty_id_text, option,
               IgnoringUnknown(std::move(completion)));
}

CloudMessageFetch::ParameterPtr CloudMessageFetch::Begin(
    const std::string& conversation_id,
    const char* empty_id_text,
    const MessageListGetOption& option,
    CloudMessageReportingUnknownCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!completion.is_null());
  auto parameter = std::make_unique<Parameter>(std::move(completion));
  if (conversation_id.empty()) {
    JOV_LOG(kError, type_ == ConversationType::kC2C ? "empty userID"
                                                    : "empty groupID");
    // This answer runs before Begin returns, so a caller that gets null must not answer again.
    parameter->completion.Run(common::ERR_INVALID_PARAMETERS, empty_id_text,
                              {});
    return nullptr;
  }
  if (option.count == 0) {
    JOV_LOG(kWarn, "count is 0");
    parameter->completion.Run(common::ERR_SUCC, std::string(), {});
    return nullptr;
  }
  parameter->conversation_id = conversation_id;
  parameter->self_tiny_id = services_->GetSelfTinyID();
  parameter->option = option;
  return parameter;
}

void CloudMessageFetch::RequestPage(ParameterPtr parameter) {
  Failure failure;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      EncodePage(*parameter, &failure);
  // A null body has two meanings: with a failure code the fetch answers that code, without one it
  // finishes with what it has collected so far.
  if (!body) {
    if (failure.code != 0) {
      parameter->completion.Run(failure.code, failure.message, {});
      return;
    }
    GetConversationInfo(std::move(parameter));
    return;
  }
  services_->Send(command_, std::move(*body),
                  imbase::BindOnce(&CloudMessageFetch::OnPageResponse,
                                   weak_factory_.GetWeakPtr(),
                                   std::move(parameter)));
}

// static
void CloudMessageFetch::AnswerFailure(ParameterPtr parameter,
                                      int code,
                                      const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error code:%d|error message:%s", code, message.c_str()));
  parameter->completion.Run(code, message, {});
}

void CloudMessageFetch::OnPageResponse(ParameterPtr parameter,
                                       int code,
                                       const std::string& message,
                                       const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    AnswerFailure(std::move(parameter), code, message);
    return;
  }
  MessageList page;
  bool complete = false;
  const Failure failure = DecodePage(*parameter, body, &page, &complete);
  if (failure.code != 0) {
    // Messages from earlier pages are dropped with the parameter, so a failure never carries a
    // partial list.
    parameter->completion.Run(failure.code, failure.message, {});
    return;
  }
  if (TakeCloudPage(std::move(page), complete, &parameter->option,
                    &parameter->collected)) {
    RequestPage(std::move(parameter));
    return;
  }
  GetConversationInfo(std::move(parameter));
}

void CloudMessageFetch::GetConversationInfo(ParameterPtr parameter) {
  // An empty result skips the conversation lookup but still passes through the naming step, which
  // leaves one place where a fetch succeeds.
  if (!conversation_delegate_ || parameter->collected.empty()) {
    GetMessageUserIDByTinyID(std::move(parameter));
    return;
  }
  const ConversationKey key(type_, parameter->conversation_id);
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&CloudMessageFetch::OnGetConversationInfo,
                            weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void CloudMessageFetch::OnGetConversationInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A failed local lookup fails the whole fetch, although its pages arrived.
  if (code != common::ERR_SUCC) {
    AnswerFailure(std::move(parameter), code, message);
    return;
  }
  SetReadFlags(conversation.get(), parameter->collected);
  GetMessageUserIDByTinyID(std::move(parameter));
}

void CloudMessageFetch::GetMessageUserIDByTinyID(ParameterPtr parameter) {
  // Copies the list but not the messages, which both lists share by pointer. The parameter keeps
  // its own list because it moves into the callback of the same call.
  MessageList messages = parameter->collected;
  // The users the notices name are named once the dispatcher has taken
  // them: a notice it refuses costs no lookup of them.
  services_->ConvertMessageHeadTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(&CloudMessageFetch::OnGetMessageUserIDByTinyID,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void CloudMessageFetch::OnGetMessageUserIDByTinyID(ParameterPtr parameter,
                                                   MessageList messages,
                                                   std::set<uint64_t> unknown) {
  // Answers the parameter's list and not the one handed back, so names reach the caller through
  // the shared message objects. The code is success even when some users stay unnamed; the unknown
  // set tells which of them the id service does not know.
  parameter->completion.Run(common::ERR_SUCC, std::string(),
                            std::move(parameter->collected),
                            std::move(unknown));
}

}  // namespace message
}  // namespace im
