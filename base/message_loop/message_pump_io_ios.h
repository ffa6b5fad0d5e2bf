#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_IO_IOS_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_IO_IOS_H_

#include <stdint.h>

#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop/message_pump_run_loop.h"
#include "base/message_loop/platform_run_loop.h"
#include "base/message_loop/watchable_io_message_pump_posix.h"
#include "base/threading/thread_checker.h"

namespace imbase {

// The IO pump: runs like MessagePumpNSRunLoop and in addition tells watchers,
// on its own thread and between tasks, when a descriptor can be read or
// written without blocking. Each watch is a descriptor object of the thread's
// run loop; several watches may share one descriptor (a socket watches its
// descriptor for reading and for writing through two controllers).
class MessagePumpIOSForIO : public MessagePumpNSRunLoop,
                            public WatchableIOMessagePumpPosix {
 public:
  // The handle of one watch, normally a member of the watcher. Idle until
  // its first successful watch, then watching until stopped or destroyed.
  class FdWatchController : public FdWatchControllerInterface {
   public:
    explicit FdWatchController(const Location& from_here);
    FdWatchController(const FdWatchController&) = delete;
    FdWatchController& operator=(const FdWatchController&) = delete;
    // Stops the watch first.
    ~FdWatchController() override;

    // Always true; harmless on a controller that does not watch.
    bool StopWatchingFileDescriptor() override;

   private:
    friend class MessagePumpIOSForIO;

    // Owns a descriptor object; letting go of one invalidates it first, so
    // it delivers nothing more whoever else still holds it.
    class ScopedFdRef {
     public:
      ScopedFdRef() = default;
      ScopedFdRef(const ScopedFdRef&) = delete;
      ScopedFdRef& operator=(const ScopedFdRef&) = delete;
      ~ScopedFdRef() { reset(); }

      PlatformRunLoop::FileDescriptor* get() const { return ref_.get(); }
      bool is_valid() const { return !!ref_; }
      void reset(scoped_refptr<PlatformRunLoop::FileDescriptor> ref = nullptr);

     private:
      scoped_refptr<PlatformRunLoop::FileDescriptor> ref_;
    };

    // Takes the new descriptor object and its source.
    void Init(scoped_refptr<PlatformRunLoop::FileDescriptor> fdref,
              uint32_t callback_types,
              scoped_refptr<PlatformRunLoop::Source> fd_source,
              bool is_persistent);
    void set_watcher(FdWatcher* watcher) { watcher_ = watcher; }
    void set_pump(WeakPtr<MessagePumpIOSForIO> pump);
    MessagePumpIOSForIO* pump() const;

    void OnFileCanReadWithoutBlocking(int fd, MessagePumpIOSForIO* pump);
    void OnFileCanWriteWithoutBlocking(int fd, MessagePumpIOSForIO* pump);

    // Re-armed after every event when true; one event only when false.
    bool is_persistent_ = false;
    ScopedFdRef fdref_;
    // The kinds watched (PlatformRunLoop::FileDescriptor call-back types).
    uint32_t callback_types_ = 0;
    scoped_refptr<PlatformRunLoop::Source> fd_source_;
    // Empty once the pump is going away.
    WeakPtr<MessagePumpIOSForIO> pump_;
    FdWatcher* watcher_ = nullptr;
  };

  MessagePumpIOSForIO();
  MessagePumpIOSForIO(const MessagePumpIOSForIO&) = delete;
  MessagePumpIOSForIO& operator=(const MessagePumpIOSForIO&) = delete;
  ~MessagePumpIOSForIO() override;

  // Starts watching |fd| for |mode|, or adds |mode| to the running watch of
  // |controller|. False, leaving the controller as it was, when the
  // descriptor object cannot be made, when |controller| watches another
  // descriptor, or when |persistent| differs from its watch. On the pump's
  // thread.
  bool WatchFileDescriptor(int fd,
                           bool persistent,
                           int mode,
                           FdWatchController* controller,
                           FdWatcher* delegate);

  void RemoveRunLoopSource(PlatformRunLoop::Source* source);

 private:
  static void HandleFdIOEvent(PlatformRunLoop::FileDescriptor* fdref,
                              uint32_t callback_types,
                              void* context);

  ThreadChecker watch_file_descriptor_caller_checker_;
  // Last, so destroyed first: controllers that outlive the pump see it gone.
  WeakPtrFactory<MessagePumpIOSForIO> weak_factory_{this};
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_IO_IOS_H_
