#ifndef CORE_FILELOG_AUTO_BUFFER_H_
#define CORE_FILELOG_AUTO_BUFFER_H_

#include <stddef.h>
#include <sys/types.h>

// A growable heap buffer. Its capacity is always a whole number of growth
// units and the bytes between length and capacity are zero. It never grows
// beyond kMaxCapacity bytes.
class YRCAutoBuffer {
 public:
  enum TSeek {
    kSeekStart = 0,
    kSeekCur = 1,
    kSeekEnd = 2,
  };

  static constexpr size_t kMaxCapacity = 10 * 1024 * 1024;

  explicit YRCAutoBuffer(size_t unit_size = 128);
  ~YRCAutoBuffer();
  YRCAutoBuffer(const YRCAutoBuffer&) = delete;
  YRCAutoBuffer& operator=(const YRCAutoBuffer&) = delete;

  // Writes at the position, which then advances by |length|.
  void Write(const void* data, size_t length);
  // Writes at |at| without moving the position.
  void Write(off_t at, const void* data, size_t length);

  void Seek(off_t offset, TSeek origin = kSeekCur);

  // Pointer plus |offset|; null while nothing was ever written.
  void* Ptr(off_t offset = 0) const;
  off_t Pos() const { return pos_; }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }

  // Frees the memory; every field goes back to zero.
  void Reset();

 private:
  void Grow(size_t needed);

  unsigned char* ptr_ = nullptr;
  off_t pos_ = 0;
  size_t length_ = 0;
  size_t capacity_ = 0;
  const size_t unit_size_;
};

#endif  // CORE_FILELOG_AUTO_BUFFER_H_
