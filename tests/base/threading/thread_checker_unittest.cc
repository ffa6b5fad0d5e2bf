/*
 * Checks that thread and sequence checkers answer true on the thread they are bound to and false
 * elsewhere, and that a detach lets the next caller take them over. The same is then tried during
 * thread exit, while the library's per-thread storage is being torn down and after it is gone.
 * Those exit tests hand results back through a global probe that is set before the thread starts
 * and read after it is joined. The remaining tests cover token comparison and the sequence-local
 * map.
 */
#include "base/threading/thread_checker.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "base/threading/sequence_local_storage_map.h"
#include "base/threading/sequence_token.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace {

// Runs |f| on a new thread and returns its answer.
template <typename F>
bool OnOtherThread(F f) {
  // The join puts the write to result before the read, so a plain bool is enough, and it keeps the
  // captured references valid for as long as the thread runs.
  bool result = false;
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

TEST(ThreadCheckerTest, BoundToTheConstructingThread) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  EXPECT_FALSE(OnOtherThread([&] { return checker.CalledOnValidThread(); }));
}

TEST(ThreadCheckerTest, DetachRebindsToTheNextCaller) {
  ThreadChecker checker;
  checker.DetachFromThread();
  // The first check after a detach does the binding, so the order of these two lines matters:
  // asked first, the test's own thread would take the checker and the other thread would get
  // false.
  EXPECT_TRUE(OnOtherThread([&] { return checker.CalledOnValidThread(); }));
  EXPECT_FALSE(checker.CalledOnValidThread());
}

TEST(SequenceCheckerTest, BoundToTheConstructingThread) {
  SequenceChecker checker;
  EXPECT_TRUE(checker.CalledOnValidSequence());
  EXPECT_FALSE(OnOtherThread([&] { return checker.CalledOnValidSequence(); }));
}

TEST(SequenceCheckerTest, DetachedBeforeUseBindsToTheFirstChecker) {
  SequenceChecker checker;
  checker.DetachFromSequence();
  EXPECT_TRUE(OnOtherThread([&] { return checker.CalledOnValidSequence(); }));
  EXPECT_FALSE(checker.CalledOnValidSequence());
  checker.DetachFromSequence();
  EXPECT_TRUE(checker.CalledOnValidSequence());
}

// A checker that has already answered true on its thread forgets that
// thread when detached, and then answers for the next caller only.
TEST(CheckerTest, DetachAfterUseMovesTheChecker) {
  ThreadChecker thread_checker;
  SequenceChecker sequence_checker;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(thread_checker.CalledOnValidThread());
    EXPECT_TRUE(sequence_checker.CalledOnValidSequence());
  }
  thread_checker.DetachFromThread();
  sequence_checker.DetachFromSequence();
  EXPECT_TRUE(OnOtherThread([&] {
    return thread_checker.CalledOnValidThread() &&
           thread_checker.CalledOnValidThread() &&
           sequence_checker.CalledOnValidSequence() &&
           sequence_checker.CalledOnValidSequence();
  }));
  EXPECT_FALSE(thread_checker.CalledOnValidThread());
  EXPECT_FALSE(sequence_checker.CalledOnValidSequence());
}

// The owner's checks and other threads' checks may run at the same time.
TEST(CheckerTest, ChecksFromManyThreadsAtOnce) {
  ThreadChecker thread_checker;
  SequenceChecker sequence_checker;
  // Counts wrong answers from both sides: true on one of the three other threads, or false on the
  // owner. It is atomic because four threads may add to it. With right answers neither || stops
  // early, so both checkers are asked in each of the 1000 rounds.
  std::atomic<int> wrong{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t) {
    others.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (thread_checker.CalledOnValidThread() ||
            sequence_checker.CalledOnValidSequence()) {
          ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    if (!thread_checker.CalledOnValidThread() ||
        !sequence_checker.CalledOnValidSequence()) {
      ++wrong;
    }
  }
  for (auto& other : others)
    other.join();
  EXPECT_EQ(0, wrong.load());
}

// During thread exit, after teardown of the thread's storage began, a checker
// never bound before binds to the exiting thread and answers true there.
struct TeardownProbe {
  std::unique_ptr<ThreadChecker> thread_checker;
  std::unique_ptr<SequenceChecker> sequence_checker;
  bool storage_destroyed = false;
  bool thread_answer = false;
  bool sequence_answer = false;
};
// The slot's destructor function receives only the slot's value, so it reaches the probe through
// this global. It is set before the thread starts and cleared after the join, which is why it
// needs no lock.
TeardownProbe* g_probe = nullptr;

void ProbeAtExit(void*) {
  g_probe->storage_destroyed = ThreadLocalStorage::HasBeenDestroyed();
  g_probe->thread_answer = g_probe->thread_checker->CalledOnValidThread();
  g_probe->sequence_answer = g_probe->sequence_checker->CalledOnValidSequence();
}

TEST(CheckerTest, UnboundCheckerBindsDuringThreadTeardown) {
  static NoDestructor<ThreadLocalStorage::Slot> slot(&ProbeAtExit);
  TeardownProbe probe;
  probe.thread_checker = std::make_unique<ThreadChecker>();
  probe.thread_checker->DetachFromThread();
  probe.sequence_checker = std::make_unique<SequenceChecker>();
  probe.sequence_checker->DetachFromSequence();
  g_probe = &probe;
  static int value = 1;
  // A non-null value in the slot is what makes the thread run ProbeAtExit on its way out. The
  // value itself is not read.
  std::thread t([] { slot->Set(&value); });
  t.join();
  g_probe = nullptr;
  EXPECT_TRUE(probe.storage_destroyed);
  EXPECT_TRUE(probe.thread_answer);
  EXPECT_TRUE(probe.sequence_answer);
  // Bound to the thread that has gone.
  EXPECT_FALSE(probe.thread_checker->CalledOnValidThread());
}

// Objects made by a thread-exit destructor of another key, which the platform
// may run after this library's storage of the thread is gone for good, get
// working checkers bound to the exiting thread.
struct LateProbe {
  pthread_key_t key;
  bool storage_destroyed = false;
  bool thread_answer = false;
  bool sequence_answer = false;
  bool rebound_answer = false;
};
LateProbe* g_late_probe = nullptr;

void ProbeAfterStorageIsGone(void* value) {
  if (!ThreadLocalStorage::HasBeenDestroyed()) {
    // Ran before this library's destructors: ask the platform for another
    // round, which comes after them.
    pthread_setspecific(g_late_probe->key, value);
    return;
  }
  g_late_probe->storage_destroyed = true;
  // Both checkers are built here and not beforehand, so their constructors too have to find the
  // current thread without the library's storage.
  ThreadChecker thread_checker;
  SequenceChecker sequence_checker;
  g_late_probe->thread_answer = thread_checker.CalledOnValidThread();
  g_late_probe->sequence_answer = sequence_checker.CalledOnValidSequence();
  sequence_checker.DetachFromSequence();
  g_late_probe->rebound_answer = sequence_checker.CalledOnValidSequence();
}

TEST(CheckerTest, CheckersMadeAfterTheThreadStorageIsGoneBindToTheThread) {
  static NoDestructor<ThreadLocalStorage::Slot> slot;
  LateProbe probe;
  ASSERT_EQ(0, pthread_key_create(&probe.key, &ProbeAfterStorageIsGone));
  g_late_probe = &probe;
  std::thread t([&probe] {
    static int value = 1;
    // Gives the thread library storage to tear down. Without it HasBeenDestroyed would stay false
    // and the callback would return early in each round, leaving the probe's answers false.
    slot->Set(&value);
    pthread_setspecific(probe.key, &value);
  });
  t.join();
  g_late_probe = nullptr;
  pthread_key_delete(probe.key);
  EXPECT_TRUE(probe.storage_destroyed);
  EXPECT_TRUE(probe.thread_answer);
  EXPECT_TRUE(probe.sequence_answer);
  EXPECT_TRUE(probe.rebound_answer);
}

TEST(SequenceTokenTest, InvalidTokensAreNeverEqual) {
  SequenceToken a;
  SequenceToken b;
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  // Even compared with itself an unset token is unequal, so equality cannot stand in for a
  // validity check.
  EXPECT_FALSE(a == a);
  EXPECT_FALSE(SequenceToken::GetForCurrentThread().IsValid());
  EXPECT_FALSE(TaskToken::GetForCurrentThread().IsValid());
  EXPECT_FALSE(TaskToken() == TaskToken());
}

TEST(SequenceLocalStorageMapTest, ValuesAreDestroyedWithTheMap) {
  static int destroyed = 0;
  // The static keeps its count if the test is run again in one process, so it is reset here. It is
  // static so that the lambda can use it without a capture.
  destroyed = 0;
  auto destroy = [](void* value) {
    ++destroyed;
    delete static_cast<int*>(value);
  };
  {
    internal::SequenceLocalStorageMap map;
    // Declared after the map, so it goes first: the map is withdrawn from the thread before it is
    // destroyed along with the value 6.
    internal::ScopedSetSequenceLocalStorageMapForCurrentThread scope(&map);
    EXPECT_TRUE(internal::SequenceLocalStorageMap::IsSetForCurrentThread());
    auto& current = internal::SequenceLocalStorageMap::GetForCurrentThread();
    EXPECT_EQ(nullptr, current.Get(1));
    current.Set(1, {new int(5), destroy});
    EXPECT_EQ(5, *static_cast<int*>(current.Get(1)));
    // Replacing a value destroys the old one.
    current.Set(1, {new int(6), destroy});
    EXPECT_EQ(1, destroyed);
  }
  EXPECT_EQ(2, destroyed);
  EXPECT_FALSE(internal::SequenceLocalStorageMap::IsSetForCurrentThread());
}

TEST(SequenceLocalStorageMapDeathTest, PublishingASecondMapStops) {
  EXPECT_DEATH(
      {
        internal::SequenceLocalStorageMap first;
        internal::SequenceLocalStorageMap second;
        internal::ScopedSetSequenceLocalStorageMapForCurrentThread a(&first);
        internal::ScopedSetSequenceLocalStorageMapForCurrentThread b(&second);
      },
      "Check failed: !GetTlsMap\\(\\)->Get\\(\\)\\. ");
}

}  // namespace
}  // namespace imbase
