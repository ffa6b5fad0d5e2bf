#include "base/run_loop.h"

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"
#include "base/threading/thread_task_runner_handle.h"

namespace imbase {

namespace {

// Each thread's registered delegate.
ThreadLocalPointer<RunLoop::Delegate>& GetTlsDelegate() {
  static NoDestructor<ThreadLocalPointer<RunLoop::Delegate>> instance;
  return *instance;
}

}  // namespace

RunLoop::Delegate::Delegate() {
  // Bound by RegisterDelegateForCurrentThread() to the thread it serves.
  bound_thread_checker_.DetachFromThread();
}

RunLoop::Delegate::~Delegate() {
  DCHECK_CALLED_ON_VALID_THREAD(bound_thread_checker_);
  CHECK(active_run_loops_.empty());
  // A delegate may be destroyed without ever being bound (the thread that
  // would have run it never started).
  if (bound_) {
    CHECK_EQ(this, GetTlsDelegate().Get());
    GetTlsDelegate().Set(nullptr);
  }
}

bool RunLoop::Delegate::ShouldQuitWhenIdle() {
  CHECK(!active_run_loops_.empty());
  return active_run_loops_.top()->quit_when_idle_requested_;
}

// static
void RunLoop::RegisterDelegateForCurrentThread(Delegate* delegate) {
  CHECK(!delegate->bound_);
  DCHECK_CALLED_ON_VALID_THREAD(delegate->bound_thread_checker_);
  CHECK(!GetTlsDelegate().Get())
      << "Error: Multiple RunLoop::Delegates registered on the same thread.\n\n"
         "Hint: You perhaps instantiated a second "
         "MessageLoop/TaskEnvironment on a thread that already had one?";
  GetTlsDelegate().Set(delegate);
  delegate->bound_ = true;
}

RunLoop::RunLoop(Type type)
    : delegate_(GetTlsDelegate().Get()),
      type_(type),
      origin_task_runner_(ThreadTaskRunnerHandle::IsSet()
                              ? ThreadTaskRunnerHandle::Get()
                              : nullptr) {
  CHECK(delegate_) << "A RunLoop::Delegate must be bound to this thread prior "
                      "to using RunLoop.";
  CHECK(origin_task_runner_);
}

RunLoop::~RunLoop() {
  CHECK(!running_);
}

void RunLoop::Run() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);

  if (!BeforeRun())
    return;

  CHECK_EQ(this, delegate_->active_run_loops_.top());
  const bool application_tasks_allowed =
      delegate_->active_run_loops_.size() == 1U ||
      type_ == Type::kNestableTasksAllowed;
  delegate_->Run(application_tasks_allowed, TimeDelta::Max());

  AfterRun();
}

void RunLoop::Quit() {
  // Only the loop's own thread touches its state.
  if (!origin_task_runner_->RunsTasksInCurrentSequence()) {
    origin_task_runner_->PostTask(FROM_HERE,
                                  BindOnce(&RunLoop::Quit, Unretained(this)));
    return;
  }

  quit_requested_ = true;
  // Not running yet: Run() will return at once. Not innermost: the nested
  // loop above applies it when it ends (AfterRun()).
  if (running_ && delegate_->active_run_loops_.top() == this)
    delegate_->Quit();
}

void RunLoop::QuitWhenIdle() {
  if (!origin_task_runner_->RunsTasksInCurrentSequence()) {
    origin_task_runner_->PostTask(
        FROM_HERE, BindOnce(&RunLoop::QuitWhenIdle, Unretained(this)));
    return;
  }

  // The delegate reads it at its next idle point.
  quit_when_idle_requested_ = true;
}

// static
bool RunLoop::IsNestedOnCurrentThread() {
  Delegate* delegate = GetTlsDelegate().Get();
  return delegate && delegate->active_run_loops_.size() > 1;
}

// static
void RunLoop::AddNestingObserverOnCurrentThread(NestingObserver* observer) {
  Delegate* delegate = GetTlsDelegate().Get();
  CHECK(delegate);
  delegate->nesting_observers_.AddObserver(observer);
}

// static
void RunLoop::RemoveNestingObserverOnCurrentThread(NestingObserver* observer) {
  Delegate* delegate = GetTlsDelegate().Get();
  CHECK(delegate);
  delegate->nesting_observers_.RemoveObserver(observer);
}

bool RunLoop::BeforeRun() {
  CHECK(!run_called_);
  run_called_ = true;

  // Quit() came before Run().
  if (quit_requested_)
    return false;

  auto& active_run_loops = delegate_->active_run_loops_;
  active_run_loops.push(this);

  const bool is_nested = active_run_loops.size() > 1;
  if (is_nested) {
    for (auto& observer : delegate_->nesting_observers_)
      observer.OnBeginNestedRunLoop();
    if (type_ == Type::kNestableTasksAllowed)
      delegate_->EnsureWorkScheduled();
  }

  running_ = true;
  return true;
}

void RunLoop::AfterRun() {
  running_ = false;

  auto& active_run_loops = delegate_->active_run_loops_;
  CHECK_EQ(active_run_loops.top(), this);
  active_run_loops.pop();

  // A nested loop ended.
  if (!active_run_loops.empty()) {
    for (auto& observer : delegate_->nesting_observers_)
      observer.OnExitNestedRunLoop();

    // A quit that reached the outer loop while this one ran applies now.
    if (active_run_loops.top()->quit_requested_)
      delegate_->Quit();
  }
}

}  // namespace imbase
