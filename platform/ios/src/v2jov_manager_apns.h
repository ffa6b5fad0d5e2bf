#ifndef PLATFORM_IOS_SRC_V2JOV_MANAGER_APNS_H_
#define PLATFORM_IOS_SRC_V2JOV_MANAGER_APNS_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#import "platform/ios/src/v2jov_manager.h"

// Offline push: the device's push token registered with the service, and
// the application's state changes reported to it, so that the service
// pushes while the application is in the background, with the unread count
// the icon badge shows.

@interface V2JOVAPNSConfig : NSObject {
 @private
  int32_t _businessID;
  NSData* _token;
}
// The id under which the service knows the application's push
// certificate; not 0.
@property(nonatomic, assign) int32_t businessID;
// The device's push token, as bytes; not nil.
@property(nonatomic, retain) NSData* token;
@end

@protocol V2JOVAPNSListener <NSObject>
@optional
// The unread count to show on the icon badge and to report to the service
// when the application goes to the background; without this method the
// library's total unread count is used.
- (uint32_t)onSetAPPUnreadCount;
@end

@interface V2JOVManager (APNS)

// Kept weakly, in place of the previous one.
@property(nonatomic, readonly) id<V2JOVAPNSListener> apnsListener;
- (void)setAPNSListener:(id<V2JOVAPNSListener>)apnsListener;

// Registers the token with the service, and from then on (until unInitSDK)
// reports each time the application goes to the background (setting the
// icon badge to the unread count) and becomes active again. Calling it again
// registers the token again; the reports are made once per change.
- (void)setAPNS:(V2JOVAPNSConfig*)config
           succ:(V2JOVSucc)succ
           fail:(V2JOVFail)fail;

// Handlers of the application's state changes, on the main thread (the
// library registers them itself).
- (void)enterBackground;
- (void)becomeActive;

@end

#endif  // PLATFORM_IOS_SRC_V2JOV_MANAGER_APNS_H_
