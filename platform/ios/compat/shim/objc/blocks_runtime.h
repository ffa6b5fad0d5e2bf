#ifndef PLATFORM_IOS_COMPAT_SHIM_OBJC_BLOCKS_RUNTIME_H_
#define PLATFORM_IOS_COMPAT_SHIM_OBJC_BLOCKS_RUNTIME_H_

// GNUstep's Foundation includes this header of another Objective-C runtime
// whenever blocks are on; with the GCC runtime the blocks functions come from
// libBlocksRuntime.
#include <Block.h>

#endif  // PLATFORM_IOS_COMPAT_SHIM_OBJC_BLOCKS_RUNTIME_H_
