#ifndef PLATFORM_IOS_SRC_JOV_CONVERT_H_
#define PLATFORM_IOS_SRC_JOV_CONVERT_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <string>

#include "core/include/im_def.h"

// The one place where the programming interface's records cross into the
// core's data classes and back: class methods only, no state. A conversion
// copies; it calls no engine operation, never fails and never logs. The
// conversions of messages, groups, friends and conversations are added to
// this class beside these basic ones.

@interface JOVConvert : NSObject

// ---- Text and bytes ----
// Every text field of every conversion crosses through the first two, every
// byte field through the other two.

// nil for an empty text, or for bytes that are not UTF-8; otherwise the text
// up to its first zero byte. |text| is only read; nullptr counts as empty.
+ (NSString*)convertToOCString:(const std::string*)text;
// The UTF-8 bytes up to the string's first zero character; empty for nil,
// and for a string that has no UTF-8 form (one holding a lone surrogate).
// Never raises.
+ (std::string)convertToNativeString:(NSString*)text;
// Never nil: empty data for an empty (or null) byte string.
+ (NSData*)convertToOCData:(const std::string*)bytes;
// Exactly the data's bytes, zero bytes included; empty for nil.
+ (std::string)convertToNativeData:(NSData*)data;

// ---- Numbers ----

// Element types 1 (text) to 10 (merged forward) are the same numbers on
// both sides; every other value is 0.
+ (NSInteger)convertToOCElementType:(im::ElementType)type;
+ (im::ElementType)convertToNativeElementType:(NSInteger)type;

// Public levels 3 debug, 4 info, 5 warn and 6 error select the same core
// level; every other value turns the library's log off (core level 0).
+ (im::LogLevel)convertToNativeLogLevel:(NSInteger)level;

// Core login states 1 logged in, 2 logging in and 3 logged out keep their
// number; 4 (logging out) and every other value read as 3.
+ (NSInteger)convertToOCLoginStatus:(int32_t)status;

@end

#endif  // PLATFORM_IOS_SRC_JOV_CONVERT_H_
