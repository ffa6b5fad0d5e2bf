#ifndef BASE_SEQUENCED_TASK_RUNNER_H_
#define BASE_SEQUENCED_TASK_RUNNER_H_

#include <memory>

#include "base/task_runner.h"

namespace imbase {

// Deletes an object of type T passed as an untyped pointer; null is ignored.
template <class T>
class DeleteHelper {
 public:
  static void DoDelete(const void* object) {
    delete static_cast<const T*>(object);
  }
};

// A runner whose tasks run one at a time, in order.
class SequencedTaskRunner : public TaskRunner {
 public:
  // PostNonNestableDelayedTask with a delay of zero.
  bool PostNonNestableTask(const Location& from_here, OnceClosure task);

  // Like PostDelayedTask, but the task never runs inside a nested run loop.
  virtual bool PostNonNestableDelayedTask(const Location& from_here,
                                          OnceClosure task,
                                          TimeDelta delay) = 0;

  // Deletes |object| on this runner's sequence, by a non-nestable task.
  // Returns whether the task was accepted. When it is refused the object is
  // not deleted: deleting it here, off its sequence, could be unsafe.
  template <class T>
  bool DeleteSoon(const Location& from_here, const T* object) {
    return DeleteOrReleaseSoonInternal(from_here, &DeleteHelper<T>::DoDelete,
                                       object);
  }

  template <class T>
  bool DeleteSoon(const Location& from_here, std::unique_ptr<T> object) {
    return DeleteSoon(from_here, object.release());
  }

 protected:
  SequencedTaskRunner() = default;
  ~SequencedTaskRunner() override = default;

 private:
  bool DeleteOrReleaseSoonInternal(const Location& from_here,
                                   void (*deleter)(const void*),
                                   const void* object);
};

}  // namespace imbase

#endif  // BASE_SEQUENCED_TASK_RUNNER_H_
