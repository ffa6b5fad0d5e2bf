#ifndef PLATFORM_IOS_SRC_JOV_LOG_H_
#define PLATFORM_IOS_SRC_JOV_LOG_H_

#import <Foundation/Foundation.h>

#include "core/include/im_def.h"

// The layer's own lines of the library's log, written through the engine on
// the caller's thread with the caller's source file, function and line.

namespace jov {

void WriteLogLine(im::LogLevel level,
                  const char* file,
                  const char* function,
                  int line,
                  NSString* text);

}  // namespace jov

// JOV_LOG(im::LogLevel::kError, @"invalid userID:%@", user_id);
#define JOV_LOG(level, format, ...)                     \
  ::jov::WriteLogLine(level, __FILE__, __func__, __LINE__, \
                      [NSString stringWithFormat:format, ##__VA_ARGS__])

#endif  // PLATFORM_IOS_SRC_JOV_LOG_H_
