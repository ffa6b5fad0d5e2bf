#ifndef BASE_THREADING_THREAD_H_
#define BASE_THREADING_THREAD_H_

#include <stddef.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/message_loop/message_pump_type.h"
#include "base/message_loop/timer_slack.h"
#include "base/sequence_checker.h"
#include "base/single_thread_task_runner.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"

namespace imbase {

class RunLoop;

// A named worker thread that owns a whole task-scheduling stack: a sequence
// manager with one task queue ("default_tq"), the thread controller that
// drives it and a message pump of the chosen type. The new thread runs one
// RunLoop until it is stopped; other threads reach it only by posting to
// task_runner().
//
//   Thread thread("db_thread");
//   thread.StartWithOptions(Thread::Options(MessagePumpType::IO, 0));
//   thread.task_runner()->PostTask(FROM_HERE, BindOnce(&Open, path));
//   ...
//   thread.Stop();  // runs what was posted before, then joins
//
// Stopping posts a quit request that takes effect when the thread is idle:
// every task posted before it, and every immediate task those post, runs
// first; a delayed task that is not due by then is destroyed unrun.
//
// Start, Stop, DetachFromSequence and the destructor belong to the owning
// sequence (the first that starts the object, until DetachFromSequence);
// GetThreadId, IsRunning and task_runner may be called from any thread.
// Stop and the destructor must not be called on the thread itself.
class Thread : PlatformThread::Delegate {
 public:
  // Owns a thread's scheduling stack. Made on the starting thread, bound and
  // destroyed on the new thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;

    virtual scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() = 0;

    // On the new thread, before it runs any task.
    virtual void BindToCurrentThread(TimerSlack timer_slack) = 0;
  };

  struct Options {
    using MessagePumpFactory =
        RepeatingCallback<std::unique_ptr<MessagePump>()>;

    Options();
    Options(MessagePumpType type, size_t size);
    Options(Options&& other);
    Options& operator=(Options&& other);
    ~Options();

    // The pump made on the new thread when no factory is given.
    MessagePumpType message_pump_type = MessagePumpType::DEFAULT;

    // An unbound delegate to use instead of the standard one; the thread
    // takes ownership. Not together with |message_pump_factory|.
    Delegate* delegate = nullptr;

    TimerSlack timer_slack = TIMER_SLACK_NONE;

    // When set, makes the pump, and the type becomes CUSTOM.
    MessagePumpFactory message_pump_factory;

    // 0 for the platform's default.
    size_t stack_size = 0;

    ThreadPriority priority = ThreadPriority::NORMAL;

    // False makes a thread that can never be joined or stopped.
    bool joinable = true;
  };

  explicit Thread(const std::string& name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Stops the thread.
  ~Thread() override;

  // StartWithOptions(Options()).
  bool Start();

  // Prepares the scheduling stack and creates the thread; returns without
  // waiting for it to run. Tasks may be posted to task_runner() at once;
  // they run once the thread has bound. Returns false, logging "failed to
  // create thread", when the thread cannot be created; the object is then
  // stopped and may be started again.
  bool StartWithOptions(const Options& options);

  // Asks the thread to quit when idle and waits until it has ended. Nothing
  // on a thread that was never started or is already stopped.
  void Stop();

  // Asks the thread to quit when idle and returns at once.
  void StopSoon();

  // Lets another sequence use the object next.
  void DetachFromSequence();

  // The thread's runner while it is started, else null.
  scoped_refptr<SingleThreadTaskRunner> task_runner() const;

  const std::string& thread_name() const { return name_; }

  // Waits until the started thread has recorded its id (the first thing it
  // does) and returns it. Only after a successful start.
  PlatformThreadId GetThreadId() const;

  bool IsRunning() const;

  // Per thread: whether its run loop was quit by Stop()/StopSoon().
  static void SetThreadWasQuitProperly(bool flag);
  static bool GetThreadWasQuitProperly();

 protected:
  // On the new thread, before and after the run loop.
  virtual void Init() {}
  virtual void CleanUp() {}

  // Runs |run_loop| until the thread is stopped.
  virtual void Run(RunLoop* run_loop);

 private:
  // PlatformThread::Delegate:
  void ThreadMain() override;

  // Runs on the thread as an ordinary task, posted by StopSoon().
  void ThreadQuitHelper();

  bool joinable_ = true;

  // Set by StopSoon(), cleared when Stop() has joined.
  bool stopping_ = false;

  // True while the new thread is inside its run loop.
  mutable Lock running_lock_;
  bool running_ = false;

  // Handle of a joinable thread; held while the platform thread is created
  // and while Stop() joins, so a start and a stop never overlap.
  mutable Lock handle_lock_;
  PlatformThreadHandle handle_;

  // Written once by the new thread, before |id_event_| is signalled.
  PlatformThreadId id_ = kInvalidThreadId;
  mutable WaitableEvent id_event_;

  // Set by the starting thread, destroyed by the new thread on its way out.
  std::unique_ptr<Delegate> delegate_;

  // The new thread's run loop while it runs.
  RunLoop* run_loop_ = nullptr;

  TimerSlack timer_slack_ = TIMER_SLACK_NONE;

  const std::string name_;

  // Binds to the first sequence that uses the object.
  SequenceChecker owning_sequence_checker_;
};

}  // namespace imbase

#endif  // BASE_THREADING_THREAD_H_
