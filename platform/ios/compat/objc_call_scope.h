#ifndef PLATFORM_IOS_COMPAT_OBJC_CALL_SCOPE_H_
#define PLATFORM_IOS_COMPAT_OBJC_CALL_SCOPE_H_

@class NSAutoreleasePool;

// Foundation on GNUstep may be used only on threads it knows. The core's
// threads are plain pthreads, so every call from them into Objective-C code
// (completions, observer events, log lines) runs inside a ScopedObjCCall:
// the first one on a thread registers the thread with GNUstep (and the
// thread is unregistered when it exits), and each one keeps an autorelease
// pool for its scope.

namespace jov {
namespace compat {

// Sets up the Objective-C runtime for the layer; idempotent. Runs on the
// first use of the main queue or of a ScopedObjCCall. On the process's first
// thread it makes that thread GNUstep's main thread, so a host calls it
// there before other threads use the layer (an Objective-C host's own use of
// Foundation on that thread does the same). Stops the process when the
// blocks runtime in use cannot copy blocks (a link order fault, see
// cmake/jov_objc.cmake).
void InitializeObjCRuntime();

// Registers the calling thread with GNUstep unless it is known already.
void EnsureThreadRegistered();

class ScopedObjCCall {
 public:
  ScopedObjCCall();
  ~ScopedObjCCall();
  ScopedObjCCall(const ScopedObjCCall&) = delete;
  ScopedObjCCall& operator=(const ScopedObjCCall&) = delete;

 private:
  NSAutoreleasePool* pool_;
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_OBJC_CALL_SCOPE_H_
