#import "tests/platform/ios/support/recording_listener.h"

#include <Block.h>

#import "platform/ios/compat/main_queue.h"

@implementation JOVRecordingListener

- (instancetype)init {
  if ((self = [super init]))
    all_on_main_thread_ = true;
  return self;
}

- (void)dealloc {
  if (onEvent_)
    Block_release(onEvent_);
  if (deallocs_)
    ++*deallocs_;
  [super dealloc];
}

- (void)record:(NSString*)event {
  events_.push_back([event UTF8String]);
  if (!jov::compat::IsMainThread())
    all_on_main_thread_ = false;
  if (onEvent_)
    onEvent_(self);
}

- (void)onConnecting {
  [self record:@"onConnecting"];
}

- (void)onConnectSuccess {
  [self record:@"onConnectSuccess"];
}

- (void)onConnectFailed:(int)code err:(NSString*)err {
  [self record:[NSString stringWithFormat:@"onConnectFailed:%d err:%@", code,
                                          err ? err : @"(nil)"]];
}

- (void)onKickedOffline {
  [self record:@"onKickedOffline"];
}

- (void)onUserSigExpired {
  [self record:@"onUserSigExpired"];
}

@end
