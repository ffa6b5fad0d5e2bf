#ifndef PLATFORM_IOS_COMPAT_APPLICATION_H_
#define PLATFORM_IOS_COMPAT_APPLICATION_H_

#import <Foundation/Foundation.h>

// The application's state changes, in place of UIKit's UIApplication
// notifications (same names). The host posts them to the default
// notification center when its application goes to the background or
// becomes active again.

FOUNDATION_EXPORT NSString* const UIApplicationDidEnterBackgroundNotification;
FOUNDATION_EXPORT NSString* const UIApplicationDidBecomeActiveNotification;

#endif  // PLATFORM_IOS_COMPAT_APPLICATION_H_
