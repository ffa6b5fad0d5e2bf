#ifndef NET_BASE_IO_BUFFER_H_
#define NET_BASE_IO_BUFFER_H_

#include <stddef.h>

#include <memory>

#include "base/memory/free_deleter.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"

namespace imnet {

// A reference-counted heap block that socket operations read into and write
// from. A pending operation keeps its own reference until its callback runs.
// The contents are not cleared.
class IOBuffer : public imbase::RefCountedThreadSafe<IOBuffer> {
 public:
  // No data.
  IOBuffer();
  // An owned block of |size| (>= 0) bytes.
  explicit IOBuffer(int size);
  // As above; |size| must fit a signed 32-bit int.
  explicit IOBuffer(size_t size);

  char* data() const { return data_; }

 protected:
  friend class imbase::RefCountedThreadSafe<IOBuffer>;

  // Wraps memory the buffer does not own; the derived kind sets |data_| back
  // to null before this base is destroyed.
  explicit IOBuffer(char* data);

  virtual ~IOBuffer();

  char* data_;
};

// An owned block that knows its size.
class IOBufferWithSize : public IOBuffer {
 public:
  explicit IOBufferWithSize(int size);
  explicit IOBufferWithSize(size_t size);

  int size() const { return size_; }

 protected:
  ~IOBufferWithSize() override;

  int size_;
};

// A consuming view over another buffer, for writing a message in several
// partial writes: data() is the first byte not yet consumed.
class DrainableIOBuffer : public IOBuffer {
 public:
  DrainableIOBuffer(scoped_refptr<IOBuffer> base, int size);
  DrainableIOBuffer(scoped_refptr<IOBuffer> base, size_t size);

  // Consumes |bytes| more.
  void DidConsume(int bytes);
  // Bytes left to consume.
  int BytesRemaining() const;
  // Bytes consumed so far.
  int BytesConsumed() const;
  // Sets the consumed count (0 <= bytes <= size).
  void SetOffset(int bytes);
  int size() const { return size_; }

 private:
  ~DrainableIOBuffer() override;

  scoped_refptr<IOBuffer> base_;
  int size_;
  int used_;
};

// A resizable block with a movable write position, for accumulating partial
// reads: data() is the block start plus the offset.
class GrowableIOBuffer : public IOBuffer {
 public:
  GrowableIOBuffer();

  // Resizes the block, keeping its first bytes; pulls the offset down to the
  // new capacity when it is beyond it. The block may move.
  void SetCapacity(int capacity);
  int capacity() const { return capacity_; }

  // 0 <= offset <= capacity.
  void set_offset(int offset);
  int offset() const { return offset_; }

  int RemainingCapacity() const;
  char* StartOfBuffer() const;

 private:
  ~GrowableIOBuffer() override;

  std::unique_ptr<char, imbase::FreeDeleter> real_data_;
  int capacity_;
  int offset_;
};

}  // namespace imnet

#endif  // NET_BASE_IO_BUFFER_H_
