#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_INTERNAL_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_INTERNAL_H_

#import <Foundation/Foundation.h>

#include <memory>

#import "platform/ios/src/v2jov_manager.h"

class JOVEngineObserver;

// What the library's own categories of the manager use.
@interface V2JOVManager (Internal)
// The bridge the manager made and registered with the engine.
- (std::shared_ptr<JOVEngineObserver>)engineObserver;
@end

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
