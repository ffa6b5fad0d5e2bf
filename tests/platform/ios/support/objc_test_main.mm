#import <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include "platform/ios/compat/objc_call_scope.h"

// Leaks that belong to the Objective-C runtime and to GNUstep, not to this
// library: the class tables and method lists the runtime builds as classes
// load, the objects GNUstep makes once, in its classes' +initialize, and
// the formatter state NSLog makes on its first use; all are kept for the
// life of the process. Every such allocation has the runtime or NSLog on
// its stack; an object this library allocates does not (a class's
// +initialize has run before its +alloc).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:NSLogv\n"
         "leak:MakeGNUstepCachesOnce\n";
}

// GNUstep makes some of its state on first use and keeps it unreachable
// (the description of a date leaves a block of its time zone state behind
// once). Made here once, before any test, where the suppression above
// names them.
__attribute__((noinline)) void MakeGNUstepCachesOnce() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [[NSDate dateWithTimeIntervalSince1970:0] description];
  [pool drain];
}

// The suppressions need whole allocation stacks, and GNUstep and the
// runtime are built without frame pointers, which stops the fast unwinder
// at their first frame.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// GNUstep and the runtime take their own locks in orders ThreadSanitizer
// cannot see as safe (they are not built with it).
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libobjc.so\n"
         "deadlock:libgnustep-base.so\n";
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

// Death tests re-run the test program from its start, which is the only safe
// way once other threads exist.
int main(int argc, char** argv) {
  jov::compat::InitializeObjCRuntime();
  MakeGNUstepCachesOnce();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
