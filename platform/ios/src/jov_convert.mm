#import "platform/ios/src/jov_convert.h"

#include <string.h>

@implementation JOVConvert

+ (NSString*)convertToOCString:(const std::string*)text {
  if (!text || text->empty())
    return nil;
  // Stops at the first zero byte; nil for bytes that are not UTF-8.
  return [NSString stringWithUTF8String:text->c_str()];
}

+ (std::string)convertToNativeString:(NSString*)text {
  if (!text)
    return std::string();
  // A string without a UTF-8 form (a lone surrogate, as left by cutting a
  // surrogate pair) gives no data here, where UTF8String raises on GNUstep
  // (and leaks the string when it is mutable) and answers NULL on Apple.
  NSData* data = nil;
  @try {
    data = [text dataUsingEncoding:NSUTF8StringEncoding];
  } @catch (NSException* exception) {
    data = nil;
  }
  if (!data)
    return std::string();
  const char* bytes = static_cast<const char*>([data bytes]);
  return std::string(bytes, strnlen(bytes, [data length]));
}

+ (NSData*)convertToOCData:(const std::string*)bytes {
  if (!bytes || bytes->empty())
    return [NSData data];
  return [NSData dataWithBytes:bytes->data() length:bytes->size()];
}

+ (std::string)convertToNativeData:(NSData*)data {
  if (!data || [data length] == 0)
    return std::string();
  return std::string(static_cast<const char*>([data bytes]), [data length]);
}

+ (NSInteger)convertToOCElementType:(im::ElementType)type {
  const int32_t value = static_cast<int32_t>(type);
  return value >= static_cast<int32_t>(im::ElementType::kText) &&
                 value <= static_cast<int32_t>(im::ElementType::kRelay)
             ? value
             : 0;
}

+ (im::ElementType)convertToNativeElementType:(NSInteger)type {
  return type >= static_cast<NSInteger>(im::ElementType::kText) &&
                 type <= static_cast<NSInteger>(im::ElementType::kRelay)
             ? static_cast<im::ElementType>(type)
             : im::ElementType{};
}

+ (im::LogLevel)convertToNativeLogLevel:(NSInteger)level {
  switch (level) {
    case 3:
      return im::LogLevel::kDebug;
    case 4:
      return im::LogLevel::kInfo;
    case 5:
      return im::LogLevel::kWarn;
    case 6:
      return im::LogLevel::kError;
    default:
      return im::LogLevel::kNone;
  }
}

+ (NSInteger)convertToOCLoginStatus:(int32_t)status {
  switch (status) {
    case 1:  // Logged in.
      return 1;
    case 2:  // Logging in.
      return 2;
    default:  // Logged out (3), logging out (4) and anything else.
      return 3;
  }
}

@end
