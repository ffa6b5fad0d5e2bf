#ifndef CORE_COMMON_UTIL_ORDERED_FILE_WRITER_H_
#define CORE_COMMON_UTIL_ORDERED_FILE_WRITER_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/time/time.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace common {
namespace util {

// Keeps one file as the last change asked for, while the writes themselves
// (a write and its sync may block for long) run on threads of their own
// (PostBlockingTaskAndReply): one write at a time, and a change never
// undoes a later one that landed first. Each change takes its place in
// line on the asking sequence (NextGeneration) and is carried out anywhere.
class OrderedFileWriter
    : public std::enable_shared_from_this<OrderedFileWriter> {
 public:
  // On the asking sequence, in the order of the changes.
  uint64_t NextGeneration() { return ++generations_; }

  // Any thread: replaces the file at |path| with |bytes|
  // (ReplaceFilePrivately), or removes it when |bytes| is null, unless a
  // later change was carried out already.
  void Apply(uint64_t generation,
             const std::string& path,
             const basic::YRCopyOnWriteBuffer* bytes);

  // Takes the next place in line and carries the change out on a thread of
  // its own.
  void Post(const std::string& path,
            std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes);

  // Any thread: waits until every change posted so far has been carried out
  // (or skipped), at most |timeout|; false when some were still under way.
  bool WaitForPosted(imbase::TimeDelta timeout);

  // Called when a wait starts while changes are under way (a test may let
  // them through there); null removes it.
  using WaitHook = void (*)();
  static void SetWaitHookForTesting(WaitHook hook);

 private:
  void FinishPosted();

  std::atomic<uint64_t> generations_{0};
  // Held while a change is carried out.
  std::mutex lock_;
  uint64_t applied_ = 0;
  // Guards |posted_|: the posted changes not carried out yet.
  std::mutex posted_lock_;
  std::condition_variable posted_done_;
  size_t posted_ = 0;
};

}  // namespace util
}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_UTIL_ORDERED_FILE_WRITER_H_
