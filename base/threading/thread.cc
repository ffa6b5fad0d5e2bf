#include "base/threading/thread.h"

#include <optional>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/message_loop/message_loop_current.h"
#include "base/no_destructor.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/simple_task_executor.h"
#include "base/threading/thread_local.h"
#include "base/threading/thread_task_runner_handle.h"

namespace imbase {

namespace {

// Per thread: whether its run loop ended through ThreadQuitHelper().
ThreadLocalBoolean& GetWasQuitProperly() {
  static NoDestructor<ThreadLocalBoolean> was_quit_properly;
  return *was_quit_properly;
}

std::unique_ptr<MessagePump> CreatePumpOfType(MessagePumpType type) {
  return MessagePump::Create(type);
}

// The standard scheduling stack: a sequence manager with the one queue
// "default_tq", whose runner is the thread's default runner. Made unbound on
// the starting thread, so tasks may be posted before the new thread runs.
class SequenceManagerThreadDelegate : public Thread::Delegate {
 public:
  SequenceManagerThreadDelegate(
      MessagePumpType message_pump_type,
      OnceCallback<std::unique_ptr<MessagePump>()> message_pump_factory)
      : sequence_manager_(
            sequence_manager::internal::SequenceManagerImpl::CreateUnbound(
                sequence_manager::SequenceManager::Settings::Builder()
                    .SetMessagePumpType(message_pump_type)
                    .Build())),
        default_task_queue_(sequence_manager_->CreateTaskQueue(
            sequence_manager::TaskQueue::Spec("default_tq"))),
        message_pump_factory_(std::move(message_pump_factory)) {
    sequence_manager_->SetDefaultTaskRunner(default_task_queue_->task_runner());
  }

  SequenceManagerThreadDelegate(const SequenceManagerThreadDelegate&) = delete;
  SequenceManagerThreadDelegate& operator=(
      const SequenceManagerThreadDelegate&) = delete;

  // Members go in reverse order: the executor, the factory, the queue
  // reference, then the manager with every task still queued.
  ~SequenceManagerThreadDelegate() override = default;

  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    // The manager's current default runner, not the queue's directly.
    return sequence_manager_->GetTaskRunner();
  }

  void BindToCurrentThread(TimerSlack timer_slack) override {
    sequence_manager_->BindToMessagePump(
        std::move(message_pump_factory_).Run());
    sequence_manager_->SetTimerSlack(timer_slack);
    simple_task_executor_.emplace(sequence_manager_.get(),
                                  GetDefaultTaskRunner());
  }

 private:
  std::unique_ptr<sequence_manager::internal::SequenceManagerImpl>
      sequence_manager_;
  scoped_refptr<sequence_manager::TaskQueue> default_task_queue_;
  OnceCallback<std::unique_ptr<MessagePump>()> message_pump_factory_;
  std::optional<SimpleTaskExecutor> simple_task_executor_;
};

}  // namespace

Thread::Options::Options() = default;

Thread::Options::Options(MessagePumpType type, size_t size)
    : message_pump_type(type), stack_size(size) {}

Thread::Options::Options(Options&& other) = default;

Thread::Options& Thread::Options::operator=(Options&& other) = default;

Thread::Options::~Options() = default;

Thread::Thread(const std::string& name) : name_(name) {
  // Binds to the first sequence that uses the object.
  owning_sequence_checker_.DetachFromSequence();
}

Thread::~Thread() {
  Stop();
}

bool Thread::Start() {
  CHECK(owning_sequence_checker_.CalledOnValidSequence());
  return StartWithOptions(Options());
}

bool Thread::StartWithOptions(const Options& options) {
  CHECK(owning_sequence_checker_.CalledOnValidSequence());
  CHECK(!delegate_);
  CHECK(!IsRunning());
  CHECK(!stopping_) << "Starting a non-joinable thread a second time? That's "
                    << "not allowed!";

  // A stopped thread may be started again: forget the old id.
  id_event_.Reset();
  id_ = kInvalidThreadId;

  timer_slack_ = options.timer_slack;

  // From here on task_runner() works and tasks posted wait for the thread.
  if (options.delegate) {
    CHECK(!options.message_pump_factory);
    delegate_ = std::unique_ptr<Delegate>(options.delegate);
  } else if (options.message_pump_factory) {
    delegate_ = std::make_unique<SequenceManagerThreadDelegate>(
        MessagePumpType::CUSTOM, options.message_pump_factory);
  } else {
    delegate_ = std::make_unique<SequenceManagerThreadDelegate>(
        options.message_pump_type,
        BindOnce(&CreatePumpOfType, options.message_pump_type));
  }

  {
    AutoLock lock(handle_lock_);
    const bool success =
        options.joinable
            ? PlatformThread::CreateWithPriority(options.stack_size, this,
                                                 &handle_, options.priority)
            : PlatformThread::CreateNonJoinableWithPriority(
                  options.stack_size, this, options.priority);
    if (!success) {
      LOG(ERROR) << "failed to create thread";
      // No thread will ever run the queue: release it, so that its runner
      // refuses posts instead of keeping them forever, and so that the
      // object can be started again.
      delegate_.reset();
      return false;
    }
  }

  joinable_ = options.joinable;
  return true;
}

void Thread::Stop() {
  CHECK(joinable_);

  // A start and a stop never overlap.
  AutoLock lock(handle_lock_);

  StopSoon();

  // Never started, already joined, or not joinable.
  if (handle_.is_null())
    return;

  PlatformThread::Join(handle_);
  handle_ = PlatformThreadHandle();

  // The thread released its delegate on the way out; the join orders that
  // write before this read.
  CHECK(!delegate_);

  stopping_ = false;
}

void Thread::StopSoon() {
  if (stopping_ || !delegate_)
    return;

  stopping_ = true;
  task_runner()->PostTask(
      FROM_HERE, BindOnce(&Thread::ThreadQuitHelper, Unretained(this)));
}

void Thread::DetachFromSequence() {
  CHECK(owning_sequence_checker_.CalledOnValidSequence());
  owning_sequence_checker_.DetachFromSequence();
}

PlatformThreadId Thread::GetThreadId() const {
  id_event_.Wait();
  return id_;
}

bool Thread::IsRunning() const {
  // Started and not asked to stop. |stopping_| is read first: once it is
  // set, the new thread may be clearing |delegate_|.
  if (!stopping_ && delegate_)
    return true;
  // Otherwise true only while the new thread is inside its run loop.
  AutoLock lock(running_lock_);
  return running_;
}

scoped_refptr<SingleThreadTaskRunner> Thread::task_runner() const {
  CHECK(owning_sequence_checker_.CalledOnValidSequence() ||
        (id_event_.IsSignaled() && id_ == PlatformThread::CurrentId()) ||
        delegate_);
  return delegate_ ? delegate_->GetDefaultTaskRunner() : nullptr;
}

// static
void Thread::SetThreadWasQuitProperly(bool flag) {
  GetWasQuitProperly().Set(flag);
}

// static
bool Thread::GetThreadWasQuitProperly() {
  return GetWasQuitProperly().Get();
}

void Thread::Run(RunLoop* run_loop) {
  CHECK(id_event_.IsSignaled());
  CHECK_EQ(id_, PlatformThread::CurrentId());
  run_loop->Run();
}

void Thread::ThreadMain() {
  CHECK(!id_event_.IsSignaled());
  CHECK_EQ(kInvalidThreadId, id_);
  id_ = PlatformThread::CurrentId();
  CHECK_NE(kInvalidThreadId, id_);
  // GetThreadId() returns from here on, long before the loop runs.
  id_event_.Signal();

  PlatformThread::SetName(name_);

  // Binds the manager, installing the thread's run-loop delegate, its
  // runner handle and its current-loop handle.
  CHECK(delegate_);
  delegate_->BindToCurrentThread(timer_slack_);
  CHECK(MessageLoopCurrent::Get());
  CHECK(ThreadTaskRunnerHandle::IsSet());

  Init();

  {
    AutoLock lock(running_lock_);
    running_ = true;
  }

  RunLoop run_loop;
  run_loop_ = &run_loop;
  Run(run_loop_);

  {
    AutoLock lock(running_lock_);
    running_ = false;
  }

  CleanUp();

  CHECK(GetThreadWasQuitProperly());

  // Destroys the manager, its controller, pump and queue; every task still
  // queued, immediate or delayed, is destroyed unrun.
  delegate_.reset();
  run_loop_ = nullptr;
}

void Thread::ThreadQuitHelper() {
  CHECK(run_loop_);
  run_loop_->QuitWhenIdle();
  SetThreadWasQuitProperly(true);
}

}  // namespace imbase
