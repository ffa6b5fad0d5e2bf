#import "platform/ios/src/jov_log.h"

#import "platform/ios/src/jov_convert.h"
#include "platform/ios/src/jov_engine.h"

namespace jov {

void WriteLogLine(im::LogLevel level,
                  const char* file,
                  const char* function,
                  int line,
                  NSString* text) {
  Engine::Get()->WriteLog(level, file, function, line,
                          [JOVConvert convertToNativeString:text]);
}

}  // namespace jov
