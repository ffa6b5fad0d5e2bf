#ifndef PLATFORM_IOS_COMPAT_DEVICE_H_
#define PLATFORM_IOS_COMPAT_DEVICE_H_

#import <Foundation/Foundation.h>

// The device the library runs on, in place of UIKit's UIDevice (same
// selectors). Linux has no device model of its own: unless the host sets
// another, the current device is an iPhone ("iPhone", system version "14.0",
// phone idiom), the kind of client this library is known to the service as.

typedef NS_ENUM(NSInteger, JOVUserInterfaceIdiom) {
  JOVUserInterfaceIdiomUnspecified = -1,
  JOVUserInterfaceIdiomPhone = 0,
  JOVUserInterfaceIdiomPad = 1,
};

@interface JOVDevice : NSObject {
 @private
  NSString* _model;
  NSString* _systemVersion;
  JOVUserInterfaceIdiom _userInterfaceIdiom;
}

+ (JOVDevice*)currentDevice;
// Makes |device| the current device (retained); nil restores the default.
+ (void)setCurrentDevice:(JOVDevice*)device;

- (instancetype)initWithModel:(NSString*)model
                systemVersion:(NSString*)systemVersion
           userInterfaceIdiom:(JOVUserInterfaceIdiom)idiom;

@property(nonatomic, readonly, copy) NSString* model;
@property(nonatomic, readonly, copy) NSString* systemVersion;
@property(nonatomic, readonly) JOVUserInterfaceIdiom userInterfaceIdiom;

@end

#endif  // PLATFORM_IOS_COMPAT_DEVICE_H_
