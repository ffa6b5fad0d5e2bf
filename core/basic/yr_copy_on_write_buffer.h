#ifndef CORE_BASIC_YR_COPY_ON_WRITE_BUFFER_H_
#define CORE_BASIC_YR_COPY_ON_WRITE_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <type_traits>

#include "core/basic/yr_buffer.h"

namespace im {
namespace basic {

// The byte buffer of packets, bodies and stored blobs. Copies share one
// storage block; the block is copied only when a holder changes the bytes
// while others still share it. A buffer without storage is empty.
//
// A buffer object is used by one thread at a time; buffers cross threads by
// value or by move, and the shared count is atomic.
class YRCopyOnWriteBuffer {
 public:
  YRCopyOnWriteBuffer();
  // |size| bytes (no storage for 0).
  explicit YRCopyOnWriteBuffer(size_t size);
  // |size| zero bytes with at least |capacity| room (no storage when both are
  // 0).
  YRCopyOnWriteBuffer(size_t size, size_t capacity);
  // A copy of |length| bytes (no storage for 0).
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  YRCopyOnWriteBuffer(const T* data, size_t length)
      : YRCopyOnWriteBuffer(FromBytes(),
                            reinterpret_cast<const uint8_t*>(data),
                            length) {}

  // Copies share the storage; no bytes are copied.
  YRCopyOnWriteBuffer(const YRCopyOnWriteBuffer& other);
  YRCopyOnWriteBuffer& operator=(const YRCopyOnWriteBuffer& other);
  // Moves take the other's storage and leave it empty.
  YRCopyOnWriteBuffer(YRCopyOnWriteBuffer&& other) noexcept;
  YRCopyOnWriteBuffer& operator=(YRCopyOnWriteBuffer&& other) noexcept;

  ~YRCopyOnWriteBuffer();

  // Read-only bytes; null when empty.
  template <typename T = uint8_t,
            typename = std::enable_if_t<internal::kIsByteLike<T>>>
  const T* cdata() const {
    return storage_ ? reinterpret_cast<const T*>(storage_->data()) : nullptr;
  }
  // The same bytes, writable. This does not unshare: a write through it is
  // seen by every holder of the storage. Write only into a buffer just made,
  // resized or set (each of which unshares).
  template <typename T = uint8_t,
            typename = std::enable_if_t<internal::kIsByteLike<T>>>
  T* data() {
    return storage_ ? reinterpret_cast<T*>(storage_->data()) : nullptr;
  }

  size_t size() const { return storage_ ? storage_->size() : 0; }
  size_t capacity() const { return storage_ ? storage_->capacity() : 0; }
  bool empty() const { return size() == 0; }

  // Replaces the contents. A storage held alone is reused; a shared one is
  // left to its other holders.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  void SetData(const T* data, size_t length) {
    SetBytes(reinterpret_cast<const uint8_t*>(data), length);
  }
  // Appends, unsharing first.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  void AppendData(const T* data, size_t length) {
    AppendBytes(reinterpret_cast<const uint8_t*>(data), length);
  }

  // Sets the byte count, unsharing first; growth adds zero bytes.
  void SetSize(size_t size);
  // Makes room for |capacity| bytes, unsharing first when it must grow.
  void EnsureCapacity(size_t capacity);
  // Makes this buffer the only holder of a storage with at least |capacity|
  // room.
  void CloneDataIfReferenced(size_t capacity);

 private:
  struct FromBytes {};
  YRCopyOnWriteBuffer(FromBytes, const uint8_t* data, size_t length);

  void SetBytes(const uint8_t* data, size_t length);
  void AppendBytes(const uint8_t* data, size_t length);
  bool HeldAlone() const { return storage_.use_count() == 1; }

  std::shared_ptr<YRBuffer> storage_;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_YR_COPY_ON_WRITE_BUFFER_H_
