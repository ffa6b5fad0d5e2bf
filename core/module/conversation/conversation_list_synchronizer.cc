#include "core/module/conversation/conversation_list_synchronizer.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/conversation/codec/conversation_reply.h"
#include "core/module/conversation/conversation_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;

constexpr char kNotLoginMessage[] = "not login";
constexpr char kInvalidDelegateMessage[] = "invalid delegate";
constexpr char kTooManyPagesMessage[] = "too many conversation pages";
constexpr char kStoppedMessage[] = "conversation list synchronize stopped";
constexpr char kSuccessMessage[] = "Success";
constexpr char kUsersNotNamedMessage[] =
    "users of conversations cannot be named";

void LogError(int code, const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error code:%d|error message:%s", code, message.c_str()));
}

}  // namespace

ConversationListSynchronizer::Parameter::Parameter() = default;
ConversationListSynchronizer::Parameter::~Parameter() = default;

ConversationListSynchronizer::ConversationListSynchronizer(
    ConversationServices* services)
    : services_(services),
      clock_(services->GetTickClock()
                 ? services->GetTickClock()
                 : imbase::DefaultTickClock::GetInstance()),
      retry_timer_(clock_) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConversationListSynchronizer::~ConversationListSynchronizer() = default;

void ConversationListSynchronizer::SetObserver(Observer* observer) {
  observer_ = observer;
}

void ConversationListSynchronizer::SetDelegate(ConversationDelegate* delegate) {
  delegate_ = delegate;
}

void ConversationListSynchronizer::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyIDServiceAnswersAgain, this,
      imbase::BindRepeating(
          &ConversationListSynchronizer::OnIDServiceAnswersAgain,
          AsWeakPtr()));
}

void ConversationListSynchronizer::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyIDServiceAnswersAgain, this);
  if (current_ && !current_->ended) {
    NotifySynchronizeFinished(current_, common::ERR_PENDING_REQUEST_ABORTED,
                              kStoppedMessage, false);
  }
  current_.reset();
  // Nothing of this login runs again in the next.
  retry_timer_.Stop();
  names_wait_.Stop();
  names_owed_ = false;
  retries_ = 0;
  retry_delay_seconds_ = kFirstRetryDelaySeconds;
  last_late_run_ = imbase::TimeTicks();
  std::vector<Completion<>> kept;
  kept.swap(next_callbacks_);
  for (Completion<>& callback : kept) {
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_PENDING_REQUEST_ABORTED,
                              kStoppedMessage);
    }
  }
}

void ConversationListSynchronizer::SynchronizeConversationList(
    Completion<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (is_synchronizing_) {
    JOV_LOG(kWarn, "conversation list synchronize is running");
    // Kept even when null: the start itself is what is remembered.
    next_callbacks_.push_back(std::move(callback));
    return;
  }
  if (!callback.is_null())
    callbacks_.push_back(std::move(callback));
  // This run takes the place of a retry that was waiting.
  names_wait_.Stop();
  StartRun();
}

void ConversationListSynchronizer::StartRun() {
  retry_timer_.Stop();
  if (observer_)
    observer_->OnSynchronizeStart();
  is_synchronizing_ = true;
  auto parameter = std::make_shared<Parameter>();
  current_ = parameter;
  services_->GetNumberValue(
      kLastTimestampKey,
      imbase::BindOnce(&ConversationListSynchronizer::OnGetLastTimestamp,
                       AsWeakPtr(), parameter));
}

void ConversationListSynchronizer::OnGetLastTimestamp(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    const uint64_t& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  // A missing value starts from the beginning; a failed read is a failure.
  if (code != common::ERR_SUCC && code != common::ERR_NOT_FOUND) {
    LogError(code, message);
    NotifySynchronizeFinished(parameter, code, message);
    return;
  }
  const uint64_t timestamp = code == common::ERR_SUCC ? value : 0;
  parameter->next_timestamp = timestamp;
  RequestSynchronize(parameter, timestamp);
}

void ConversationListSynchronizer::RequestSynchronize(ParameterPtr parameter,
                                                      uint64_t timestamp) {
  if (parameter->ended)
    return;
  if (services_->GetLoginStatus() != LoginStatus::kLogined) {
    // The user is gone (logged out, switched or forced offline) while the
    // run was under way.
    LogFailureLine(common::ERR_NOT_LOGIN, kNotLoginMessage, kNotLoginMessage);
    NotifySynchronizeFinished(parameter, common::ERR_NOT_LOGIN,
                              kNotLoginMessage);
    return;
  }
  if (parameter->pages_requested >= kMaxPagesPerRun) {
    JOV_LOG(kError, kTooManyPagesMessage);
    NotifySynchronizeFinished(parameter, common::ERR_INTERNAL_ERROR,
                              kTooManyPagesMessage);
    return;
  }
  basic::YRCopyOnWriteBuffer body =
      codec_.Encode(services_->GetSelfTinyID(), timestamp);
  JOV_LOG(kTest, FormatString("request|command:%s|pb:%s", kCommand,
                              BodyHex(body).c_str()));
  ++parameter->pages_requested;
  services_->Send(
      kCommand, std::move(body),
      imbase::BindOnce(&ConversationListSynchronizer::HandleSynchronizeResponse,
                       AsWeakPtr(), parameter));
}

void ConversationListSynchronizer::HandleSynchronizeResponse(
    ParameterPtr parameter,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A page can be large: its bytes are spelled out only when the line is
  // taken.
  if (common::Logger::GetInstance()->ShouldLog(LogLevel::kTest)) {
    JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                                code, message.c_str(), BodyHex(body).c_str()));
  }
  if (parameter->ended)
    return;
  if (code != common::ERR_SUCC) {
    LogError(code, message);
    NotifySynchronizeFinished(parameter, code, message);
    return;
  }
  ConversationList conversations;
  uint64_t next_timestamp = 0;
  bool finished = false;
  const imbase::Value result =
      codec_.Decode(body, services_->GetSelfTinyID(), &conversations,
                    &next_timestamp, &finished);
  const int result_code = ReplyCode(result);
  if (result_code != common::ERR_SUCC) {
    const std::string result_message = ReplyMessage(result);
    LogError(result_code, result_message);
    NotifySynchronizeFinished(parameter, result_code, result_message);
    return;
  }
  if (next_timestamp != 0)
    parameter->next_timestamp = next_timestamp;
  if (finished || next_timestamp == 0)
    parameter->is_finished = true;
  else
    RequestSynchronize(parameter, next_timestamp);
  if (conversations.empty()) {
    OnPageDone(parameter);
    return;
  }
  ConvertIDForLastMessage(parameter, std::move(conversations));
}

void ConversationListSynchronizer::ConvertIDForLastMessage(
    ParameterPtr parameter,
    ConversationList conversations) {
  MessageList messages;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (conversation->last_message)
      messages.push_back(conversation->last_message);
  }
  if (messages.empty()) {
    ConvertIDForC2CConversation(parameter, std::move(conversations));
    return;
  }
  services_->ConvertMessageTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(&ConversationListSynchronizer::OnConvertIDForLastMessage,
                       AsWeakPtr(), parameter, std::move(conversations)));
}

void ConversationListSynchronizer::OnConvertIDForLastMessage(
    ParameterPtr parameter,
    ConversationList conversations,
    MessageList messages,
    bool all_converted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  ConvertIDForC2CConversation(parameter, std::move(conversations));
}

void ConversationListSynchronizer::ConvertIDForC2CConversation(
    ParameterPtr parameter,
    ConversationList conversations) {
  services_->ConvertConversationTinyIDToUserID(
      std::move(conversations),
      imbase::BindOnce(
          &ConversationListSynchronizer::OnConvertIDForC2CConversation,
          AsWeakPtr(), parameter));
}

void ConversationListSynchronizer::OnConvertIDForC2CConversation(
    ParameterPtr parameter,
    ConversationList conversations,
    bool all_converted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  // The users the conversions left unnamed: a one-to-one conversation's
  // peer, and the sender or receiver of a last message. Whether the id
  // service could not be asked or does not know them decides what becomes
  // of their conversations.
  std::set<uint64_t> unnamed;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (conversation->conversation_type == ConversationType::kC2C)
      AddUnnamedUser(conversation->c2c_tiny_id, conversation->c2c_user_id,
                     &unnamed);
    // The users of its elements too: a message kept is kept with every
    // user the service can name.
    if (const Message* last = conversation->last_message.get())
      AddUnnamedUsers(*last, &unnamed);
  }
  if (unnamed.empty()) {
    FilterConversations(parameter, std::move(conversations), {});
    return;
  }
  services_->GetUserIDByTinyIDReportingUnknown(
      std::move(unnamed),
      imbase::BindOnce(&ConversationListSynchronizer::OnClassifyUnnamedUsers,
                       AsWeakPtr(), parameter, std::move(conversations)));
}

void ConversationListSynchronizer::OnClassifyUnnamedUsers(
    ParameterPtr parameter,
    ConversationList conversations,
    const std::map<uint64_t, std::string>& ids,
    const std::set<uint64_t>& unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  // A user this lookup named is named.
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (conversation->conversation_type == ConversationType::kC2C)
      NameUnnamedUser(ids, conversation->c2c_tiny_id,
                      &conversation->c2c_user_id);
    if (conversation->last_message)
      NameUnnamedUsers(ids, conversation->last_message.get());
  }
  FilterConversations(parameter, std::move(conversations), unknown);
}

void ConversationListSynchronizer::FilterConversations(
    ParameterPtr parameter,
    ConversationList conversations,
    const std::set<uint64_t>& unknown) {
  // A user the service does not know is never named: what names only such
  // users is left out for good. Any other unnamed user could not be asked
  // about: what names one is left out of this run only, which then does not
  // count as complete, so that its timestamp stays and the next run asks
  // for the conversation again.
  size_t last_messages_left_out = 0;
  size_t peers_left_out = 0;
  bool names_missing = false;
  ConversationList kept;
  std::set<const Conversation*> last_message_left_out;
  for (std::shared_ptr<Conversation>& conversation : conversations) {
    const Message* last = conversation->last_message.get();
    if (last && HasUnresolvedUserID(*last)) {
      // A message is never kept or shown without its sender: the
      // conversation goes on without it, and its local last message stays.
      names_missing = names_missing || !NamesOnlyUnknownUsers(*last, unknown);
      conversation->last_message.reset();
      last_message_left_out.insert(conversation.get());
      ++last_messages_left_out;
    }
    if (conversation->conversation_type == ConversationType::kC2C &&
        IsUnnamedUser(conversation->c2c_tiny_id, conversation->c2c_user_id)) {
      ++peers_left_out;
      if (unknown.count(conversation->c2c_tiny_id) != 0)
        continue;
      names_missing = true;
      // Its pin is not known either: no pin is cleared in this run.
      if (conversation->IsPlaceHead())
        parameter->pins_unknown = true;
      continue;
    }
    if (IsValidConversationKey(conversation->GetConversationKey()))
      kept.push_back(std::move(conversation));
  }
  const std::string for_good =
      std::string("for good:") + (names_missing ? "no" : "yes");
  LogLeftOutUnnamed("last messages of conversations", for_good,
                    last_messages_left_out);
  LogLeftOutUnnamed("conversations", for_good, peers_left_out);
  if (names_missing) {
    parameter->names_missing = true;
    if (parameter->failed_code == 0) {
      parameter->failed_code = common::ERR_CONVERT_USER_ID_FAILED;
      parameter->failed_message = kUsersNotNamedMessage;
    }
  }
  if (!delegate_) {
    JOV_LOG(kError, kInvalidDelegateMessage);
    NotifySynchronizeFinished(parameter, common::ERR_INTERNAL_ERROR,
                              kInvalidDelegateMessage);
    return;
  }
  if (kept.empty()) {
    // Nothing of this page can be used; the others go on.
    JOV_LOG(kWarn, "conversation list is empty");
    OnPageDone(parameter);
    return;
  }
  delegate_->UpdateConversationLastMessage(kept);
  CheckExistenceOfRemoteConversation(parameter, std::move(kept),
                                     last_message_left_out);
}

void ConversationListSynchronizer::CheckExistenceOfRemoteConversation(
    ParameterPtr parameter,
    ConversationList conversations,
    const std::set<const Conversation*>& last_message_left_out) {
  parameter->conversation_total_count += conversations.size();
  auto page = std::make_shared<Page>();
  // Answers may come at once: the page waits for all of them before any
  // is asked.
  page->waiting = conversations.size();
  for (const std::shared_ptr<Conversation>& remote : conversations) {
    const ConversationKey key = remote->GetConversationKey();
    if (remote->IsPlaceHead())
      parameter->place_head_conversation_keys.insert(key);
  }
  for (const std::shared_ptr<Conversation>& remote : conversations) {
    if (parameter->ended || !delegate_)
      return;
    delegate_->GetConversation(
        remote->GetConversationKey(),
        imbase::BindOnce(
            &ConversationListSynchronizer::OnGetExistenceOfRemoteConversation,
            AsWeakPtr(), parameter, page, remote,
            last_message_left_out.count(remote.get()) != 0));
  }
}

void ConversationListSynchronizer::OnGetExistenceOfRemoteConversation(
    ParameterPtr parameter,
    PagePtr page,
    std::shared_ptr<Conversation> remote,
    bool last_message_left_out,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> local,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  if (code != common::ERR_SUCC || !local) {
    // The conversation stays unknown; the run goes on but does not count
    // as complete, so the next one asks again.
    LogError(code, message);
    if (parameter->failed_code == 0) {
      parameter->failed_code =
          code != common::ERR_SUCC ? code : common::ERR_INTERNAL_ERROR;
      parameter->failed_message = message;
    }
  } else {
    JOV_LOG(kInfo, FormatString(exists ? "conversation changed|%s"
                                       : "new conversation|%s",
                                local->ToBriefString().c_str()));
    bool pin_changed = false;
    if (local->IsPlaceHead() != remote->IsPlaceHead()) {
      local->SetPlaceHead(remote->IsPlaceHead());
      pin_changed = true;
    }
    if (!last_message_left_out)
      UpdateLastMessage(local.get(), *remote);
    if (observer_) {
      if (exists)
        observer_->OnSynchronizeConversationChanged(local, pin_changed);
      else
        observer_->OnSynchronizeNewConversation(local);
    }
  }
  ++parameter->conversation_count_haschecked;
  if (--page->waiting == 0)
    OnPageDone(parameter);
}

void ConversationListSynchronizer::OnPageDone(ParameterPtr parameter) {
  if (parameter->ended)
    return;
  ++parameter->pages_done;
  if (!parameter->is_finished ||
      parameter->pages_done != parameter->pages_requested) {
    return;
  }
  if (parameter->failed_code == 0 && parameter->next_timestamp != 0) {
    services_->SetNumberValue(kLastTimestampKey, parameter->next_timestamp);
  }
  UpdateLocalPinConversations(parameter);
}

void ConversationListSynchronizer::UpdateLocalPinConversations(
    ParameterPtr parameter) {
  if (!delegate_) {
    JOV_LOG(kError, kInvalidDelegateMessage);
    NotifySynchronizeFinished(parameter, common::ERR_INTERNAL_ERROR,
                              kInvalidDelegateMessage);
    return;
  }
  delegate_->GetPinConversations(
      imbase::BindOnce(&ConversationListSynchronizer::OnGetPinConversations,
                       AsWeakPtr(), parameter));
}

void ConversationListSynchronizer::OnGetPinConversations(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    ConversationList conversations) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (parameter->ended)
    return;
  if (code != common::ERR_SUCC) {
    LogError(code, message);
    NotifySynchronizeFinished(parameter, code, message);
    return;
  }
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (parameter->pins_unknown)
      break;
    if (parameter->place_head_conversation_keys.count(
            conversation->GetConversationKey()) != 0) {
      continue;
    }
    conversation->SetPlaceHead(false);
    if (observer_)
      observer_->OnSynchronizeConversationChanged(conversation, true);
  }
  if (parameter->failed_code != 0) {
    NotifySynchronizeFinished(parameter, parameter->failed_code,
                              parameter->failed_message);
    return;
  }
  NotifySynchronizeFinished(parameter, common::ERR_SUCC, kSuccessMessage);
}

void ConversationListSynchronizer::NotifySynchronizeFinished(
    ParameterPtr parameter,
    int code,
    const std::string& message,
    bool start_next) {
  if (parameter->ended)
    return;
  parameter->ended = true;
  is_synchronizing_ = false;
  // Users left unnamed are owed a run until one completes, whatever else
  // ended this one.
  if (code == common::ERR_SUCC) {
    names_owed_ = false;
    retries_ = 0;
    retry_delay_seconds_ = kFirstRetryDelaySeconds;
    last_late_run_ = imbase::TimeTicks();
  } else if (parameter->names_missing) {
    names_owed_ = true;
  }
  if (current_ == parameter)
    current_.reset();
  // The observer hears of the end before a caller can start another run.
  if (observer_)
    observer_->OnSynchronizeFinished(code, message);
  std::vector<Completion<>> callbacks;
  callbacks.swap(callbacks_);
  for (Completion<>& callback : callbacks)
    std::move(callback).Run(code, message);
  if (!start_next || is_synchronizing_)
    return;
  if (next_callbacks_.empty()) {
    if (code != common::ERR_SUCC && names_owed_)
      ScheduleRetry(parameter->names_missing);
    else
      names_wait_.Stop();
    return;
  }
  for (Completion<>& callback : next_callbacks_) {
    if (!callback.is_null())
      callbacks_.push_back(std::move(callback));
  }
  next_callbacks_.clear();
  names_wait_.Stop();
  StartRun();
}

void ConversationListSynchronizer::ScheduleRetry(bool names_missing) {
  const imbase::TimeTicks now = clock_->NowTicks();
  const bool service_unavailable = services_->IsIDServiceUnavailable();
  if (retries_ >= kMaxRetries) {
    // The next login or reconnect asks again, or the id service's return,
    // once per longest delay (OnIDServiceAnswersAgain). No retry waits: the
    // wait is only armed for that.
    names_wait_.Start(now, imbase::TimeDelta(),
                      names_owed_ && service_unavailable,
                      /*service_unavailable=*/true);
    JOV_LOG(kWarn,
            FormatString("conversation list not synchronized again, given up "
                         "after %u retries",
                         retries_));
    return;
  }
  imbase::TimeDelta delay;
  if (names_wait_.brought_forward()) {
    // This run cut the wait short: the wait goes on to its end, and the
    // retry there is the one the back-off timed.
    delay = names_wait_.Resume(now);
  } else {
    const int64_t seconds = retry_delay_seconds_;
    retry_delay_seconds_ = std::min(seconds * 2, kMaxRetryDelaySeconds);
    // Armed while the id service cannot be asked. When it answered again
    // while this run, which it could not name users for, went on, nothing
    // will tell it again: the run comes at once.
    delay = names_wait_.Start(
        now, imbase::TimeDelta::FromSeconds(seconds),
        names_owed_ && (service_unavailable || names_missing),
        service_unavailable);
  }
  retry_timer_.Start(
      FROM_HERE, delay,
      imbase::BindOnce(&ConversationListSynchronizer::Retry, AsWeakPtr()));
}

void ConversationListSynchronizer::OnIDServiceAnswersAgain() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A run under way is not doubled: it asks the service itself, and ends
  // with what it named.
  if (is_synchronizing_ || !names_owed_ || !names_wait_.BringsForward())
    return;
  const imbase::TimeTicks now = clock_->NowTicks();
  if (retries_ >= kMaxRetries) {
    // Once the retries are spent, the service's return still brings a
    // run, at most one per longest delay.
    if (!last_late_run_.is_null() &&
        now - last_late_run_ <
            imbase::TimeDelta::FromSeconds(kMaxRetryDelaySeconds)) {
      return;
    }
    last_late_run_ = now;
    names_wait_.Stop();
  } else {
    names_wait_.BringForward();
  }
  JOV_LOG(kInfo, "id service answers again, synchronize conversation list");
  // Brought forward, the run is none of the retries.
  StartRun();
}

void ConversationListSynchronizer::Retry() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (is_synchronizing_)
    return;
  if (!names_wait_.brought_forward())
    ++retries_;
  names_wait_.OnRetry();
  JOV_LOG(kInfo, FormatString("conversation list synchronize again|retry:%u",
                              retries_));
  StartRun();
}

}  // namespace conversation
}  // namespace im
