#ifndef CORE_BASIC_YR_BUFFER_H_
#define CORE_BASIC_YR_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <type_traits>

namespace im {
namespace basic {

namespace internal {

// Element types whose arrays may be viewed as raw bytes.
template <typename T>
inline constexpr bool kIsByteLike = sizeof(T) == 1 &&
                                    (std::is_integral_v<T> ||
                                     std::is_same_v<T, std::byte>);

// What OffsetIn() returns for bytes outside the range.
inline constexpr size_t kNotInRange = static_cast<size_t>(-1);

// The offset of |bytes| from |begin| when it lies in the |extent| bytes that
// start there, otherwise kNotInRange. A buffer handed bytes from its own
// storage uses it to find them again after that storage is replaced.
inline size_t OffsetIn(const uint8_t* begin,
                       size_t extent,
                       const uint8_t* bytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
  if (!first || at < first || at - first >= extent)
    return kNotInRange;
  return static_cast<size_t>(at - first);
}

}  // namespace internal

// An owned byte array with a size and a capacity. The array always holds one
// byte more than the capacity, so its contents can be read as a C string once
// a terminator is written after the bytes in use.
class YRBuffer {
 public:
  // |size| bytes in use and as much capacity.
  explicit YRBuffer(size_t size);
  // |size| bytes in use, capacity the larger of the two; all zero.
  YRBuffer(size_t size, size_t capacity);
  // A copy of |length| bytes; capacity |length|.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  YRBuffer(const T* data, size_t length)
      : YRBuffer(reinterpret_cast<const uint8_t*>(data), length, length) {}
  // A copy of |length| bytes; capacity the larger of |length| and |capacity|.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  YRBuffer(const T* data, size_t length, size_t capacity)
      : YRBuffer(FromBytes(),
                 reinterpret_cast<const uint8_t*>(data),
                 length,
                 capacity) {}

  YRBuffer(const YRBuffer&) = delete;
  YRBuffer& operator=(const YRBuffer&) = delete;
  ~YRBuffer();

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }

  // Replaces the contents with |length| bytes, growing with headroom.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  void SetData(const T* data, size_t length) {
    SetBytes(reinterpret_cast<const uint8_t*>(data), length);
  }
  // Appends |length| bytes, growing with headroom.
  template <typename T, typename = std::enable_if_t<internal::kIsByteLike<T>>>
  void AppendData(const T* data, size_t length) {
    AppendBytes(reinterpret_cast<const uint8_t*>(data), length);
  }

  // Grows with headroom to hold |size| bytes, then sets the size. Bytes gained
  // are zero when the storage was reallocated, otherwise what it held before.
  void SetSize(size_t size);
  // Grows, without headroom, to hold |capacity| bytes.
  void EnsureCapacity(size_t capacity);
  // Grows to hold |capacity| bytes; with |headroom| the new capacity is at
  // least one and a half times the old one, keeping repeated appends linear.
  void EnsureCapacityWithHeadroom(size_t capacity, bool headroom);

 private:
  struct FromBytes {};
  YRBuffer(FromBytes, const uint8_t* data, size_t length, size_t capacity);

  void SetBytes(const uint8_t* data, size_t length);
  void AppendBytes(const uint8_t* data, size_t length);

  uint64_t size_;
  uint64_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_YR_BUFFER_H_
