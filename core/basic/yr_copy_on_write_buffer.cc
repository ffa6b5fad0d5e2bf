/*
 * Implements copy-on-write over a shared_ptr to a YRBuffer: copying a buffer only raises the use
 * count, and a null pointer stands for no storage. The changing methods handle the null case
 * first, then ask HeldAlone() whether the block can be changed in place; if not, they put a fresh
 * block in storage_ and leave the old one to its other holders. Appends and changes of size or
 * capacity do this through CloneDataIfReferenced().
 */
#include "core/basic/yr_copy_on_write_buffer.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>

namespace im {
namespace basic {

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer() = default;

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer(size_t size)
    : storage_(size ? std::make_shared<YRBuffer>(size) : nullptr) {}

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer(size_t size, size_t capacity)
    : storage_((size || capacity) ? std::make_shared<YRBuffer>(size, capacity)
                                  : nullptr) {}

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer(FromBytes,
                                         const uint8_t* data,
                                         size_t length) {
  // Returning here keeps memcpy from being called with a null |data| and a length of 0.
  if (!length)
    return;
  storage_ = std::make_shared<YRBuffer>(length, length);
  memcpy(storage_->data(), data, length);
}

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer(const YRCopyOnWriteBuffer& other) =
    default;

YRCopyOnWriteBuffer& YRCopyOnWriteBuffer::operator=(
    const YRCopyOnWriteBuffer& other) {
  if (&other != this)
    storage_ = other.storage_;
  return *this;
}

YRCopyOnWriteBuffer::YRCopyOnWriteBuffer(YRCopyOnWriteBuffer&& other) noexcept
    : storage_(std::move(other.storage_)) {}

YRCopyOnWriteBuffer& YRCopyOnWriteBuffer::operator=(
    YRCopyOnWriteBuffer&& other) noexcept {
  if (&other != this)
    storage_ = std::move(other.storage_);
  return *this;
}

YRCopyOnWriteBuffer::~YRCopyOnWriteBuffer() = default;

void YRCopyOnWriteBuffer::SetBytes(const uint8_t* data, size_t length) {
  if (!storage_) {
    if (length)
      storage_ = std::make_shared<YRBuffer>(data, length);
    return;
  }
  if (HeldAlone()) {
    storage_->SetData(data, length);
    return;
  }
  // Shared: the other holders keep the old bytes.
  storage_ = std::make_shared<YRBuffer>(data, length, storage_->capacity());
}

void YRCopyOnWriteBuffer::AppendBytes(const uint8_t* data, size_t length) {
  if (!storage_) {
    storage_ = std::make_shared<YRBuffer>(data, length);
    return;
  }
  // The bytes may be this buffer's own (a buffer appended to itself): the
  // storage they lie in can be replaced or grown below, so find them again
  // afterwards by their offset.
  const size_t own_offset =
      length ? internal::OffsetIn(storage_->data(), storage_->size(), data)
             : internal::kNotInRange;
  // Room for the result is made before the append, and a larger present capacity is kept: with
  // size 10 and capacity 16, adding 4 bytes asks for max(16, 14) = 16, adding 10 asks for 20.
  CloneDataIfReferenced(
      std::max(storage_->capacity(), storage_->size() + length));
  if (own_offset != internal::kNotInRange)
    data = storage_->data() + own_offset;
  storage_->AppendData(data, length);
}

void YRCopyOnWriteBuffer::SetSize(size_t size) {
  if (!storage_) {
    if (size)
      storage_ = std::make_shared<YRBuffer>(size);
    return;
  }
  CloneDataIfReferenced(storage_->capacity());
  storage_->SetSize(size);
}

void YRCopyOnWriteBuffer::EnsureCapacity(size_t capacity) {
  if (!storage_) {
    if (capacity)
      storage_ = std::make_shared<YRBuffer>(0, capacity);
    return;
  }
  // A block that is already large enough stays shared, since no byte changes; only growth
  // unshares.
  if (storage_->capacity() >= capacity)
    return;
  CloneDataIfReferenced(capacity);
  storage_->EnsureCapacity(capacity);
}

void YRCopyOnWriteBuffer::CloneDataIfReferenced(size_t capacity) {
  if (!storage_) {
    if (capacity)
      storage_ = std::make_shared<YRBuffer>(0, capacity);
    return;
  }
  if (HeldAlone()) {
    storage_->EnsureCapacity(capacity);
    return;
  }
  // The copy is complete before the assignment drops this buffer's reference to the old block, so
  // the source bytes last long enough.
  storage_ =
      std::make_shared<YRBuffer>(storage_->data(), storage_->size(), capacity);
}

}  // namespace basic
}  // namespace im
