#ifndef BASE_TASK_TASK_TRAITS_H_
#define BASE_TASK_TASK_TRAITS_H_

namespace imbase {

// What a task asks of the executor that runs it. The library's one executor
// serves every request from its thread's single queue and ignores traits,
// so none are defined.
class TaskTraits {
 public:
  constexpr TaskTraits() = default;
};

}  // namespace imbase

#endif  // BASE_TASK_TASK_TRAITS_H_
