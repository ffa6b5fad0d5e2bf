#import "platform/ios/compat/home_directory.h"

#import <Foundation/Foundation.h>

#include <stdlib.h>

#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using HomeDirectoryTest = testing::ObjCTest;

TEST_F(HomeDirectoryTest, OverrideThenHomeVariableThenAccountHome) {
  setenv("HOME", "/tmp/jov_home_variable", 1);
  EXPECT_NSEQ(@"/tmp/jov_home_variable", HomeDirectory());

  NSMutableString* path = [NSMutableString stringWithString:@"/tmp/jov_set"];
  SetHomeDirectoryOverride(path);
  [path appendString:@"_changed"];  // The override is a copy.
  EXPECT_NSEQ(@"/tmp/jov_set", HomeDirectory());

  SetHomeDirectoryOverride(nil);
  EXPECT_NSEQ(@"/tmp/jov_home_variable", HomeDirectory());

  // A relative or empty $HOME is not a home.
  for (const char* value : {"relative/home", ""}) {
    setenv("HOME", value, 1);
    EXPECT_NSEQ(NSHomeDirectory(), HomeDirectory()) << value;
  }
  unsetenv("HOME");
  EXPECT_NSEQ(NSHomeDirectory(), HomeDirectory());
}

}  // namespace
}  // namespace compat
}  // namespace jov
