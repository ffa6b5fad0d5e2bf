#ifndef CORE_FILELOG_PTR_BUFFER_H_
#define CORE_FILELOG_PTR_BUFFER_H_

#include <stddef.h>
#include <sys/types.h>

// A view of memory owned elsewhere: a pointer, a write position, the length
// of the bytes in use and the maximum length of the memory. The last 16
// bytes of a view are never written through Write(data, length, at).
class YRCPtrBuffer {
 public:
  enum TSeek {
    kSeekStart = 0,
    kSeekCur = 1,
    kSeekEnd = 2,
  };

  YRCPtrBuffer();
  YRCPtrBuffer(void* ptr, size_t length, size_t max_length);
  ~YRCPtrBuffer();
  YRCPtrBuffer(const YRCPtrBuffer&) = delete;
  YRCPtrBuffer& operator=(const YRCPtrBuffer&) = delete;

  // Writes at the position; the position then advances by |length| (and is
  // clamped to the length).
  void Write(const void* data, size_t length);
  // Writes at |at| without moving the position.
  void Write(const void* data, size_t length, off_t at);
  // Writes a zero-terminated text without its terminator.
  void Write(const char* text);

  void Seek(off_t offset, TSeek origin = kSeekCur);
  // Sets position and length together; the length is capped at the maximum.
  void Length(off_t pos, size_t length);

  void* Ptr() const { return ptr_; }
  void* PosPtr() const;
  off_t Pos() const { return pos_; }
  size_t Length() const { return length_; }
  size_t MaxLength() const { return max_length_; }

  void Attach(void* ptr, size_t length, size_t max_length);
  void Attach(void* ptr, size_t length);
  void Reset();

  // Bytes at the end of a view that Write(data, length, at) leaves alone.
  static constexpr size_t kReservedTail = 16;

 private:
  unsigned char* ptr_ = nullptr;
  off_t pos_ = 0;
  size_t length_ = 0;
  size_t max_length_ = 0;
};

#endif  // CORE_FILELOG_PTR_BUFFER_H_
