#import "platform/ios/compat/application.h"

NSString* const UIApplicationDidEnterBackgroundNotification =
    @"UIApplicationDidEnterBackgroundNotification";
NSString* const UIApplicationDidBecomeActiveNotification =
    @"UIApplicationDidBecomeActiveNotification";
