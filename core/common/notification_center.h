#ifndef CORE_COMMON_NOTIFICATION_CENTER_H_
#define CORE_COMMON_NOTIFICATION_CENTER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/logging.h"
#include "base/observer_list.h"
#include "base/observer_list_types.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_relationship.h"
#include "core/include/module_def.h"

// The in-process event bus through which the core's modules tell each other
// about changes without holding each other.
//
// Every event id has exactly one payload signature, fixed by the table of
// `NotificationSignature` below; registering or posting with another
// signature does not compile:
//
//   NotificationCenter* center = NotificationCenter::GetInstance();
//   center->AddObserver(kNotifyReceiveS2CPacket, this,
//                       imbase::BindRepeating(&Receiver::OnPush,
//                                             weak_factory_.GetWeakPtr()));
//   center->Notify(kNotifyReceiveS2CPacket, command, body);
//   center->RemoveObserver(kNotifyReceiveS2CPacket, this);
//
// (`center->Notify<kNotifyReceiveS2CPacket>(command, body)` is the same.)
//
// Delivery is synchronous: `Notify` runs every callback registered for the
// id, on the posting thread, in registration order, before it returns.
// Callbacks may add and remove registrations (their own included) while an
// event is delivered, and may post events themselves (delivered completely,
// nested). Registrations added during a delivery are reached by it.
//
// The center has no lock: registration, removal and posting all happen on
// the engine's logic thread. Registering components bind their callbacks to
// weak pointers of themselves, so a callback whose owner has gone is skipped.

namespace im {
namespace common {

// The event ids. Each is a constant of its own type, so that the id given
// to `AddObserver`, `RemoveObserver` and `Notify` selects the event's payload
// signature when the code is compiled; it converts to its number wherever an
// int is wanted.
template <int kId>
struct NotificationEvent {
  static constexpr int kValue = kId;
  constexpr operator int() const { return kId; }
};

// bool connected: false when a connect attempt starts, true once
// connected.
inline constexpr NotificationEvent<10001> kNotifyConnectionStatusChanged;
// Command and body of every server push the long connection does not
// handle itself.
inline constexpr NotificationEvent<10002> kNotifyReceiveS2CPacket;
// A received notice message that passed the duplicate check.
inline constexpr NotificationEvent<10003> kNotifyReceiveNotifyMessage;
// A candidate last message of a conversation.
inline constexpr NotificationEvent<10004> kNotifyUpdateLastMessage;
// A message changed status (revoked).
inline constexpr NotificationEvent<10005> kNotifyUpdateLastMessageStatus;
// Flag false: first reset the unread count of every one-to-one
// conversation.
inline constexpr NotificationEvent<10006> kNotifyUpdateC2CUnreadInfo;
// Peer user id and receipt time.
inline constexpr NotificationEvent<10007> kNotifyUpdateC2CReceiptTime;
inline constexpr NotificationEvent<10008> kNotifyUpdateGroupUnreadInfo;
// Group id to message revoke time.
inline constexpr NotificationEvent<10009> kNotifyUpdateGroupRevokeTime;
// The last message of a synchronised conversation, to be stored.
inline constexpr NotificationEvent<10010> kNotifySaveConversationLastMessage;
// Group id and long-polling key.
inline constexpr NotificationEvent<10011> kNotifyStartMessageLongPolling;
inline constexpr NotificationEvent<10012> kNotifyStopMessageLongPolling;
// Group id, all, keys: all true removes every at-mention record of the
// group, else those whose sequence matches a key.
inline constexpr NotificationEvent<10013> kNotifyDeleteGroupAtInfo;
// User id and the profile fields that changed.
inline constexpr NotificationEvent<10014> kNotifyUpdateUserInfo;
inline constexpr NotificationEvent<10015> kNotifyUpdateGroupInfo;
// Group id and the message sequences no longer counted unread.
inline constexpr NotificationEvent<10016>
    kNotifyGroupIgnoredUnreadSequenceChange;
inline constexpr NotificationEvent<10017> kNotifyGroupReadSequenceChange;
inline constexpr NotificationEvent<10018> kNotifyUpdateGroupReceiveOption;
// Peer user id and the one-to-one messages deleted in the cloud, no longer
// unread.
inline constexpr NotificationEvent<10019> kNotifyUpdateC2CIgnoredUnreadMessage;
inline constexpr NotificationEvent<10020> kNotifyUpdateUserReceiveMessageOption;
// The id service answered after it could not be asked (a request failed or
// timed out, the network was down): users it could not name may be named
// now. Posted once per such answer, whoever asked.
inline constexpr NotificationEvent<10021> kNotifyIDServiceAnswersAgain;

// The payload signature of each event id. Parameters taken by value are
// copied for each observer; parameters taken by reference are passed as
// given. Ids outside the table have no signature and do not compile.
template <int kId>
struct NotificationSignature;

#define IM_NOTIFICATION_SIGNATURE(id, ...) \
  template <>                              \
  struct NotificationSignature<id> {       \
    using Type = void(__VA_ARGS__);        \
  }

IM_NOTIFICATION_SIGNATURE(kNotifyConnectionStatusChanged, bool);
IM_NOTIFICATION_SIGNATURE(kNotifyReceiveS2CPacket,
                          const std::string&,
                          const im::basic::YRCopyOnWriteBuffer&);
IM_NOTIFICATION_SIGNATURE(kNotifyReceiveNotifyMessage,
                          MessageSource,
                          std::shared_ptr<Message>);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateLastMessage,
                          ConversationKey,
                          MessageSource,
                          std::shared_ptr<Message>);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateLastMessageStatus,
                          const MessageKey&,
                          MessageStatus);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateC2CUnreadInfo,
                          bool,
                          const std::vector<C2CUnreadInfo>&);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateC2CReceiptTime,
                          const std::string&,
                          uint64_t);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateGroupUnreadInfo,
                          const std::vector<GroupUnreadInfo>&);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateGroupRevokeTime,
                          const std::map<std::string, uint64_t>&);
IM_NOTIFICATION_SIGNATURE(kNotifySaveConversationLastMessage,
                          std::shared_ptr<Message>);
IM_NOTIFICATION_SIGNATURE(kNotifyStartMessageLongPolling,
                          const std::string&,
                          const std::string&);
IM_NOTIFICATION_SIGNATURE(kNotifyStopMessageLongPolling, const std::string&);
IM_NOTIFICATION_SIGNATURE(kNotifyDeleteGroupAtInfo,
                          const std::string&,
                          bool,
                          const std::vector<MessageKey>&);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateUserInfo,
                          const std::string&,
                          const std::vector<UserInfoItem>&);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateGroupInfo,
                          const std::string&,
                          const GroupInfoModifyParam&);
IM_NOTIFICATION_SIGNATURE(kNotifyGroupIgnoredUnreadSequenceChange,
                          const std::string&,
                          const std::set<uint64_t>&);
IM_NOTIFICATION_SIGNATURE(kNotifyGroupReadSequenceChange,
                          const std::string&,
                          uint64_t);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateGroupReceiveOption,
                          const std::string&,
                          GroupMessageReceiveOption);
IM_NOTIFICATION_SIGNATURE(kNotifyUpdateC2CIgnoredUnreadMessage,
                          const std::string&,
                          const std::vector<MessageKey>&);
IM_NOTIFICATION_SIGNATURE(
    kNotifyUpdateUserReceiveMessageOption,
    const std::map<std::string, UserMessageReceiveOption>&);
IM_NOTIFICATION_SIGNATURE(kNotifyIDServiceAnswersAgain);

#undef IM_NOTIFICATION_SIGNATURE

// The callback type of an event's observers.
template <int kId>
using NotificationCallback =
    imbase::RepeatingCallback<typename NotificationSignature<kId>::Type>;

namespace internal {

// A registration's callback without its type; the center restores the type
// from the event id, whose list only ever holds callbacks of its signature.
class NotificationCallbackHolder {
 public:
  explicit NotificationCallbackHolder(int id) : id_(id) {}
  NotificationCallbackHolder(const NotificationCallbackHolder&) = delete;
  NotificationCallbackHolder& operator=(const NotificationCallbackHolder&) =
      delete;
  virtual ~NotificationCallbackHolder() = default;

  int id() const { return id_; }

 private:
  const int id_;
};

template <int kId>
class TypedNotificationCallbackHolder : public NotificationCallbackHolder {
 public:
  explicit TypedNotificationCallbackHolder(NotificationCallback<kId> callback)
      : NotificationCallbackHolder(kId), callback_(std::move(callback)) {}

  const NotificationCallback<kId>& callback() const { return callback_; }

 private:
  const NotificationCallback<kId> callback_;
};

// How `Notify` holds one argument for all observers. An argument of the
// parameter's own type is referred to; any other argument (a message handed
// over alone, text for a string parameter) is turned into the parameter's
// type once, so every observer receives the same value.
template <typename Param, typename Arg>
using HeldNotificationArg = std::conditional_t<
    std::is_same_v<std::remove_cvref_t<Param>, std::remove_cvref_t<Arg>>,
    const std::remove_cvref_t<Param>&,
    std::remove_cvref_t<Param>>;

// Whether `Notify` arguments of types `Args` can be delivered to observers
// of `Signature`: one argument per parameter, each usable as it.
template <typename Signature, typename... Args>
struct NotificationArgsMatch : std::false_type {};

template <typename... Params, typename... Args>
requires(sizeof...(Params) ==
         sizeof...(Args)) struct NotificationArgsMatch<void(Params...), Args...>
    : std::bool_constant<
          (std::is_constructible_v<HeldNotificationArg<Params, Args>, Args&&> &&
           ...)> {
};

}  // namespace internal

// Whether event `kId` can be posted with arguments of types `Args`.
template <int kId, typename... Args>
concept NotificationPayload =
    internal::NotificationArgsMatch<typename NotificationSignature<kId>::Type,
                                    Args...>::value;

class NotificationCenter {
 public:
  // One registration: the owner that made it and its callback.
  class Observer : public imbase::CheckedObserver {
   public:
    Observer(const void* owner,
             std::unique_ptr<internal::NotificationCallbackHolder> callback);
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    ~Observer() override;

    // Identifies the registering component; never dereferenced.
    const void* owner() const { return owner_; }
    const internal::NotificationCallbackHolder* callback() const {
      return callback_.get();
    }

   private:
    const void* const owner_;
    const std::unique_ptr<internal::NotificationCallbackHolder> callback_;
  };

  // The process-wide center, made on first use and never destroyed.
  static NotificationCenter* GetInstance();

  NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;
  virtual ~NotificationCenter();

  // Adds a registration of `callback` for event `kId` under `owner`. Every
  // call adds one: an owner registered twice is called twice.
  template <int kId>
  void AddObserver(const void* owner, NotificationCallback<kId> callback) {
    auto holder =
        std::make_unique<internal::TypedNotificationCallbackHolder<kId>>(
            std::move(callback));
    AddRegistration(kId, owner, std::move(holder));
  }

  // Removes every registration of `owner` for event `kId`. Ids and owners
  // without registrations are ignored. During a delivery, the removed
  // registrations are not reached any more; a callback that is running
  // stays valid until it returns.
  template <int kId>
  void RemoveObserver(const void* owner) {
    using Signature = typename NotificationSignature<kId>::Type;
    static_assert(std::is_function_v<Signature>);
    RemoveRegistrations(kId, owner);
  }

  // Runs every callback registered for `kId` with the arguments, in
  // registration order. Nothing happens when the id has no registrations.
  template <int kId, typename... Args>
  requires NotificationPayload<kId, Args...>
  void Notify(Args&&... args) {
    using Signature = typename NotificationSignature<kId>::Type;
    NotifyWithSignature<kId>(static_cast<Signature*>(nullptr),
                             std::forward<Args>(args)...);
  }

  // The same three operations with the event given as its first argument,
  // e.g. `Notify(kNotifyStopMessageLongPolling, group_id)`.
  template <int kId>
  void AddObserver(NotificationEvent<kId>,
                   const void* owner,
                   NotificationCallback<kId> callback) {
    AddObserver<kId>(owner, std::move(callback));
  }
  template <int kId>
  void RemoveObserver(NotificationEvent<kId>, const void* owner) {
    RemoveObserver<kId>(owner);
  }
  template <int kId, typename... Args>
  requires NotificationPayload<kId, Args...>
  void Notify(NotificationEvent<kId>, Args&&... args) {
    Notify<kId>(std::forward<Args>(args)...);
  }

  // Whether the id has had a registration at some time (its list, once made,
  // is kept).
  bool HasObserverList(int id) const;
  // The number of live registrations of the id.
  size_t GetObserverCount(int id) const;

 private:
  struct ObserverSet;

  void AddRegistration(
      int id,
      const void* owner,
      std::unique_ptr<internal::NotificationCallbackHolder> callback);
  void RemoveRegistrations(int id, const void* owner);
  // The list of the id, or null when it has none.
  imbase::ObserverList<Observer>* FindList(int id);

  template <int kId, typename... Params, typename... Args>
  void NotifyWithSignature(void (*)(Params...), Args&&... args) {
    imbase::ObserverList<Observer>* list = FindList(kId);
    if (!list)
      return;
    std::tuple<internal::HeldNotificationArg<Params, Args>...> held(
        std::forward<Args>(args)...);
    for (Observer& observer : *list) {
      const auto* holder =
          static_cast<const internal::TypedNotificationCallbackHolder<kId>*>(
              observer.callback());
      DCHECK_EQ(kId, holder->id());
      // Run from a copy, so that a callback that removes its own
      // registration stays alive until it returns.
      const NotificationCallback<kId> callback = holder->callback();
      if (callback.is_null())
        continue;
      std::apply(
          [&callback](const auto&... values) { callback.Run(values...); },
          held);
    }
  }

  std::unordered_map<int, std::unique_ptr<ObserverSet>> observers_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_NOTIFICATION_CENTER_H_
