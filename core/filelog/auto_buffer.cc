/*
 * Keeps bytes in one heap block that is enlarged as writes need it. The positional write grows the
 * block, copies, and raises the length only if it ends beyond it; the other write runs at the
 * current position and then seeks forward. Growing can move the block, so a pointer taken from Ptr
 * before a write may be stale after it.
 */
#include "core/filelog/auto_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/filelog/seek.h"
#include "core/filelog/yrc_assert.h"

YRCAutoBuffer::YRCAutoBuffer(size_t unit_size)
    : unit_size_(unit_size == 0 ? 1 : unit_size) {}

YRCAutoBuffer::~YRCAutoBuffer() {
  Reset();
}

void YRCAutoBuffer::Write(const void* data, size_t length) {
  Write(Pos(), data, length);
  Seek(static_cast<off_t>(length), kSeekCur);
}

void YRCAutoBuffer::Write(off_t at, const void* data, size_t length) {
  YRC_ASSERT(0 <= at);
  const off_t _nPos = at;
  YRC_ASSERT_TEXT((unsigned int)_nPos <= Length(),
                  "(unsigned int) _nPos <= Length()");
  YRC_ASSERT(nullptr != data || 0 == length);
  if (length == 0)
    return;
  const size_t end = static_cast<size_t>(at) + length;
  Grow(end);
  memcpy(ptr_ + at, data, length);
  length_ = std::max(length_, end);
}

void YRCAutoBuffer::Seek(off_t offset, TSeek origin) {
  pos_ = YRCSeekPosition(pos_, length_, offset, origin);
}

void* YRCAutoBuffer::Ptr(off_t offset) const {
  // Adding to a null pointer is undefined; an unwritten buffer answers null.
  return ptr_ ? ptr_ + offset : nullptr;
}

void YRCAutoBuffer::Reset() {
  free(ptr_);
  ptr_ = nullptr;
  pos_ = 0;
  length_ = 0;
  capacity_ = 0;
}

void YRCAutoBuffer::Grow(size_t needed) {
  if (needed <= capacity_)
    return;
  // Rounds up to whole units: with unit size 128, 130 needed bytes give 257 / 128 = 2 units, or
  // 256 bytes.
  const size_t units = (needed + unit_size_ - 1) / unit_size_;
  const size_t new_capacity = units * unit_size_;
  const size_t _len = new_capacity;
  YRC_ASSERT(_len <= 10 * 1024 * 1024);
  void* grown = realloc(ptr_, new_capacity);
  YRC_ASSERT(nullptr != grown);
  ptr_ = static_cast<unsigned char*>(grown);
  // realloc leaves the added tail undefined, so it is cleared here.
  memset(ptr_ + capacity_, 0, new_capacity - capacity_);
  capacity_ = new_capacity;
}
