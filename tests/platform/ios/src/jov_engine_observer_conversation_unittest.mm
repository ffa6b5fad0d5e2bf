#import "platform/ios/src/jov_engine_observer.h"

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/main_queue.h"
#import "platform/ios/src/v2jov_manager_conversation.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

// Writes each call as one line; conversations as their ids.
@interface JOVTestConversationEvents
    : JOVTestDeallocFlag <V2JOVConversationListener> {
 @public
  std::vector<std::string> events_;
  bool all_on_main_thread_;
}
@end

@implementation JOVTestConversationEvents

- (instancetype)init {
  if ((self = [super init]))
    all_on_main_thread_ = true;
  return self;
}

- (void)note:(const std::string&)event {
  events_.push_back(event);
  all_on_main_thread_ = all_on_main_thread_ && jov::compat::IsMainThread();
}

- (void)noteList:(NSArray*)list named:(const char*)name {
  std::string line = name;
  for (V2JOVConversation* conversation in list)
    line += std::string(" ") + [conversation.conversationID UTF8String];
  [self note:line];
}

- (void)onSyncServerStart {
  [self note:"start"];
}
- (void)onSyncServerFinish {
  [self note:"finish"];
}
- (void)onSyncServerFailed {
  [self note:"failed"];
}
- (void)onNewConversation:(NSArray*)conversationList {
  [self noteList:conversationList named:"new"];
}
- (void)onConversationChanged:(NSArray*)conversationList {
  [self noteList:conversationList named:"changed"];
}
- (void)onTotalUnreadMessageCountChanged:(uint64_t)totalUnreadCount {
  [self note:"total " + std::to_string(totalUnreadCount)];
}

@end

// Hears only the synchronisation's end.
@interface JOVTestSyncEndOnly : NSObject <V2JOVConversationListener> {
 @public
  int finished_;
}
@end

@implementation JOVTestSyncEndOnly
- (void)onSyncServerFinish {
  ++finished_;
}
@end

namespace jov {
namespace {

using ::testing::ElementsAre;
using ConversationList = std::vector<std::unique_ptr<im::Conversation>>;

ConversationList Conversations(const std::vector<std::string>& users) {
  ConversationList list;
  for (const std::string& user : users) {
    auto conversation = std::make_unique<im::Conversation>();
    conversation->conversation_type = im::ConversationType::kC2C;
    conversation->c2c_user_id = user;
    list.push_back(std::move(conversation));
  }
  list.push_back(nullptr);  // Left out.
  return list;
}

class JOVEngineObserverConversationTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    bridge_ = std::make_shared<JOVEngineObserver>();
    listener_ = [[JOVTestConversationEvents alloc] init];
  }
  void TearDown() override {
    bridge_.reset();
    [listener_ release];
    ObjCTest::TearDown();
  }

  // Raises one event of each kind on another thread, as the core does.
  void RaiseEvents() {
    RunOnOtherThread([&] {
      bridge_->OnSyncConversationListStart();
      bridge_->OnNewConversation(Conversations({"bob", "carol"}));
      bridge_->OnConversationChanged(Conversations({"bob"}));
      bridge_->OnDeleteConversation(
          im::ConversationKey(im::ConversationType::kC2C, "bob"));
      bridge_->OnTotalUnreadMessageCountChanged(1ull << 40);
      bridge_->OnSyncConversationListFinished(0, "OK");
      bridge_->OnSyncConversationListFinished(6014, "not login");
    });
  }

  std::shared_ptr<JOVEngineObserver> bridge_;
  JOVTestConversationEvents* listener_ = nil;
};

TEST_F(JOVEngineObserverConversationTest, EventsReachTheListenerInOrder) {
  bridge_->SetConversationListener(listener_);
  RaiseEvents();
  EXPECT_TRUE(listener_->events_.empty());
  RunMainQueue();
  // A deleted conversation is not reported.
  EXPECT_THAT(listener_->events_,
              ElementsAre("start", "new c2c_bob c2c_carol", "changed c2c_bob",
                          "total 1099511627776", "finish", "failed"));
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

TEST_F(JOVEngineObserverConversationTest,
       MissingListenersAndMethodsAreSkipped) {
  RaiseEvents();  // No listener yet.
  RunMainQueue();

  JOVTestSyncEndOnly* partial = [[[JOVTestSyncEndOnly alloc] init] autorelease];
  bridge_->SetConversationListener(partial);
  RaiseEvents();
  RunMainQueue();
  EXPECT_EQ(1, partial->finished_);

  // A listener freed without being replaced is not reached.
  int deallocs = 0;
  @autoreleasepool {
    JOVTestConversationEvents* gone = [[JOVTestConversationEvents alloc] init];
    gone->deallocs_ = &deallocs;
    bridge_->SetConversationListener(gone);
    [gone release];
  }
  EXPECT_EQ(1, deallocs);
  RaiseEvents();
  RunMainQueue();
  EXPECT_TRUE(listener_->events_.empty());
}

}  // namespace
}  // namespace jov
