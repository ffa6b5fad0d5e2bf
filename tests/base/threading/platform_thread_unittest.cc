#include "base/threading/platform_thread.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/no_destructor.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread_id_name_manager.h"

namespace imbase {
namespace {

class RecordingDelegate : public PlatformThread::Delegate {
 public:
  explicit RecordingDelegate(std::string name = std::string())
      : name_(std::move(name)) {}
  ~RecordingDelegate() override = default;

  void ThreadMain() override {
    id_ = PlatformThread::CurrentId();
    ref_ = PlatformThread::CurrentRef();
    if (!name_.empty())
      PlatformThread::SetName(name_);
    log_name_ = ThreadIdNameManager::GetNameForCurrentThread();
    char system_name[64] = {};
    pthread_getname_np(pthread_self(), system_name, sizeof(system_name));
    system_name_ = system_name;
    ran_ = true;
  }

  std::string name_;
  std::atomic<bool> ran_{false};
  PlatformThreadId id_ = kInvalidThreadId;
  PlatformThreadRef ref_;
  std::string log_name_;
  std::string system_name_;
};

TEST(PlatformThreadTest, CreateRunsTheDelegateAndJoins) {
  RecordingDelegate delegate;
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle));
  EXPECT_FALSE(handle.is_null());
  PlatformThread::Join(handle);
  EXPECT_TRUE(delegate.ran_);
  EXPECT_NE(PlatformThread::CurrentId(), delegate.id_);
  EXPECT_NE(kInvalidThreadId, delegate.id_);
  EXPECT_FALSE(delegate.ref_ == PlatformThread::CurrentRef());
  // A thread that never named itself has the empty name.
  EXPECT_EQ("", delegate.log_name_);
}

TEST(PlatformThreadTest, ExplicitStackSize) {
  RecordingDelegate delegate;
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(256 * 1024, &delegate, &handle));
  PlatformThread::Join(handle);
  EXPECT_TRUE(delegate.ran_);
}

TEST(PlatformThreadTest, FailedCreateReturnsFalseAndLogs) {
  // A stack far larger than any address space can map makes pthread_create
  // fail without touching the rest of the process.
  RecordingDelegate delegate;
  PlatformThreadHandle handle(pthread_self());
  testing::internal::CaptureStderr();
  const bool created =
      PlatformThread::Create(size_t{1} << 46, &delegate, &handle);
  const std::string log = testing::internal::GetCapturedStderr();
  if (created) {
    PlatformThread::Join(handle);
    GTEST_SKIP() << "this machine mapped the stack";
  }
  EXPECT_TRUE(handle.is_null());
  EXPECT_FALSE(delegate.ran_);
  EXPECT_NE(std::string::npos, log.find(":ERROR:platform_thread.cc("));
  EXPECT_NE(std::string::npos, log.find("] pthread_create: "));
}

TEST(PlatformThreadTest, NonJoinableThreadRuns) {
  class SignalingDelegate : public PlatformThread::Delegate {
   public:
    void ThreadMain() override { done.Signal(); }
    WaitableEvent done;
  };
  // Never destroyed: the detached thread may still be leaving.
  static NoDestructor<SignalingDelegate> delegate;
  ASSERT_TRUE(PlatformThread::CreateNonJoinable(0, delegate.get()));
  delegate->done.Wait();
}

TEST(PlatformThreadTest, CurrentIdIsTheKernelThreadId) {
  EXPECT_EQ(getpid(), PlatformThread::CurrentId());
  EXPECT_TRUE(PlatformThread::IsMainThread());
  bool other_is_main = true;
  std::thread other([&] { other_is_main = PlatformThread::IsMainThread(); });
  other.join();
  EXPECT_FALSE(other_is_main);
}

// Forks after the caller's id has been asked for (and so may be kept); the
// child reports through its exit status whether its own id is its pid.
// Returns true when the child's answer was right.
bool ForkedChildSeesItsOwnId() {
  const PlatformThreadId parent_id = PlatformThread::CurrentId();
  const pid_t child = fork();
  if (child == 0) {
    const PlatformThreadId id = PlatformThread::CurrentId();
    _exit(id == getpid() && id != parent_id && PlatformThread::IsMainThread()
              ? 0
              : 1);
  }
  if (child < 0)
    return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlatformThreadTest, ForkedChildHasItsOwnId) {
  // From the main thread and from another thread: in the child the forking
  // thread is the only one, under the child's pid.
  EXPECT_TRUE(ForkedChildSeesItsOwnId());
  bool from_other_thread = false;
  std::thread other([&] { from_other_thread = ForkedChildSeesItsOwnId(); });
  other.join();
  EXPECT_TRUE(from_other_thread);
  // The parent's own answer is unchanged.
  EXPECT_EQ(getpid(), PlatformThread::CurrentId());
}

TEST(PlatformThreadTest, NamesAreCutToFifteenBytesForTheSystemOnly) {
  struct Case {
    std::string name;
    std::string system_name;
  } cases[] = {
      {"db_thread", "db_thread"},
      {"im_logic_thread", "im_logic_thread"},
      {std::string(70, 'n'), std::string(15, 'n')},
  };
  for (const auto& c : cases) {
    RecordingDelegate delegate(c.name);
    PlatformThreadHandle handle;
    ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle));
    PlatformThread::Join(handle);
    EXPECT_EQ(c.name, delegate.log_name_);
    EXPECT_EQ(c.system_name, delegate.system_name_);
  }
}

TEST(ThreadIdNameManagerTest, SameTextIsInternedOnce) {
  const char* first = nullptr;
  const char* second = nullptr;
  std::thread a([&] {
    PlatformThread::SetName("worker");
    first = ThreadIdNameManager::GetNameForCurrentThread();
  });
  a.join();
  std::thread b([&] {
    PlatformThread::SetName("worker");
    second = ThreadIdNameManager::GetNameForCurrentThread();
  });
  b.join();
  EXPECT_STREQ("worker", first);
  EXPECT_EQ(first, second);
}

TEST(ThreadIdNameManagerTest, RenamingChangesTheLogName) {
  PlatformThread::SetName("first");
  EXPECT_STREQ("first", PlatformThread::GetName());
  PlatformThread::SetName("second");
  EXPECT_STREQ("second", PlatformThread::GetName());
}

TEST(ThreadIdNameManagerTest, UnregisteredThreadIsRemembered) {
  // The main thread was not started through PlatformThread.
  PlatformThread::SetName("main_thread");
  auto* manager = ThreadIdNameManager::GetInstance();
  ASSERT_NE(nullptr, manager->unregistered_thread_name());
  EXPECT_EQ("main_thread", *manager->unregistered_thread_name());
  EXPECT_EQ(PlatformThread::CurrentId(), manager->unregistered_thread_id());
}

TEST(ThreadIdNameManagerTest, UnnamedThreadHasEmptyName) {
  std::string name = "unset";
  std::thread t([&] { name = ThreadIdNameManager::GetNameForCurrentThread(); });
  t.join();
  EXPECT_EQ("", name);
}

TEST(ThreadIdNameManagerTest, RecycledIdStaysWithTheNewerThread) {
  // The kernel may hand an ended thread's id to a new thread before the old
  // one has removed itself; removing the old one must keep the new entry.
  auto* manager = ThreadIdNameManager::GetInstance();
  const pthread_t older = static_cast<pthread_t>(0x1001);
  const pthread_t newer = static_cast<pthread_t>(0x1002);
  const PlatformThreadId recycled_id = 0x7ffffff0;
  manager->RegisterThread(older, recycled_id);
  manager->RegisterThread(newer, recycled_id);
  manager->RemoveName(older, recycled_id);
  // Would fail the id check had the first removal dropped the newer entry.
  manager->RemoveName(newer, recycled_id);
}

TEST(ThreadIdNameManagerDeathTest, RemovingAnUnknownThreadStops) {
  EXPECT_DEATH(ThreadIdNameManager::GetInstance()->RemoveName(
                   pthread_self(), PlatformThread::CurrentId()),
               "Check failed: handle_to_name_iter != "
               "thread_handle_to_interned_name_.end\\(\\)\\. ");
}

TEST(ThreadIdNameManagerDeathTest, RemovingWithAnUnknownIdStops) {
  EXPECT_DEATH(
      {
        auto* manager = ThreadIdNameManager::GetInstance();
        const PlatformThreadId id = PlatformThread::CurrentId();
        manager->RegisterThread(pthread_self(), id);
        manager->RemoveName(pthread_self(), id + 1);
      },
      "Check failed: \\(id_to_handle_iter!= "
      "thread_id_to_handle_\\.end\\(\\)\\)\\. ");
}

TEST(SetNonBlockingTest, Cases) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  EXPECT_EQ(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(SetNonBlocking(fds[0]));
  EXPECT_NE(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  // Already non-blocking.
  EXPECT_TRUE(SetNonBlocking(fds[0]));
  close(fds[0]);
  close(fds[1]);
  // An invalid descriptor.
  EXPECT_FALSE(SetNonBlocking(-1));
  EXPECT_FALSE(SetNonBlocking(fds[0]));
}

}  // namespace
}  // namespace imbase
