#ifndef BASE_MESSAGE_LOOP_MESSAGE_LOOP_CURRENT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_LOOP_CURRENT_H_

#include "base/message_loop/message_pump_io_ios.h"
#include "base/message_loop/message_pump_type.h"

namespace imbase {

class MessagePump;

namespace internal {

// What the current-loop handles need of a thread's sequence manager. The
// manager implements it and publishes the calling thread's one through
// SetGetCurrentLoopManagerFunction(); the handles know the manager only
// through this interface.
class CurrentLoopManager {
 public:
  virtual bool IsBoundToCurrentThread() const = 0;
  virtual bool IsType(MessagePumpType type) const = 0;
  virtual MessagePump* GetMessagePump() const = 0;

 protected:
  virtual ~CurrentLoopManager() = default;
};

// Returns the calling thread's manager, or null.
using GetCurrentLoopManagerFunction = CurrentLoopManager* (*)();
// Installs the function the handles ask; null uninstalls it, after which no
// thread has a current loop. Safe from any thread.
void SetGetCurrentLoopManagerFunction(GetCurrentLoopManagerFunction function);

}  // namespace internal

// The handle of the calling thread's loop: its sequence manager, or null.
class MessageLoopCurrent {
 public:
  // Told once before the thread's loop is destroyed.
  class DestructionObserver {
   public:
    virtual void WillDestroyCurrentMessageLoop() = 0;

   protected:
    virtual ~DestructionObserver() = default;
  };

  MessageLoopCurrent(const MessageLoopCurrent& other) = default;
  MessageLoopCurrent& operator=(const MessageLoopCurrent& other) = default;

  static MessageLoopCurrent Get();

  // True when the calling thread has a loop.
  explicit operator bool() const { return !!current_; }

 protected:
  explicit MessageLoopCurrent(internal::CurrentLoopManager* current)
      : current_(current) {}

  internal::CurrentLoopManager* current_;
};

// The handle of the calling thread's IO loop.
class MessageLoopCurrentForIO : public MessageLoopCurrent {
 public:
  // The calling thread must have a loop made for MessagePumpType::IO.
  static MessageLoopCurrentForIO Get();

  MessageLoopCurrentForIO* operator->() { return this; }

  // The thread's IO pump.
  MessagePumpIOSForIO* GetMessagePumpForIO() const;

  // Watches |fd| through the thread's IO pump; see
  // MessagePumpIOSForIO::WatchFileDescriptor(). On the loop's thread.
  bool WatchFileDescriptor(int fd,
                           bool persistent,
                           MessagePumpIOSForIO::Mode mode,
                           MessagePumpIOSForIO::FdWatchController* controller,
                           MessagePumpIOSForIO::FdWatcher* watcher);

 private:
  explicit MessageLoopCurrentForIO(internal::CurrentLoopManager* current)
      : MessageLoopCurrent(current) {}
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_MESSAGE_LOOP_CURRENT_H_
