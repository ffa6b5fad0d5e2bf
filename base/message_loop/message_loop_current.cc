/*
 * Finds the calling thread's loop by asking one process-wide function, and wraps the answer in a
 * small handle. The IO handle insists on a loop of the IO type and passes descriptor watches on to
 * that loop's pump. Each Get() asks afresh, and the handle then keeps the pointer it was given.
 */
#include "base/message_loop/message_loop_current.h"

#include <atomic>

#include "base/logging.h"
#include "base/message_loop/message_pump.h"

namespace imbase {

namespace {

std::atomic<internal::GetCurrentLoopManagerFunction> g_get_current_loop_manager{
    nullptr};

internal::CurrentLoopManager* GetCurrentLoopManager() {
  // Loaded once, so the null test and the call see the same function even if another thread
  // replaces it in between.
  internal::GetCurrentLoopManagerFunction function =
      g_get_current_loop_manager.load(std::memory_order_acquire);
  return function ? function() : nullptr;
}

}  // namespace

namespace internal {

void SetGetCurrentLoopManagerFunction(GetCurrentLoopManagerFunction function) {
  g_get_current_loop_manager.store(function, std::memory_order_release);
}

}  // namespace internal

// static
MessageLoopCurrent MessageLoopCurrent::Get() {
  return MessageLoopCurrent(GetCurrentLoopManager());
}

// static
MessageLoopCurrentForIO MessageLoopCurrentForIO::Get() {
  internal::CurrentLoopManager* sequence_manager = GetCurrentLoopManager();
  // Must precede IsType(), which is called through the pointer.
  CHECK(sequence_manager);
  CHECK(sequence_manager->IsType(MessagePumpType::IO));
  return MessageLoopCurrentForIO(sequence_manager);
}

MessagePumpIOSForIO* MessageLoopCurrentForIO::GetMessagePumpForIO() const {
  // The pump of an IO loop is always the IO pump.
  return static_cast<MessagePumpIOSForIO*>(current_->GetMessagePump());
}

bool MessageLoopCurrentForIO::WatchFileDescriptor(
    int fd,
    bool persistent,
    MessagePumpIOSForIO::Mode mode,
    MessagePumpIOSForIO::FdWatchController* controller,
    MessagePumpIOSForIO::FdWatcher* watcher) {
  CHECK(current_->IsBoundToCurrentThread());
  return GetMessagePumpForIO()->WatchFileDescriptor(fd, persistent, mode,
                                                    controller, watcher);
}

}  // namespace imbase
