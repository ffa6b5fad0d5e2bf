/*
 * Ties the parts of a messaging engine together: it builds and wires the sender, receiver,
 * dispatcher, synchronizers, history, storage and the rest, and forwards callers' requests to
 * them. Messages that come by push, long polling, synchronisation or cloud history meet in the
 * dispatcher, each with a source. A push acknowledged without its message is remembered in
 * pushes_left_, so that the message is dispatched as a received one when a later road brings it.
 * The constructor does the wiring, Init starts the parts and subscribes to notifications, and
 * Uninit reverses Init and clears what belonged to the login.
 */
#include "core/module/message/message_center.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/message/c2c_cloud_message.h"
#include "core/module/message/group_cloud_message.h"
#include "core/module/utility/message_storage_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kOK[] = "OK";

// A storage write's answer as the caller's: "OK" for success, the
// database's code and text otherwise.
void AnswerStorageResult(MessageCenter::Callback<> callback,
                         const int& code,
                         const std::string& text) {
  if (!callback.is_null())
    std::move(callback).Run(code, code == 0 ? std::string(kOK) : text);
}

// The dispatches of a list of messages: the list is dealt with when all
// are.
struct ListDispatches {
  // Set to the size of the list before the first dispatch, so that an answer given while the list
  // is still being walked cannot bring it to zero early.
  size_t remaining = 0;
  // Zero while no dispatch has failed, otherwise the failure that stands for the whole list so
  // far.
  int code = 0;
  // Moved out and run once, by the last answer or at once for an empty list. It may be null.
  MessageDispatcher::DispatchCallback done;
};

// Bound once per message; the shared struct stays alive until the last answer. With L a lasting
// failure and M one that may mend, the answers 0, L, M, L leave the code at 0, L, M, M: once a
// mendable failure is held, nothing replaces it.
void OnListMessageDispatched(std::shared_ptr<ListDispatches> dispatches,
                             int code) {
  // A failure a later delivery may mend outweighs one it may not.
  if (code != 0 && (dispatches->code == 0 ||
                    MessageDispatcher::IsLastingStoreFailure(dispatches->code)))
    dispatches->code = code;
  // The count drops on success and failure alike, so a failed message cannot hold up the rest of
  // the list.
  if (--dispatches->remaining == 0 && !dispatches->done.is_null())
    std::move(dispatches->done).Run(dispatches->code);
}

// A synchronised list is dealt with when every message was stored or can
// never be: only a failure that a later delivery may mend keeps it.
void OnSynchronizedMessagesDispatched(
    C2CMessageSynchronizer::DeliveredCallback delivered,
    int code) {
  // OnListMessageDispatched lets a mendable failure win, so a lasting code here means that no
  // message of the list failed in a way that may mend.
  if (MessageDispatcher::IsLastingStoreFailure(code))
    code = 0;
  std::move(delivered).Run(code);
}

// Names a message by what both its push and the road that brings it later
// carry, whatever its user ids: a group message by its group and sequence,
// a one-to-one message by its tiny ids, sequence, random and time.
std::string PushLeftID(const Message& message) {
  // The g and c prefixes keep the two kinds from sharing a name. Group "team" with sequence 42
  // gives "g-team-42".
  if (!message.group_id.empty()) {
    return common::util::FormatString(
        "g-%s-%llu", message.group_id.c_str(),
        static_cast<unsigned long long>(message.sequence));
  }
  // Sender 5, receiver 7, sequence 42, random 99 and time 1700 give "c-5-7-42-99-1700". A field
  // that differed between the push and the later copy would give two names, and the copy would
  // then be dispatched with the source of its own road.
  return common::util::FormatString(
      "c-%llu-%llu-%llu-%llu-%llu",
      static_cast<unsigned long long>(message.sender_tiny_id),
      static_cast<unsigned long long>(message.receiver_tiny_id),
      static_cast<unsigned long long>(message.sequence),
      static_cast<unsigned long long>(message.random),
      static_cast<unsigned long long>(message.client_time));
}

}  // namespace

// Null services are replaced by a default MessageServices, so the parts are handed a real pointer.
// C++ builds members in the order the class declares them, not in the order of this list:
// services_ has to be declared before the parts that take its pointer, and message_relay_ before
// message_download_.
MessageCenter::MessageCenter(std::unique_ptr<MessageServices> services,
                             const imbase::TickClock* clock)
    : services_(services ? std::move(services)
                         : std::make_unique<MessageServices>()),
      recent_group_messages_(std::make_unique<RecentGroupMessages>()),
      message_storage_(std::make_shared<MessageStorage>()),
      repeat_message_checker_(std::make_shared<RepeatMessageChecker>()),
      message_sender_(std::make_unique<MessageSender>(services_.get())),
      message_receiver_(
          std::make_unique<MessageReceiver>(services_.get(), clock)),
      message_read_report_(
          std::make_unique<MessageReadReport>(services_.get())),
      message_revoke_(std::make_unique<MessageRevoke>(services_.get(), clock)),
      message_long_polling_(
          std::make_unique<MessageLongPolling>(services_.get(), clock)),
      message_dispatcher_(std::make_unique<MessageDispatcher>(services_.get())),
      c2c_message_synchronizer_(
          std::make_unique<C2CMessageSynchronizer>(services_.get(), clock)),
      group_message_synchronizer_(
          std::make_unique<GroupMessageSynchronizer>(services_.get(), clock)),
      c2c_history_message_(std::make_unique<C2CHistoryMessage>(
          services_.get(),
          std::make_unique<C2CCloudMessage>(services_.get()))),
      group_history_message_(std::make_unique<GroupHistoryMessage>(
          services_.get(),
          std::make_unique<GroupCloudMessage>(services_.get()))),
      message_delete_(std::make_unique<MessageDelete>(services_.get())),
      message_relay_(std::make_unique<MessageRelay>(services_.get())),
      message_search_(std::make_unique<MessageSearch>(services_.get())),
      message_download_(
          std::make_unique<MessageDownload>(services_.get(),
                                            message_relay_.get())) {
  // Made on the engine's constructing thread; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  // One storage and one duplicate checker are shared by the parts, so that they work on the same
  // rows and the same record of what was seen. The wiring is done once here, and Uninit does not
  // undo it.
  repeat_message_checker_->SetMessageStorage(message_storage_);
  message_sender_->SetMessageStorage(message_storage_);
  message_sender_->SetMessageRepeatChecker(repeat_message_checker_);
  message_receiver_->SetObserver(this);
  message_read_report_->SetObserver(this);
  message_read_report_->SetMessageStorage(message_storage_);
  message_revoke_->SetObserver(this);
  message_revoke_->SetMessageStorage(message_storage_);
  // Lent as a bare pointer here and to the dispatcher below. Uninit clears the object instead of
  // replacing it, which keeps both pointers good from one login to the next.
  message_revoke_->SetRecentGroupMessages(recent_group_messages_.get());
  message_long_polling_->SetObserver(this);
  message_dispatcher_->SetMessageStorage(message_storage_);
  message_dispatcher_->SetMessageRepeatChecker(repeat_message_checker_);
  message_dispatcher_->SetRecentGroupMessages(recent_group_messages_.get());
  c2c_message_synchronizer_->SetObserver(this);
  group_message_synchronizer_->SetObserver(this);
  c2c_history_message_->SetObserver(this);
  c2c_history_message_->SetMessageStorage(message_storage_);
  group_history_message_->SetObserver(this);
  group_history_message_->SetMessageStorage(message_storage_);
  message_search_->SetMessageStorage(message_storage_);
  message_delete_->SetMessageStorage(message_storage_);
  message_download_->SetMessageStorage(message_storage_);
}

MessageCenter::~MessageCenter() {
  // The parts were given this object as their observer. The links are cut before the members are
  // destroyed, so that a part calling back during its own teardown cannot reach a center that is
  // half gone.
  message_receiver_->SetObserver(nullptr);
  message_read_report_->SetObserver(nullptr);
  message_revoke_->SetObserver(nullptr);
  message_long_polling_->SetObserver(nullptr);
  c2c_message_synchronizer_->SetObserver(nullptr);
  group_message_synchronizer_->SetObserver(nullptr);
  c2c_history_message_->SetObserver(nullptr);
  group_history_message_->SetObserver(nullptr);
}

void MessageCenter::SetObserver(std::weak_ptr<IMMessageObserver> observer) {
  // Copied first and moved second, because the argument is empty after the move. Receipts and
  // revocations use observer_, while the dispatcher holds its own weak reference; neither keeps
  // the observer alive.
  observer_ = observer;
  message_dispatcher_->SetMessageObserver(std::move(observer));
}

// The delegate is a bare pointer that this class does not own. It is handed to the parts listed
// here, so a new part that needs it has to be added to the list.
void MessageCenter::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
  message_sender_->SetRelationshipDelegate(delegate);
  message_dispatcher_->SetRelationshipDelegate(delegate);
  c2c_history_message_->SetRelationshipDelegate(delegate);
  group_history_message_->SetRelationshipDelegate(delegate);
  message_search_->SetRelationshipDelegate(delegate);
}

void MessageCenter::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
  message_dispatcher_->SetGroupDelegate(delegate);
  message_revoke_->SetGroupDelegate(delegate);
}

void MessageCenter::SetConversationDelegate(IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
  message_sender_->SetConversationDelegate(delegate);
  c2c_history_message_->SetConversationDelegate(delegate);
  c2c_message_synchronizer_->SetConversationDelegate(delegate);
  group_history_message_->SetConversationDelegate(delegate);
  group_message_synchronizer_->SetConversationDelegate(delegate);
  message_read_report_->SetConversationDelegate(delegate);
}

void MessageCenter::Init() {
  // The constructor detached the checker, so the first checked call ties the object to the
  // sequence it runs on, and later checked calls must come on that same sequence.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Storage starts before the parts that were wired to it.
  message_storage_->Init();
  repeat_message_checker_->Init();
  message_sender_->Init();
  message_receiver_->Init();
  message_read_report_->Init();
  message_revoke_->Init();
  message_long_polling_->Init();
  message_dispatcher_->Init();
  c2c_message_synchronizer_->Init();
  group_message_synchronizer_->Init();
  c2c_history_message_->Init();
  group_history_message_->Init();
  message_search_->Init();
  message_delete_->Init();
  message_download_->Init();
  // Subscribed last, so that a notification cannot reach a part before its Init has run. The weak
  // pointers turn a callback into nothing once the center is gone.
  common::NotificationCenter* notifications =
      common::NotificationCenter::GetInstance();
  notifications->AddObserver(
      common::kNotifyStartMessageLongPolling, this,
      imbase::BindRepeating(&MessageCenter::OnStartMessageLongPolling,
                            AsWeakPtr()));
  notifications->AddObserver(
      common::kNotifyStopMessageLongPolling, this,
      imbase::BindRepeating(&MessageCenter::OnStopMessageLongPolling,
                            AsWeakPtr()));
  notifications->AddObserver(
      common::kNotifySaveConversationLastMessage, this,
      imbase::BindRepeating(&MessageCenter::OnSaveConversationLastMessage,
                            AsWeakPtr()));
  notifications->AddObserver(
      common::kNotifyIDServiceAnswersAgain, this,
      imbase::BindRepeating(&MessageCenter::OnIDServiceAnswersAgain,
                            AsWeakPtr()));
}

// The parts stay built and wired; what ends here is their work for the current login.
void MessageCenter::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_storage_->Uninit();
  repeat_message_checker_->Uninit();
  message_sender_->Uninit();
  message_receiver_->Uninit();
  message_read_report_->Uninit();
  message_revoke_->Uninit();
  message_long_polling_->Uninit();
  message_dispatcher_->Uninit();
  // Nothing one login handed on speaks for the next.
  recent_group_messages_->Clear();
  // The set and its queue are emptied together: ids left behind in the queue would take up room in
  // the limit on the next login's pushes.
  pushes_left_.clear();
  pushes_left_order_.clear();
  c2c_unread_infos_.clear();
  c2c_message_synchronizer_->Uninit();
  group_message_synchronizer_->Uninit();
  c2c_history_message_->Uninit();
  group_history_message_->Uninit();
  message_search_->Uninit();
  message_delete_->Uninit();
  message_download_->Uninit();
  common::NotificationCenter* notifications =
      common::NotificationCenter::GetInstance();
  // Removed by name and observer, the pair under which Init added them. A notification added there
  // needs its removal here.
  notifications->RemoveObserver(common::kNotifyStartMessageLongPolling, this);
  notifications->RemoveObserver(common::kNotifyStopMessageLongPolling, this);
  notifications->RemoveObserver(common::kNotifySaveConversationLastMessage,
                                this);
  notifications->RemoveObserver(common::kNotifyIDServiceAnswersAgain, this);
}

void MessageCenter::OnIDServiceAnswersAgain() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A synchronisation or a revoke waiting for users the id service could
  // not be asked about may go on.
  c2c_message_synchronizer_->OnIDServiceAnswersAgain();
  group_message_synchronizer_->OnIDServiceAnswersAgain();
  message_revoke_->OnIDServiceAnswersAgain();
}

// ---- The receive road ----

void MessageCenter::OnReceiveS2CMessage(
    bool synchronize,
    std::shared_ptr<Message> message,
    MessageDispatcher::BodyReader read_body,
    MessageReceiver::HandledCallback handled) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The latency is reported before the dispatch because the dispatch moves the message away. A
  // null message skips the report but still goes to the dispatcher, which also takes over the
  // handled callback.
  if (message)
    message_dispatcher_->ReportPushLatency(*message);
  message_dispatcher_->Dispatch(std::move(message),
                                MessageSource::kReceiveMessage,
                                std::move(handled), std::move(read_body));
  // The push is handed to the dispatcher before the synchronisation that may bring the same
  // message again is asked for.
  if (synchronize)
    SynchronizeC2CMessageAfterPush();
}

void MessageCenter::OnS2CMessageLeftToSynchronization(
    bool synchronize,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A copy of the user's own message from another device belongs to a
  // group when it names one.
  const bool group =
      message->message_type == MessageType::kGroup ||
      (message->message_type == MessageType::kMultipleSynchronize &&
       !message->group_id.empty());
  // Remembered before anything is asked to fetch the message, so that the mark is in place even if
  // the message comes back at once.
  RememberPushLeft(*message);
  // A group message can be fetched by its own group and sequence, so it does not need the
  // one-to-one synchronisation to arrive.
  if (group)
    group_message_synchronizer_->CatchUpMessage(message->group_id,
                                                message->sequence);
  // For a one-to-one message the synchronisation is the road that brings it, so it is requested
  // whatever the flag says. A group message with synchronize false gets the catch-up above and
  // nothing more.
  if (!group || synchronize)
    SynchronizeC2CMessageAfterPush();
}

void MessageCenter::SynchronizeC2CMessageAfterPush() {
  c2c_message_synchronizer_->RequestSynchronization();
}

void MessageCenter::RememberPushLeft(const Message& message) {
  std::string id = PushLeftID(message);
  // An id that is already waiting is not queued again, so a push delivered twice takes one place.
  if (!pushes_left_.insert(id).second)
    return;
  // The queue gives the set an age order and a bound. With a limit of 3 and a, b, c queued,
  // remembering d erases a from the set and leaves b, c, d. If the front id was already taken by
  // TakePushLeft and is no longer in the set, the erase does nothing and just its place is freed.
  if (pushes_left_order_.size() >= kMaxPushesLeftToSynchronization) {
    pushes_left_.erase(pushes_left_order_.front());
    pushes_left_order_.pop_front();
  }
  pushes_left_order_.push_back(std::move(id));
}

bool MessageCenter::IsPushLeft(const Message& message) const {
  // Nothing is named on the roads that run for every message while no
  // push waits.
  return !pushes_left_.empty() && pushes_left_.count(PushLeftID(message));
}

bool MessageCenter::TakePushLeft(const Message& message) {
  // Erasing the mark makes the answer true once per remembered push, so a second copy of the
  // message keeps the source of its own road. IsPushLeft looks without erasing, for a caller that
  // must ask before the dispatch takes the mark.
  return !pushes_left_.empty() && pushes_left_.erase(PushLeftID(message));
}

void MessageCenter::DispatchMessages(const MessageList& messages,
                                     MessageSource source,
                                     bool reversed,
                                     MessageDispatcher::DispatchCallback done) {
  // Null entries are counted and passed to the dispatcher like the others, so done depends on the
  // dispatcher running the callback of each entry. It then gets 0 or the failure chosen by
  // OnListMessageDispatched.
  auto dispatches = std::make_shared<ListDispatches>();
  dispatches->remaining = messages.size();
  dispatches->done = std::move(done);
  // An empty list has no answer that could bring the count to zero, so done is run here; the loops
  // below then do nothing.
  if (messages.empty() && !dispatches->done.is_null())
    std::move(dispatches->done).Run(0);
  // Captures by reference and must not outlive this call; the shared dispatches, which do outlive
  // it, are bound by value. In a list a, b, c where b was left by a push, b goes with
  // kReceiveMessage while a and c go with the given source.
  auto dispatch = [&](const std::shared_ptr<Message>& message) {
    // The message of a push acknowledged without it comes as that push
    // would have.
    const bool left = message && TakePushLeft(*message);
    // These roads name only the users of the heads.
    message_dispatcher_->Dispatch(
        message, left ? MessageSource::kReceiveMessage : source,
        imbase::BindOnce(&OnListMessageDispatched, dispatches),
        MessageDispatcher::WholeBody());
  };
  if (reversed)
    std::for_each(messages.rbegin(), messages.rend(), dispatch);
  else
    std::for_each(messages.begin(), messages.end(), dispatch);
}

// ---- Synchronisation and long polling ----

void MessageCenter::SynchronizeC2CMessage(bool is_reconnect) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  c2c_message_synchronizer_->Synchronize(is_reconnect);
}

void MessageCenter::SynchronizeGroupMessage(const std::string& group_id,
                                            uint64_t gap) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  group_message_synchronizer_->SynchronizeGroupMessage(group_id, gap);
}

void MessageCenter::OnStartMessageLongPolling(const std::string& group_id,
                                              const std::string& key) {
  message_long_polling_->StartLongPollingTask(group_id, key);
}

void MessageCenter::OnStopMessageLongPolling(const std::string& group_id) {
  message_long_polling_->StopLongPollingTask(group_id);
}

void MessageCenter::OnReceiveLongPollingMessage(const MessageList& messages) {
  // The null callback means that long polling is not told how the dispatch went.
  DispatchMessages(messages, MessageSource::kLongPolling, false,
                   MessageDispatcher::DispatchCallback());
}

void MessageCenter::OnSynchronizeC2CUnreadInfo(
    bool incremental,
    const std::vector<C2CUnreadInfo>& infos) {
  // The report is announced at once in every case. What is kept below serves to repeat a part of
  // it later.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateC2CUnreadInfo, incremental, infos);
  // A new report replaces the kept one, whether it is incremental or not, so a state from an older
  // report is not repeated.
  c2c_unread_infos_.clear();
  // Kept states are used for messages of pushes still waiting, so with none waiting there is
  // nothing to keep.
  if (pushes_left_.empty())
    return;
  // If a user appears twice in the report, the later entry is the one kept.
  for (const C2CUnreadInfo& info : infos)
    c2c_unread_infos_[info.user_id] = info;
}

void MessageCenter::OnSynchronizeC2CMessage(
    const MessageList& messages,
    C2CMessageSynchronizer::DeliveredCallback delivered) {
  // The unread states reported before the conversations that the messages
  // of pushes left make: told again once those messages are announced.
  std::vector<C2CUnreadInfo> infos;
  // Has to run before DispatchMessages, which takes the very marks that IsPushLeft looks for.
  for (const std::shared_ptr<Message>& message : messages) {
    if (!message || !IsPushLeft(*message))
      continue;
    // The states are kept under the other party's id: the receiver for a message the user sent,
    // the sender for one that came in.
    auto info = c2c_unread_infos_.find(message->is_message_sender
                                           ? message->receiver_user_id
                                           : message->sender_user_id);
    if (info != c2c_unread_infos_.end()) {
      infos.push_back(info->second);
      // Erased so that several messages of one conversation repeat its state once: the second
      // message finds no entry.
      c2c_unread_infos_.erase(info);
    }
  }
  DispatchMessages(
      messages, MessageSource::kC2CSynchronize, false,
      imbase::BindOnce(
          [](std::vector<C2CUnreadInfo> infos,
             C2CMessageSynchronizer::DeliveredCallback delivered, int code) {
            // Reached after the last dispatch has answered and before the synchronizer hears of
            // it. The flag is true, meaning incremental, because the list covers just the users
            // found above and not a whole report.
            if (!infos.empty()) {
              common::NotificationCenter::GetInstance()->Notify(
                  common::kNotifyUpdateC2CUnreadInfo, true, infos);
            }
            OnSynchronizedMessagesDispatched(std::move(delivered), code);
          },
          std::move(infos), std::move(delivered)));
}

// A list with sequences 30, 29, 28 is dispatched as 28, 29, 30. The synchronizer is not told the
// outcome, as the callback is null.
void MessageCenter::OnSynchronizeGroupMessage(const std::string& group_id,
                                              const MessageList& messages) {
  // The list runs newest first; the oldest goes first.
  DispatchMessages(messages, MessageSource::kGroupSynchronize, true,
                   MessageDispatcher::DispatchCallback());
}

void MessageCenter::OnSaveConversationLastMessage(
    std::shared_ptr<Message> message) {
  if (!message) {
    JOV_LOG(kError, "message is null");
    return;
  }
  // The message is shared with others who hold it, so the status is changed on a copy.
  std::unique_ptr<Message> copy = message->Clone();
  // Kept only for the conversation list to show: the duplicate check does
  // not count it, and it never overwrites a real row.
  copy->message_status = MessageStatus::kNeedNotified;
  // The copy is destroyed when this method returns, so the pointer is lent for the length of the
  // call.
  message_storage_->InsertMessage(copy.get(), false);
}

// ---- Sending and local messages ----

void MessageCenter::SendMessage(std::unique_ptr<Message> message,
                                SendMessageProgress progress,
                                MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_sender_->SendMessage(std::move(message), std::move(progress),
                               std::move(callback));
}

void MessageCenter::CancelSendingMessage(const std::string& message_id,
                                         MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_sender_->CancelSendingMessage(message_id, std::move(callback));
}

void MessageCenter::InsertLocalMessage(std::unique_ptr<Message> message,
                                       MessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message) {
    if (!callback.is_null())
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid message",
                              nullptr);
    return;
  }
  if (message->IsOnlineOnly()) {
    JOV_LOG(kError, "an online-only message is never stored");
    // The refused message is handed back with the error, whereas the null case above has nothing
    // to return.
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "online-only message cannot be inserted",
                              std::move(message));
    }
    return;
  }
  // Shared, so that the bound callback keeps the row alive until storage answers. The answer goes
  // through a weak pointer: if the center is gone by then, the caller's callback is not run.
  std::shared_ptr<Message> shared(std::move(message));
  const Message* row = shared.get();
  message_storage_->InsertMessage(
      row, true,
      imbase::BindOnce(&MessageCenter::OnInsertLocalMessage, AsWeakPtr(),
                       shared, std::move(callback)));
}

void MessageCenter::OnInsertLocalMessage(std::shared_ptr<Message> message,
                                         MessageCallback callback,
                                         const int& code,
                                         const std::string& text) {
  // A failed insert leaves no new stored message to show, so the conversation module is not told.
  // The caller gets a clone of its own in both outcomes, while the shared original goes into the
  // notification.
  if (code != 0) {
    JOV_LOG(kError, FormatString("insert local message failed|error code:%d|"
                                 "error message:%s",
                                 code, text.c_str()));
    if (!callback.is_null())
      std::move(callback).Run(code, text, message->Clone());
    return;
  }
  // The caller hears first, then the conversation module.
  if (!callback.is_null())
    std::move(callback).Run(0, kOK, message->Clone());
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateLastMessage, GetConversationKey(message.get()),
      MessageSource::kInsertLocalMessage, message);
}

void MessageCenter::UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                              Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<uint8_t> content;
  // The null test comes first because Encode reads the message. Both cases give the caller the
  // same error, and storage is not touched.
  if (!message || !MessageStorageCodec().Encode(message.get(), content)) {
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "message content cannot be stored");
    }
    return;
  }
  // The update names the content field alone, so other changes made to the message object are not
  // written by this call.
  imbase::Value fields(imbase::Value::Type::kDict);
  fields.SetKey("content", imbase::Value(std::move(content)));
  // AnswerStorageResult is a free function, so unlike the answer to InsertLocalMessage this one
  // does not depend on the center still being alive.
  message_storage_->UpdateMessage(
      message->GetMessageKey(), std::move(fields),
      imbase::BindOnce(&AnswerStorageResult, std::move(callback)));
}

void MessageCenter::ClearC2CLocalMessage(const std::string& user_id,
                                         Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_storage_->ClearC2CMessage(
      user_id, imbase::BindOnce(&AnswerStorageResult, std::move(callback)));
}

void MessageCenter::ClearGroupLocalMessage(const std::string& group_id,
                                           Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_storage_->ClearGroupMessage(
      group_id, imbase::BindOnce(&AnswerStorageResult, std::move(callback)));
}

void MessageCenter::GetC2CLastLocalMessage(const std::string& user_id,
                                           LastMessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without a callback the result would have nowhere to go, so storage is not asked.
  if (callback.is_null())
    return;
  message_storage_->GetC2CLastMessage(user_id, std::move(callback));
}

void MessageCenter::GetGroupLastLocalMessage(const std::string& group_id,
                                             LastMessageCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  message_storage_->GetGroupLastMessage(group_id, std::move(callback));
}

// ---- Delete and search ----

void MessageCenter::DeleteLocalMessage(const MessageKey& key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The stored copy of a failed message goes before it is sent again.
  message_delete_->DeleteLocalMessage(key);
}

void MessageCenter::DeleteLocalMessage(const MessageKey& key,
                                       Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_delete_->DeleteLocalMessage(key, std::move(callback));
}

void MessageCenter::DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                           Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_delete_->DeleteCloudMessageList(keys, std::move(callback));
}

void MessageCenter::QueryLocalMessageByMessageKey(
    const std::vector<MessageKey>& keys,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_search_->QueryLocalMessageByMessageKey(keys, std::move(callback));
}

void MessageCenter::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_search_->QueryLocalMessageByMessageID(message_ids,
                                                std::move(callback));
}

void MessageCenter::QueryLocalMessageBySearchKey(
    const MessageSearchParam& param,
    Callback<const std::vector<MessageSearchResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_search_->QueryLocalMessageBySearchKey(param, std::move(callback));
}

// ---- Read reports and revoke ----

void MessageCenter::SetC2CMessageRead(const std::string& user_id,
                                      uint64_t read_time,
                                      Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_read_report_->SetC2CMessageRead(user_id, read_time,
                                          std::move(callback));
}

void MessageCenter::SetGroupMessageRead(const std::string& group_id,
                                        uint64_t read_sequence,
                                        Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_read_report_->SetGroupMessageRead(group_id, read_sequence,
                                            std::move(callback));
}

void MessageCenter::RevokeMessage(const MessageKey& key, Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_revoke_->RevokeMessage(key, std::move(callback));
}

void MessageCenter::SynchronizeGroupRevokeMessage(const std::string& group_id,
                                                  uint64_t from_time,
                                                  uint64_t to_time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_revoke_->SynchronizeGroupRevokeMessage(group_id, from_time, to_time);
}

void MessageCenter::OnReceiveMessageReceipt(
    const std::vector<ReceiptInfo>& receipts) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (receipts.empty())
    return;
  // Locking gives a strong reference for the length of the call, so the observer cannot be
  // destroyed in the middle of it. If it is already gone, the receipts are dropped.
  if (std::shared_ptr<IMMessageObserver> observer = observer_.lock())
    observer->OnReceiveMessageReceipt(receipts);
}

void MessageCenter::OnReceiveMessageRevoked(
    const std::vector<MessageKey>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (keys.empty())
    return;
  // The keys are not kept for an observer set later: if the present one is gone, the announcement
  // is lost.
  if (std::shared_ptr<IMMessageObserver> observer = observer_.lock())
    observer->OnReceiveMessageRevoked(keys);
}

// ---- Downloads ----

void MessageCenter::DownloadMessageElement(const DownloadParam& param,
                                           DownloadProgressCallback progress,
                                           Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_download_->DownloadMessageElement(param, std::move(progress),
                                            std::move(callback));
}

void MessageCenter::DownloadRelayMessageList(std::unique_ptr<Message> message,
                                             MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  message_download_->DownloadRelayMessageList(std::move(message),
                                              std::move(callback));
}

// ---- History ----

void MessageCenter::GetC2CHistoryMessageList(const std::string& user_id,
                                             const MessageListGetOption& option,
                                             MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Messages that the history part gets from the cloud come back through
  // OnGetC2CCloudHistoryMessage, where they join the common dispatch.
  c2c_history_message_->GetHistoryMessageList(user_id, option,
                                              std::move(callback));
}

void MessageCenter::GetGroupHistoryMessageList(
    const std::string& group_id,
    const MessageListGetOption& option,
    MessageListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  group_history_message_->GetHistoryMessageList(group_id, option,
                                                std::move(callback));
}

void MessageCenter::OnGetC2CCloudHistoryMessage(
    MessageList messages,
    HistoryMessage::DispatchedCallback dispatched) {
  // Here dispatched gets the chosen code as it stands, a lasting failure included, where the
  // one-to-one synchronisation would turn that into 0. An empty list runs it at once with 0.
  DispatchMessages(messages, MessageSource::kC2CHistoryMessageFromCloud, false,
                   std::move(dispatched));
}

void MessageCenter::OnGetGroupCloudHistoryMessage(
    MessageList messages,
    HistoryMessage::DispatchedCallback dispatched) {
  // Not reversed, unlike group synchronisation: the messages are dispatched in the order in which
  // the history part passed them.
  DispatchMessages(messages, MessageSource::kGroupHistoryMessageFromCloud,
                   false, std::move(dispatched));
}

}  // namespace message
}  // namespace im
