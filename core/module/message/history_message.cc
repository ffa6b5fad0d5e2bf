#include "core/module/message/history_message.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/bind.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/values.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_storage_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kOK[] = "OK";
constexpr char kInvalidStorage[] = "invalid message_storage_";
constexpr char kInvalidConversationDelegate[] =
    "invalid conversation_delegate_";
constexpr char kNoConversation[] = "get conversation info failed";
constexpr char kAborted[] = "request aborted";

bool IsSingleText(const Message& message) {
  return message.elements.size() == 1 && message.elements.front() &&
         message.elements.front()->element_type == ElementType::kText;
}

bool HasRelay(const Message& message) {
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (element && element->element_type == ElementType::kRelay)
      return true;
  }
  return false;
}

imbase::Value StatusValue(MessageStatus status) {
  return imbase::Value(static_cast<int>(status));
}

}  // namespace

// One request, moved from step to step.
struct HistoryMessage::Parameter {
  Parameter(imbase::WeakPtr<HistoryMessage> owner,
            CompletionId<Page> request_id)
      : owner(std::move(owner)), request_id(request_id) {}
  // A request whose step was dropped before it answered answers 6222.
  ~Parameter() {
    if (owner)
      owner->OnRequestDropped(request_id);
  }

  const imbase::WeakPtr<HistoryMessage> owner;
  const CompletionId<Page> request_id;
  std::string id;
  MessageListGetOption option;
  MessageMap local_messages;
  MessageMap cloud_messages;
  Page result;
  // Where the next cloud fetch starts: the farthest message of the last
  // page.
  std::unique_ptr<MessageKey> continuation;
  // Cloud fetches that came up short.
  uint32_t cloud_fetches = 0;
  // Whether every cloud message of the last page is stored (or was known).
  bool cloud_stored = false;
};

HistoryMessage::HistoryMessage(MessageServices* services,
                               std::unique_ptr<CloudMessageFetcher> fetcher,
                               ConversationType conversation_type,
                               Texts texts)
    : services_(services),
      fetcher_(std::move(fetcher)),
      conversation_type_(conversation_type),
      texts_(texts) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

HistoryMessage::~HistoryMessage() {
  AbortAll();
}

void HistoryMessage::SetConversationDelegate(IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
  fetcher_->SetConversationDelegate(delegate);
}

void HistoryMessage::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void HistoryMessage::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  storage_ = std::move(storage);
}

void HistoryMessage::Init() {}

void HistoryMessage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  AbortAll();
}

void HistoryMessage::AbortAll() {
  // Steps under way do nothing more, and do not answer again when dropped.
  weak_factory_.InvalidateWeakPtrs();
  fetcher_->Uninit();
  waiting_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, kAborted);
}

void HistoryMessage::OnRequestDropped(CompletionId<Page> request_id) {
  HistoryCallback completion = waiting_.Take<Page>(request_id);
  if (completion.is_null())
    return;
  JOV_LOG(kWarn, "history request dropped");
  // Not from inside whatever dropped it.
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE,
      imbase::BindOnce(std::move(completion),
                       static_cast<int>(common::ERR_PENDING_REQUEST_ABORTED),
                       std::string(kAborted), Page()));
}

void HistoryMessage::Answer(ParameterPtr parameter,
                            int code,
                            const std::string& message) {
  waiting_.Answer<Page>(parameter->request_id, code, message,
                        std::move(parameter->result));
}

bool HistoryMessage::IsEmptyCloudAnswer(int code) const {
  return false;
}

// ---- 1. Entry ----

void HistoryMessage::GetHistoryMessageList(const std::string& id,
                                           const MessageListGetOption& option,
                                           HistoryCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (completion.is_null())
    return;
  if (id.empty()) {
    JOV_LOG(kError, texts_.empty_id_log);
    std::move(completion)
        .Run(common::ERR_INVALID_PARAMETERS, texts_.empty_id_message, Page());
    return;
  }
  if (option.count == 0) {
    JOV_LOG(kWarn, "count is 0");
    std::move(completion).Run(0, std::string(), Page());
    return;
  }
  const CompletionId<Page> request_id =
      waiting_.Hold<Page>(std::move(completion));
  auto parameter =
      std::make_unique<Parameter>(weak_factory_.GetWeakPtr(), request_id);
  parameter->id = id;
  parameter->option = option;
  GetLocalMessageList(std::move(parameter));
}

// ---- 2, 3. The local page ----

void HistoryMessage::GetLocalMessageList(ParameterPtr parameter) {
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    Answer(std::move(parameter), common::ERR_INTERNAL_ERROR, kInvalidStorage);
    return;
  }
  const std::string id = parameter->id;
  const MessageListGetOption option = parameter->option;
  GetLocalMessageList(
      storage.get(), id, option,
      imbase::BindOnce(&HistoryMessage::OnGetLocalMessageList,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void HistoryMessage::OnGetLocalMessageList(ParameterPtr parameter,
                                           const int& code,
                                           const std::string& message,
                                           const MessageList& messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A page without rows answers "not found"; anything else read is used.
  if (code != 0 && code != common::ERR_NOT_FOUND) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
  }
  for (const std::shared_ptr<Message>& item : messages) {
    if (item)
      parameter->local_messages.emplace(item->GetMessageKey(), item);
  }
  if (!parameter->local_messages.empty()) {
    GetConversationInfo(std::move(parameter));
    return;
  }
  if (MayFetchCloud(*parameter)) {
    const MessageListGetOption option = parameter->option;
    GetCloudMessageList(std::move(parameter), option);
    return;
  }
  Answer(std::move(parameter), 0, kOK);
}

bool HistoryMessage::MayFetchCloud(const Parameter& parameter) {
  return parameter.option.get_cloud_message &&
         services_->IsLongConnectionAvailable();
}

// ---- 4. Read flags of the local page ----

void HistoryMessage::GetConversationInfo(ParameterPtr parameter) {
  if (!conversation_delegate_) {
    JOV_LOG(kError, kInvalidConversationDelegate);
    Answer(std::move(parameter), common::ERR_INTERNAL_ERROR,
           kInvalidConversationDelegate);
    return;
  }
  const ConversationKey key(conversation_type_, parameter->id);
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&HistoryMessage::OnGetConversationInfo,
                            weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void HistoryMessage::OnGetConversationInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  }
  if (!conversation) {
    LogFailureLine(code, message, kNoConversation);
    Answer(std::move(parameter), common::ERR_INTERNAL_ERROR, kNoConversation);
    return;
  }
  for (auto& [key, item] : parameter->local_messages)
    SetReadFlags(*conversation, item.get());
  if (MayFetchCloud(*parameter)) {
    const MessageListGetOption option = parameter->option;
    GetCloudMessageList(std::move(parameter), option);
    return;
  }
  ProcessMessageList(std::move(parameter));
}

// ---- 5, 6. Cloud pages ----

void HistoryMessage::GetCloudMessageList(ParameterPtr parameter,
                                         const MessageListGetOption& option) {
  const std::string id = parameter->id;
  fetcher_->GetCloudMessage(
      id, option,
      imbase::BindOnce(&HistoryMessage::OnGetCloudMessageList,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void HistoryMessage::OnGetCloudMessageList(ParameterPtr parameter,
                                           int code,
                                           const std::string& message,
                                           MessageList messages) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0 && IsEmptyCloudAnswer(code)) {
    JOV_LOG(kInfo, FormatString("no cloud messages|error_code:%d|"
                                "error_message:%s",
                                code, message.c_str()));
    ProcessMessageList(std::move(parameter));
    return;
  }
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    parameter->result.clear();
    Answer(std::move(parameter), code, message);
    return;
  }
  messages.erase(std::remove(messages.begin(), messages.end(), nullptr),
                 messages.end());
  if (messages.empty()) {
    ProcessMessageList(std::move(parameter));
    return;
  }
  // Pages run newest first: the next fetch goes on from the farthest
  // message of the whole page, whether or not it is kept below.
  const std::shared_ptr<Message>& farthest =
      parameter->option.to_older_message ? messages.back() : messages.front();
  parameter->continuation =
      std::make_unique<MessageKey>(farthest->GetMessageKey());
  // A message whose sender or receiver the service names by a tiny id that
  // could not be turned into a user id is left out, neither stored nor
  // answered: stored, it would sit in no conversation or in the wrong one,
  // and answered, it would show a message from nobody. The page answers
  // the messages that are named; the others come with a later page, once
  // their users can be named.
  LeaveOutUnnamedMessages(&messages, "cloud messages", "id:" + parameter->id);
  if (messages.empty() || !HasObserver()) {
    TakeCloudPage(std::move(parameter), messages, false);
    return;
  }
  // The page is reconciled with the rows once the new messages of it are
  // stored, so that what the caller is then given is all stored here.
  MessageList page = messages;
  NotifyCloudPage(std::move(page),
                  imbase::BindOnce(&HistoryMessage::OnCloudPageDispatched,
                                   weak_factory_.GetWeakPtr(),
                                   std::move(parameter), std::move(messages)));
}

void HistoryMessage::OnCloudPageDispatched(ParameterPtr parameter,
                                           MessageList messages,
                                           int code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    JOV_LOG(kWarn,
            FormatString("cloud messages not all stored|error_code:%d", code));
  }
  TakeCloudPage(std::move(parameter), messages, code == 0);
}

void HistoryMessage::TakeCloudPage(ParameterPtr parameter,
                                   const MessageList& messages,
                                   bool stored) {
  parameter->cloud_stored = stored;
  std::vector<MessageKey> keys;
  for (const std::shared_ptr<Message>& item : messages) {
    if (item->message_status == MessageStatus::kDeleted)
      continue;
    const MessageKey key = item->GetMessageKey();
    if (parameter->cloud_messages.emplace(key, item).second)
      keys.push_back(key);
  }
  CheckCloudMessageStatus(std::move(parameter), std::move(keys));
}

// ---- 7. Reconciliation with the stored rows ----

void HistoryMessage::CheckCloudMessageStatus(ParameterPtr parameter,
                                             std::vector<MessageKey> keys) {
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    parameter->result.clear();
    Answer(std::move(parameter), common::ERR_INTERNAL_ERROR, kInvalidStorage);
    return;
  }
  if (keys.empty()) {
    OnGetCloudMessageStatus(std::move(parameter), 0, kOK, MessageList());
    return;
  }
  storage->GetMessageListByMessageKey(
      keys, imbase::BindOnce(&HistoryMessage::OnGetCloudMessageStatus,
                             weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void HistoryMessage::OnGetCloudMessageStatus(ParameterPtr parameter,
                                             const int& code,
                                             const std::string& message,
                                             const MessageList& stored) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    // The local page still holds the rows in it.
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
  }
  std::set<MessageKey, RepeatMessageChecker::MessageKeyComparator> reconciled;
  for (const std::shared_ptr<Message>& row : stored) {
    if (!row)
      continue;
    auto cloud = parameter->cloud_messages.find(row->GetMessageKey());
    if (cloud == parameter->cloud_messages.end() ||
        !reconciled.insert(cloud->first).second) {
      continue;
    }
    Reconcile(parameter.get(), *row, cloud);
  }
  // The rows of the local page the lookup did not find: above all a
  // message of the user's own that the service gave another sequence than
  // it was stored under, whose lookup found the service's copy.
  std::vector<std::shared_ptr<Message>> local;
  for (const auto& [key, item] : parameter->local_messages)
    local.push_back(item);
  for (const std::shared_ptr<Message>& row : local) {
    auto cloud = parameter->cloud_messages.find(row->GetMessageKey());
    if (cloud == parameter->cloud_messages.end())
      continue;
    if (row->sequence == cloud->second->sequence &&
        !reconciled.insert(cloud->first).second) {
      continue;
    }
    Reconcile(parameter.get(), *row, cloud);
  }

  const uint32_t count = parameter->option.count;
  if (parameter->cloud_messages.size() < count) {
    ++parameter->cloud_fetches;
    if (parameter->cloud_fetches < kMaxCloudFetches &&
        parameter->continuation) {
      MessageListGetOption option;
      option.from_position = std::move(parameter->continuation);
      option.to_older_message = parameter->option.to_older_message;
      option.get_cloud_message = true;
      option.count =
          count - static_cast<uint32_t>(parameter->cloud_messages.size());
      GetCloudMessageList(std::move(parameter), option);
      return;
    }
    if (parameter->cloud_fetches >= kMaxCloudFetches)
      JOV_LOG(kError, "total count of request cloud message exceed max limit");
  }
  ProcessMessageList(std::move(parameter));
}

void HistoryMessage::Reconcile(Parameter* parameter,
                               const Message& stored,
                               MessageMap::iterator cloud) {
  const Message& copy = *cloud->second;
  if (stored.message_status == MessageStatus::kDeleted) {
    // Deleted here: it stays deleted, whatever became of it at the service.
    parameter->cloud_messages.erase(cloud);
    return;
  }
  imbase::Value fields(imbase::Value::Type::kDict);
  if (stored.message_status != MessageStatus::kRevoked &&
      copy.message_status == MessageStatus::kRevoked) {
    fields.SetKey("status", StatusValue(MessageStatus::kRevoked));
  }
  // The page may hold the row as it was before the service's copy of a
  // failed send took its place (the dispatcher stored the cloud page first).
  auto paged = parameter->local_messages.find(cloud->first);
  const bool failed =
      stored.message_status == MessageStatus::kSendFailed ||
      (paged != parameter->local_messages.end() &&
       paged->second->message_status == MessageStatus::kSendFailed);
  if (failed && copy.message_status == MessageStatus::kSuccess) {
    fields.SetKey("status", StatusValue(MessageStatus::kSuccess));
    // The service kept it: the row takes the time it gave.
    fields.SetKey(
        "time",
        imbase::Value(static_cast<unsigned long long>(copy.server_time)));
  }
  bool use_cloud = !fields.DictEmpty();
  if (IsSingleText(stored) && HasRelay(copy)) {
    std::vector<uint8_t> content;
    if (MessageStorageCodec().Encode(&copy, content))
      fields.SetKey("content", imbase::Value(std::move(content)));
    use_cloud = true;
  }
  if (!use_cloud)
    return;
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
  } else if (stored.sequence != copy.sequence) {
    // Stored under a sequence of its own before the service gave it one:
    // the service's copy is the message's row once the dispatcher stored
    // it, and this one would show the message twice.
    if (parameter->cloud_stored)
      storage->DeleteMessage(stored.GetMessageKey());
  } else if (!fields.DictEmpty()) {
    storage->UpdateMessage(stored.GetMessageKey(), std::move(fields));
  }
  parameter->local_messages.erase(stored.GetMessageKey());
}

// ---- 8. Merge, order and cut ----

void HistoryMessage::ProcessMessageList(ParameterPtr parameter) {
  MessageMap candidates = parameter->local_messages;
  // A message in both: the stored copy, unless reconciliation chose the
  // service's (and took the stored one out).
  for (const auto& [key, item] : parameter->cloud_messages)
    candidates.emplace(key, item);
  std::vector<std::shared_ptr<Message>> sorted;
  sorted.reserve(candidates.size());
  for (const auto& [key, item] : candidates)
    sorted.push_back(item);
  const bool older = parameter->option.to_older_message;
  std::sort(sorted.begin(), sorted.end(),
            [this, older](const std::shared_ptr<Message>& a,
                          const std::shared_ptr<Message>& b) {
              return older ? IsNewer(*a, *b) : IsNewer(*b, *a);
            });
  parameter->result.clear();
  for (const std::shared_ptr<Message>& item : sorted) {
    if (parameter->result.size() >= parameter->option.count)
      break;
    JOV_LOG(
        kInfo,
        FormatString(
            "sender_user_id:%s|client_time:%llu|server_time:%llu|"
            "sequence:%llu|random:%llu|message_status:%s",
            item->sender_user_id.c_str(),
            static_cast<unsigned long long>(item->client_time),
            static_cast<unsigned long long>(item->server_time),
            static_cast<unsigned long long>(item->sequence),
            static_cast<unsigned long long>(item->random),
            common::util::ConvertMessageStatus(item->message_status).c_str()));
    parameter->result.push_back(item->Clone());
  }
  GetSenderUserInfo(std::move(parameter));
}

// ---- 9. Sender profiles ----

void HistoryMessage::GetSenderUserInfo(ParameterPtr parameter) {
  if (!relationship_delegate_) {
    JOV_LOG(kError, "invalid relationship_delegate_");
    Answer(std::move(parameter), 0, kOK);
    return;
  }
  std::set<std::string> senders;
  for (const std::unique_ptr<Message>& item : parameter->result) {
    if (!item->sender_user_id.empty())
      senders.insert(item->sender_user_id);
  }
  if (senders.empty()) {
    Answer(std::move(parameter), 0, kOK);
    return;
  }
  relationship_delegate_->AsynchronizeGetBriefUserInfo(
      std::vector<std::string>(senders.begin(), senders.end()), false,
      imbase::BindOnce(&HistoryMessage::OnGetSenderUserInfo,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void HistoryMessage::OnGetSenderUserInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
  }
  for (std::unique_ptr<Message>& item : parameter->result) {
    auto found = infos.find(item->sender_user_id);
    if (found == infos.end())
      continue;
    item->sender_user_info.nick_name = found->second.nick_name;
    item->sender_user_info.face_url = found->second.face_url;
  }
  Answer(std::move(parameter), 0, kOK);
}

}  // namespace message
}  // namespace im
