#include "core/module/conversation/conversation_notify_handler.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/conversation/conversation_util.h"
#include "core/module/utility/message_encoder_codec.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_sender_check.h"

namespace im {
namespace conversation {

namespace {

using common::NotificationCenter;
using common::util::FormatString;

ConversationKey KeyOfItem(const ConversationItem& item) {
  if (item.conversation_type == static_cast<int32_t>(ConversationType::kC2C))
    return ConversationKey(ConversationType::kC2C, item.user_id);
  return ConversationKey(ConversationType::kGroup, item.group_id);
}

void LogUnread(const Conversation& conversation) {
  JOV_LOG(
      kInfo,
      FormatString(
          "conversation_key:%s|unread_message_count:%llu|c2c_read_"
          "timestamp:%llu",
          conversation.GetConversationKey().ToString().c_str(),
          static_cast<unsigned long long>(conversation.unread_message_count),
          static_cast<unsigned long long>(conversation.c2c_read_timestamp)));
}

// The unread count of a group from its sequences, when they give one.
void RecountGroupUnread(Conversation* conversation) {
  const uint64_t counted = conversation->group_read_sequence +
                           conversation->group_ignored_unread_count;
  if (conversation->group_latest_sequence >= counted) {
    conversation->unread_message_count =
        conversation->group_latest_sequence - counted;
  }
}

}  // namespace

ConversationNotifyHandler::ConversationNotifyHandler(
    ConversationServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConversationNotifyHandler::~ConversationNotifyHandler() {
  // Only once the logic thread's loop has ended: nothing else can touch the
  // registrations then.
  if (registered_)
    RemoveRegistrations();
}

void ConversationNotifyHandler::SetObserver(ConversationObserver* observer) {
  observer_ = observer;
}

void ConversationNotifyHandler::SetDelegate(ConversationDelegate* delegate) {
  delegate_ = delegate;
}

void ConversationNotifyHandler::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (registered_)
    Uninit();
  ++generation_;
  registered_ = true;
  NotificationCenter* center = NotificationCenter::GetInstance();
  using Self = ConversationNotifyHandler;
  center->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(&Self::OnReceiveConverstionNotifyMessage,
                            AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateLastMessage, this,
      imbase::BindRepeating(&Self::OnUpdateLastMessage, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateLastMessageStatus, this,
      imbase::BindRepeating(&Self::OnUpdateLastMessageStatus, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateC2CUnreadInfo, this,
      imbase::BindRepeating(&Self::OnUpdateC2CUnreadInfo, AsWeakPtr()));
  center->AddObserver(common::kNotifyUpdateC2CIgnoredUnreadMessage, this,
                      imbase::BindRepeating(
                          &Self::OnUpdateC2CIgnoredUnreadMessage, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateC2CReceiptTime, this,
      imbase::BindRepeating(&Self::OnUpdateC2CReceiptTime, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateGroupUnreadInfo, this,
      imbase::BindRepeating(&Self::OnUpdateGroupUnreadInfo, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateGroupRevokeTime, this,
      imbase::BindRepeating(&Self::OnUpdateGroupRevokeTime, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateGroupReceiveOption, this,
      imbase::BindRepeating(&Self::OnUpdateGroupReceiveOption, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyDeleteGroupAtInfo, this,
      imbase::BindRepeating(&Self::OnDeleteGroupAtInfo, AsWeakPtr()));
  center->AddObserver(
      common::kNotifyUpdateUserReceiveMessageOption, this,
      imbase::BindRepeating(&Self::OnUpdateUserReceiveMessageOption,
                            AsWeakPtr()));
}

void ConversationNotifyHandler::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++generation_;
  RemoveRegistrations();
}

void ConversationNotifyHandler::RemoveRegistrations() {
  registered_ = false;
  NotificationCenter* center = NotificationCenter::GetInstance();
  center->RemoveObserver(common::kNotifyReceiveNotifyMessage, this);
  center->RemoveObserver(common::kNotifyUpdateLastMessage, this);
  center->RemoveObserver(common::kNotifyUpdateLastMessageStatus, this);
  center->RemoveObserver(common::kNotifyUpdateC2CUnreadInfo, this);
  center->RemoveObserver(common::kNotifyUpdateC2CIgnoredUnreadMessage, this);
  center->RemoveObserver(common::kNotifyUpdateC2CReceiptTime, this);
  center->RemoveObserver(common::kNotifyUpdateGroupUnreadInfo, this);
  center->RemoveObserver(common::kNotifyUpdateGroupRevokeTime, this);
  center->RemoveObserver(common::kNotifyUpdateGroupReceiveOption, this);
  center->RemoveObserver(common::kNotifyDeleteGroupAtInfo, this);
  center->RemoveObserver(common::kNotifyUpdateUserReceiveMessageOption, this);
}

void ConversationNotifyHandler::InternaleGetConversation(
    const ConversationKey& key,
    RecordContinuation continuation) {
  if (!delegate_ || !observer_ || !IsValidConversationKey(key))
    return;
  delegate_->GetConversation(
      key,
      imbase::BindOnce(&ConversationNotifyHandler::OnInternaleGetConversation,
                       AsWeakPtr(), generation_, std::move(continuation)));
}

void ConversationNotifyHandler::OnInternaleGetConversation(
    uint64_t generation,
    RecordContinuation continuation,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_ || !observer_)
    return;
  if (code != common::ERR_SUCC || !conversation) {
    // Unknown is not missing: nothing is changed on a guess.
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return;
  }
  std::move(continuation).Run(std::move(conversation), exists);
}

void ConversationNotifyHandler::ReportChangedOrNew(
    std::shared_ptr<Conversation> conversation,
    bool exists,
    bool renew_order_key) {
  if (exists)
    observer_->OnConversationChanged(conversation, true, renew_order_key, true);
  else
    observer_->OnNewConversation(conversation);
}

// ---- Notices ----

void ConversationNotifyHandler::OnReceiveConverstionNotifyMessage(
    MessageSource source,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message || !observer_)
    return;
  // Every notice passes here; only those handled are described in the log.
  const auto describe = [source, &message] {
    return FormatString("mssage_source:%s|message:\n%s",
                        common::util::ConvertMessageSource(source).c_str(),
                        message->ToBriefString().c_str());
  };
  if (message->message_type == MessageType::kC2C &&
      message->message_sub_type ==
          ToWire(MessageSubType::kConversationSystem)) {
    if (!IsEntitledNoticeSender(*message, services_->GetSelfTinyID()))
      return;
    JOV_LOG(kInfo, describe());
    for (const std::unique_ptr<MessageBaseElement>& element :
         message->elements) {
      if (!element || element->element_type != ElementType::kConversationSystem)
        continue;
      const auto* notice =
          dynamic_cast<const ConversationSystemElement*>(element.get());
      if (!notice)
        continue;
      switch (static_cast<ConversationSystemType>(
          notice->conversation_system_type)) {
        case ConversationSystemType::kDeleted:
          OnReceiveConversationDeleteNotify(notice->conversation_list);
          break;
        case ConversationSystemType::kPinned:
          OnReceiveConversationPlaceHeadNotify(true, notice->conversation_list);
          break;
        case ConversationSystemType::kUnpinned:
          OnReceiveConversationPlaceHeadNotify(false,
                                               notice->conversation_list);
          break;
      }
    }
  }
  if (message->message_type == MessageType::kGroup &&
      message->message_sub_type == ToWire(MessageSubType::kGroupAtNotice)) {
    // A mention is the service's word, and only of the group it came in:
    // a member's notice, or a mention of another group, changes nothing.
    if (!IsFromService(message.get()) || message->group_id.empty()) {
      JOV_LOG(kWarn,
              FormatString(
                  "group at notice not sent by the service in its "
                  "group ignored|group_id:%s|sender:%s|sender_tiny_"
                  "id:%llu",
                  message->group_id.c_str(), message->sender_user_id.c_str(),
                  static_cast<unsigned long long>(message->sender_tiny_id)));
      return;
    }
    JOV_LOG(kInfo, describe());
    size_t other_groups = 0;
    for (const std::unique_ptr<MessageBaseElement>& element :
         message->elements) {
      if (!element || element->element_type != ElementType::kGroupAt)
        continue;
      const auto* at = dynamic_cast<const GroupAtElement*>(element.get());
      if (!at)
        continue;
      if (at->group_id != message->group_id) {
        ++other_groups;
        continue;
      }
      ConversationGroupAtInfo at_info;
      at_info.group_id = at->group_id;
      at_info.at_types = at->at_type;
      at_info.at_from_tiny_id = at->at_from_tiny_id;
      at_info.at_message_sequence = at->at_message_sequence;
      at_info.sender_tiny_id = message->sender_tiny_id;
      at_info.receiver_tiny_id = message->receiver_tiny_id;
      at_info.sequence = message->sequence;
      at_info.random = message->random;
      InternaleGetConversation(
          ConversationKey(ConversationType::kGroup, at->group_id),
          imbase::BindOnce(&ConversationNotifyHandler::HandleUpdateGroupAtInfo,
                           AsWeakPtr(), std::move(at_info)));
    }
    if (other_groups != 0) {
      JOV_LOG(kWarn, FormatString("group at notice names another group, "
                                  "ignored|group_id:%s|count:%zu",
                                  message->group_id.c_str(), other_groups));
    }
  }
}

void ConversationNotifyHandler::OnReceiveConversationDeleteNotify(
    const std::vector<ConversationItem>& items) {
  std::vector<ConversationKey> keys;
  for (const ConversationItem& item : items) {
    const ConversationKey key = KeyOfItem(item);
    if (IsValidConversationKey(key))
      keys.push_back(key);
  }
  if (!keys.empty())
    observer_->OnDeleteConversation(keys);
}

void ConversationNotifyHandler::OnReceiveConversationPlaceHeadNotify(
    bool place_head,
    const std::vector<ConversationItem>& items) {
  for (const ConversationItem& item : items) {
    InternaleGetConversation(
        KeyOfItem(item),
        imbase::BindOnce(
            &ConversationNotifyHandler::HandleConversationPlaceHeadNotify,
            AsWeakPtr(), place_head));
  }
}

void ConversationNotifyHandler::HandleConversationPlaceHeadNotify(
    bool place_head,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!place_head && !exists)
    return;
  conversation->SetPlaceHead(place_head);
  ReportChangedOrNew(conversation, exists, false);
}

void ConversationNotifyHandler::HandleUpdateGroupAtInfo(
    ConversationGroupAtInfo at_info,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  std::vector<ConversationGroupAtInfo>& list = conversation->group_at_info_list;
  const bool duplicate =
      std::any_of(list.begin(), list.end(),
                  [&at_info](const ConversationGroupAtInfo& known) {
                    return known.sender_tiny_id == at_info.sender_tiny_id &&
                           known.random == at_info.random &&
                           known.sequence == at_info.sequence &&
                           known.receiver_tiny_id == at_info.receiver_tiny_id;
                  });
  if (!duplicate &&
      conversation->group_read_sequence < at_info.at_message_sequence) {
    list.push_back(std::move(at_info));
    if (list.size() > kMaxGroupAtInfoCount)
      list.erase(list.begin(), list.end() - kMaxGroupAtInfoCount);
  }
  ReportChangedOrNew(conversation, exists, false);
}

// ---- Last message ----

void ConversationNotifyHandler::OnUpdateLastMessage(
    ConversationKey key,
    MessageSource source,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (message && message->IsOnlineOnly()) {
    JOV_LOG(kError, "ignore online message");
    return;
  }
  InternaleGetConversation(
      key, imbase::BindOnce(&ConversationNotifyHandler::HandleUpdateLastMessage,
                            AsWeakPtr(), source, std::move(message)));
}

void ConversationNotifyHandler::HandleUpdateLastMessage(
    MessageSource source,
    std::shared_ptr<Message> message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!conversation->last_message && !message)
    return;
  if (source == MessageSource::kMessageDelete) {
    conversation->last_message = std::move(message);
    if (exists)
      observer_->OnConversationChanged(conversation, false, false, true);
    return;
  }
  if (conversation->last_message && message &&
      IsMessageGreater(conversation->last_message.get(), message.get())) {
    return;
  }
  conversation->last_message = message;
  if (message && message->message_status == MessageStatus::kSuccess &&
      conversation->conversation_type == ConversationType::kGroup) {
    conversation->group_latest_sequence =
        std::max(conversation->group_latest_sequence, message->sequence);
    if (!message->is_message_sender) {
      if (message->excluded_from_unread_count) {
        NotificationCenter::GetInstance()->Notify(
            common::kNotifyGroupIgnoredUnreadSequenceChange, message->group_id,
            std::set<uint64_t>{message->sequence});
      } else {
        RecountGroupUnread(conversation.get());
      }
    }
  }
  ReportChangedOrNew(conversation, exists, true);
}

void ConversationNotifyHandler::OnUpdateLastMessageStatus(
    const MessageKey& key,
    MessageStatus status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternaleGetConversation(
      GetConversationKey(key),
      imbase::BindOnce(
          &ConversationNotifyHandler::HandleUpdateLastMessageStatus,
          AsWeakPtr(), key, status));
}

void ConversationNotifyHandler::HandleUpdateLastMessageStatus(
    const MessageKey& key,
    MessageStatus status,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists || !conversation->last_message ||
      !(conversation->last_message->GetMessageKey() == key) ||
      conversation->last_message->message_status == status) {
    return;
  }
  conversation->last_message->message_status = status;
  observer_->OnConversationChanged(conversation, false, false, true);
}

// ---- One-to-one unread and receipts ----

void ConversationNotifyHandler::OnUpdateC2CUnreadInfo(
    bool keep_others,
    const std::vector<C2CUnreadInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!observer_)
    return;
  if (!keep_others && delegate_) {
    JOV_LOG(kInfo, "reset unread count of all c2c conversation");
    delegate_->ResetC2CConversationUnreadCount();
  }
  for (const C2CUnreadInfo& info : infos) {
    InternaleGetConversation(
        ConversationKey(ConversationType::kC2C, info.user_id),
        imbase::BindOnce(&ConversationNotifyHandler::HandleUpdateC2CUnreadInfo,
                         AsWeakPtr(), info.message_read_timestamp,
                         info.unread_message_count));
  }
}

void ConversationNotifyHandler::HandleUpdateC2CUnreadInfo(
    uint64_t read_timestamp,
    uint64_t unread_count,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists || (conversation->c2c_read_timestamp == read_timestamp &&
                  conversation->unread_message_count == unread_count)) {
    return;
  }
  conversation->c2c_read_timestamp = read_timestamp;
  conversation->unread_message_count = unread_count;
  LogUnread(*conversation);
  observer_->OnConversationChanged(conversation, true, false, true);
}

void ConversationNotifyHandler::OnUpdateC2CIgnoredUnreadMessage(
    const std::string& user_id,
    const std::vector<MessageKey>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternaleGetConversation(
      ConversationKey(ConversationType::kC2C, user_id),
      imbase::BindOnce(
          &ConversationNotifyHandler::HandleUpdateC2CIgnoredUnreadMessage,
          AsWeakPtr(), keys));
}

void ConversationNotifyHandler::HandleUpdateC2CIgnoredUnreadMessage(
    const std::vector<MessageKey>& keys,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  for (const MessageKey& key : keys) {
    if (GetMessageTime(key) > conversation->c2c_read_timestamp &&
        conversation->unread_message_count > 0) {
      --conversation->unread_message_count;
    }
  }
  LogUnread(*conversation);
  observer_->OnConversationChanged(conversation, true, false, true);
}

void ConversationNotifyHandler::OnUpdateC2CReceiptTime(
    const std::string& user_id,
    uint64_t time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternaleGetConversation(
      ConversationKey(ConversationType::kC2C, user_id),
      imbase::BindOnce(&ConversationNotifyHandler::HandleUpdateC2CReceiptTime,
                       AsWeakPtr(), time));
}

void ConversationNotifyHandler::HandleUpdateC2CReceiptTime(
    uint64_t time,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists || conversation->c2c_receipt_timestamp == time)
    return;
  conversation->c2c_receipt_timestamp = time;
  observer_->OnConversationChanged(conversation, true, false, false);
}

// ---- Groups ----

void ConversationNotifyHandler::OnUpdateGroupUnreadInfo(
    const std::vector<GroupUnreadInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const GroupUnreadInfo& info : infos) {
    InternaleGetConversation(
        ConversationKey(ConversationType::kGroup, info.group_id),
        imbase::BindOnce(
            &ConversationNotifyHandler::HandleUpdateGroupUnreadInfo,
            AsWeakPtr(), info.group_latest_sequence, info.group_read_sequence,
            info.excluded_unread_count));
  }
}

void ConversationNotifyHandler::HandleUpdateGroupUnreadInfo(
    uint64_t latest_sequence,
    uint64_t read_sequence,
    uint64_t ignored_count,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  // The record holds the count in 32 bits; a larger one is kept at its
  // largest value.
  const uint32_t ignored =
      static_cast<uint32_t>(std::min<uint64_t>(ignored_count, UINT32_MAX));
  if (conversation->group_latest_sequence == latest_sequence &&
      conversation->group_read_sequence == read_sequence &&
      conversation->group_ignored_unread_count == ignored) {
    return;
  }
  const uint64_t old_latest = conversation->group_latest_sequence;
  const uint64_t old_read = conversation->group_read_sequence;
  const uint32_t old_ignored = conversation->group_ignored_unread_count;
  conversation->group_latest_sequence =
      std::max(conversation->group_latest_sequence, latest_sequence);
  conversation->group_read_sequence =
      std::max(conversation->group_read_sequence, read_sequence);
  // Nothing beyond the newest message can have been read: a read position
  // past the known newest message (the user's own message just sent, say)
  // moves it, so that the count does not stay as it was.
  conversation->group_latest_sequence = std::max(
      conversation->group_latest_sequence, conversation->group_read_sequence);
  conversation->group_ignored_unread_count = ignored;
  const uint64_t old_unread = conversation->unread_message_count;
  RecountGroupUnread(conversation.get());
  if (conversation->unread_message_count != old_unread) {
    observer_->OnConversationChanged(conversation, true, false, true);
    return;
  }
  // Sequences that moved without changing the count are stored too, so
  // that a later start reads them back.
  if (conversation->group_latest_sequence != old_latest ||
      conversation->group_read_sequence != old_read ||
      conversation->group_ignored_unread_count != old_ignored) {
    observer_->OnConversationChanged(conversation, true, false, false);
  }
}

void ConversationNotifyHandler::OnUpdateGroupRevokeTime(
    const std::map<std::string, uint64_t>& times) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const auto& [group_id, time] : times) {
    InternaleGetConversation(
        ConversationKey(ConversationType::kGroup, group_id),
        imbase::BindOnce(
            &ConversationNotifyHandler::HandleUpdateGroupRevokeTime,
            AsWeakPtr(), time));
  }
}

void ConversationNotifyHandler::HandleUpdateGroupRevokeTime(
    uint64_t time,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists || conversation->message_revoke_timestamp == time)
    return;
  conversation->message_revoke_timestamp = time;
  observer_->OnConversationChanged(conversation, true, false, false);
}

void ConversationNotifyHandler::OnUpdateGroupReceiveOption(
    const std::string& group_id,
    GroupMessageReceiveOption option) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternaleGetConversation(
      ConversationKey(ConversationType::kGroup, group_id),
      imbase::BindOnce(
          &ConversationNotifyHandler::HandleUpdateGroupReceiveOption,
          AsWeakPtr(), option));
}

void ConversationNotifyHandler::HandleUpdateGroupReceiveOption(
    GroupMessageReceiveOption option,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  conversation->group_message_receive_option = static_cast<int32_t>(option);
  observer_->OnConversationChanged(conversation, false, false, true);
}

void ConversationNotifyHandler::OnUpdateUserReceiveMessageOption(
    const std::map<std::string, UserMessageReceiveOption>& options) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const auto& [user_id, option] : options) {
    InternaleGetConversation(
        ConversationKey(ConversationType::kC2C, user_id),
        imbase::BindOnce(
            &ConversationNotifyHandler::HandleUpdateUserReceiveMessageOption,
            AsWeakPtr(), option));
  }
}

void ConversationNotifyHandler::HandleUpdateUserReceiveMessageOption(
    UserMessageReceiveOption option,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  conversation->c2c_receive_message_option = static_cast<int32_t>(option);
  observer_->OnConversationChanged(conversation, false, false, true);
}

// ---- Removing at-mentions ----

void ConversationNotifyHandler::OnDeleteGroupAtInfo(
    const std::string& group_id,
    bool all,
    const std::vector<MessageKey>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternaleGetConversation(
      ConversationKey(ConversationType::kGroup, group_id),
      imbase::BindOnce(&ConversationNotifyHandler::CheckLocalGroupAtInfo,
                       AsWeakPtr(), all, keys));
}

void ConversationNotifyHandler::CheckLocalGroupAtInfo(
    bool all,
    const std::vector<MessageKey>& keys,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  std::vector<MessageKey> removed;
  std::set<uint64_t> sequences;
  if (all) {
    for (const ConversationGroupAtInfo& at_info :
         conversation->group_at_info_list) {
      MessageKey key;
      key.sender_tiny_id = at_info.sender_tiny_id;
      key.receiver_tiny_id = at_info.receiver_tiny_id;
      key.sequence = at_info.sequence;
      key.random = at_info.random;
      key.group_id = at_info.group_id;
      removed.push_back(key);
      sequences.insert(at_info.at_message_sequence);
    }
  } else {
    std::map<uint64_t, const MessageKey*> by_sequence;
    for (const MessageKey& key : keys)
      by_sequence.emplace(key.sequence, &key);
    for (const ConversationGroupAtInfo& at_info :
         conversation->group_at_info_list) {
      auto it = by_sequence.find(at_info.at_message_sequence);
      if (it == by_sequence.end())
        continue;
      removed.push_back(*it->second);
      sequences.insert(at_info.at_message_sequence);
    }
  }
  if (removed.empty())
    return;
  SendRemoveGroupAtMessageRequest(conversation, removed, sequences);
}

void ConversationNotifyHandler::SendRemoveGroupAtMessageRequest(
    std::shared_ptr<Conversation> conversation,
    const std::vector<MessageKey>& keys,
    const std::set<uint64_t>& sequences) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRemoveCodec::Encode(keys);
  if (!body)
    return;
  JOV_LOG(kTest, FormatString("request|command:%s|pb:%s", kRemoveCommand,
                              BodyHex(*body).c_str()));
  services_->Send(
      kRemoveCommand, std::move(*body),
      imbase::BindOnce(
          &ConversationNotifyHandler::HandleRemoveGroupAtMessageResponse,
          AsWeakPtr(), generation_, conversation->GetConversationKey(),
          sequences));
}

void ConversationNotifyHandler::HandleRemoveGroupAtMessageResponse(
    uint64_t generation,
    const ConversationKey& key,
    const std::set<uint64_t>& sequences,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), BodyHex(body).c_str()));
  if (generation != generation_ || !observer_)
    return;
  if (code != common::ERR_SUCC) {
    // The mentions are read all the same: a notice the service sends again
    // is at or below the read sequence and is not kept.
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  }
  // The record as it is now, not as it was when the request left.
  InternaleGetConversation(
      key, imbase::BindOnce(&ConversationNotifyHandler::DeleteLocalGroupAtInfo,
                            AsWeakPtr(), sequences));
}

void ConversationNotifyHandler::DeleteLocalGroupAtInfo(
    const std::set<uint64_t>& sequences,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  if (!exists)
    return;
  std::vector<ConversationGroupAtInfo>& list = conversation->group_at_info_list;
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [&sequences](const ConversationGroupAtInfo& info) {
                       return sequences.count(info.at_message_sequence) != 0;
                     }),
      list.end());
  observer_->OnConversationChanged(conversation, true, false, true);
}

}  // namespace conversation
}  // namespace im
