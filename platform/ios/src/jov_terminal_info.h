#ifndef PLATFORM_IOS_SRC_JOV_TERMINAL_INFO_H_
#define PLATFORM_IOS_SRC_JOV_TERMINAL_INFO_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

// What the library tells the service about the device it runs on: the model
// and its marketing name, the system version, a new pseudo-random device id,
// and the usage figures of the quality report. The processor samplers keep
// their answer for 2000 ms, however often they are asked.

@interface JOVTerminalInfo : NSObject

// The device's model ("iPhone", "iPad").
+ (NSString*)terminalModel;
+ (NSString*)terminalVersion;
// A new random UUID: 36 upper-case hexadecimal digits and hyphens.
+ (NSString*)createUUID;
// The machine identifier ("iPhone13,2"); nil when it cannot be read.
+ (NSString*)platform;
// The marketing name of the machine identifier; the identifier itself when
// unknown; "<model> Simulator" on i386 and x86_64.
+ (NSString*)terminalType;
// A new device id of 36 characters in the form of a UUID, whose first 18
// characters depend only on the model and the system version.
+ (NSString*)terminalID;

// The application's memory footprint in megabytes; 0 when unreadable.
+ (float)appMemoryUsage;
// The application's processor use as a fraction of all processors.
+ (float)appCpuUsage;
// The system's processor load since the previous reading, as a fraction.
+ (float)systemCpuUsage;

// Forgets the samplers' answers and the previous reading, as in a fresh
// process; for tests that share one.
+ (void)resetSamplersForTesting;

@end

#ifdef __cplusplus
extern "C" {
#endif

// The monotonic clock in milliseconds.
int64_t tickCount(void);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IOS_SRC_JOV_TERMINAL_INFO_H_
