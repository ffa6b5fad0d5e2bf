#import "platform/ios/src/jov_engine_observer.h"

#import <Foundation/Foundation.h>

#include <Block.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "tests/platform/ios/support/objc_test.h"
#import "tests/platform/ios/support/recording_listener.h"

namespace jov {
namespace {

using ::testing::ElementsAre;

class JOVEngineObserverTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    bridge_ = std::make_shared<JOVEngineObserver>();
    listener_ = [[JOVRecordingListener alloc] init];
  }
  void TearDown() override {
    bridge_.reset();
    [listener_ release];
    ObjCTest::TearDown();
  }


  // The simple-message listeners a delivery would reach now, as lines.
  std::vector<std::string> WalkSimpleListeners() {
    __block std::vector<std::string> reached;
    bridge_->ForEachSimpleMessageListener(^(id listener) {
      [listener record:@"walked"];
      reached.push_back([[listener description] UTF8String]);
    });
    return reached;
  }

  std::shared_ptr<JOVEngineObserver> bridge_;
  JOVRecordingListener* listener_ = nil;
};

TEST_F(JOVEngineObserverTest, ConnectionAndUserEventsReachTheSDKListenerOnTheMainQueue) {
  bridge_->SetSDKListener(listener_);
  RunOnOtherThread([&] {
    bridge_->OnConnecting();
    bridge_->OnConnectFailed(0xFFFFFFFFu, "lost");
    bridge_->OnConnectFailed(7, "");
    bridge_->OnDisconnected();
    bridge_->OnConnected();
    bridge_->OnUserSigExpired();
    bridge_->OnForceOffline();
  });
  // Nothing before the main queue runs.
  EXPECT_TRUE(listener_->events_.empty());
  RunMainQueue();
  EXPECT_THAT(listener_->events_,
              ElementsAre("onConnecting", "onConnectFailed:-1 err:lost",
                          "onConnectFailed:7 err:", "onConnectSuccess",
                          "onUserSigExpired", "onKickedOffline"));
  EXPECT_TRUE(listener_->all_on_main_thread_);
}

TEST_F(JOVEngineObserverTest, EventsWithoutAListenerCallNothing) {
  bridge_->OnConnected();
  bridge_->OnForceOffline();
  bridge_->OnLogCallback(4, "a line");
  // Log lines are not even queued without a log listener.
  EXPECT_EQ(2u, RunMainQueue());

  bridge_->SetSDKListener(listener_);
  bridge_->SetSDKListener(nil);
  bridge_->OnConnected();
  RunMainQueue();
  EXPECT_TRUE(listener_->events_.empty());
}

TEST_F(JOVEngineObserverTest, ALogLineReachesTheLogBlockWithItsLevel) {
  __block std::vector<std::string> lines;
  __block bool on_main = true;
  bridge_->SetLogListener(^(V2JOVLogLevel level, NSString* text) {
    on_main = on_main && compat::IsMainThread();
    lines.push_back(std::to_string(level) + " " +
                    (text ? [text UTF8String] : "(nil)"));
  });
  RunOnOtherThread([&] {
    bridge_->OnLogCallback(2, "verbose line");
    bridge_->OnLogCallback(7, "");
    bridge_->OnLogCallback(6, "bad \xff utf-8");
  });
  EXPECT_TRUE(lines.empty());
  RunMainQueue();
  EXPECT_THAT(lines, ElementsAre("2 verbose line", "7 (nil)", "6 (nil)"));
  EXPECT_TRUE(on_main);

  bridge_->SetLogListener(nil);
  bridge_->OnLogCallback(4, "after");
  EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(JOVEngineObserverTest, AFreedListenerIsNeverReached) {
  int deallocs = 0;
  JOVRecordingListener* listener = [[JOVRecordingListener alloc] init];
  listener->deallocs_ = &deallocs;
  bridge_->SetSDKListener(listener);
  bridge_->AddSimpleMessageListener(listener);
  RunMainQueue();
  // An event already queued, and the listener freed before it runs.
  bridge_->OnConnected();
  [listener release];
  EXPECT_EQ(1, deallocs);
  RunMainQueue();
  EXPECT_TRUE(WalkSimpleListeners().empty());
}

TEST_F(JOVEngineObserverTest, AListenerMayLetGoOfItselfDuringItsCall) {
  int deallocs = 0;
  int* freed = &deallocs;
  JOVRecordingListener* listener = [[JOVRecordingListener alloc] init];
  listener->deallocs_ = &deallocs;
  // The host drops its last reference from inside the callback; the
  // delivery holds the listener until the call returns.
  listener->onEvent_ = Block_copy(^(JOVRecordingListener* self_listener) {
    [self_listener release];
    EXPECT_EQ(0, *freed);
    self_listener->events_.push_back("still alive");
  });
  bridge_->SetSDKListener(listener);
  bridge_->OnConnected();
  bridge_->OnConnecting();
  RunMainQueue();
  EXPECT_EQ(1, deallocs);
}

TEST_F(JOVEngineObserverTest, AListenerReplacedDuringItsCallFinishesTheCall) {
  JOVRecordingListener* next = [[[JOVRecordingListener alloc] init] autorelease];
  std::shared_ptr<JOVEngineObserver> bridge = bridge_;
  listener_->onEvent_ = Block_copy(^(JOVRecordingListener* self_listener) {
    bridge->SetSDKListener(next);
    self_listener->events_.push_back("replaced");
  });
  bridge_->SetSDKListener(listener_);
  bridge_->OnConnecting();
  bridge_->OnConnected();
  RunMainQueue();
  EXPECT_THAT(listener_->events_, ElementsAre("onConnecting", "replaced"));
  EXPECT_THAT(next->events_, ElementsAre("onConnectSuccess"));
}

TEST_F(JOVEngineObserverTest, ListenerListsChangeOnTheMainQueue) {
  bridge_->AddSimpleMessageListener(listener_);
  // Not yet on the list.
  EXPECT_TRUE(WalkSimpleListeners().empty());
  RunMainQueue();
  EXPECT_EQ(1u, WalkSimpleListeners().size());

  // Added twice: reached twice; each remove takes one entry away.
  bridge_->AddSimpleMessageListener(listener_);
  RunMainQueue();
  EXPECT_EQ(2u, WalkSimpleListeners().size());
  bridge_->RemoveSimpleMessageListener(listener_);
  RunMainQueue();
  EXPECT_EQ(1u, WalkSimpleListeners().size());
  bridge_->RemoveSimpleMessageListener(listener_);
  bridge_->RemoveSimpleMessageListener(listener_);  // Nothing left to remove.
  bridge_->AddSimpleMessageListener(nil);           // Reaches nobody.
  RunMainQueue();
  EXPECT_TRUE(WalkSimpleListeners().empty());

  // The two lists are apart.
  bridge_->AddAdvanceMessageListener(listener_);
  RunMainQueue();
  EXPECT_TRUE(WalkSimpleListeners().empty());
  __block int advanced = 0;
  bridge_->ForEachAdvanceMessageListener(^(id listener) {
    ++advanced;
  });
  EXPECT_EQ(1, advanced);
  bridge_->RemoveAdvanceMessageListener(listener_);
  RunMainQueue();
  advanced = 0;
  bridge_->ForEachAdvanceMessageListener(^(id listener) {
    ++advanced;
  });
  EXPECT_EQ(0, advanced);
}

TEST_F(JOVEngineObserverTest, ListenersChangingTheListDuringAWalkChangeTheNextWalk) {
  JOVRecordingListener* second = [[[JOVRecordingListener alloc] init] autorelease];
  JOVRecordingListener* added = [[[JOVRecordingListener alloc] init] autorelease];
  std::shared_ptr<JOVEngineObserver> bridge = bridge_;
  // The first listener removes itself and adds another when it is called.
  listener_->onEvent_ = Block_copy(^(JOVRecordingListener* self_listener) {
    bridge->RemoveSimpleMessageListener(self_listener);
    bridge->AddSimpleMessageListener(added);
  });
  bridge_->AddSimpleMessageListener(listener_);
  bridge_->AddSimpleMessageListener(second);
  RunMainQueue();

  WalkSimpleListeners();
  // The walk in progress reached both of its listeners.
  EXPECT_EQ(1u, listener_->events_.size());
  EXPECT_EQ(1u, second->events_.size());
  EXPECT_TRUE(added->events_.empty());

  RunMainQueue();
  WalkSimpleListeners();
  EXPECT_EQ(1u, listener_->events_.size());
  EXPECT_EQ(2u, second->events_.size());
  EXPECT_EQ(1u, added->events_.size());
}

TEST_F(JOVEngineObserverTest, TasksOfAGoneBridgeAreDropped) {
  bridge_->SetSDKListener(listener_);
  bridge_->OnConnected();
  bridge_->AddSimpleMessageListener(listener_);
  bridge_.reset();
  EXPECT_EQ(2u, RunMainQueue());
  EXPECT_TRUE(listener_->events_.empty());
}

}  // namespace
}  // namespace jov
