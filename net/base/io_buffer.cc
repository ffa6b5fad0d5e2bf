/*
 * Implements the memory blocks behind socket reads and writes, in which data_ is the current
 * position and the base destructor runs delete[] on it. The plain and sized kinds own that memory.
 * The draining and growing kinds point data_ into a block held by another member, so their
 * destructors null it before the base destructor runs.
 */
#include "net/base/io_buffer.h"

#include <limits.h>
#include <stdlib.h>

#include <utility>

#include "base/logging.h"

namespace imnet {

namespace {

// A size that must fit a signed 32-bit int; anything larger is a programming
// error.
int CheckedSize(size_t size) {
  CHECK_LE(size, static_cast<size_t>(INT_MAX));
  return static_cast<int>(size);
}

}  // namespace

IOBuffer::IOBuffer() : data_(nullptr) {}

IOBuffer::IOBuffer(int size) {
  CHECK_GE(size, 0);
  data_ = new char[size];
}

IOBuffer::IOBuffer(size_t size) : IOBuffer(CheckedSize(size)) {}

IOBuffer::IOBuffer(char* data) : data_(data) {}

IOBuffer::~IOBuffer() {
  delete[] data_;
  data_ = nullptr;
}

IOBufferWithSize::IOBufferWithSize(int size) : IOBuffer(size), size_(size) {}

IOBufferWithSize::IOBufferWithSize(size_t size)
    : IOBufferWithSize(CheckedSize(size)) {}

IOBufferWithSize::~IOBufferWithSize() = default;

// The base class is initialised before the members, so base->data() is read before std::move
// empties the pointer.
DrainableIOBuffer::DrainableIOBuffer(scoped_refptr<IOBuffer> base, int size)
    : IOBuffer(base->data()), base_(std::move(base)), size_(size), used_(0) {
  CHECK_GE(size, 0);
}

DrainableIOBuffer::DrainableIOBuffer(scoped_refptr<IOBuffer> base, size_t size)
    : DrainableIOBuffer(std::move(base), CheckedSize(size)) {}

void DrainableIOBuffer::DidConsume(int bytes) {
  // SetOffset takes a position from the start of the base: of 100 bytes, consuming 30 and then 20
  // sets 50 and leaves 50.
  SetOffset(used_ + bytes);
}

int DrainableIOBuffer::BytesRemaining() const {
  return size_ - used_;
}

int DrainableIOBuffer::BytesConsumed() const {
  return used_;
}

void DrainableIOBuffer::SetOffset(int bytes) {
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, size_);
  used_ = bytes;
  data_ = base_->data() + used_;
}

DrainableIOBuffer::~DrainableIOBuffer() {
  // The memory belongs to |base_|; keep the base destructor off it.
  data_ = nullptr;
}

GrowableIOBuffer::GrowableIOBuffer()
    : IOBuffer(static_cast<char*>(nullptr)), capacity_(0), offset_(0) {}

void GrowableIOBuffer::SetCapacity(int capacity) {
  CHECK_GE(capacity, 0);
  if (capacity == 0) {
    real_data_.reset();
  } else {
    char* grown = static_cast<char*>(
        realloc(real_data_.get(), static_cast<size_t>(capacity)));
    // The old block stays valid when realloc fails; running out of memory
    // here is fatal rather than a silently shorter buffer.
    CHECK(grown) << "out of memory growing an IO buffer to " << capacity;
    (void)real_data_.release();
    // The old pointer had to be released first, because realloc has already disposed of that block
    // and reset would free it again.
    real_data_.reset(grown);
  }
  // Stored before set_offset, which checks against it. That call is needed even for an unchanged
  // offset, since the block may have moved and data_ must follow. Shrinking from 100 to 50 with
  // offset 80 leaves offset 50 and no remaining room.
  capacity_ = capacity;
  if (offset_ > capacity)
    set_offset(capacity);
  else
    set_offset(offset_);
}

void GrowableIOBuffer::set_offset(int offset) {
  CHECK_GE(offset, 0);
  CHECK_LE(offset, capacity_);
  offset_ = offset;
  data_ = real_data_.get() + offset;
}

int GrowableIOBuffer::RemainingCapacity() const {
  return capacity_ - offset_;
}

char* GrowableIOBuffer::StartOfBuffer() const {
  return real_data_.get();
}

GrowableIOBuffer::~GrowableIOBuffer() {
  data_ = nullptr;
}

}  // namespace imnet
