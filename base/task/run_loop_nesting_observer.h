#ifndef BASE_TASK_RUN_LOOP_NESTING_OBSERVER_H_
#define BASE_TASK_RUN_LOOP_NESTING_OBSERVER_H_

namespace imbase {

// Told when a nested run loop begins and ends on a thread. This is the type
// RunLoop knows as RunLoop::NestingObserver; it lives here so that the
// sequence manager and the thread controller can name it without the run
// loop.
class RunLoopNestingObserver {
 public:
  virtual void OnBeginNestedRunLoop() = 0;
  virtual void OnExitNestedRunLoop() {}

 protected:
  virtual ~RunLoopNestingObserver() = default;
};

}  // namespace imbase

#endif  // BASE_TASK_RUN_LOOP_NESTING_OBSERVER_H_
