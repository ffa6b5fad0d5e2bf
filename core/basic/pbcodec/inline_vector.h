#ifndef CORE_BASIC_PBCODEC_INLINE_VECTOR_H_
#define CORE_BASIC_PBCODEC_INLINE_VECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <new>
#include <utility>

namespace im {
namespace basic {
namespace internal {

// A vector whose first N elements live inside the object, so that the small
// messages the codecs handle cost no allocation for their field stores. It
// grows onto the heap like std::vector. Only what the codec needs: append,
// index, clear. Growing moves the elements, so pointers and references into
// it are invalidated by an append, as with std::vector.
template <typename T, uint32_t N>
class InlineVector {
 public:
  InlineVector() = default;
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;
  ~InlineVector() {
    clear();
    if (data_ != InlineData())
      ::operator delete(data_);
  }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](uint32_t i) { return data_[i]; }
  const T& operator[](uint32_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_)
      return GrowAndEmplace(std::forward<Args>(args)...);
    T* slot = ::new (static_cast<void*>(data_ + size_))
        T(std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

  // Makes room for |capacity| elements at least, so that appending up to
  // that many moves nothing.
  void reserve(uint32_t capacity) {
    if (capacity > capacity_)
      Regrow(capacity);
  }

  // Destroys the elements from |size| on; the storage stays for reuse.
  void truncate(uint32_t size) {
    if (size >= size_)
      return;
    std::destroy(data_ + size, data_ + size_);
    size_ = size;
  }
  void clear() { truncate(0); }

 private:
  T* InlineData() { return reinterpret_cast<T*>(inline_); }

  template <typename... Args>
  T& GrowAndEmplace(Args&&... args) {
    const uint32_t capacity = capacity_ ? capacity_ * 2 : 4;
    T* data = static_cast<T*>(::operator new(sizeof(T) * capacity));
    // The new element first: the arguments may refer to an old element.
    T* slot =
        ::new (static_cast<void*>(data + size_)) T(std::forward<Args>(args)...);
    MoveTo(data, capacity);
    ++size_;
    return *slot;
  }

  void Regrow(uint32_t capacity) {
    T* data = static_cast<T*>(::operator new(sizeof(T) * capacity));
    MoveTo(data, capacity);
  }

  // Moves the elements into |data| of |capacity| and takes it as storage.
  void MoveTo(T* data, uint32_t capacity) {
    for (uint32_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(data + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_ != InlineData())
      ::operator delete(data_);
    data_ = data;
    capacity_ = capacity;
  }

  T* data_ = InlineData();
  uint32_t size_ = 0;
  uint32_t capacity_ = N;
  alignas(T) unsigned char inline_[N ? N * sizeof(T) : 1];
};

}  // namespace internal
}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_INLINE_VECTOR_H_
