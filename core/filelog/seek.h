#ifndef CORE_FILELOG_SEEK_H_
#define CORE_FILELOG_SEEK_H_

#include <stddef.h>
#include <sys/types.h>

// Where a seek in one of the logger's buffers lands: |offset| from the start
// (origin 0), the current position (1) or the end (2), kept within
// [0, length].
off_t YRCSeekPosition(off_t current, size_t length, off_t offset, int origin);

#endif  // CORE_FILELOG_SEEK_H_
