/*
 * Turns an origin and an offset into a buffer position, clamping instead of failing.
 */
#include "core/filelog/seek.h"

#include "core/filelog/yrc_assert.h"

off_t YRCSeekPosition(off_t current, size_t length, off_t offset, int origin) {
  off_t base = 0;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = current;
      break;
    case 2:
      base = static_cast<off_t>(length);
      break;
    default:
      YRC_ASSERT(false && "seek origin");
  }
  // With length 10 and current position 4, an offset of 20 ends at 10 and one of -6 at 0.
  off_t pos = base + offset;
  if (pos < 0)
    pos = 0;
  if (pos > static_cast<off_t>(length))
    pos = static_cast<off_t>(length);
  return pos;
}
