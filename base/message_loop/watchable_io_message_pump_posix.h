#ifndef BASE_MESSAGE_LOOP_WATCHABLE_IO_MESSAGE_PUMP_POSIX_H_
#define BASE_MESSAGE_LOOP_WATCHABLE_IO_MESSAGE_PUMP_POSIX_H_

#include "base/location.h"

namespace imbase {

// What the pumps that watch file descriptors share: the watch modes, the
// interface of whoever is told about readiness, and the interface of a
// watch's handle.
class WatchableIOMessagePumpPosix {
 public:
  enum Mode {
    WATCH_READ = 1 << 0,
    WATCH_WRITE = 1 << 1,
    WATCH_READ_WRITE = WATCH_READ | WATCH_WRITE,
  };

  // Told, on the pump's thread and between tasks, that a descriptor can be
  // read or written without blocking.
  class FdWatcher {
   public:
    virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
    virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;

   protected:
    // Never deleted through this interface.
    virtual ~FdWatcher() = default;
  };

  // The handle of one watch, owned by the caller.
  class FdWatchControllerInterface {
   public:
    explicit FdWatchControllerInterface(const Location& from_here)
        : created_from_location_(from_here) {}
    FdWatchControllerInterface(const FdWatchControllerInterface&) = delete;
    FdWatchControllerInterface& operator=(const FdWatchControllerInterface&) =
        delete;
    virtual ~FdWatchControllerInterface() = default;

    // Stops the watch; true when it is stopped (always, here).
    virtual bool StopWatchingFileDescriptor() = 0;

    // The code that asked for the watch.
    const Location& created_from_location() const {
      return created_from_location_;
    }

   private:
    const Location created_from_location_;
  };
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_WATCHABLE_IO_MESSAGE_PUMP_POSIX_H_
