// The bridge's conversation events: the list's synchronisation with the
// service, new and changed conversations and the total unread count reach
// the conversation listener on the main queue.

#import "platform/ios/src/jov_engine_observer.h"

#include <utility>

#import "platform/ios/src/jov_completion.h"
#import "platform/ios/src/v2jov_manager_conversation.h"
#import "platform/ios/src/v2jov_manager_internal.h"

using jov::compat::Retained;

void JOVEngineObserver::PostConversations(
    SEL selector,
    ListCall call,
    const std::vector<std::unique_ptr<im::Conversation>>& conversations) {
  Retained<NSArray*> list = jov::MakeDrained<NSArray*>(
      [&] { return JOVPublicConversationList(conversations); });
  PostToSlot(&JOVEngineObserver::conversation_listener_, selector,
             [call, list = std::move(list)](id listener) {
               call(listener, list.get());
             });
}

void JOVEngineObserver::OnSyncConversationListStart() {
  PostToSlot(&JOVEngineObserver::conversation_listener_,
             @selector(onSyncServerStart),
             [](id listener) { [listener onSyncServerStart]; });
}

void JOVEngineObserver::OnSyncConversationListFinished(
    const int& code,
    const std::string& message) {
  if (code == 0) {
    PostToSlot(&JOVEngineObserver::conversation_listener_,
               @selector(onSyncServerFinish),
               [](id listener) { [listener onSyncServerFinish]; });
    return;
  }
  PostToSlot(&JOVEngineObserver::conversation_listener_,
             @selector(onSyncServerFailed),
             [](id listener) { [listener onSyncServerFailed]; });
}

void JOVEngineObserver::OnNewConversation(
    const std::vector<std::unique_ptr<im::Conversation>>& conversations) {
  PostConversations(
      @selector(onNewConversation:),
      [](id listener, NSArray* list) { [listener onNewConversation:list]; },
      conversations);
}

void JOVEngineObserver::OnConversationChanged(
    const std::vector<std::unique_ptr<im::Conversation>>& conversations) {
  PostConversations(
      @selector(onConversationChanged:),
      [](id listener, NSArray* list) { [listener onConversationChanged:list]; },
      conversations);
}

void JOVEngineObserver::OnTotalUnreadMessageCountChanged(
    const unsigned long long& count) {
  const uint64_t total = count;
  PostToSlot(&JOVEngineObserver::conversation_listener_,
             @selector(onTotalUnreadMessageCountChanged:),
             [total](id listener) {
               [listener onTotalUnreadMessageCountChanged:total];
             });
}
