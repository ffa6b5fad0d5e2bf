#ifndef PLATFORM_IOS_SRC_JOV_ENGINE_OBSERVER_H_
#define PLATFORM_IOS_SRC_JOV_ENGINE_OBSERVER_H_

#import <Foundation/Foundation.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/callback.h"
#include "core/include/im_observer.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/src/jov_weak_proxy.h"
#import "platform/ios/src/v2jov_manager.h"

@class JOVMessage;

// The bridge between the core's events and the host's listeners: one object
// that implements the core's seven observer interfaces and keeps the host's
// listeners, each through a JOVWeakProxy (the bridge never keeps a listener
// alive, and never reaches one that was freed).
//
// Each event's data is converted on the thread that reports it (the core's
// logic thread; for log lines, whichever thread wrote the line); then one
// task goes to the main queue, which reads the listener once and calls its
// selector when the listener lives and responds to it. Listener calls thus
// happen on the main queue only, in the order the core reported the events.
//
// The bridge is always owned by a shared pointer: a task finds the bridge
// through a weak reference and is dropped once the bridge is gone.
//
// A new message reaches, in this order: the signaling listener (the
// manager, which looks for invitations in it), the simple listeners (one
// delivery per text or custom element, in element order) and the advanced
// listeners (the whole message); the deliveries of the next message follow.
// Read receipts and revokes reach the advanced listeners.
//
// The single listeners (SDK, friendship, group, conversation, signaling) and
// the log block are replaced at once on the caller's thread; a delivery
// holds the listener it read strongly until its call returns. The simple and
// advanced message listener lists change only on the main queue, by tasks
// that adding and removing post, and deliveries walk a copy of the list: a
// listener that adds or removes listeners during a call changes what later
// deliveries see, not the current one.

class JOVEngineObserver
    : public im::IMLogObserver,
      public std::enable_shared_from_this<JOVEngineObserver>,
      public im::IMConnectionObserver,
      public im::IMUserStatusObserver,
      public im::IMRelationshipObserver,
      public im::IMGroupObserver,
      public im::IMConversationObserver,
      public im::IMMessageObserver {
 public:
  JOVEngineObserver();
  JOVEngineObserver(const JOVEngineObserver&) = delete;
  JOVEngineObserver& operator=(const JOVEngineObserver&) = delete;
  ~JOVEngineObserver() override;

  // ---- Listeners; nil clears ----
  void SetSDKListener(id<V2JOVSDKListener> listener);
  void SetRelationShipListener(id listener);
  void SetGroupListener(id<V2JOVGroupListener> listener);
  void SetConversationListener(id listener);
  void SetSignalingListener(id<V2JOVAdvancedMsgListener> listener);
  // Copies the block.
  void SetLogListener(V2JOVLogListener listener);

  // Each add adds one entry (adding a listener twice makes it hear each
  // event twice); each remove takes away the first entry of the listener.
  // Both return at once; the list changes on the main queue.
  void AddSimpleMessageListener(id<V2JOVSimpleMsgListener> listener);
  void RemoveSimpleMessageListener(id<V2JOVSimpleMsgListener> listener);
  void AddAdvanceMessageListener(id<V2JOVAdvancedMsgListener> listener);
  void RemoveAdvanceMessageListener(id<V2JOVAdvancedMsgListener> listener);

  // Delivers |message| to the simple and advanced listeners as if it had
  // come in (the signaling listener does not hear it). On the caller's
  // thread, like the core's events on its own.
  void SimulateReceiveNewMessage(JOVMessage* message);

  // On the main queue: calls |call| with each listener of the list that is
  // still alive, in the order they were added, over a copy of the list.
  void ForEachSimpleMessageListener(void (^call)(id listener));
  void ForEachAdvanceMessageListener(void (^call)(id listener));

  // ---- IMLogObserver ----
  void OnLogCallback(const int& level, const std::string& text) override;

  // ---- IMConnectionObserver ----
  void OnConnecting() override;
  void OnConnected() override;
  void OnConnectFailed(unsigned int code, const std::string& message) override;
  void OnDisconnected() override;

  // ---- IMUserStatusObserver ----
  void OnForceOffline() override;
  void OnUserSigExpired() override;

  // ---- IMMessageObserver ----
  void OnReceiveNewMessage(
      std::vector<std::unique_ptr<im::Message>> messages) override;
  void OnReceiveMessageReceipt(
      const std::vector<im::ReceiptInfo>& receipts) override;
  void OnReceiveMessageRevoked(
      const std::vector<im::MessageKey>& keys) override;
  // Reaches no listener.
  void OnReceiveMessageModified(
      std::vector<std::unique_ptr<im::Message>> messages) override {}

  // ---- IMRelationshipObserver: the SDK listener hears the user's own
  // profile, the friendship listener the rest. ----
  void OnSelfInfoUpdated(const im::UserInfo& info) override;
  void OnFriendInfoChanged(const std::vector<im::FriendInfo>& infos) override;
  void OnFriendListAdded(const std::vector<im::FriendInfo>& infos) override;
  void OnFriendListDeleted(const std::vector<std::string>& user_ids) override;
  void OnBlackListAdded(const std::vector<im::FriendInfo>& infos) override;
  void OnBlackListDeleted(const std::vector<std::string>& user_ids) override;
  void OnFriendApplicationListAdded(
      const std::vector<im::FriendApplication>& applications) override;
  void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) override;
  void OnFriendApplicationListRead() override;

  // ---- IMGroupObserver, to the group listener ----
  void OnMemberEnter(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override;
  // One call of the listener per member.
  void OnMemberLeave(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override;
  void OnMemberInvited(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnMemberKicked(const std::string& group_id,
                      const im::GroupMemberInfo& op_user,
                      const std::vector<im::GroupMemberInfo>& members) override;
  void OnGroupInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupInfoChangeItem>& items) override;
  void OnGroupAttributeChanged(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes) override;
  void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupMemberInfoChangeItem>& items) override;
  void OnReceiveGroupJoinRequest(const std::string& group_id,
                                 const im::GroupMemberInfo& member,
                                 const std::string& reason) override;
  void OnReceiveGroupJoinResponse(const std::string& group_id,
                                  const im::GroupMemberInfo& op_user,
                                  const im::GroupResponseType& type,
                                  const std::string& reason) override;
  // Reach no listener.
  void OnReceiveGroupInviteRequest(const std::string& group_id,
                                   const im::GroupMemberInfo& op_user,
                                   const std::string& reason) override {}
  void OnReceiveGroupInviteResponse(const std::string& group_id,
                                    const im::GroupMemberInfo& op_user,
                                    const im::GroupResponseType& type,
                                    const std::string& reason) override {}
  void OnGrantGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnRevokeGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnNewGroupCreated(const std::string& group_id) override;
  void OnQuitFromGroup(const std::string& group_id) override;
  void OnGroupDismissed(const std::string& group_id,
                        const im::GroupMemberInfo& op_user) override;
  void OnGroupRecycled(const std::string& group_id,
                       const im::GroupMemberInfo& op_user) override;
  void OnReceiveCustomData(const std::string& group_id,
                           const std::string& data) override;
  // Reaches no listener; the message is dropped.
  void OnReceiveGroupTipsNotify(std::unique_ptr<im::Message> message) override {
  }

  // ---- IMConversationObserver (jov_engine_observer_conversation.mm) ----
  void OnSyncConversationListStart() override;
  // Code 0 reaches onSyncServerFinish, any other onSyncServerFailed.
  void OnSyncConversationListFinished(const int& code,
                                      const std::string& message) override;
  void OnNewConversation(const std::vector<std::unique_ptr<im::Conversation>>&
                             conversations) override;
  void OnConversationChanged(
      const std::vector<std::unique_ptr<im::Conversation>>& conversations)
      override;
  // Reaches no listener.
  void OnDeleteConversation(const im::ConversationKey& key) override {}
  void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) override;

 private:
  using Task = imbase::OnceCallback<void(JOVEngineObserver* bridge)>;
  using Slot = jov::compat::Retained<JOVWeakProxy*>;
  using List = jov::compat::Retained<NSMutableArray*> JOVEngineObserver::*;

  // Posts |task| to the main queue; it runs there while the bridge exists.
  void RunOnMainThread(Task task);

  // Reads |slot| once, under the lock.
  Slot ReadSlot(const Slot& slot) const;
  void WriteSlot(Slot* slot, id listener);

  // Posts the call of |selector| on the SDK listener, without arguments.
  void NotifySDKListener(SEL selector);

  // Posts a task that calls |call| with the listener of |slot| when it
  // lives and responds to |selector|; |call| holds the event's converted
  // values.
  using SlotMember = Slot JOVEngineObserver::*;
  template <typename Call>
  void PostToSlot(SlotMember slot, SEL selector, Call call);
  // The friendship listener's |selector|, made by |call|, with |list|.
  using ListCall = void (*)(id listener, NSArray* list);
  void PostFriendshipList(SEL selector,
                          ListCall call,
                          jov::compat::Retained<NSArray*> list);
  // The conversation listener's |selector|, made by |call|, with the public
  // conversations of |conversations|.
  void PostConversations(
      SEL selector,
      ListCall call,
      const std::vector<std::unique_ptr<im::Conversation>>& conversations);
  // The group listener's |selector|, made by |call|, with the group id and
  // |value| (nil for none).
  using GroupCall = void (*)(id listener, NSString* group_id, id value);
  void PostGroupEvent(SEL selector,
                      GroupCall call,
                      const std::string& group_id,
                      jov::compat::Retained<id> value);
  // The group listener's |selector|, made by |call|, with the group id, the
  // operator and the members.
  using MemberChangeCall = void (*)(id listener,
                                    NSString* group_id,
                                    V2JOVGroupMemberInfo* op_user,
                                    NSArray* members);
  void PostMemberChange(SEL selector,
                        MemberChangeCall call,
                        const std::string& group_id,
                        const im::GroupMemberInfo& op_user,
                        const std::vector<im::GroupMemberInfo>& members);

  // Posts |change| of |list| with |listener|, held until it runs.
  void ChangeListLater(List list,
                       void (*change)(NSMutableArray*, id),
                       id listener);
  static void AddListener(NSMutableArray* list, id listener);
  static void RemoveListener(NSMutableArray* list, id listener);
  static void ForEachListener(NSMutableArray* list, void (^call)(id listener));

  // Posts a task that calls |call| with each listener of |list| that
  // responds to |selector|; |call| holds the event's converted values.
  template <typename Call>
  void PostToListeners(List list, SEL selector, Call call);

  // The simple-listener deliveries of each text and custom element of
  // |message|, then its advanced-listener delivery.
  void ProcessNewMessage(const im::Message& message);
  void ProcessTextElement(const im::Message& message,
                          const im::TextElement& element);
  void ProcessCustomElement(const im::Message& message,
                            const im::CustomElement& element);

  mutable std::mutex slots_lock_;
  Slot sdk_listener_;
  Slot relationship_listener_;
  Slot group_listener_;
  Slot conversation_listener_;
  Slot signaling_listener_;
  jov::compat::BlockHolder<void(V2JOVLogLevel, NSString*)> log_listener_;
  // Proxies; touched on the main queue only.
  jov::compat::Retained<NSMutableArray*> simple_message_listeners_;
  jov::compat::Retained<NSMutableArray*> advance_message_listeners_;
};

template <typename Call>
void JOVEngineObserver::PostToSlot(SlotMember slot, SEL selector, Call call) {
  RunOnMainThread(imbase::BindOnce(
      [](SlotMember slot, SEL selector, const Call& call,
         JOVEngineObserver* bridge) {
        Slot proxy = bridge->ReadSlot(bridge->*slot);
        jov::compat::Retained<id> listener =
            jov::compat::Retained<id>::Adopt([proxy.get() newStrongTarget]);
        if (listener && [listener.get() respondsToSelector:selector])
          call(listener.get());
      },
      slot, selector, std::move(call)));
}

#endif  // PLATFORM_IOS_SRC_JOV_ENGINE_OBSERVER_H_
