/*
 * Carries out file replacements and removals on blocking threads while the newest change decides
 * the file's final state. Post takes a generation on the calling sequence and counts the change as
 * posted; its task then applies it under one lock and counts it off, which wakes WaitForPosted.
 */
#include "core/common/util/ordered_file_writer.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {
namespace util {

namespace {

std::atomic<OrderedFileWriter::WaitHook> g_wait_hook{nullptr};

}  // namespace

void OrderedFileWriter::Apply(uint64_t generation,
                              const std::string& path,
                              const basic::YRCopyOnWriteBuffer* bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  // Tasks may get the lock out of order: if generation 3 landed first, applied_ is 3 and a late 2
  // is skipped.
  if (generation <= applied_)
    return;
  applied_ = generation;
  if (bytes)
    ReplaceFilePrivately(path, bytes->cdata(), bytes->size());
  else
    unlink(path.c_str());
}

void OrderedFileWriter::Post(
    const std::string& path,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes) {
  {
    // Counted before the task exists, so FinishPosted cannot take the count below zero and a wait
    // that follows sees this change.
    std::lock_guard<std::mutex> hold(posted_lock_);
    ++posted_;
  }
  PostBlockingTaskAndReply(
      FROM_HERE,
      imbase::BindOnce(
          [](std::shared_ptr<OrderedFileWriter> writer, uint64_t generation,
             const std::string& path,
             std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes) {
            writer->Apply(generation, path, bytes.get());
            writer->FinishPosted();
          },
          shared_from_this(), NextGeneration(), path, std::move(bytes)),
      imbase::DoNothing());
}

void OrderedFileWriter::FinishPosted() {
  std::lock_guard<std::mutex> hold(posted_lock_);
  --posted_;
  if (posted_ == 0)
    posted_done_.notify_all();
}

bool OrderedFileWriter::WaitForPosted(imbase::TimeDelta timeout) {
  std::unique_lock<std::mutex> hold(posted_lock_);
  if (posted_ == 0)
    return true;
  if (WaitHook hook = g_wait_hook.load()) {
    // Released because the hook may let changes finish, and FinishPosted needs this lock.
    hold.unlock();
    hook();
    hold.lock();
  }
  return posted_done_.wait_for(
      hold, std::chrono::microseconds(timeout.InMicroseconds()),
      [this] { return posted_ == 0; });
}

// static
void OrderedFileWriter::SetWaitHookForTesting(WaitHook hook) {
  g_wait_hook.store(hook);
}

}  // namespace util
}  // namespace common
}  // namespace im
