#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include "platform/ios/compat/objc_call_scope.h"

// Leaks that belong to the Objective-C runtime and to GNUstep, not to this
// library: class tables and method lists the runtime builds as classes load
// (every allocation made inside libobjc, +initialize included), and objects
// GNUstep makes once and keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:NSLogv\n";
}

// Death tests re-run the test program from its start, which is the only safe
// way once other threads exist.
int main(int argc, char** argv) {
  jov::compat::InitializeObjCRuntime();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
