#import "platform/ios/compat/objc_call_scope.h"

#import <Foundation/Foundation.h>

#include <Block.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/ios/compat/once_guard.h"

namespace jov {
namespace compat {

namespace {

// Unregisters, at thread exit, a thread that EnsureThreadRegistered
// registered. Thread-local destructors run before the thread's keys are
// destroyed, so GNUstep still finds its per-thread state.
class ThreadRegistration {
 public:
  ThreadRegistration() = default;
  ThreadRegistration(const ThreadRegistration&) = delete;
  ThreadRegistration& operator=(const ThreadRegistration&) = delete;
  ~ThreadRegistration() {
    if (registered_by_us_)
      GSUnregisterCurrentThread();
  }

  void Ensure() {
    if (checked_)
      return;
    checked_ = true;
    registered_by_us_ = GSRegisterCurrentThread();
  }

 private:
  bool checked_ = false;
  bool registered_by_us_ = false;
};

thread_local ThreadRegistration t_registration;

bool BlockCopyLeavesTheStack() {
  int marker = 1;
  int (^on_stack)(void) = ^{
    return marker;
  };
  int (^copied)(void) = Block_copy(on_stack);
  const bool moved =
      reinterpret_cast<void*>(copied) != reinterpret_cast<void*>(on_stack);
  Block_release(copied);
  return moved;
}

}  // namespace

void InitializeObjCRuntime() {
  static OnceGuard blocks_checked;
  blocks_checked.Run([] {
    CHECK(BlockCopyLeavesTheStack())
        << "Block_copy does not copy blocks: libBlocksRuntime must be linked "
           "before gnustep-base";
  });
  // GNUstep takes the thread that first asks for its thread object as its
  // main thread; that must be the process's first thread.
  if (gettid() == getpid()) {
    static OnceGuard main_thread_known;
    main_thread_known.Run([] { GSCurrentThread(); });
  }
}

void EnsureThreadRegistered() {
  InitializeObjCRuntime();
  t_registration.Ensure();
}

ScopedObjCCall::ScopedObjCCall() {
  EnsureThreadRegistered();
  pool_ = [[NSAutoreleasePool alloc] init];
}

ScopedObjCCall::~ScopedObjCCall() {
  [pool_ drain];
}

}  // namespace compat
}  // namespace jov
