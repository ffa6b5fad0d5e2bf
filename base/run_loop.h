#ifndef BASE_RUN_LOOP_H_
#define BASE_RUN_LOOP_H_

#include <stack>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/observer_list.h"
#include "base/sequence_checker.h"
#include "base/single_thread_task_runner.h"
#include "base/task/run_loop_nesting_observer.h"
#include "base/threading/thread_checker.h"
#include "base/time/time.h"

namespace imbase {

// Runs the calling thread's task loop until it is quit. The running itself
// belongs to the thread's RunLoop::Delegate (the thread controller, which
// registers itself when the thread binds); a RunLoop keeps the thread's
// stack of running loops, tells nesting observers when a nested loop begins
// and ends, and turns Quit() and QuitWhenIdle(), callable from any thread,
// into requests on its own thread.
//
//   RunLoop run_loop;
//   runner->PostTask(FROM_HERE, BindOnce(&RunLoop::QuitWhenIdle,
//                                        Unretained(&run_loop)));
//   run_loop.Run();
//
// A RunLoop runs once. A nested loop of the default type runs no
// application tasks.
class RunLoop {
 public:
  enum class Type {
    kDefault = 0,
    kNestableTasksAllowed = 1,
  };

  using NestingObserver = RunLoopNestingObserver;

  // The thread's task loop as a RunLoop sees it. Registered once per thread;
  // unregistered when destroyed, on that thread.
  class Delegate {
   public:
    Delegate();
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;
    virtual ~Delegate();

    // Runs until Quit(). |application_tasks_allowed| is false for a nested
    // loop of the default type. |timeout| is TimeDelta::Max() from RunLoop.
    virtual void Run(bool application_tasks_allowed, TimeDelta timeout) = 0;

    // Ends the innermost Run() after the current task.
    virtual void Quit() = 0;

    // Asks for a do-work step; a nested loop that may run tasks starts with
    // one.
    virtual void EnsureWorkScheduled() = 0;

   protected:
    // Whether the innermost running loop was asked to quit when idle; only
    // while a loop runs.
    bool ShouldQuitWhenIdle();

   private:
    friend class RunLoop;

    using RunLoopStack = std::stack<RunLoop*, std::vector<RunLoop*>>;

    RunLoopStack active_run_loops_;
    ObserverList<RunLoop::NestingObserver>::Unchecked nesting_observers_;
    bool bound_ = false;
    // Detached until the delegate is registered, since it is usually made on
    // another thread than the one it serves.
    ThreadChecker bound_thread_checker_;
  };

  explicit RunLoop(Type type = Type::kDefault);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Runs until quit; returns at once when Quit() came first. Only on the
  // constructing thread, and only once.
  void Run();

  // Any thread. Ends Run() after the current task; before Run(), makes Run()
  // return at once. Called on another thread, it takes effect when the
  // request posted to this loop's thread runs, so this loop must outlive
  // that task.
  void Quit();

  // Any thread. Run() returns at the next point where no task is ready;
  // every task ready before then still runs.
  void QuitWhenIdle();

  // Whether the calling thread runs nested loops now.
  static bool IsNestedOnCurrentThread();

  static void AddNestingObserverOnCurrentThread(NestingObserver* observer);
  static void RemoveNestingObserverOnCurrentThread(NestingObserver* observer);

  // Registers |delegate| as the calling thread's task loop.
  static void RegisterDelegateForCurrentThread(Delegate* delegate);

 private:
  // False when Run() must return at once.
  bool BeforeRun();
  void AfterRun();

  // Cached so that other threads can reach the delegate without
  // thread-local storage.
  Delegate* const delegate_;

  const Type type_;

  bool run_called_ = false;
  bool quit_requested_ = false;
  bool running_ = false;
  bool quit_when_idle_requested_ = false;

  SequenceChecker sequence_checker_;

  // Where requests from other threads are posted.
  const scoped_refptr<SingleThreadTaskRunner> origin_task_runner_;
};

}  // namespace imbase

#endif  // BASE_RUN_LOOP_H_
