#import "platform/ios/compat/device.h"

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"
#include "platform/ios/compat/retained.h"

namespace {

jov::compat::Override<jov::compat::Retained<JOVDevice*>>& SetDevice() {
  static imbase::NoDestructor<
      jov::compat::Override<jov::compat::Retained<JOVDevice*>>>
      device;
  return *device;
}

}  // namespace

@implementation JOVDevice

@synthesize model = _model;
@synthesize systemVersion = _systemVersion;
@synthesize userInterfaceIdiom = _userInterfaceIdiom;

+ (JOVDevice*)currentDevice {
  if (auto set = SetDevice().Get())
    return [[set->get() retain] autorelease];
  return [[[JOVDevice alloc] initWithModel:@"iPhone"
                             systemVersion:@"14.0"
                        userInterfaceIdiom:JOVUserInterfaceIdiomPhone]
      autorelease];
}

+ (void)setCurrentDevice:(JOVDevice*)device {
  if (device)
    SetDevice().Set(jov::compat::Retained<JOVDevice*>(device));
  else
    SetDevice().Clear();
}

- (instancetype)initWithModel:(NSString*)model
                systemVersion:(NSString*)systemVersion
           userInterfaceIdiom:(JOVUserInterfaceIdiom)idiom {
  if ((self = [super init])) {
    _model = [model copy];
    _systemVersion = [systemVersion copy];
    _userInterfaceIdiom = idiom;
  }
  return self;
}

- (void)dealloc {
  [_model release];
  [_systemVersion release];
  [super dealloc];
}

@end
