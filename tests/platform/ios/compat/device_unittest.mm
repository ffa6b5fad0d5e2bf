#import "platform/ios/compat/device.h"

#import <Foundation/Foundation.h>

#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using DeviceTest = testing::ObjCTest;

TEST_F(DeviceTest, DefaultsToAnIphoneAndCanBeReplaced) {
  JOVDevice* device = [JOVDevice currentDevice];
  EXPECT_NSEQ(@"iPhone", [device model]);
  EXPECT_NSEQ(@"14.0", [device systemVersion]);
  EXPECT_EQ(JOVUserInterfaceIdiomPhone, [device userInterfaceIdiom]);

  NSMutableString* model = [NSMutableString stringWithString:@"iPad"];
  JOVDevice* pad = [[JOVDevice alloc] initWithModel:model
                                      systemVersion:@"9.3"
                                 userInterfaceIdiom:JOVUserInterfaceIdiomPad];
  [model appendString:@" Pro"];  // Copied at init.
  [JOVDevice setCurrentDevice:pad];
  [pad release];
  EXPECT_NSEQ(@"iPad", [[JOVDevice currentDevice] model]);
  EXPECT_NSEQ(@"9.3", [[JOVDevice currentDevice] systemVersion]);
  EXPECT_EQ(JOVUserInterfaceIdiomPad,
            [[JOVDevice currentDevice] userInterfaceIdiom]);

  [JOVDevice setCurrentDevice:nil];
  EXPECT_NSEQ(@"iPhone", [[JOVDevice currentDevice] model]);
}

}  // namespace
}  // namespace compat
}  // namespace jov
