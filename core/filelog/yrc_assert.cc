/*
 * Reports a failed check and ends the process; the flush comes first because the trap runs no exit
 * handlers.
 */
#include "core/filelog/yrc_assert.h"

#include <stdio.h>

namespace yrc_internal {

void AssertFailed(const char* file,
                  int line,
                  const char* func,
                  const char* expression) {
  fprintf(stderr, "[yrc] %s:%d, %s: Check failed: %s\n", file, line, func,
          expression);
  fflush(stderr);
  __builtin_trap();
}

}  // namespace yrc_internal
