/*
 * Drives a run-loop pump over a real socket pair and checks which read and write calls reach a
 * watcher, in what order, and when they stop. A test writes to one end, watches the other through
 * a controller, and runs the pump; the watcher logs each call and then runs a hook that may
 * consume data, stop the watch or destroy the controller. The fixture's one timer ends every run,
 * either shortly after the expected state is reached or at a deadline. The later tests put a fake
 * loop manager behind the current-loop handles and reach the same pump through them.
 */
#include "base/message_loop/message_pump_io_ios.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/message_loop/message_loop_current.h"
#include "base/message_loop/platform_run_loop.h"

namespace imbase {
namespace {

using Controller = MessagePumpIOSForIO::FdWatchController;

// Lets the pump run; calls |on_idle| each time the pump is about to sleep.
class IdleDelegate : public MessagePump::Delegate {
 public:
  void BeforeDoInternalWork() override {}
  NextWorkInfo DoSomeWork() override { return NextWorkInfo(); }
  bool DoWork() override { return false; }
  bool DoDelayedWork(TimeTicks*) override { return false; }
  bool DoIdleWork() override {
    // The closure is set only while RunUntil is running, and calling an empty std::function is an
    // error, hence the test.
    if (on_idle)
      on_idle();
    return false;
  }

  std::function<void()> on_idle;
};

// Records "R:<fd>" and "W:<fd>" for each call, then runs the matching hook.
class Watcher : public MessagePumpIOSForIO::FdWatcher {
 public:
  explicit Watcher(std::vector<std::string>* log) : log_(log) {}
  ~Watcher() override = default;

  void OnFileCanReadWithoutBlocking(int fd) override {
    // The entry is logged before the hook runs, so a hook that stops or destroys the watch still
    // leaves its own call in the log.
    log_->push_back("R:" + std::to_string(fd));
    if (on_read)
      on_read(fd);
  }
  void OnFileCanWriteWithoutBlocking(int fd) override {
    log_->push_back("W:" + std::to_string(fd));
    if (on_write)
      on_write(fd);
  }

  std::function<void(int)> on_read;
  std::function<void(int)> on_write;

 private:
  // Not owned: the vector must outlive the watcher. Tests pass the fixture's log or a local
  // declared before the watcher.
  std::vector<std::string>* const log_;
};

class MessagePumpIOSForIOTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // The ends are connected, so bytes written to one become readable on the other. Both are
    // non-blocking: a read with nothing to take fails at once instead of hanging the test.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    a_ = fds[0];
    b_ = fds[1];
    pump_ = std::make_unique<MessagePumpIOSForIO>();
    // The timer keeps a raw pointer to the fixture, so it has to be invalidated before the fixture
    // or its pump goes away. It gets its fire date in RunUntil.
    quit_timer_ = MakeRefCounted<PlatformRunLoop::Timer>(&QuitPump, this);
    PlatformRunLoop::GetCurrent()->AddTimer(quit_timer_.get());
  }

  void TearDown() override {
    // The timer goes first because QuitPump dereferences the pump. The pump goes before the
    // descriptors are closed, so that it cannot be left with a descriptor number the system may
    // hand out again.
    quit_timer_->Invalidate();
    pump_.reset();
    close(a_);
    close(b_);
  }

  // Runs the pump until |done| holds when it is about to sleep, then a while
  // longer, so that a call that should not come would be seen. Gives up
  // after a few seconds, which fails the caller's expectations.
  void RunUntil(std::function<bool()> done) {
    // Makes the quit date move only once. Without it, each later idle pass would push the quit
    // back: done at 0 ms sets it to 20 ms, and an idle pass at 15 ms would move it to 35 ms.
    bool settling = false;
    delegate_.on_idle = [&] {
      if (settling || !done())
        return;
      settling = true;
      // Replaces the deadline set below on the same timer, so one quit ends the run in both cases.
      quit_timer_->SetNextFireDate(PlatformRunLoop::Now() +
                                   TimeDelta::FromMilliseconds(20));
    };
    // Must be armed before Run, which returns only after a quit; if the condition never holds,
    // this date is what ends it.
    quit_timer_->SetNextFireDate(PlatformRunLoop::Now() +
                                 TimeDelta::FromSeconds(5));
    pump_->Run(&delegate_);
    // The closure refers to locals of this call, so it must not stay behind in the delegate.
    delegate_.on_idle = nullptr;
  }
  // Counts the entries since the start of the test, not new ones. If the log is already long
  // enough, the run lasts just the settling time. The comparison is "at least", so surplus calls
  // do not hold the run until the deadline; the caller's check of the log finds them.
  void RunUntilLogged(size_t calls) {
    RunUntil([&] { return log_.size() >= calls; });
  }

  // The timer takes a plain function and a context pointer. The pump is looked up when the timer
  // fires, not when it is made.
  static void QuitPump(PlatformRunLoop::Timer*, void* info) {
    static_cast<MessagePumpIOSForIOTest*>(info)->pump_->Quit();
  }

  // These must build the same text as Watcher logs: for descriptor 5, "R:5" and "W:5".
  static std::string R(int fd) { return "R:" + std::to_string(fd); }
  static std::string W(int fd) { return "W:" + std::to_string(fd); }

  // Sends the characters without the terminating zero, so "abc" is three bytes and feeds three
  // ReadOne calls. A failed ASSERT leaves only this helper; the test goes on.
  void Send(int fd, const char* data) {
    ASSERT_EQ(static_cast<ssize_t>(strlen(data)),
              write(fd, data, strlen(data)));
  }
  // Takes a single byte so that any others keep the descriptor readable and cause further read
  // calls.
  void ReadOne(int fd) {
    char c;
    ASSERT_EQ(1, read(fd, &c, 1));
  }

  int a_ = -1;
  int b_ = -1;
  std::unique_ptr<MessagePumpIOSForIO> pump_;
  IdleDelegate delegate_;
  scoped_refptr<PlatformRunLoop::Timer> quit_timer_;
  std::vector<std::string> log_;
};

// The three bytes are consumed one per call, so the persistent watch must fire three times and
// then go quiet. A fourth call during the settling time would make the log comparison fail.
TEST_F(MessagePumpIOSForIOTest, PersistentReadIsReArmedUntilConsumed) {
  Send(b_, "abc");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  watcher.on_read = [&](int fd) { ReadOne(fd); };
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  RunUntilLogged(3);
  EXPECT_EQ((std::vector<std::string>{R(a_), R(a_), R(a_)}), log_);

  // Still watching: new data is reported.
  Send(b_, "d");
  RunUntilLogged(4);
  EXPECT_EQ(4u, log_.size());
}

// No read hook is set, so the bytes stay unread and the descriptor stays readable throughout.
// Silence after the first call therefore comes from the one-shot watch, not from a lack of data.
TEST_F(MessagePumpIOSForIOTest, OneShotIsSilentAfterFiring) {
  Send(b_, "abc");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  RunUntilLogged(1);
  EXPECT_EQ((std::vector<std::string>{R(a_)}), log_);
  // One entry is already logged, so this run only gives an unwanted second call time to show up.
  RunUntilLogged(1);
  EXPECT_EQ(1u, log_.size());

  // Stopped and watched again: one more call.
  EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  // Nothing new is sent; the bytes still unread are enough to fire the new watch.
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  RunUntilLogged(2);
  EXPECT_EQ(2u, log_.size());
}

// WATCH_READ then WATCH_WRITE on one controller and descriptor make one watch
// with both kinds; one event delivers write before read.
TEST_F(MessagePumpIOSForIOTest, ReadAndWriteOnOneController) {
  // The byte makes the descriptor readable while its empty send buffer makes it writable, so both
  // kinds are ready together and their order can be seen.
  Send(b_, "x");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_WRITE, &controller, &watcher));
  RunUntilLogged(2);
  EXPECT_EQ((std::vector<std::string>{W(a_), R(a_)}), log_);
}

// Asks for both kinds in a single call and expects the same two entries, write first, as when they
// are added one after the other.
TEST_F(MessagePumpIOSForIOTest, ReadWriteModeAtOnce) {
  Send(b_, "x");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_READ_WRITE, &controller, &watcher));
  RunUntilLogged(2);
  EXPECT_EQ((std::vector<std::string>{W(a_), R(a_)}), log_);
}

// Refused additions leave the running watch as it was.
TEST_F(MessagePumpIOSForIOTest, MismatchedAdditionsAreRefused) {
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  // Another descriptor, then another persistence; each refusal is reported.
  testing::internal::CaptureStderr();
  // Both refused calls ask for writing, and both sockets are writable. Had either been accepted, a
  // "W" entry would turn up in the log checked at the end.
  EXPECT_FALSE(pump_->WatchFileDescriptor(
      b_, true, MessagePumpIOSForIO::WATCH_WRITE, &controller, &watcher));
  EXPECT_FALSE(pump_->WatchFileDescriptor(
      a_, false, MessagePumpIOSForIO::WATCH_WRITE, &controller, &watcher));
  // Ends the capture. The failed checks are only reported here: the process goes on and the calls
  // return false.
  const std::string reports = testing::internal::GetCapturedStderr();
  // The running watch's descriptor comes first in the message, then the one asked for: with 5 and
  // 6, "5 != 6".
  EXPECT_NE(std::string::npos,
            reports.find("Check failed: false. FDs don't match: " +
                         std::to_string(a_) + " != " + std::to_string(b_)))
      << reports;
  EXPECT_NE(std::string::npos,
            reports.find("Check failed: false. persistent doesn't match"))
      << reports;

  Send(b_, "x");
  // Set after the watch was started but before the pump runs, so it is in place for the first
  // event. Consuming the byte keeps the persistent watch from firing again.
  watcher.on_read = [&](int fd) { ReadOne(fd); };
  RunUntilLogged(1);
  // The first watch goes on, for reading only.
  EXPECT_EQ((std::vector<std::string>{R(a_)}), log_);
}

// A socket watches its descriptor through two controllers, one per
// direction; each call reaches the right controller, and stopping one leaves
// the other working.
TEST_F(MessagePumpIOSForIOTest, TwoControllersOnOneDescriptor) {
  Controller read_controller(FROM_HERE);
  Controller write_controller(FROM_HERE);
  // Separate logs show which watcher got a call; in a shared one, a call sent to the wrong watcher
  // would look right.
  std::vector<std::string> read_log;
  std::vector<std::string> write_log;
  Watcher reader(&read_log);
  Watcher writer(&write_log);
  reader.on_read = [&](int fd) { ReadOne(fd); };
  // The socket is writable from the start, so this runs first, and the byte it sends then causes
  // the read call. Without the stop, the persistent write watch would keep firing, because nothing
  // fills the send buffer.
  writer.on_write = [&](int fd) {
    // Make the descriptor readable, then stop writing.
    Send(b_, "x");
    write_controller.StopWatchingFileDescriptor();
  };
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ, &read_controller, &reader));
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_WRITE, &write_controller, &writer));
  RunUntil([&] { return read_log.size() >= 1 && write_log.size() >= 1; });
  EXPECT_EQ((std::vector<std::string>{W(a_)}), write_log);
  EXPECT_EQ((std::vector<std::string>{R(a_)}), read_log);

  // The write watch again, while the read watch stays.
  writer.on_write = [&](int) { write_controller.StopWatchingFileDescriptor(); };
  // The stopped controller is used again. The new write call and the read of "y" may come in
  // either order, so only the counts are checked below.
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_WRITE, &write_controller, &writer));
  Send(b_, "y");
  RunUntil([&] { return read_log.size() >= 2 && write_log.size() >= 2; });
  EXPECT_EQ(2u, write_log.size());
  EXPECT_EQ(2u, read_log.size());

  // Stopping the reader leaves nothing watched.
  read_controller.StopWatchingFileDescriptor();
  Send(b_, "z");
  // The condition holds at the first idle step, so the run lasts just the settling time, with "z"
  // left unread to provoke a stray read call.
  RunUntil([&] { return true; });
  EXPECT_EQ(2u, read_log.size());
}

// Both kinds fire and the watcher stops the watch in its write call: the read
// call does not come, and nothing is re-armed.
TEST_F(MessagePumpIOSForIOTest, StopInsideWriteCallback) {
  Send(b_, "x");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  // The read part of the same event is still to be delivered when this stops the watch. A leftover
  // read would add "R", and a re-armed watch another "W".
  watcher.on_write = [&](int) {
    EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  };
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ_WRITE, &controller, &watcher));
  RunUntilLogged(1);
  EXPECT_EQ((std::vector<std::string>{W(a_)}), log_);
}

// The same with the controller destroyed inside the write call; no freed
// memory is touched.
TEST_F(MessagePumpIOSForIOTest, DestroyInsideWriteCallback) {
  Send(b_, "x");
  // Held on the heap so that the hook can destroy it while the pump is still inside the call made
  // for it.
  auto controller = std::make_unique<Controller>(FROM_HERE);
  Watcher watcher(&log_);
  watcher.on_write = [&](int) { controller.reset(); };
  ASSERT_TRUE(pump_->WatchFileDescriptor(a_, true,
                                         MessagePumpIOSForIO::WATCH_READ_WRITE,
                                         controller.get(), &watcher));
  RunUntilLogged(1);
  EXPECT_EQ((std::vector<std::string>{W(a_)}), log_);
  EXPECT_FALSE(controller);
}

TEST_F(MessagePumpIOSForIOTest,
       DestroyInsideReadCallbackStopsAPersistentWatch) {
  Send(b_, "abc");
  auto controller = std::make_unique<Controller>(FROM_HERE);
  Watcher watcher(&log_);
  // The bytes are left unread, so a watch that survived its controller would fire again and
  // lengthen the log.
  watcher.on_read = [&](int) { controller.reset(); };
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ, controller.get(), &watcher));
  RunUntilLogged(1);
  EXPECT_EQ((std::vector<std::string>{R(a_)}), log_);
}

// A watch stopped and started again inside its own write call is a new watch:
// the old event's read part is not delivered to it, and the new one works.
TEST_F(MessagePumpIOSForIOTest, RewatchInsideCallback) {
  Send(b_, "x");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  bool rewatched = false;
  watcher.on_write = [&](int fd) {
    // Keeps a repeated write call from stopping the new watch.
    if (rewatched)
      return;
    rewatched = true;
    controller.StopWatchingFileDescriptor();
    // The byte is still unread, so this one-shot watch fires exactly once. The log is then "W",
    // "R"; if the old event's read part also got through, there would be a second "R".
    EXPECT_TRUE(pump_->WatchFileDescriptor(
        fd, false, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  };
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ_WRITE, &controller, &watcher));
  RunUntilLogged(2);
  EXPECT_EQ((std::vector<std::string>{W(a_), R(a_)}), log_);
}

TEST_F(MessagePumpIOSForIOTest, ControllerThatNeverWatchedIsHarmless) {
  {
    Controller controller(FROM_HERE);
    // With no watch to stop, the call still succeeds, and so does repeating it.
    EXPECT_TRUE(controller.StopWatchingFileDescriptor());
    EXPECT_TRUE(controller.StopWatchingFileDescriptor());
    EXPECT_STREQ(__FILE__, controller.created_from_location().file_name());
  }
  RunUntilLogged(0);
  EXPECT_TRUE(log_.empty());
}

// The pump is destroyed first: the controller's later stop only disables and
// invalidates its descriptor object.
TEST_F(MessagePumpIOSForIOTest, ControllerMayOutliveThePump) {
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  ASSERT_TRUE(pump_->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_WRITE, &controller, &watcher));
  // The timer's callback uses the pump, so it is disabled before the pump is destroyed. TearDown
  // invalidates it again.
  quit_timer_->Invalidate();
  pump_.reset();
  EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  EXPECT_TRUE(log_.empty());
  pump_ = std::make_unique<MessagePumpIOSForIO>();
}

TEST_F(MessagePumpIOSForIOTest, InvalidArgumentsAreInvariants) {
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  // Each death check runs its statement in a child process, so the controller here stays without a
  // watch and can serve all of the checks.
  EXPECT_DEATH(
      pump_->WatchFileDescriptor(-1, true, MessagePumpIOSForIO::WATCH_READ,
                                 &controller, &watcher),
      "Check failed: fd >= 0 \\(-1 vs. 0\\)");
  EXPECT_DEATH(
      pump_->WatchFileDescriptor(a_, true, MessagePumpIOSForIO::WATCH_READ,
                                 nullptr, &watcher),
      "Check failed: controller. ");
  EXPECT_DEATH(
      pump_->WatchFileDescriptor(a_, true, MessagePumpIOSForIO::WATCH_READ,
                                 &controller, nullptr),
      "Check failed: delegate. ");
  EXPECT_DEATH(pump_->WatchFileDescriptor(a_, true, 0, &controller, &watcher),
               "Check failed: mode == WATCH_READ \\|\\| mode == WATCH_WRITE "
               "\\|\\| mode == WATCH_READ_WRITE. ");
  // The thread is created inside the statement so that it exists in the child process. The join
  // keeps the child waiting for the check on that thread; destroying a joinable std::thread would
  // end the process without the expected message.
  EXPECT_DEATH(
      {
        std::thread t([&] {
          pump_->WatchFileDescriptor(a_, true, MessagePumpIOSForIO::WATCH_READ,
                                     &controller, &watcher);
        });
        t.join();
      },
      "Check failed: watch_file_descriptor_caller_checker_\\."
      "CalledOnValidThread\\(\\). ");
}

// The current-loop handles --------------------------------------------------

class FakeLoopManager : public internal::CurrentLoopManager {
 public:
  FakeLoopManager(MessagePumpType type, MessagePump* pump)
      : type_(type), pump_(pump) {}
  ~FakeLoopManager() override = default;

  bool IsBoundToCurrentThread() const override { return bound; }
  bool IsType(MessagePumpType type) const override { return type == type_; }
  MessagePump* GetMessagePump() const override { return pump_; }

  // Tests clear this to act as if on a foreign thread without starting one.
  bool bound = true;

 private:
  const MessagePumpType type_;
  MessagePump* const pump_;
};

// The installed hook is a plain function with no context, so the manager is passed through a
// global. It points to a local of the running test, and null means that this thread has no loop.
FakeLoopManager* g_fake_manager = nullptr;

internal::CurrentLoopManager* GetFakeManager() {
  return g_fake_manager;
}

class MessageLoopCurrentTest : public MessagePumpIOSForIOTest {
 protected:
  void SetUp() override {
    MessagePumpIOSForIOTest::SetUp();
    internal::SetGetCurrentLoopManagerFunction(&GetFakeManager);
  }
  void TearDown() override {
    // The test's manager is already gone by now, so both the hook and the pointer are cleared
    // before the next test.
    internal::SetGetCurrentLoopManagerFunction(nullptr);
    g_fake_manager = nullptr;
    MessagePumpIOSForIOTest::TearDown();
  }
};

TEST_F(MessageLoopCurrentTest, NoLoopOnThisThread) {
  EXPECT_FALSE(MessageLoopCurrent::Get());
  // The general handle comes back empty when there is no loop, whereas the IO handle stops the
  // process.
  EXPECT_DEATH(MessageLoopCurrentForIO::Get(),
               "Check failed: sequence_manager. ");
  // The second way to have no loop: no hook installed at all, instead of one that returns null.
  internal::SetGetCurrentLoopManagerFunction(nullptr);
  EXPECT_FALSE(MessageLoopCurrent::Get());
}

TEST_F(MessageLoopCurrentTest, ForIORequiresAnIOLoop) {
  FakeLoopManager manager(MessagePumpType::DEFAULT, pump_.get());
  g_fake_manager = &manager;
  EXPECT_TRUE(MessageLoopCurrent::Get());
  EXPECT_DEATH(
      MessageLoopCurrentForIO::Get(),
      "Check failed: sequence_manager->IsType\\(MessagePumpType::IO\\). ");
}

TEST_F(MessageLoopCurrentTest, WatchThroughTheCurrentIOLoop) {
  FakeLoopManager manager(MessagePumpType::IO, pump_.get());
  g_fake_manager = &manager;
  EXPECT_EQ(pump_.get(), MessageLoopCurrentForIO::Get()->GetMessagePumpForIO());

  Send(b_, "x");
  Controller controller(FROM_HERE);
  Watcher watcher(&log_);
  EXPECT_TRUE(MessageLoopCurrentForIO::Get()->WatchFileDescriptor(
      a_, true, MessagePumpIOSForIO::WATCH_READ, &controller, &watcher));
  watcher.on_read = [&](int fd) { ReadOne(fd); };
  RunUntilLogged(1);
  EXPECT_EQ((std::vector<std::string>{R(a_)}), log_);

  // The calling thread is unchanged; only the manager's answer differs, and the watch call must
  // ask for it before it goes on.
  manager.bound = false;
  EXPECT_DEATH(
      MessageLoopCurrentForIO::Get()->WatchFileDescriptor(
          a_, true, MessagePumpIOSForIO::WATCH_WRITE, &controller, &watcher),
      "Check failed: current_->IsBoundToCurrentThread\\(\\). ");
}

}  // namespace
}  // namespace imbase
