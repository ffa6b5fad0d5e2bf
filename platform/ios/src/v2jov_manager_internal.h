#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_INTERNAL_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/im_conversation.h"
#import "platform/ios/compat/retained.h"
#import "platform/ios/compat/weak.h"
#import "platform/ios/src/v2jov_manager.h"

class JOVEngineObserver;
@class JOVMessage;

// The manager's state beyond its public properties.
struct V2JOVManagerState {
  std::shared_ptr<JOVEngineObserver> engine_observer;

  // Offline push: the host's listener (weak), and whether the manager hears
  // the application's state changes to report them.
  std::mutex apns_lock;
  jov::compat::Weak<id> apns_listener;
  std::atomic<bool> reports_application_state{false};

  // Signaling. The listeners (weak proxies) change under the lock, from any
  // thread. The open invitations belong to the main queue and to the
  // session they were opened in: each logout and uninitialisation, and
  // each login that the core completes for another user than the
  // session's, starts a new session, which finds the table empty and in
  // which the timers and late answers of earlier ones do nothing. A login
  // that fails, or logs the same user in again, keeps the session.
  std::mutex signaling_lock;
  jov::compat::Retained<NSMutableArray*> signaling_listeners =
      jov::compat::Retained<NSMutableArray*>::Adopt(
          [[NSMutableArray alloc] init]);
  // The user of the session (under the lock); empty after a logout.
  std::string signaling_user;
  std::atomic<uint64_t> signaling_session{0};
  jov::compat::Retained<NSMutableDictionary*> invitations =
      jov::compat::Retained<NSMutableDictionary*>::Adopt(
          [[NSMutableDictionary alloc] init]);
  uint64_t invitations_session = 0;
};

// What the library's own categories of the manager use.
@interface V2JOVManager (Internal)
// The bridge the manager made and registered with the engine.
- (std::shared_ptr<JOVEngineObserver>)engineObserver;
@end

@interface V2JOVManager (SignalingSession)
// Ends the signaling of the current login: its invitations are dropped,
// and its timers and pending answers change nothing any more.
- (void)startSignalingSession;
// The core logged |user| in: a new session starts unless the session
// already is that user's. Any thread.
- (void)signalingUserLoggedIn:(const std::string&)user;
@end

@interface V2JOVManager (Sending)
// Sends |message| as it stands, unchecked. The core's stamp (id, sender,
// client time, random value, the sender's nick name and face) is written
// into the record at once, which then reads sending and read; its id is
// returned. Later, on the main queue: any number of progress calls, then
// the record refreshed from the core's final message (and, after a failure,
// marked failed), then exactly one success or failure call. The record and
// the blocks are held until then.
- (NSString*)sendMessage:(JOVMessage*)message
                progress:(V2JOVProgress)progress
                    succ:(V2JOVSucc)succ
                    fail:(V2JOVFail)fail;
@end

@interface V2JOVManager (ConversationKey)
// The core's key of a conversation id: "c2c_<user id>" one-to-one,
// "group_<group id>" group (the rest taken as it is, even empty). nil and
// the empty string give type 3, any other id type 0, both with an empty id:
// kinds the core refuses.
- (im::ConversationKey)getConversationKey:(NSString*)conversationID;
@end

// The kind of device the library runs on, as the core's instance type
// (im::InstanceType): an iPad or any other iOS device.
uint32_t JOVDeviceInstanceType();

// Public conversations (V2JOVConversation) of the core's, in order; null
// entries are left out. Autoreleased.
NSArray* JOVPublicConversationList(
    const std::vector<std::unique_ptr<im::Conversation>>& conversations);

@interface V2JOVManager (Testing)
// Lets the next sharedInstance make a new manager (with a new bridge,
// registered with the engine then in use), and the once-per-process step of
// initialisation run again. The dropped manager stops watching the network
// and leaves the notification center.
+ (void)resetSharedInstanceForTesting;
@end

// The key of the library's version in the user defaults' "FenwoSDKInfos".
FOUNDATION_EXPORT NSString* const kJOVCrashReporterProductKey;

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_INTERNAL_H_
