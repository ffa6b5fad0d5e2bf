#ifndef CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_callback.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_observer.h"
#include "core/module/message/c2c_history_message.h"
#include "core/module/message/c2c_message_synchronizer.h"
#include "core/module/message/group_history_message.h"
#include "core/module/message/group_message_synchronizer.h"
#include "core/module/message/message_delete.h"
#include "core/module/message/message_dispatcher.h"
#include "core/module/message/message_download.h"
#include "core/module/message/message_long_polling.h"
#include "core/module/message/message_read_report.h"
#include "core/module/message/message_receiver.h"
#include "core/module/message/message_relay.h"
#include "core/module/message/message_revoke.h"
#include "core/module/message/message_search.h"
#include "core/module/message/message_sender.h"
#include "core/module/message/message_services.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/recent_group_messages.h"
#include "core/module/message/repeat_message_checker.h"

namespace im {
namespace message {

// The message module, and the only way in to it: the engine owns one and
// calls it on the logic thread. It makes every messaging component, wires
// them to each other, to the one message storage and the one duplicate
// checker (which it shares with them by weak reference) and to the engine's
// delegates, and starts and stops them with the user's login. Operations
// are handed to the component that does them, or, for the local ones,
// carried out here; what the components report comes back through their
// observer interfaces, which the center implements.
//
// Its members, in order:
//    1 the engine's message observer (weak)
//    2 the message storage (shared)        3 the duplicate checker (shared)
//    4 the sender                          5 the receiver
//    6 read reports and receipts           7 revoke
//    8 long polling                        9 the dispatcher
//   10 one-to-one synchronisation         11 group synchronisation
//   12 one-to-one history                 13 group history
//   14 delete                             15 the relay of downloads
//   16 local search
// and, last, the downloads of element files and merged-forward lists, with
// the relay of 15.
// Each component is made, wired, started (Init) and stopped (Uninit) in this
// order, but search before delete.
//
// Every operation with a callback answers it exactly once, on the logic
// thread. The local operations (insert, content update, clear) answer with
// the database's result once it has answered. The operations are virtual so
// that tests can stand in for the module.
class MessageCenter : public MessageReceiver::Observer,
                      public imbase::SupportsWeakPtr<MessageCenter>,
                      public MessageReadReport::Observer,
                      public MessageRevoke::Observer,
                      public MessageLongPolling::Observer,
                      public C2CMessageSynchronizer::Observer,
                      public GroupMessageSynchronizer::Observer,
                      public C2CHistoryMessage::Observer,
                      public GroupHistoryMessage::Observer {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;
  using MessageCallback = Callback<std::unique_ptr<Message>>;
  using MessageListCallback = Callback<std::vector<std::unique_ptr<Message>>>;
  using LastMessageCallback = Callback<std::shared_ptr<Message>>;
  // Code 0, an empty text, the bytes received so far and in total.
  using DownloadProgressCallback =
      imbase::RepeatingCallback<void(const int& code,
                                     const std::string& message,
                                     const uint64_t& current,
                                     const uint64_t& total)>;

  // |services| answers for the services outside the module; null makes the
  // library's own. |clock| (not owned; null: the system's) times the
  // components' retries.
  explicit MessageCenter(std::unique_ptr<MessageServices> services = nullptr,
                         const imbase::TickClock* clock = nullptr);
  MessageCenter(const MessageCenter&) = delete;
  MessageCenter& operator=(const MessageCenter&) = delete;
  ~MessageCenter() override;

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMMessageObserver> observer);
  // Not owned; null detaches them.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  virtual void SetGroupDelegate(IGroupDelegate* delegate);
  virtual void SetConversationDelegate(IConversationDelegate* delegate);

  // ---- Sending and local messages ----

  // |progress| runs for the upload reports of media elements.
  virtual void SendMessage(std::unique_ptr<Message> message,
                           SendMessageProgress progress,
                           MessageCallback callback);
  virtual void CancelSendingMessage(const std::string& message_id,
                                    MessageCallback callback);
  // An online-only message is refused (6017): it is never stored.
  virtual void InsertLocalMessage(std::unique_ptr<Message> message,
                                  MessageCallback callback);
  virtual void UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                         Callback<> callback);
  virtual void ClearC2CLocalMessage(const std::string& user_id,
                                    Callback<> callback);
  virtual void ClearGroupLocalMessage(const std::string& group_id,
                                      Callback<> callback);
  virtual void GetC2CLastLocalMessage(const std::string& user_id,
                                      LastMessageCallback callback);
  virtual void GetGroupLastLocalMessage(const std::string& group_id,
                                        LastMessageCallback callback);

  // ---- Synchronisation and history ----

  // |is_reconnect|: after a reconnect rather than a login.
  virtual void SynchronizeC2CMessage(bool is_reconnect);
  // Fetches the newest messages of a group whose conversation is |gap|
  // messages behind (at most GroupMessageSynchronizer's bound).
  virtual void SynchronizeGroupMessage(const std::string& group_id,
                                       uint64_t gap);
  virtual void SynchronizeGroupRevokeMessage(const std::string& group_id,
                                             uint64_t from_time,
                                             uint64_t to_time);
  virtual void GetC2CHistoryMessageList(const std::string& user_id,
                                        const MessageListGetOption& option,
                                        MessageListCallback callback);
  virtual void GetGroupHistoryMessageList(const std::string& group_id,
                                          const MessageListGetOption& option,
                                          MessageListCallback callback);

  // ---- Read reports, revoke, delete and search ----

  virtual void SetC2CMessageRead(const std::string& user_id,
                                 uint64_t read_time,
                                 Callback<> callback);
  virtual void SetGroupMessageRead(const std::string& group_id,
                                   uint64_t read_sequence,
                                   Callback<> callback);
  virtual void RevokeMessage(const MessageKey& key, Callback<> callback);
  virtual void QueryLocalMessageByMessageKey(
      const std::vector<MessageKey>& keys,
      MessageListCallback callback);
  virtual void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      MessageListCallback callback);
  virtual void QueryLocalMessageBySearchKey(
      const MessageSearchParam& param,
      Callback<const std::vector<MessageSearchResult>&> callback);
  // Removes the stored row of |key| outright; the engine drops the stored
  // copy of a failed message so before sending it again.
  virtual void DeleteLocalMessage(const MessageKey& key);
  // Marks the stored message deleted.
  virtual void DeleteLocalMessage(const MessageKey& key, Callback<> callback);
  virtual void DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                      Callback<> callback);

  // ---- Downloads ----

  // Flag 2 (direct) downloads the URL, http or https only; any other goes
  // through the big-data channel by the file's uuid.
  virtual void DownloadMessageElement(const DownloadParam& param,
                                      DownloadProgressCallback progress,
                                      Callback<> callback);
  // The messages of the first relay element: its own, its encoded list's
  // or, fetched by its key, the service's (kept in the stored message).
  virtual void DownloadRelayMessageList(std::unique_ptr<Message> message,
                                        MessageListCallback callback);

  // MessageReceiver::Observer:
  void OnReceiveS2CMessage(
      bool synchronize,
      std::shared_ptr<Message> message,
      MessageDispatcher::BodyReader read_body,
      MessageReceiver::HandledCallback handled) override;
  void OnS2CMessageLeftToSynchronization(
      bool synchronize,
      std::shared_ptr<Message> message) override;
  // MessageReadReport::Observer: receipts go to the engine's observer.
  void OnReceiveMessageReceipt(
      const std::vector<ReceiptInfo>& receipts) override;
  // MessageRevoke::Observer: revokes go to the engine's observer.
  void OnReceiveMessageRevoked(const std::vector<MessageKey>& keys) override;
  // MessageLongPolling::Observer:
  void OnReceiveLongPollingMessage(const MessageList& messages) override;
  // C2CMessageSynchronizer::Observer:
  void OnSynchronizeC2CUnreadInfo(
      bool incremental,
      const std::vector<C2CUnreadInfo>& infos) override;
  void OnSynchronizeC2CMessage(
      const MessageList& messages,
      C2CMessageSynchronizer::DeliveredCallback delivered) override;
  // GroupMessageSynchronizer::Observer:
  void OnSynchronizeGroupMessage(const std::string& group_id,
                                 const MessageList& messages) override;
  // C2CHistoryMessage::Observer and GroupHistoryMessage::Observer: a cloud
  // page is dispatched in list order.
  void OnGetC2CCloudHistoryMessage(
      MessageList messages,
      HistoryMessage::DispatchedCallback dispatched) override;
  void OnGetGroupCloudHistoryMessage(
      MessageList messages,
      HistoryMessage::DispatchedCallback dispatched) override;

  MessageStorage* storage_for_testing() { return message_storage_.get(); }
  RecentGroupMessages* recent_group_messages_for_testing() {
    return recent_group_messages_.get();
  }
  RepeatMessageChecker* checker_for_testing() {
    return repeat_message_checker_.get();
  }
  MessageSender* sender_for_testing() { return message_sender_.get(); }
  MessageRevoke* revoke_for_testing() { return message_revoke_.get(); }

  // The most messages of pushes left to the synchronisation remembered.
  static constexpr size_t kMaxPushesLeftToSynchronization = 1000;

 protected:
  // A one-to-one synchronisation a push asked for: it waits for a retry
  // that waits already.
  virtual void SynchronizeC2CMessageAfterPush();

 private:
  // The conversation module's last message of a synchronised conversation
  // (event 10010), kept for display only.
  void OnSaveConversationLastMessage(std::shared_ptr<Message> message);
  // The id service answers again after it could not be asked (event
  // 10021): what waits for users to be named goes on.
  void OnIDServiceAnswersAgain();
  // The messages of pushes acknowledged without them, left to the
  // synchronisation: each is remembered by what both the push and the road
  // that brings the message carry, so that it comes, by whichever road, as
  // its push would have: it moves its conversation, which then takes the
  // unread count that the one-to-one synchronisation reported for it. At
  // most kMaxPushesLeftToSynchronization; the oldest is forgotten first.
  void RememberPushLeft(const Message& message);
  bool IsPushLeft(const Message& message) const;
  // Whether |message| is one a push left; forgets it.
  bool TakePushLeft(const Message& message);
  // Dispatches |messages| from |source|, from the last to the first when
  // |reversed|; |done| runs once every dispatch has, with 0 or the code of
  // a failure (one that a later delivery may mend before one it may not).
  void DispatchMessages(const MessageList& messages,
                        MessageSource source,
                        bool reversed,
                        MessageDispatcher::DispatchCallback done);
  // Events 10011 and 10012 of the group module.
  void OnStartMessageLongPolling(const std::string& group_id,
                                 const std::string& key);
  void OnStopMessageLongPolling(const std::string& group_id);
  void OnInsertLocalMessage(std::shared_ptr<Message> message,
                            MessageCallback callback,
                            const int& code,
                            const std::string& text);

  // Not a member of the order above: what the components reach outside.
  std::unique_ptr<MessageServices> services_;
  // Neither: group messages the dispatcher handed on lately, for the
  // revoke.
  std::unique_ptr<RecentGroupMessages> recent_group_messages_;
  // 1
  std::weak_ptr<IMMessageObserver> observer_;
  // 2, 3
  std::shared_ptr<MessageStorage> message_storage_;
  std::shared_ptr<RepeatMessageChecker> repeat_message_checker_;
  // 4, 5
  std::unique_ptr<MessageSender> message_sender_;
  std::unique_ptr<MessageReceiver> message_receiver_;
  // 6, 7
  std::unique_ptr<MessageReadReport> message_read_report_;
  std::unique_ptr<MessageRevoke> message_revoke_;
  // 8
  std::unique_ptr<MessageLongPolling> message_long_polling_;
  // 9
  std::unique_ptr<MessageDispatcher> message_dispatcher_;
  // 10, 11
  std::unique_ptr<C2CMessageSynchronizer> c2c_message_synchronizer_;
  std::unique_ptr<GroupMessageSynchronizer> group_message_synchronizer_;
  // 12, 13
  std::unique_ptr<C2CHistoryMessage> c2c_history_message_;
  std::unique_ptr<GroupHistoryMessage> group_history_message_;
  // 14, 15, 16
  std::unique_ptr<MessageDelete> message_delete_;
  std::unique_ptr<MessageRelay> message_relay_;
  std::unique_ptr<MessageSearch> message_search_;
  // The downloads, with the relay of 15.
  std::unique_ptr<MessageDownload> message_download_;

  // The engine's delegates, for the components that take them.
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
  IConversationDelegate* conversation_delegate_ = nullptr;
  std::set<std::string> pushes_left_;
  // The unread states of the last one-to-one synchronisation, by peer,
  // while pushes left wait: the conversations their messages make come
  // after them.
  std::map<std::string, C2CUnreadInfo> c2c_unread_infos_;
  // The ids remembered, oldest first (some taken since).
  std::deque<std::string> pushes_left_order_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_
