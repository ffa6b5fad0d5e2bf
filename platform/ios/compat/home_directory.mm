#import "platform/ios/compat/home_directory.h"

#import <Foundation/Foundation.h>

#include <stdlib.h>

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"
#include "platform/ios/compat/retained.h"

namespace jov {
namespace compat {

namespace {

Override<Retained<NSString*>>& OverrideValue() {
  static imbase::NoDestructor<Override<Retained<NSString*>>> value;
  return *value;
}

}  // namespace

NSString* HomeDirectory() {
  if (auto set = OverrideValue().Get())
    return [[set->get() retain] autorelease];
  const char* home = getenv("HOME");
  NSString* from_environment =
      home && home[0] == '/' ? [NSString stringWithUTF8String:home] : nil;
  return from_environment ? from_environment : NSHomeDirectory();
}

void SetHomeDirectoryOverride(NSString* path) {
  if (!path) {
    OverrideValue().Clear();
    return;
  }
  OverrideValue().Set(Retained<NSString*>::Adopt([path copy]));
}

}  // namespace compat
}  // namespace jov
