/*
 * Tracks a position and a length over borrowed memory and bounds what is copied into it. The
 * positional Write copies and grows the length; the sequential one calls it and then moves the
 * position through YRCSeekPosition.
 */
#include "core/filelog/ptr_buffer.h"

#include <string.h>

#include <algorithm>

#include "core/filelog/seek.h"
#include "core/filelog/yrc_assert.h"

YRCPtrBuffer::YRCPtrBuffer() = default;

YRCPtrBuffer::YRCPtrBuffer(void* ptr, size_t length, size_t max_length) {
  Attach(ptr, length, max_length);
}

YRCPtrBuffer::~YRCPtrBuffer() = default;

void YRCPtrBuffer::Write(const void* data, size_t length) {
  // The order matters: the seek is clamped to the length, which the write has to extend first.
  Write(data, length, Pos());
  Seek(static_cast<off_t>(length), kSeekCur);
}

void YRCPtrBuffer::Write(const void* data, size_t length, off_t at) {
  YRC_ASSERT(nullptr != data);
  YRC_ASSERT(0 <= at);
  const off_t _nPos = at;
  YRC_ASSERT_TEXT((unsigned int)_nPos <= Length(),
                  "(unsigned int) _nPos <= Length()");
  size_t copy_len = 0;
  // With a maximum of 100, 84 bytes are writable. Writing 20 bytes at 70 copies 14, drops the rest
  // silently and sets the length to 84.
  const size_t writable =
      max_length_ > kReservedTail ? max_length_ - kReservedTail : 0;
  if (static_cast<size_t>(at) < writable)
    copy_len = std::min(length, writable - static_cast<size_t>(at));
  if (copy_len > 0)
    memcpy(ptr_ + at, data, copy_len);
  // Overwriting bytes inside the used part never shortens it.
  length_ = std::max(length_, static_cast<size_t>(at) + copy_len);
}

void YRCPtrBuffer::Write(const char* text) {
  YRC_ASSERT(nullptr != text);
  Write(text, strlen(text));
}

void YRCPtrBuffer::Seek(off_t offset, TSeek origin) {
  pos_ = YRCSeekPosition(pos_, length_, offset, origin);
}

void YRCPtrBuffer::Length(off_t pos, size_t length) {
  // Capped first, so the position is checked against the length actually stored.
  length_ = std::min(length, max_length_);
  YRC_ASSERT(0 <= pos);
  YRC_ASSERT((size_t)pos <= length_);
  pos_ = pos;
}

void* YRCPtrBuffer::PosPtr() const {
  return ptr_ ? ptr_ + pos_ : nullptr;
}

void YRCPtrBuffer::Attach(void* ptr, size_t length, size_t max_length) {
  ptr_ = static_cast<unsigned char*>(ptr);
  pos_ = 0;
  length_ = length;
  max_length_ = max_length;
  YRC_ASSERT(length_ <= max_length_);
}

void YRCPtrBuffer::Attach(void* ptr, size_t length) {
  Attach(ptr, length, length);
}

void YRCPtrBuffer::Reset() {
  ptr_ = nullptr;
  pos_ = 0;
  length_ = 0;
  max_length_ = 0;
}
