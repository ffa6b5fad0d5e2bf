/*
 * Exercises Thread through its whole life: start, tasks posted from this and other threads, a quit
 * request, the join and a restart. Tasks run on the new thread and write into test locals through
 * bound pointers; Stop or the destructor waits for that thread, and the results are read after
 * that. Where a test depends on order, it holds a task on a WaitableEvent until the main thread
 * has made its next call. Other tests make the start fail, supply a delegate or pump factory, and
 * run timers and a socket watch on an IO thread.
 */
#include "base/threading/thread.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/message_loop/message_loop_current.h"
#include "base/message_loop/message_pump_io_ios.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_task_runner_handle.h"
#include "base/timer/timer.h"

namespace imbase {
namespace {

// A log several threads append to.
class SharedLog {
 public:
  void Add(const std::string& entry) {
    AutoLock lock(lock_);
    entries_.push_back(entry);
  }
  // Returns a copy taken under the lock, so the caller can compare it while other threads go on
  // adding.
  std::vector<std::string> entries() const {
    AutoLock lock(lock_);
    return entries_;
  }

 private:
  mutable Lock lock_;
  std::vector<std::string> entries_;
};

// Records, when destroyed, the thread it died on.
class DestructionTracker {
 public:
  // Bound to a task through Owned, it dies with the task's closure, whether or not the task ran.
  // The atomic it points to has to outlive the closure, which may be destroyed on another thread.
  DestructionTracker(std::atomic<PlatformThreadId>* died_on)
      : died_on_(died_on) {}
  ~DestructionTracker() { died_on_->store(PlatformThread::CurrentId()); }

 private:
  std::atomic<PlatformThreadId>* died_on_;
};

void Add(SharedLog* log, std::string entry) {
  log->Add(entry);
}

TEST(ThreadTest, StartRunsPostedTasksAndStopJoins) {
  Thread thread("worker");
  EXPECT_EQ(nullptr, thread.task_runner());
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  ASSERT_TRUE(thread.task_runner());

  // Posted right after Start, likely before the thread has bound.
  SharedLog log;
  for (int i = 0; i < 5; ++i)
    thread.task_runner()->PostTask(FROM_HERE,
                                   BindOnce(&Add, &log, std::to_string(i)));
  // Plain locals are enough for the results: the task writes them on the worker, and Stop joins
  // the worker before they are read.
  std::string name;
  PlatformThreadId ran_on = kInvalidThreadId;
  thread.task_runner()->PostTask(
      FROM_HERE, BindOnce(
                     [](std::string* name, PlatformThreadId* ran_on) {
                       *name = PlatformThread::GetName();
                       *ran_on = PlatformThread::CurrentId();
                       EXPECT_TRUE(ThreadTaskRunnerHandle::IsSet());
                       EXPECT_TRUE(MessageLoopCurrent::Get());
                       EXPECT_NE(nullptr, GetTaskExecutorForCurrentThread());
                     },
                     &name, &ran_on));
  thread.Stop();
  EXPECT_EQ(std::vector<std::string>({"0", "1", "2", "3", "4"}), log.entries());
  EXPECT_EQ("worker", name);
  EXPECT_EQ(thread.GetThreadId(), ran_on);
  EXPECT_NE(PlatformThread::CurrentId(), ran_on);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(nullptr, thread.task_runner());
}

TEST(ThreadTest, StopAndStopSoonOnAThreadNeverStarted) {
  Thread thread("idle");
  // With no thread to quit, both calls have nothing to do, and Stop may be repeated.
  thread.StopSoon();
  thread.Stop();
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, StopRunsQueuedTasksThenFollowUpsAndDropsDelayedOnes) {
  Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  // Kept because task_runner() gives null after Stop, and the last check needs a runner to post
  // through.
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();
  SharedLog log;
  WaitableEvent release;

  // Each task records whether the quit request had already run (it sets a
  // per-thread flag) and posts an immediate follow-up.
  auto record = [](SharedLog* log, std::string name) {
    log->Add(name + (Thread::GetThreadWasQuitProperly() ? "+quit" : ""));
  };
  runner->PostTask(FROM_HERE, BindOnce(
                                  [](WaitableEvent* release, SharedLog* log,
                                     decltype(record) record) {
                                    // Holding A here keeps the queue still until both StopSoon
                                    // calls are made, so the quit request lands behind A and B but
                                    // ahead of their follow-ups.
                                    release->Wait();
                                    record(log, "A");
                                    ThreadTaskRunnerHandle::Get()->PostTask(
                                        FROM_HERE, BindOnce(record, log, "A2"));
                                  },
                                  &release, &log, record));
  runner->PostTask(FROM_HERE, BindOnce(
                                  [](SharedLog* log, decltype(record) record) {
                                    record(log, "B");
                                    ThreadTaskRunnerHandle::Get()->PostTask(
                                        FROM_HERE, BindOnce(record, log, "B2"));
                                  },
                                  &log, record));
  // Starts as the invalid id, so a tracker that was never destroyed can be told from one that died
  // on a thread.
  std::atomic<PlatformThreadId> delayed_died_on{kInvalidThreadId};
  runner->PostDelayedTask(
      FROM_HERE,
      BindOnce([](DestructionTracker*, SharedLog* log) { log->Add("D"); },
               Owned(new DestructionTracker(&delayed_died_on)), &log),
      TimeDelta::FromSeconds(60));

  thread.StopSoon();
  // A second request posts nothing more.
  thread.StopSoon();
  // Must come before Stop, which waits for a thread that is itself waiting in A.
  release.Signal();
  thread.Stop();

  // The queue goes from A, B, quit to B, quit, A2 and then quit, A2, B2. The quit request does not
  // cut the queue short: A2 and B2 still run and see the flag set. D, due after 60 seconds, is
  // dropped.
  EXPECT_EQ(std::vector<std::string>({"A", "B", "A2+quit", "B2+quit"}),
            log.entries());
  // The delayed task was destroyed unrun, on the thread.
  EXPECT_NE(kInvalidThreadId, delayed_died_on.load());
  EXPECT_NE(PlatformThread::CurrentId(), delayed_died_on.load());
  // Its queue is gone: the old runner refuses posts.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOnce(&Add, &log, "late")));
}

TEST(ThreadTest, RestartGetsANewThread) {
  Thread thread("restarted");
  std::vector<PlatformThreadId> ids;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(thread.Start());
    PlatformThreadId ran_on = kInvalidThreadId;
    thread.task_runner()->PostTask(
        FROM_HERE,
        BindOnce(
            [](PlatformThreadId* id) { *id = PlatformThread::CurrentId(); },
            &ran_on));
    ids.push_back(thread.GetThreadId());
    thread.Stop();
    EXPECT_EQ(ids.back(), ran_on);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST(ThreadTest, NameLookupPattern) {
  // Start, post one task, detach, StopSoon, destroy: the destructor returns
  // only after the task has run and the thread has ended. The task is held
  // until StopSoon has been called, so it is still to finish then.
  std::atomic<bool> looked_up{false};
  WaitableEvent stop_called;
  {
    Thread thread("localdns");
    ASSERT_TRUE(thread.Start());
    thread.task_runner()->PostTask(
        FROM_HERE,
        BindOnce(
            [](WaitableEvent* stop_called, std::atomic<bool>* looked_up) {
              stop_called->Wait();
              looked_up->store(true);
            },
            &stop_called, &looked_up));
    thread.DetachFromSequence();
    thread.StopSoon();
    // Without this signal the destructor at the end of the block would wait for a task that never
    // finishes.
    stop_called.Signal();
  }
  EXPECT_TRUE(looked_up.load());
}

TEST(ThreadTest, FailedStartReportsAndLeavesNothingWaiting) {
  Thread thread("too_big");
  Thread::Options options;
  // A stack no address space can map: the platform thread is not created.
  options.stack_size = size_t{1} << 46;
  // Captured so that the error text can be checked; the capture has to end before the skip below,
  // or later output would be swallowed.
  testing::internal::CaptureStderr();
  const bool started = thread.StartWithOptions(options);
  const std::string log = testing::internal::GetCapturedStderr();
  if (started) {
    thread.Stop();
    GTEST_SKIP() << "this machine mapped the stack";
  }
  EXPECT_NE(std::string::npos, log.find("failed to create thread"));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(nullptr, thread.task_runner());

  // The object can be started again.
  ASSERT_TRUE(thread.Start());
  std::atomic<bool> ran{false};
  thread.task_runner()->PostTask(
      FROM_HERE,
      BindOnce([](std::atomic<bool>* ran) { ran->store(true); }, &ran));
  thread.Stop();
  EXPECT_TRUE(ran.load());
}

// A delegate like the standard one whose runner the test can keep.
class KeptRunnerDelegate : public Thread::Delegate {
 public:
  // The manager has to exist before its queue, and the members are declared in that order so that
  // the queue is built second and released first. The manager is made unbound because this
  // constructor runs on the test's thread, not on the one that is to run the tasks.
  KeptRunnerDelegate()
      : sequence_manager_(
            sequence_manager::internal::SequenceManagerImpl::CreateUnbound(
                sequence_manager::SequenceManager::Settings())),
        queue_(sequence_manager_->CreateTaskQueue(
            sequence_manager::TaskQueue::Spec("default_tq"))) {
    sequence_manager_->SetDefaultTaskRunner(queue_->task_runner());
  }

  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return sequence_manager_->GetTaskRunner();
  }
  // Binds the manager to a pump on the calling thread, so it must be called on the thread that
  // will run the tasks. The timer slack is not used.
  void BindToCurrentThread(TimerSlack timer_slack) override {
    sequence_manager_->BindToMessagePump(
        MessagePump::Create(MessagePumpType::DEFAULT));
  }

 private:
  std::unique_ptr<sequence_manager::internal::SequenceManagerImpl>
      sequence_manager_;
  scoped_refptr<sequence_manager::TaskQueue> queue_;
};

TEST(ThreadTest, FailedStartMakesTheRunnerRefusePosts) {
  Thread thread("too_big");
  auto* delegate = new KeptRunnerDelegate;
  // Taken before the start, because the test does not touch the delegate after passing its pointer
  // to the thread options.
  scoped_refptr<SingleThreadTaskRunner> runner =
      delegate->GetDefaultTaskRunner();
  Thread::Options options;
  options.delegate = delegate;
  // 1 << 46 bytes is 64 TiB. If the system maps it after all, the test stops the thread and skips.
  options.stack_size = size_t{1} << 46;
  testing::internal::CaptureStderr();
  const bool started = thread.StartWithOptions(options);
  testing::internal::GetCapturedStderr();
  if (started) {
    thread.Stop();
    GTEST_SKIP() << "this machine mapped the stack";
  }
  // Nothing will ever run the queue: a post is refused and its task
  // destroyed at once, on the posting thread.
  std::atomic<PlatformThreadId> died_on{kInvalidThreadId};
  // Refusing is not enough: the closure must die inside PostTask, which the tracker shows by
  // recording the test's own thread id.
  EXPECT_FALSE(runner->PostTask(
      FROM_HERE, BindOnce([](DestructionTracker*) {},
                          Owned(new DestructionTracker(&died_on)))));
  EXPECT_EQ(PlatformThread::CurrentId(), died_on.load());
}

TEST(ThreadTest, CustomPumpFactoryIsUsed) {
  std::atomic<int> made{0};
  Thread thread("custom");
  Thread::Options options;
  options.message_pump_factory = BindRepeating(
      [](std::atomic<int>* made) {
        made->fetch_add(1);
        return MessagePump::Create(MessagePumpType::DEFAULT);
      },
      &made);
  ASSERT_TRUE(thread.StartWithOptions(options));
  std::atomic<bool> ran{false};
  thread.task_runner()->PostTask(
      FROM_HERE,
      BindOnce([](std::atomic<bool>* ran) { ran->store(true); }, &ran));
  thread.Stop();
  EXPECT_TRUE(ran.load());
  // Exactly one call: the factory supplies the pump for this thread and is not asked twice.
  EXPECT_EQ(1, made.load());
}

// Reads what arrives on a socket, on the IO thread.
class SocketReader : public MessagePumpIOSForIO::FdWatcher {
 public:
  SocketReader(int fd, SharedLog* log, WaitableEvent* done)
      : fd_(fd), log_(log), done_(done), controller_(FROM_HERE) {}

  // One read of up to 16 bytes covers the 5 bytes of hello. On end of stream or an error n is 0 or
  // negative, and then nothing is logged or signalled.
  void OnFileCanReadWithoutBlocking(int fd) override {
    char buffer[16];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      log_->Add("read " + std::string(buffer, n));
      done_->Signal();
    }
  }
  void OnFileCanWriteWithoutBlocking(int fd) override {}

  MessagePumpIOSForIO::FdWatchController* controller() { return &controller_; }
  int fd() const { return fd_; }

 private:
  const int fd_;
  SharedLog* const log_;
  WaitableEvent* const done_;
  MessagePumpIOSForIO::FdWatchController controller_;
};

// What the logic thread holds; made and destroyed on it.
struct LogicThreadState {
  std::unique_ptr<OneShotTimer> one_shot;
  std::unique_ptr<RepeatingTimer> repeating;
  std::unique_ptr<SocketReader> reader;
  // A plain int because it is changed on the logic thread and read by the test only after Stop.
  int repeats = 0;
};

TEST(ThreadTest, LogicThreadRunsTasksTimersAndSocketWatches) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  // Only the watched end is made non-blocking; the test writes to the other one.
  ASSERT_TRUE(SetNonBlocking(fds[0]));

  Thread thread("im_logic_thread");
  ASSERT_TRUE(thread.StartWithOptions(Thread::Options(MessagePumpType::IO, 0)));
  scoped_refptr<SingleThreadTaskRunner> runner = thread.task_runner();

  SharedLog log;
  WaitableEvent timer_fired;
  WaitableEvent repeated;
  WaitableEvent read_done;
  LogicThreadState state;

  runner->PostTask(
      FROM_HERE,
      BindOnce(
          [](LogicThreadState* state, SharedLog* log,
             WaitableEvent* timer_fired, WaitableEvent* repeated,
             WaitableEvent* read_done, int fd) {
            log->Add(std::string("task on ") + PlatformThread::GetName());
            state->one_shot = std::make_unique<OneShotTimer>();
            state->one_shot->Start(
                FROM_HERE, TimeDelta::FromMilliseconds(20),
                BindOnce(
                    [](SharedLog* log, WaitableEvent* fired) {
                      log->Add("timer");
                      fired->Signal();
                    },
                    log, timer_fired));
            state->repeating = std::make_unique<RepeatingTimer>();
            state->repeating->Start(
                FROM_HERE, TimeDelta::FromMilliseconds(5),
                BindRepeating(
                    [](LogicThreadState* state, WaitableEvent* repeated) {
                      // The timer stops itself on its third run, so the count stays at 3 and the
                      // event is signalled once.
                      if (++state->repeats == 3) {
                        state->repeating->Stop();
                        repeated->Signal();
                      }
                    },
                    state, repeated));
            state->reader = std::make_unique<SocketReader>(fd, log, read_done);
            EXPECT_TRUE(MessageLoopCurrentForIO::Get()->WatchFileDescriptor(
                fd, /*persistent=*/true, MessagePumpIOSForIO::WATCH_READ,
                state->reader->controller(), state->reader.get()));
          },
          &state, &log, &timer_fired, &repeated, &read_done, fds[0]));

  // Waiting for the one-shot timer before writing fixes the log order: the read entry can only
  // follow the timer entry.
  timer_fired.Wait();
  repeated.Wait();
  ASSERT_EQ(5, write(fds[1], "hello", 5));
  read_done.Wait();

  // Timers and the watch are destroyed on their thread.
  runner->PostTask(FROM_HERE, BindOnce(
                                  [](LogicThreadState* state) {
                                    state->one_shot.reset();
                                    state->repeating.reset();
                                    // The reader is released on the logic thread and before the
                                    // test closes fds[0], so its watch does not outlive the
                                    // descriptor.
                                    state->reader.reset();
                                  },
                                  &state));
  thread.Stop();
  close(fds[0]);
  close(fds[1]);

  EXPECT_EQ(3, state.repeats);
  EXPECT_EQ(std::vector<std::string>(
                {"task on im_logic_thread", "timer", "read hello"}),
            log.entries());
}

TEST(ThreadTest, TaskRunnerWorksFromAnyThreadWhileStarted) {
  Thread thread("worker");
  ASSERT_TRUE(thread.Start());
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        thread.task_runner()->PostTask(
            FROM_HERE,
            BindOnce([](std::atomic<int>* ran) { ran->fetch_add(1); }, &ran));
      }
    });
  }
  // Joined before Stop, since the posters call task_runner(), which gives null once the thread has
  // stopped. The 4 posters with 50 tasks apiece give the 200 checked below.
  for (auto& poster : posters)
    poster.join();
  thread.Stop();
  EXPECT_EQ(200, ran.load());
}

TEST(ThreadDeathTest, StartingTwiceStops) {
  Thread thread("twice");
  ASSERT_TRUE(thread.Start());
  // The second Start runs in the child process of the death test and stops because delegate_ is
  // still set. The first thread lives on here, so it still has to be stopped.
  EXPECT_DEATH(thread.Start(), "Check failed: !delegate_\\. ");
  thread.Stop();
}

}  // namespace
}  // namespace imbase
