#ifndef TESTS_PLATFORM_IOS_SUPPORT_DEALLOC_FLAG_H_
#define TESTS_PLATFORM_IOS_SUPPORT_DEALLOC_FLAG_H_

#import <Foundation/Foundation.h>

// An object that counts its own deallocation into |deallocs_|.
@interface JOVTestDeallocFlag : NSObject {
 @public
  int* deallocs_;
}
// An autoreleased object counting into |deallocs|.
+ (instancetype)flagCountingInto:(int*)deallocs;
@end

#endif  // TESTS_PLATFORM_IOS_SUPPORT_DEALLOC_FLAG_H_
