#ifndef TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_
#define TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#import "platform/ios/src/v2jov_manager.h"

// A listener of every kind that writes each call it receives as one line
// ("onConnectFailed:-1 err:lost") and notes whether it came on the main
// queue's thread. |onEvent|, when set, runs after each call is recorded.
@interface JOVRecordingListener
    : NSObject <V2JOVSDKListener, V2JOVGroupListener, V2JOVSimpleMsgListener,
                V2JOVAdvancedMsgListener> {
 @public
  std::vector<std::string> events_;
  bool all_on_main_thread_;
  void (^onEvent_)(JOVRecordingListener* listener);
  int* deallocs_;
}
- (void)record:(NSString*)event;
@end

#endif  // TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_
