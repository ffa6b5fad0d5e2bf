#include "core/basic/yr_buffer.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace im {
namespace basic {

namespace {

// An array of |capacity| + 1 zero bytes.
std::unique_ptr<uint8_t[]> AllocateZeroed(size_t capacity) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[capacity + 1]());
}

}  // namespace

YRBuffer::YRBuffer(size_t size)
    : size_(size), capacity_(size), data_(AllocateZeroed(size)) {}

YRBuffer::YRBuffer(size_t size, size_t capacity)
    : size_(size),
      capacity_(std::max(size, capacity)),
      data_(AllocateZeroed(capacity_)) {}

YRBuffer::YRBuffer(FromBytes,
                   const uint8_t* data,
                   size_t length,
                   size_t capacity)
    : size_(length),
      capacity_(std::max(length, capacity)),
      data_(AllocateZeroed(capacity_)) {
  if (length)
    memcpy(data_.get(), data, length);
}

YRBuffer::~YRBuffer() = default;

void YRBuffer::SetBytes(const uint8_t* data, size_t length) {
  size_ = 0;
  AppendBytes(data, length);
}

void YRBuffer::AppendBytes(const uint8_t* data, size_t length) {
  const size_t new_size = size_ + length;
  if (!length) {
    size_ = new_size;
    return;
  }
  // The bytes may lie in this buffer's own storage (a buffer appended to
  // itself, or set from a part of itself): find them again after the
  // storage grows, and copy with memmove as the ranges may overlap.
  // The array holds capacity_ + 1 bytes.
  const size_t own_offset =
      internal::OffsetIn(data_.get(), capacity_ + 1, data);
  EnsureCapacityWithHeadroom(new_size, true);
  if (own_offset != internal::kNotInRange)
    data = data_.get() + own_offset;
  memmove(data_.get() + size_, data, length);
  size_ = new_size;
}

void YRBuffer::SetSize(size_t size) {
  EnsureCapacityWithHeadroom(size, true);
  size_ = size;
}

void YRBuffer::EnsureCapacity(size_t capacity) {
  EnsureCapacityWithHeadroom(capacity, false);
}

void YRBuffer::EnsureCapacityWithHeadroom(size_t capacity, bool headroom) {
  if (capacity <= capacity_)
    return;
  const size_t new_capacity =
      headroom ? std::max<size_t>(capacity, capacity_ + capacity_ / 2)
               : capacity;
  std::unique_ptr<uint8_t[]> new_data = AllocateZeroed(new_capacity);
  if (size_)
    memcpy(new_data.get(), data_.get(), size_);
  data_ = std::move(new_data);
  capacity_ = new_capacity;
}

}  // namespace basic
}  // namespace im
