#ifndef TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_
#define TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#import "platform/ios/src/v2jov_manager.h"

// A listener of every kind that writes each call it receives as one line
// ("onConnectFailed:-1 err:lost") and notes whether it came on the main
// queue's thread. |onEvent|, when set, runs after each call is recorded.
// With a |journal_|, each line also goes there, after |name_| and ": ", so
// that several listeners write one journal in the order they were called.
//
// Messages are written as "<msgID> <elemType> <text of the first element>";
// senders as "<userID>/<nickName>" (members "<userID>/<nameCard>"); data as
// "<length> bytes"; nil as "(nil)"; lists of friends, applications and user
// ids as "[<userID> ...]".
@interface JOVRecordingListener : NSObject <V2JOVSDKListener,
                                            V2JOVGroupListener,
                                            V2JOVFriendshipListener,
                                            V2JOVSimpleMsgListener,
                                            V2JOVAdvancedMsgListener,
                                            V2JOVSignalingListener> {
 @public
  std::vector<std::string> events_;
  bool all_on_main_thread_;
  void (^onEvent_)(JOVRecordingListener* listener);
  int* deallocs_;
  std::vector<std::string>* journal_;
  std::string name_;
  // The messages onRecvNewMessage: received, retained.
  NSMutableArray* messages_;
}
- (void)record:(NSString*)event;
@end

#endif  // TESTS_PLATFORM_IOS_SUPPORT_RECORDING_LISTENER_H_
