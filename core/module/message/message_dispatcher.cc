#include "core/module/message/message_dispatcher.h"

#include <iterator>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/recent_group_messages.h"
#include "core/module/utility/message_storage_codec.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_sender_check.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kNickKey[] = "Tag_Profile_IM_Nick";
constexpr char kFaceKey[] = "Tag_Profile_IM_Image";
constexpr char kLiveBroadcast[] = "AVChatRoom";
constexpr char kLiveBroadcastB[] = "BChatRoom";

bool IsSubType(uint32_t sub_type, MessageSubType expected) {
  return sub_type == ToWire(expected);
}

bool IsLiveBroadcastGroup(const std::string& type) {
  return type == kLiveBroadcast || type == kLiveBroadcastB;
}

// Sources whose messages never move a conversation's last message.
bool IsSynchronizedSource(MessageSource source) {
  switch (source) {
    case MessageSource::kC2CSynchronize:
    case MessageSource::kGroupSynchronize:
    case MessageSource::kC2CHistoryMessageFromCloud:
    case MessageSource::kGroupHistoryMessageFromCloud:
    case MessageSource::kLongPolling:
      return true;
    default:
      return false;
  }
}

bool IsCloudHistorySource(MessageSource source) {
  return source == MessageSource::kC2CHistoryMessageFromCloud ||
         source == MessageSource::kGroupHistoryMessageFromCloud;
}

// How a message arrived, for routing: a copy of the user's own message
// from another device, a one-to-one message, a group message.
enum class Arrival { kCopy, kC2C, kGroup };

// What becomes of a message that arrived so with a sub type: delivered as a
// new message, posted as a notice, or taken as a request to upload the log
// files. A pair not in the table is dropped.
struct Route {
  Arrival arrival;
  uint32_t sub_type;
  bool deliver;
  bool notice;
  bool upload_log;
};

constexpr Route kRoutes[] = {
    {Arrival::kCopy, 6, true, false, false},
    {Arrival::kCopy, 94, true, false, false},
    {Arrival::kCopy, 20, true, true, false},
    {Arrival::kCopy, 23, false, true, false},
    {Arrival::kCopy, 32, false, true, false},
    {Arrival::kCopy, 33, false, true, false},
    {Arrival::kCopy, 55, false, true, false},
    {Arrival::kCopy, 95, false, true, false},
    {Arrival::kC2C, 6, true, false, false},
    {Arrival::kC2C, 94, true, false, false},
    {Arrival::kC2C, 34, false, false, true},
    {Arrival::kC2C, 32, false, true, false},
    {Arrival::kC2C, 33, false, true, false},
    {Arrival::kC2C, 55, false, true, false},
    {Arrival::kC2C, 92, false, true, false},
    {Arrival::kC2C, 93, false, true, false},
    {Arrival::kC2C, 95, false, true, false},
    {Arrival::kC2C, 98, false, true, false},
    {Arrival::kGroup, 6, true, false, false},
    {Arrival::kGroup, 94, true, false, false},
    {Arrival::kGroup, 20, true, true, false},
    {Arrival::kGroup, 23, false, true, false},
    {Arrival::kGroup, 56, false, true, false},
    {Arrival::kGroup, 92, false, true, false},
    {Arrival::kGroup, 95, false, true, false},
    {Arrival::kGroup, 97, false, true, false},
};

const Route* FindRoute(Arrival arrival, uint32_t sub_type) {
  for (const Route& route : kRoutes) {
    if (route.arrival == arrival && route.sub_type == sub_type)
      return &route;
  }
  return nullptr;
}

// Notices of a group, which speak for the service: the group and
// conversation modules obey no other sender.
bool IsGroupNoticeSubType(uint32_t sub_type) {
  return IsSubType(sub_type, MessageSubType::kGroupTips) ||
         IsSubType(sub_type, MessageSubType::kGroupTips2) ||
         IsSubType(sub_type, MessageSubType::kGroupSystem) ||
         IsSubType(sub_type, MessageSubType::kGroupAtNotice);
}

// Whether the elements of |message| name users: only the notices' do.
bool ElementsNameUsers(const Message& message) {
  for (const std::unique_ptr<MessageBaseElement>& element : message.elements) {
    if (element && element->element_type >= ElementType::kGroupTips &&
        element->element_type != ElementType::kRelay) {
      return true;
    }
  }
  return false;
}

UserInfoItem MakeProfileItem(const std::string& key, const std::string& value) {
  UserInfoItem item;
  item.key = key;
  item.value_type = UserInfoItem::kValueTypeString;
  item.value_string = value;
  return item;
}

}  // namespace

struct MessageDispatcher::Delivery {
  std::shared_ptr<Message> message;
  MessageSource source = MessageSource{};
  // Arrived as a copy of the user's own message from another device.
  bool multiple_synchronize = false;
  // Posted as a notice too, once delivered.
  bool also_notice = false;
  // The key of the message as it arrived.
  MessageKey key;
  // Whether this delivery holds the message's entry of in_flight_.
  bool owns_in_flight = false;
  DispatchCallback done;
  // Reads the body of a message of which only the head was read.
  BodyReader read_body;
  // The body was read here: the users it names are still to be named.
  bool body_read = false;
  // The body could not be read: the message has none of it.
  bool body_unreadable = false;
  // How a new message is routed, found from its head.
  const Route* route = nullptr;
};

// static
bool MessageDispatcher::IsLastingStoreFailure(int code) {
  // The storage refuses a message it can never hold (its record too large)
  // with 6017; every other failure (the database, a storage taken down at a
  // logout) may pass.
  return code == common::ERR_INVALID_PARAMETERS;
}

// static
MessageDispatcher::BodyReader MessageDispatcher::WholeBody() {
  return imbase::BindOnce([](std::shared_ptr<Message>, BodyReadCallback done) {
    std::move(done).Run(true);
  });
}

MessageDispatcher::MessageDispatcher(MessageServices* services)
    : services_(services) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageDispatcher::~MessageDispatcher() = default;

void MessageDispatcher::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void MessageDispatcher::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
}

void MessageDispatcher::SetMessageStorage(
    std::weak_ptr<MessageStorage> storage) {
  storage_ = std::move(storage);
}

void MessageDispatcher::SetMessageRepeatChecker(
    std::weak_ptr<RepeatMessageChecker> checker) {
  checker_ = std::move(checker);
}

void MessageDispatcher::SetMessageObserver(
    std::weak_ptr<IMMessageObserver> observer) {
  observer_ = std::move(observer);
}

void MessageDispatcher::SetRecentGroupMessages(RecentGroupMessages* recent) {
  recent_group_messages_ = recent;
}

void MessageDispatcher::Init() {}

void MessageDispatcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  in_flight_.clear();
  // What one login announced says nothing to the next.
  announced_unstored_.clear();
  announced_order_.clear();
}

void MessageDispatcher::ReportPushLatency(const Message& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A copy of the user's own message from another device is a group's when
  // it names one.
  const bool group =
      message.message_type == MessageType::kGroup ||
      (message.message_type == MessageType::kMultipleSynchronize &&
       !message.group_id.empty());
  if (!IsSubType(message.message_sub_type, MessageSubType::kNormal) &&
      !(group && message.IsOnlineOnly())) {
    return;
  }
  const uint64_t now = services_->GetSyncTime();
  const uint64_t delay =
      message.client_time < now ? now - message.client_time : 0;
  services_->ReportQuality(common::QualityType::kPushLatency, 0, delay);
}

void MessageDispatcher::Dispatch(std::shared_ptr<Message> message,
                                 MessageSource source,
                                 DispatchCallback done,
                                 BodyReader read_body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message) {
    JOV_LOG(kError, "message is null");
    if (!done.is_null())
      std::move(done).Run(0);
    return;
  }
  auto delivery = std::make_unique<Delivery>();
  delivery->source = source;
  delivery->done = std::move(done);
  delivery->read_body = std::move(read_body);
  if (message->message_type == MessageType::kMultipleSynchronize) {
    message->message_type =
        message->group_id.empty() ? MessageType::kC2C : MessageType::kGroup;
    delivery->multiple_synchronize = true;
  }
  delivery->key = message->GetMessageKey();
  delivery->message = std::move(message);
  delivery->owns_in_flight = in_flight_.emplace(delivery->key,
                                                std::vector<DispatchCallback>())
                                 .second;
  CheckRepeatMessage(std::move(delivery));
}

void MessageDispatcher::CheckRepeatMessage(DeliveryPtr delivery) {
  std::shared_ptr<RepeatMessageChecker> checker = checker_.lock();
  if (!checker) {
    JOV_LOG(kError, "invalid repeat_message_checker_");
    Finish(std::move(delivery), common::ERR_INTERNAL_ERROR);
    return;
  }
  const MessageKey key = delivery->key;
  const bool from_long_polling =
      delivery->source == MessageSource::kLongPolling;
  checker->IsRepeatMessage(
      key,
      imbase::BindOnce(&MessageDispatcher::OnCheckRepeatMessage,
                       weak_factory_.GetWeakPtr(), std::move(delivery)),
      from_long_polling);
}

void MessageDispatcher::OnCheckRepeatMessage(DeliveryPtr delivery,
                                             const int& code,
                                             const std::string& message,
                                             bool repeated) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    // Whether the message is new is not known: taking it for new would
    // announce a stored message twice, taking it for a copy could lose it.
    // It stays unacknowledged and unannounced, and is checked afresh when
    // it comes again.
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
    if (std::shared_ptr<RepeatMessageChecker> checker = checker_.lock())
      checker->RemoveMessage(delivery->key);
    Finish(std::move(delivery), IsLastingStoreFailure(code)
                                    ? common::ERR_DATABASE_FAILED
                                    : code);
    return;
  }
  ReadBody(std::move(delivery), repeated);
}

void MessageDispatcher::ReadBody(DeliveryPtr delivery, bool repeated) {
  // A new message that goes nowhere, or whose sender may not send it, is
  // dropped on its head: a body it has costs nothing.
  if (!repeated && !JudgeHead(delivery.get())) {
    Finish(std::move(delivery), 0);
    return;
  }
  // A copy is read only when its content refreshes the stored one.
  const Message& message = *delivery->message;
  const bool needed =
      !repeated || (delivery->source == MessageSource::kReceiveMessage &&
                    message.is_message_sender && !message.IsOnlineOnly());
  if (delivery->read_body.is_null() || !needed) {
    OnBodyRead(std::move(delivery), repeated, true);
    return;
  }
  BodyReader read_body = std::move(delivery->read_body);
  std::shared_ptr<Message> whole = delivery->message;
  delivery->body_read = true;
  std::move(read_body).Run(
      std::move(whole),
      imbase::BindOnce(&MessageDispatcher::OnBodyRead,
                       weak_factory_.GetWeakPtr(), std::move(delivery),
                       repeated));
}

void MessageDispatcher::OnBodyRead(DeliveryPtr delivery,
                                   bool repeated,
                                   bool whole) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (repeated) {
    delivery->body_unreadable = !whole;
    HandleRepeatedMessage(std::move(delivery));
    return;
  }
  if (!whole) {
    // Never storable as it is: a later delivery would change nothing.
    Finish(std::move(delivery), common::ERR_INVALID_PARAMETERS);
    return;
  }
  RouteMessage(std::move(delivery));
}

void MessageDispatcher::HandleRepeatedMessage(DeliveryPtr delivery) {
  const Message& message = *delivery->message;
  if (message.is_message_sender && !message.IsOnlineOnly() &&
      delivery->source != MessageSource::kLongPolling &&
      !delivery->body_unreadable) {
    // The service has the user's own message whose send was answered as
    // failed (cut short by a logout, say): the failed row gives way to it.
    if (std::shared_ptr<MessageStorage> storage = storage_.lock())
      storage->ReplaceFailedSend(message);
  }
  if (delivery->source == MessageSource::kReceiveMessage &&
      message.is_message_sender && !message.IsOnlineOnly() &&
      !delivery->body_unreadable) {
    // The service's copy of the user's own message: its stored copy takes
    // the content as the service has it.
    if (std::shared_ptr<MessageStorage> storage = storage_.lock()) {
      std::vector<uint8_t> content;
      if (MessageStorageCodec().Encode(&message, content)) {
        imbase::Value fields(imbase::Value::Type::kDict);
        fields.SetKey("content", imbase::Value(std::move(content)));
        storage->UpdateMessage(message.GetMessageKey(), std::move(fields));
      }
    } else {
      JOV_LOG(kError, "invalid message_storage_");
    }
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateLastMessage, GetConversationKey(&message),
        delivery->source, delivery->message);
  }
  if (!delivery->owns_in_flight && !delivery->done.is_null()) {
    // The first copy is still being dealt with: this one ends as it does.
    auto first = in_flight_.find(delivery->key);
    if (first != in_flight_.end()) {
      first->second.push_back(std::move(delivery->done));
      return;
    }
  }
  Finish(std::move(delivery), 0);
}

bool MessageDispatcher::JudgeHead(Delivery* delivery) {
  const Message& message = *delivery->message;
  const bool c2c = message.message_type == MessageType::kC2C;
  const Route* route = nullptr;
  if (delivery->multiple_synchronize)
    route = FindRoute(Arrival::kCopy, message.message_sub_type);
  else if (c2c)
    route = FindRoute(Arrival::kC2C, message.message_sub_type);
  else if (message.message_type == MessageType::kGroup)
    route = FindRoute(Arrival::kGroup, message.message_sub_type);
  if (!route)
    return false;
  if ((route->notice || route->upload_log) && !route->deliver && c2c &&
      !MayBeEntitledNoticeSender(message, services_->GetSelfTinyID())) {
    return false;
  }
  // Group tips speak for the service: one that a member sent is neither
  // stored nor shown, as the group module does not obey it either.
  if (route->deliver && route->notice && !IsFromService(&message)) {
    JOV_LOG(kWarn, FormatString("group tips not sent by the service ignored|"
                                "group_id:%s|sender:%s|sender_tiny_id:%llu",
                                message.group_id.c_str(),
                                message.sender_user_id.c_str(),
                                static_cast<unsigned long long>(
                                    message.sender_tiny_id)));
    return false;
  }
  // So do the other notices of a group.
  if (!c2c && route->notice && IsGroupNoticeSubType(message.message_sub_type) &&
      !IsFromService(&message)) {
    JOV_LOG(
        kWarn,
        FormatString("group notice not sent by the service ignored|"
                     "group_id:%s|sender:%s|sender_tiny_id:%llu",
                     message.group_id.c_str(), message.sender_user_id.c_str(),
                     static_cast<unsigned long long>(message.sender_tiny_id)));
    return false;
  }
  delivery->route = route;
  return true;
}

void MessageDispatcher::RouteMessage(DeliveryPtr delivery) {
  const Message& message = *delivery->message;
  const Route* route = delivery->route;
  // What the head left to the content: a friendship change from another
  // user.
  if ((route->notice || route->upload_log) && !route->deliver &&
      message.message_type == MessageType::kC2C &&
      !IsEntitledNoticeSender(message, services_->GetSelfTinyID())) {
    Finish(std::move(delivery), 0);
    return;
  }
  NameBodyUsers(std::move(delivery));
}

void MessageDispatcher::NameBodyUsers(DeliveryPtr delivery) {
  // A message whose body was not left to be read here arrives with every
  // user named.
  if (!delivery->body_read || !ElementsNameUsers(*delivery->message)) {
    Deliver(std::move(delivery));
    return;
  }
  std::shared_ptr<Message> message = delivery->message;
  services_->ConvertMessageTinyIDToUserID(
      MessageList{std::move(message)},
      imbase::BindOnce(&MessageDispatcher::OnBodyUsersNamed,
                       weak_factory_.GetWeakPtr(), std::move(delivery)));
}

void MessageDispatcher::OnBodyUsersNamed(DeliveryPtr delivery,
                                         MessageList messages,
                                         bool all_converted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A notice naming a user who cannot be named is delivered all the same:
  // the modules skip the ids left unnamed.
  Deliver(std::move(delivery));
}

void MessageDispatcher::Deliver(DeliveryPtr delivery) {
  const Route* route = delivery->route;
  if (route->upload_log) {
    services_->UploadLogFile();
    Finish(std::move(delivery), 0);
    return;
  }
  if (route->deliver) {
    delivery->also_notice = route->notice;
    HandleNewMessage(std::move(delivery));
    return;
  }
  PostNotice(*delivery);
  Finish(std::move(delivery), 0);
}

void MessageDispatcher::PostNotice(const Delivery& delivery) {
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyReceiveNotifyMessage, delivery.source, delivery.message);
}

void MessageDispatcher::HandleNewMessage(DeliveryPtr delivery) {
  const Message& message = *delivery->message;
  if (!IsSubType(message.message_sub_type, MessageSubType::kGroupTips)) {
    // Built in one buffer: this line is written for every message.
    JOV_LOG(kInfo, [&] {
      std::string line = "message_source:";
      line += common::util::ConvertMessageSource(delivery->source).c_str();
      line += "|message:\n";
      line += message.ToBriefString();
      return line;
    }());
  }
  if (message.message_type == MessageType::kC2C)
    SupplyC2CMessageUserInfo(std::move(delivery));
  else if (delivery->source == MessageSource::kLongPolling)
    HandleComplete(std::move(delivery));
  else
    GetGroupInfo(std::move(delivery));
}

void MessageDispatcher::SupplyC2CMessageUserInfo(DeliveryPtr delivery) {
  if (!relationship_delegate_) {
    JOV_LOG(kError, "invalid relationship_delegate_!!!");
    HandleComplete(std::move(delivery));
    return;
  }
  Message& message = *delivery->message;
  const std::map<std::string, BriefUserInfo> infos =
      relationship_delegate_->SynchronizeGetBriefUserInfo(
          {message.sender_user_id});
  auto cached = infos.find(message.sender_user_id);
  if (cached == infos.end()) {
    JOV_LOG(kInfo, FormatString("no info of user:%s in memory cache",
                                message.sender_user_id.c_str()));
  } else {
    std::vector<UserInfoItem> items;
    FriendInfo& profile = message.sender_user_info;
    if (!profile.nick_name.empty()) {
      if (profile.nick_name != cached->second.nick_name)
        items.push_back(MakeProfileItem(kNickKey, profile.nick_name));
    } else {
      profile.nick_name = cached->second.nick_name;
    }
    if (!profile.face_url.empty()) {
      if (profile.face_url != cached->second.face_url)
        items.push_back(MakeProfileItem(kFaceKey, profile.face_url));
    } else {
      profile.face_url = cached->second.face_url;
    }
    if (!items.empty()) {
      common::NotificationCenter::GetInstance()->Notify(
          common::kNotifyUpdateUserInfo, message.sender_user_id, items);
    }
  }
  HandleComplete(std::move(delivery));
}

void MessageDispatcher::GetGroupInfo(DeliveryPtr delivery) {
  if (!group_delegate_) {
    JOV_LOG(kError, "invalid group delegate!!!");
    HandleComplete(std::move(delivery));
    return;
  }
  const std::string group_id = delivery->message->group_id;
  group_delegate_->GetBriefGroupInfo(
      {group_id}, true,
      imbase::BindOnce(&MessageDispatcher::OnGetGroupInfo,
                       weak_factory_.GetWeakPtr(), std::move(delivery)));
}

void MessageDispatcher::OnGetGroupInfo(
    DeliveryPtr delivery,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefGroupInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto group = infos.find(delivery->message->group_id);
  if (group != infos.end() && IsLiveBroadcastGroup(group->second.group_type))
    delivery->source = MessageSource::kLongPolling;
  HandleComplete(std::move(delivery));
}

void MessageDispatcher::HandleComplete(DeliveryPtr delivery) {
  const Message& message = *delivery->message;
  if (message.IsOnlineOnly() ||
      delivery->source == MessageSource::kLongPolling) {
    const std::shared_ptr<Message> announced = delivery->message;
    const bool live = delivery->source == MessageSource::kLongPolling;
    Announce(announced, delivery->source, delivery->also_notice);
    Finish(std::move(delivery), 0);
    // A live room's message is kept nowhere else: revokes of it are judged
    // on what is remembered.
    if (live && recent_group_messages_)
      recent_group_messages_->OnHandedOn(*announced, true);
    return;
  }
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, "invalid message_storage_");
    Announce(delivery->message, delivery->source, delivery->also_notice);
    Finish(std::move(delivery), common::ERR_DATABASE_FAILED);
    return;
  }
  // The row is written in the background; the message is announced now
  // (once: a delivery of it after a failed write is not announced again).
  const bool announce = announced_unstored_.count(delivery->key) == 0;
  const std::shared_ptr<Message> message_to_announce = delivery->message;
  const MessageSource source = delivery->source;
  const bool also_notice = delivery->also_notice;
  storage->InsertServiceCopy(
      message_to_announce.get(),
      imbase::BindOnce(&MessageDispatcher::OnMessageStored,
                       weak_factory_.GetWeakPtr(), std::move(delivery)));
  if (announce)
    Announce(message_to_announce, source, also_notice);
  // A revoke that came before the message reads the row once it is
  // written (the storage keeps the order of its requests).
  if (recent_group_messages_)
    recent_group_messages_->OnHandedOn(*message_to_announce, false);
}

void MessageDispatcher::OnMessageStored(DeliveryPtr delivery,
                                        const int& code,
                                        const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code == 0 || IsLastingStoreFailure(code)) {
    ForgetAnnouncedUnstored(delivery->key);
  } else {
    // A later delivery of the message is dealt with afresh, and stored, but
    // not announced again.
    if (std::shared_ptr<RepeatMessageChecker> checker = checker_.lock())
      checker->RemoveMessage(delivery->key);
    RememberAnnouncedUnstored(delivery->key);
  }
  if (code != 0) {
    JOV_LOG(kError,
            FormatString("store message failed|error code:%d|error message:%s|"
                         "message_id:%s",
                         code, message.c_str(),
                         delivery->message->GetMessageUniqueID().c_str()));
  }
  Finish(std::move(delivery), code);
}

void MessageDispatcher::RememberAnnouncedUnstored(const MessageKey& key) {
  if (announced_unstored_.count(key) != 0)
    return;
  if (announced_unstored_.size() >= kMaxAnnouncedUnstored) {
    // The oldest goes first.
    announced_unstored_.erase(announced_order_.front());
    announced_order_.pop_front();
  }
  announced_order_.push_back(key);
  announced_unstored_.emplace(key, std::prev(announced_order_.end()));
}

void MessageDispatcher::ForgetAnnouncedUnstored(const MessageKey& key) {
  auto found = announced_unstored_.find(key);
  if (found == announced_unstored_.end())
    return;
  announced_order_.erase(found->second);
  announced_unstored_.erase(found);
}

void MessageDispatcher::Announce(const std::shared_ptr<Message>& message,
                                 MessageSource source,
                                 bool also_notice) {
  // A message that arrives deleted (the user took it out of its history,
  // on another device say) is stored as deleted, which keeps its later
  // copies out, but it is no news: neither the conversation nor the
  // application hears of it.
  const bool deleted = message->message_status == MessageStatus::kDeleted;
  if (!deleted && !message->IsOnlineOnly() && !IsSynchronizedSource(source)) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateLastMessage, GetConversationKey(message.get()),
        source, message);
  }
  if (!deleted && !IsCloudHistorySource(source)) {
    if (std::shared_ptr<IMMessageObserver> observer = observer_.lock()) {
      std::vector<std::unique_ptr<Message>> copies;
      copies.push_back(message->Clone());
      observer->OnReceiveNewMessage(std::move(copies));
    }
  }
  if (also_notice && source != MessageSource::kConversationSynchronize &&
      source != MessageSource::kGroupHistoryMessageFromCloud) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyReceiveNotifyMessage, source, message);
  }
}

void MessageDispatcher::Finish(DeliveryPtr delivery, int code) {
  std::vector<DispatchCallback> waiting;
  if (delivery->owns_in_flight) {
    auto entry = in_flight_.find(delivery->key);
    if (entry != in_flight_.end()) {
      waiting = std::move(entry->second);
      in_flight_.erase(entry);
    }
  }
  if (!delivery->done.is_null())
    std::move(delivery->done).Run(code);
  for (DispatchCallback& callback : waiting)
    std::move(callback).Run(code);
}

}  // namespace message
}  // namespace im
