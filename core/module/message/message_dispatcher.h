#ifndef CORE_MODULE_MESSAGE_MESSAGE_DISPATCHER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_DISPATCHER_H_

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"
#include "core/include/module_def.h"
#include "core/module/message/message_services.h"
#include "core/module/message/repeat_message_checker.h"

namespace im {
namespace message {

class MessageStorage;
class RecentGroupMessages;

// Every message that arrives from the service, whatever its road, passes
// here with the source that names the road. The dispatcher drops the
// copies of messages seen before, routes each message by its type and sub
// type, completes the sender's profile or looks the group up, stores it,
// and then tells the conversation module (event 10004) and the engine's
// message observer, in that order. Notices are not delivered as messages:
// they are posted as event 10003 for the modules that act on them.
//
// Routing, by the type a message arrived as (a copy of the user's own
// message from another device turns into one-to-one or group by its group
// id) and its sub type (the table kRoutes); "new" is delivered, "notice"
// posted, "new+notice" both (the notice not for sources 1 and 8),
// everything else dropped:
//   copy from another device: 6, 94 new; 20 new+notice; 23, 32, 33, 55,
//     95 notice
//   one-to-one: 6, 94 new; 34 uploads the log files; 32, 33, 55, 92, 93,
//     95, 98 notice
//   group: 6, 94 new; 20 new+notice; 23, 56, 92, 95, 97 notice
//
// One-to-one notices that act on the user's own state are obeyed only from
// senders entitled to send them (IsEntitledNoticeSender, the one rule every
// module keeps), and otherwise logged and dropped; notices of a group only
// from the service. Where the sender alone decides, the head decides,
// before the body is read (MayBeEntitledNoticeSender): a notice its sender
// may not send costs no reading of its content and no id conversion. On
// every road the users a notice names are named only once it is taken.
//
// Live-broadcast messages (source 9, and pushes of "AVChatRoom" and
// "BChatRoom" groups) and online-only messages reach the observer without
// being stored or changing a conversation; messages of cloud history
// (sources 7 and 8) are stored and not announced; synchronised and history
// messages (5 to 9) never post 10004. A message that arrives marked
// deleted (taken out of the user's history on the service) is stored as
// deleted and announced on no road.
//
// Each group message handed to the storage, or announced from a
// live-broadcast room, is then told to the memory of recent group messages
// (RecentGroupMessages), on which revokes are judged.
//
// The service's copy of the user's own message, on any road, takes the
// place of the rows its send left. A new copy is written and, once it is,
// the rows its send left, failed or sending, are removed
// (MessageStorage::InsertServiceCopy). A copy found repeated is written only
// in place of a failed row; then its send's rows, failed or sending, are
// removed too when a row holds the message under the service's sequence (a
// finished send's, or an earlier copy's), and a sending row stays while none
// does, as the send under way writes its own
// (MessageStorage::ReplaceFailedSend).
//
// A message is announced as soon as its row is handed to the storage, and
// the dispatch completes once the row is written (committed). When the
// write fails for a reason that may pass, the key is forgotten by the
// duplicate checker, so that a later delivery of the message is stored
// afresh (without being announced a second time); the dispatch's completion
// then carries the storage's code. When the duplicate check itself fails
// (the database closing at a logout, say), the message is neither stored
// nor announced, the checker forgets it, and the dispatch completes with
// the check's code (a code that may pass), so that a later delivery is
// checked afresh. A copy that is found repeated while the
// first copy is still being dealt with completes with the first copy's
// code.
//
// Logic thread only. Uninit drops every dispatch under way.
class MessageDispatcher {
 public:
  // The code of storing the message: 0 when it was stored or needed no
  // storing.
  using DispatchCallback = imbase::OnceCallback<void(int code)>;
  // Reads the rest of a message whose head alone arrived: runs its callback
  // with true once the message is whole, with false when it can never be
  // read (then it is not stored, and the dispatch completes with 6017). The
  // users the body names are named here afterwards, once the message is
  // known to be taken.
  using BodyReadCallback = imbase::OnceCallback<void(bool whole)>;
  using BodyReader = imbase::OnceCallback<void(std::shared_ptr<Message>,
                                               BodyReadCallback)>;
  // The reader of a message that arrived whole, with only the users of its
  // head named (the roads of synchronisation, cloud history and long
  // polling): nothing is left to read, and the users its body names are
  // named once the message is taken, as for a push.
  static BodyReader WholeBody();

  // |services| (not owned) must outlive the dispatcher.
  explicit MessageDispatcher(MessageServices* services);
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;
  virtual ~MessageDispatcher();

  // Not owned; null detaches them.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void SetGroupDelegate(IGroupDelegate* delegate);
  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void SetMessageRepeatChecker(std::weak_ptr<RepeatMessageChecker> checker);
  void SetMessageObserver(std::weak_ptr<IMMessageObserver> observer);
  // Not owned; null detaches it. Hears of every group message handed on:
  // announced from a live-broadcast room, or handed to the storage.
  void SetRecentGroupMessages(RecentGroupMessages* recent);
  void Init();
  void Uninit();

  // The most messages remembered as announced but not stored.
  static constexpr size_t kMaxAnnouncedUnstored = 1000;

  // Whether a message whose storing failed with |code| can never be stored
  // as it is (so that a later delivery would change nothing).
  static bool IsLastingStoreFailure(int code);

  // Reports how long a pushed message took to come (from its client time).
  // Only the push road reports it: a message that a synchronisation brings,
  // even one a push left to it, came as late as the synchronisation ran.
  void ReportPushLatency(const Message& message);

  // |done|, when given, runs exactly once unless Uninit comes first.
  // |read_body|, when given, completes a message of which only the head was
  // read; it runs only once the message is known to be new (or is the
  // service's copy of the user's own, whose stored content it refreshes),
  // so that a copy of a message seen before costs no reading of its body.
  void Dispatch(std::shared_ptr<Message> message,
                MessageSource source,
                DispatchCallback done = DispatchCallback(),
                BodyReader read_body = BodyReader());

 private:
  // One message on its way.
  struct Delivery;
  using DeliveryPtr = std::unique_ptr<Delivery>;

  void CheckRepeatMessage(DeliveryPtr delivery);
  void OnCheckRepeatMessage(DeliveryPtr delivery,
                            const int& code,
                            const std::string& message,
                            bool repeated);
  // Reads the body of the message when it has one to read, then routes it
  // (|repeated| false) or deals with it as a copy.
  void ReadBody(DeliveryPtr delivery, bool repeated);
  void OnBodyRead(DeliveryPtr delivery, bool repeated, bool whole);
  void HandleRepeatedMessage(DeliveryPtr delivery);
  // Finds the route of a new message from its head and judges its sender
  // by the head alone; false when the message is to be dropped.
  bool JudgeHead(Delivery* delivery);
  // Judges what the head left to the content, then names the users.
  void RouteMessage(DeliveryPtr delivery);
  // Names the users that a body read here names, then delivers.
  void NameBodyUsers(DeliveryPtr delivery);
  void OnBodyUsersNamed(DeliveryPtr delivery,
                        MessageList messages,
                        bool all_converted);
  // Delivers, posts or acts on the message as its route says.
  void Deliver(DeliveryPtr delivery);
  void PostNotice(const Delivery& delivery);
  void HandleNewMessage(DeliveryPtr delivery);
  void SupplyC2CMessageUserInfo(DeliveryPtr delivery);
  void GetGroupInfo(DeliveryPtr delivery);
  void OnGetGroupInfo(DeliveryPtr delivery,
                      const int& code,
                      const std::string& message,
                      const std::map<std::string, BriefGroupInfo>& infos);
  void HandleComplete(DeliveryPtr delivery);
  void OnMessageStored(DeliveryPtr delivery,
                       const int& code,
                       const std::string& message);
  // 10004 and the observer, as the source allows and unless the message
  // arrived deleted, then the notice.
  void Announce(const std::shared_ptr<Message>& message,
                MessageSource source,
                bool also_notice);
  void Finish(DeliveryPtr delivery, int code);

  MessageServices* const services_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
  std::weak_ptr<MessageStorage> storage_;
  std::weak_ptr<RepeatMessageChecker> checker_;
  std::weak_ptr<IMMessageObserver> observer_;
  RecentGroupMessages* recent_group_messages_ = nullptr;
  // The completions of copies found repeated while the first copy of their
  // message is still being dealt with, under that first copy's key.
  std::map<MessageKey,
           std::vector<DispatchCallback>,
           RepeatMessageChecker::MessageKeyComparator>
      in_flight_;
  // Messages announced whose row could not be written (yet), at most
  // kMaxAnnouncedUnstored; the oldest is forgotten first.
  void RememberAnnouncedUnstored(const MessageKey& key);
  void ForgetAnnouncedUnstored(const MessageKey& key);
  std::list<MessageKey> announced_order_;
  std::map<MessageKey,
           std::list<MessageKey>::iterator,
           RepeatMessageChecker::MessageKeyComparator>
      announced_unstored_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated by Uninit.
  imbase::WeakPtrFactory<MessageDispatcher> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_DISPATCHER_H_
