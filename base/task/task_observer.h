#ifndef BASE_TASK_TASK_OBSERVER_H_
#define BASE_TASK_TASK_OBSERVER_H_

namespace imbase {

struct PendingTask;

// Told before and after each task of a sequence manager runs. Nothing in
// this library registers one.
class TaskObserver {
 public:
  virtual void WillProcessTask(const PendingTask& pending_task) = 0;
  virtual void DidProcessTask(const PendingTask& pending_task) = 0;

 protected:
  virtual ~TaskObserver() = default;
};

}  // namespace imbase

#endif  // BASE_TASK_TASK_OBSERVER_H_
