#ifndef PLATFORM_IOS_COMPAT_APPLICATION_H_
#define PLATFORM_IOS_COMPAT_APPLICATION_H_

#import <Foundation/Foundation.h>

// The application's state changes, in place of UIKit's UIApplication
// notifications (same names). The host posts them to the default
// notification center when its application goes to the background or
// becomes active again.

FOUNDATION_EXPORT NSString* const UIApplicationDidEnterBackgroundNotification;
FOUNDATION_EXPORT NSString* const UIApplicationDidBecomeActiveNotification;

// The application object, in place of UIKit's UIApplication for what the
// library asks of it (same selectors): background tasks and the icon badge.
// Linux has no system that grants and expires background time: a task stays
// open until the library ends it or the host expires the open tasks (as the
// system does when the granted time runs out). Thread-safe.

typedef NSUInteger JOVBackgroundTaskIdentifier;
// Never the identifier of a task.
FOUNDATION_EXPORT const JOVBackgroundTaskIdentifier JOVBackgroundTaskInvalid;

struct JOVApplicationState;

@interface JOVApplication : NSObject {
 @private
  struct JOVApplicationState* _state;
}

// The process's application object, made on first use.
+ (JOVApplication*)sharedApplication;

// Opens a task and returns its identifier (1, 2, ...); |handler| (copied;
// may be nil) runs if the task is expired while open.
- (JOVBackgroundTaskIdentifier)beginBackgroundTaskWithExpirationHandler:
    (void (^)(void))handler;
// Ends an open task; any other identifier is ignored.
- (void)endBackgroundTask:(JOVBackgroundTaskIdentifier)identifier;

// The number shown on the application's icon; 0 at first.
@property(nonatomic, assign) NSInteger applicationIconBadgeNumber;

// The identifiers of the open tasks, in the order they were opened.
- (NSArray<NSNumber*>*)openBackgroundTasks;
// Runs the expiration handler of every task open now, oldest first, on the
// calling thread; a task its handler does not end stays open.
- (void)expireBackgroundTasks;
// No open task, a badge of 0 and identifiers from 1 again; for tests.
- (void)resetForTesting;

@end

#endif  // PLATFORM_IOS_COMPAT_APPLICATION_H_
