#import "tests/platform/ios/support/dealloc_flag.h"

@implementation JOVTestDeallocFlag

+ (instancetype)flagCountingInto:(int*)deallocs {
  JOVTestDeallocFlag* flag = [[[self alloc] init] autorelease];
  flag->deallocs_ = deallocs;
  return flag;
}

- (void)dealloc {
  if (deallocs_)
    ++*deallocs_;
  [super dealloc];
}

@end
