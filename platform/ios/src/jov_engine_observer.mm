#import "platform/ios/src/jov_engine_observer.h"

#include <utility>

#include "base/bind.h"
#import "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/jov_convert.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_group_member_info.h"
#import "platform/ios/src/v2jov_message.h"
#import "platform/ios/src/v2jov_user_info.h"

using jov::compat::BlockHolder;
using jov::compat::Retained;

namespace {

// The live target of |proxy|, held for the caller; empty when there is none.
Retained<id> TargetOf(JOVWeakProxy* proxy) {
  return Retained<id>::Adopt([proxy newStrongTarget]);
}

NSString* OC(const std::string& text) {
  return [JOVConvert convertToOCString:&text];
}

// A public message made from the core's (autoreleased).
V2JOVMessage* PublicMessage(const im::Message& message) {
  return [[[V2JOVMessage alloc]
      initWithMessage:[JOVConvert convertToOCMessage:&message]] autorelease];
}

// The sender of a one-to-one message, from the profile the message carries.
V2JOVUserInfo* C2CSender(const im::Message& message) {
  JOVUserFullInfo* profile = [[[JOVUserFullInfo alloc]
      initWithNativeInfo:message.sender_user_info] autorelease];
  return [[[V2JOVUserInfo alloc] initWithUserFullInfo:profile] autorelease];
}

// The sender of any other message, from its member record.
V2JOVGroupMemberInfo* GroupSender(const im::Message& message) {
  return [[[V2JOVGroupMemberInfo alloc]
      initWithGroupMemberInfo:[JOVConvert convertToOCGroupMemberInfo:
                                              message.sender_group_member_info]]
      autorelease];
}

bool IsC2C(const im::Message& message) {
  return message.message_type == im::MessageType::kC2C;
}

}  // namespace

JOVEngineObserver::JOVEngineObserver()
    : simple_message_listeners_(
          Retained<NSMutableArray*>::Adopt([[NSMutableArray alloc] init])),
      advance_message_listeners_(
          Retained<NSMutableArray*>::Adopt([[NSMutableArray alloc] init])) {}

JOVEngineObserver::~JOVEngineObserver() {
  [simple_message_listeners_.get() removeAllObjects];
  [advance_message_listeners_.get() removeAllObjects];
}

// ---- Listeners ----

JOVEngineObserver::Slot JOVEngineObserver::ReadSlot(const Slot& slot) const {
  std::lock_guard<std::mutex> hold(slots_lock_);
  return slot;
}

void JOVEngineObserver::WriteSlot(Slot* slot, id listener) {
  Slot proxy = Slot::Adopt([[JOVWeakProxy alloc] initWithTarget:listener]);
  {
    std::lock_guard<std::mutex> hold(slots_lock_);
    std::swap(*slot, proxy);
  }
  // The previous proxy goes here, outside the lock.
}

void JOVEngineObserver::SetSDKListener(id<V2JOVSDKListener> listener) {
  WriteSlot(&sdk_listener_, listener);
}

void JOVEngineObserver::SetRelationShipListener(id listener) {
  WriteSlot(&relationship_listener_, listener);
}

void JOVEngineObserver::SetGroupListener(id<V2JOVGroupListener> listener) {
  WriteSlot(&group_listener_, listener);
}

void JOVEngineObserver::SetConversationListener(id listener) {
  WriteSlot(&conversation_listener_, listener);
}

void JOVEngineObserver::SetSignalingListener(
    id<V2JOVAdvancedMsgListener> listener) {
  WriteSlot(&signaling_listener_, listener);
}

void JOVEngineObserver::SetLogListener(V2JOVLogListener listener) {
  BlockHolder<void(V2JOVLogLevel, NSString*)> block(listener);
  std::lock_guard<std::mutex> hold(slots_lock_);
  std::swap(log_listener_, block);
  // The previous block is released under the lock, as deliveries release
  // their copies: the thread checker then sees every release in order.
  block = BlockHolder<void(V2JOVLogLevel, NSString*)>();
}

// static
void JOVEngineObserver::AddListener(NSMutableArray* list, id listener) {
  [list addObject:[JOVWeakProxy proxyWithTarget:listener]];
}

// static
void JOVEngineObserver::RemoveListener(NSMutableArray* list, id listener) {
  const NSUInteger count = [list count];
  for (NSUInteger i = 0; i < count; ++i) {
    Retained<id> target = TargetOf([list objectAtIndex:i]);
    if (target && [target.get() isEqual:listener]) {
      [list removeObjectAtIndex:i];
      return;
    }
  }
}

// static
void JOVEngineObserver::ForEachListener(NSMutableArray* list,
                                        void (^call)(id listener)) {
  NSArray* snapshot = [[list copy] autorelease];
  for (JOVWeakProxy* proxy in snapshot) {
    Retained<id> target = TargetOf(proxy);
    if (target)
      call(target.get());
  }
}

void JOVEngineObserver::ChangeListLater(List list,
                                        void (*change)(NSMutableArray*, id),
                                        id listener) {
  RunOnMainThread(imbase::BindOnce(
      [](List list, void (*change)(NSMutableArray*, id), Retained<id> listener,
         JOVEngineObserver* bridge) {
        change((bridge->*list).get(), listener.get());
      },
      list, change, Retained<id>(listener)));
}

void JOVEngineObserver::AddSimpleMessageListener(
    id<V2JOVSimpleMsgListener> listener) {
  ChangeListLater(&JOVEngineObserver::simple_message_listeners_, &AddListener,
                  listener);
}

void JOVEngineObserver::RemoveSimpleMessageListener(
    id<V2JOVSimpleMsgListener> listener) {
  ChangeListLater(&JOVEngineObserver::simple_message_listeners_,
                  &RemoveListener, listener);
}

void JOVEngineObserver::AddAdvanceMessageListener(
    id<V2JOVAdvancedMsgListener> listener) {
  ChangeListLater(&JOVEngineObserver::advance_message_listeners_, &AddListener,
                  listener);
}

void JOVEngineObserver::RemoveAdvanceMessageListener(
    id<V2JOVAdvancedMsgListener> listener) {
  ChangeListLater(&JOVEngineObserver::advance_message_listeners_,
                  &RemoveListener, listener);
}

void JOVEngineObserver::ForEachSimpleMessageListener(
    void (^call)(id listener)) {
  ForEachListener(simple_message_listeners_.get(), call);
}

void JOVEngineObserver::ForEachAdvanceMessageListener(
    void (^call)(id listener)) {
  ForEachListener(advance_message_listeners_.get(), call);
}

// ---- Delivery ----

void JOVEngineObserver::RunOnMainThread(Task task) {
  std::weak_ptr<JOVEngineObserver> weak = weak_from_this();
  jov::compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](std::weak_ptr<JOVEngineObserver> weak, Task task) {
        if (std::shared_ptr<JOVEngineObserver> bridge = weak.lock())
          std::move(task).Run(bridge.get());
      },
      std::move(weak), std::move(task)));
}

void JOVEngineObserver::NotifySDKListener(SEL selector) {
  PostToSlot(&JOVEngineObserver::sdk_listener_, selector,
             [selector](id listener) { [listener performSelector:selector]; });
}

void JOVEngineObserver::OnLogCallback(const int& level,
                                      const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(slots_lock_);
    if (!log_listener_)
      return;
  }
  Retained<NSString*> line = jov::MakeDrained<NSString*>(
      [&] { return [JOVConvert convertToOCString:&text]; });
  const V2JOVLogLevel log_level = static_cast<V2JOVLogLevel>(level);
  RunOnMainThread(imbase::BindOnce(
      [](V2JOVLogLevel level, const Retained<NSString*>& line,
         JOVEngineObserver* bridge) {
        BlockHolder<void(V2JOVLogLevel, NSString*)> listener;
        {
          std::lock_guard<std::mutex> hold(bridge->slots_lock_);
          listener = bridge->log_listener_;
        }
        if (listener)
          listener(level, line.get());
        std::lock_guard<std::mutex> hold(bridge->slots_lock_);
        listener = BlockHolder<void(V2JOVLogLevel, NSString*)>();
      },
      log_level, std::move(line)));
}

void JOVEngineObserver::OnConnecting() {
  NotifySDKListener(@selector(onConnecting));
}

void JOVEngineObserver::OnConnected() {
  NotifySDKListener(@selector(onConnectSuccess));
}

void JOVEngineObserver::OnConnectFailed(unsigned int code,
                                        const std::string& message) {
  // An empty message is handed on as an empty string.
  Retained<NSString*> text = jov::MakeDrained<NSString*>([&] {
    return [JOVConvert convertToOCString:&message] ?: [NSString string];
  });
  PostToSlot(
      &JOVEngineObserver::sdk_listener_, @selector(onConnectFailed:err:),
      [code = static_cast<int>(code), text = std::move(text)](id listener) {
        [listener onConnectFailed:code err:text.get()];
      });
}

void JOVEngineObserver::OnDisconnected() {}

void JOVEngineObserver::OnForceOffline() {
  NotifySDKListener(@selector(onKickedOffline));
}

void JOVEngineObserver::OnUserSigExpired() {
  NotifySDKListener(@selector(onUserSigExpired));
}

// ---- Messages ----

template <typename Call>
void JOVEngineObserver::PostToListeners(List list, SEL selector, Call call) {
  RunOnMainThread(imbase::BindOnce(
      [](List list, SEL selector, const Call& call, JOVEngineObserver* bridge) {
        ForEachListener((bridge->*list).get(), ^(id listener) {
          if ([listener respondsToSelector:selector])
            call(listener);
        });
      },
      list, selector, std::move(call)));
}

// Every object a delivery posts is made in a pool drained before the post
// (MakeDrained) and handed over to the posted task, so that a core thread
// keeps no reference to it: its last release happens on the main queue,
// after the listeners used it.

void JOVEngineObserver::OnReceiveNewMessage(
    std::vector<std::unique_ptr<im::Message>> messages) {
  for (const std::unique_ptr<im::Message>& message : messages) {
    if (!message)
      continue;
    Retained<V2JOVMessage*> signal = jov::MakeDrained<V2JOVMessage*>(
        [&] { return PublicMessage(*message); });
    RunOnMainThread(imbase::BindOnce(
        [](const Retained<V2JOVMessage*>& message, JOVEngineObserver* bridge) {
          Slot slot = bridge->ReadSlot(bridge->signaling_listener_);
          Retained<id> listener = TargetOf(slot.get());
          if (listener &&
              [listener.get() respondsToSelector:@selector(onRecvNewMessage:)])
            [listener.get() onRecvNewMessage:message.get()];
        },
        std::move(signal)));
    ProcessNewMessage(*message);
  }
}

void JOVEngineObserver::SimulateReceiveNewMessage(JOVMessage* message) {
  jov::compat::ScopedObjCCall scope;
  std::unique_ptr<im::Message> native =
      [JOVConvert convertToNativeMessage:message];
  if (native)
    ProcessNewMessage(*native);
}

void JOVEngineObserver::ProcessNewMessage(const im::Message& message) {
  for (const std::unique_ptr<im::MessageBaseElement>& element :
       message.elements) {
    if (!element)
      continue;
    if (element->element_type == im::ElementType::kText) {
      if (auto* text = dynamic_cast<const im::TextElement*>(element.get()))
        ProcessTextElement(message, *text);
    } else if (element->element_type == im::ElementType::kCustom) {
      if (auto* custom = dynamic_cast<const im::CustomElement*>(element.get()))
        ProcessCustomElement(message, *custom);
    }
  }
  // A message of its own for the advanced listeners.
  Retained<V2JOVMessage*> whole =
      jov::MakeDrained<V2JOVMessage*>([&] { return PublicMessage(message); });
  PostToListeners(&JOVEngineObserver::advance_message_listeners_,
                  @selector(onRecvNewMessage:),
                  [whole = std::move(whole)](id listener) {
                    [listener onRecvNewMessage:whole.get()];
                  });
}

void JOVEngineObserver::ProcessTextElement(const im::Message& message,
                                           const im::TextElement& element) {
  Retained<NSString*> msg_id = jov::MakeDrained<NSString*>(
      [&] { return OC(message.GetMessageUniqueID()); });
  Retained<NSString*> text =
      jov::MakeDrained<NSString*>([&] { return OC(element.content); });
  if (IsC2C(message)) {
    Retained<V2JOVUserInfo*> sender =
        jov::MakeDrained<V2JOVUserInfo*>([&] { return C2CSender(message); });
    PostToListeners(&JOVEngineObserver::simple_message_listeners_,
                    @selector(onRecvC2CTextMessage:sender:text:),
                    [msg_id = std::move(msg_id), sender = std::move(sender),
                     text = std::move(text)](id listener) {
                      [listener onRecvC2CTextMessage:msg_id.get()
                                              sender:sender.get()
                                                text:text.get()];
                    });
    return;
  }
  Retained<NSString*> group_id =
      jov::MakeDrained<NSString*>([&] { return OC(message.group_id); });
  Retained<V2JOVGroupMemberInfo*> sender =
      jov::MakeDrained<V2JOVGroupMemberInfo*>(
          [&] { return GroupSender(message); });
  PostToListeners(&JOVEngineObserver::simple_message_listeners_,
                  @selector(onRecvGroupTextMessage:groupID:sender:text:),
                  [msg_id = std::move(msg_id), group_id = std::move(group_id),
                   sender = std::move(sender),
                   text = std::move(text)](id listener) {
                    [listener onRecvGroupTextMessage:msg_id.get()
                                             groupID:group_id.get()
                                              sender:sender.get()
                                                text:text.get()];
                  });
}

void JOVEngineObserver::ProcessCustomElement(const im::Message& message,
                                             const im::CustomElement& element) {
  Retained<NSString*> msg_id = jov::MakeDrained<NSString*>(
      [&] { return OC(message.GetMessageUniqueID()); });
  Retained<NSData*> data = jov::MakeDrained<NSData*>(
      [&] { return [JOVConvert convertToOCData:&element.data]; });
  if (IsC2C(message)) {
    Retained<V2JOVUserInfo*> sender =
        jov::MakeDrained<V2JOVUserInfo*>([&] { return C2CSender(message); });
    PostToListeners(&JOVEngineObserver::simple_message_listeners_,
                    @selector(onRecvC2CCustomMessage:sender:customData:),
                    [msg_id = std::move(msg_id), sender = std::move(sender),
                     data = std::move(data)](id listener) {
                      [listener onRecvC2CCustomMessage:msg_id.get()
                                                sender:sender.get()
                                            customData:data.get()];
                    });
    return;
  }
  Retained<NSString*> group_id =
      jov::MakeDrained<NSString*>([&] { return OC(message.group_id); });
  Retained<V2JOVGroupMemberInfo*> sender =
      jov::MakeDrained<V2JOVGroupMemberInfo*>(
          [&] { return GroupSender(message); });
  PostToListeners(
      &JOVEngineObserver::simple_message_listeners_,
      @selector(onRecvGroupCustomMessage:groupID:sender:customData:),
      [msg_id = std::move(msg_id), group_id = std::move(group_id),
       sender = std::move(sender), data = std::move(data)](id listener) {
        [listener onRecvGroupCustomMessage:msg_id.get()
                                   groupID:group_id.get()
                                    sender:sender.get()
                                customData:data.get()];
      });
}

void JOVEngineObserver::OnReceiveMessageReceipt(
    const std::vector<im::ReceiptInfo>& receipts) {
  Retained<NSArray*> receipt_list = jov::MakeDrained<NSArray*>([&] {
    NSMutableArray* list = [NSMutableArray arrayWithCapacity:receipts.size()];
    for (const im::ReceiptInfo& receipt : receipts) {
      JOVMessageReceipt* record = [JOVConvert convertToOCReceiptInfo:&receipt];
      [list addObject:[[[V2JOVMessageReceipt alloc]
                          initWithMessageReceipt:record] autorelease]];
    }
    return list;
  });
  PostToListeners(&JOVEngineObserver::advance_message_listeners_,
                  @selector(onRecvC2CReadReceipt:),
                  [receipt_list = std::move(receipt_list)](id listener) {
                    [listener onRecvC2CReadReceipt:receipt_list.get()];
                  });
}

void JOVEngineObserver::OnReceiveMessageRevoked(
    const std::vector<im::MessageKey>& keys) {
  for (const im::MessageKey& key : keys) {
    // An empty id is handed on as an empty string.
    Retained<NSString*> msg_id = jov::MakeDrained<NSString*>(
        [&] { return OC(key.GetMessageUniqueID()) ?: @""; });
    PostToListeners(&JOVEngineObserver::advance_message_listeners_,
                    @selector(onRecvMessageRevoked:),
                    [msg_id = std::move(msg_id)](id listener) {
                      [listener onRecvMessageRevoked:msg_id.get()];
                    });
  }
}
