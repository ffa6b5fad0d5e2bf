#include "base/threading/thread_local_storage.h"

#include <pthread.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {
namespace {

TEST(ThreadLocalPointerTest, EachThreadHasItsOwnValue) {
  static NoDestructor<ThreadLocalPointer<int>> tlp;
  int a = 1;
  EXPECT_EQ(nullptr, tlp->Get());
  tlp->Set(&a);
  EXPECT_EQ(&a, tlp->Get());
  int* seen = &a;
  std::thread other([&] { seen = tlp->Get(); });
  other.join();
  EXPECT_EQ(nullptr, seen);
  tlp->Set(nullptr);
  EXPECT_EQ(nullptr, tlp->Get());
}

TEST(ThreadLocalBooleanTest, TrueIsTheWrapperAddress) {
  static NoDestructor<ThreadLocalBoolean> flag;
  EXPECT_FALSE(flag->Get());
  flag->Set(true);
  EXPECT_TRUE(flag->Get());
  flag->Set(false);
  EXPECT_FALSE(flag->Get());
}

TEST(ThreadLocalStorageTest, SettingNullWithoutAVectorMakesNone) {
  static NoDestructor<ThreadLocalStorage::Slot> slot;
  bool destroyed_during = true;
  std::thread t([&] {
    // A fresh thread has no vector; a null Set must not make one, so the
    // thread leaves without running any destructor pass.
    slot->Set(nullptr);
    EXPECT_EQ(nullptr, slot->Get());
    destroyed_during = ThreadLocalStorage::HasBeenDestroyed();
  });
  t.join();
  EXPECT_FALSE(destroyed_during);
}

// Slot destructors run at thread exit, in passes; a destructor that sets
// another slot causes one more pass.
struct ExitRecord {
  std::vector<int> order;
  bool destroyed_seen_in_destructor = false;
};
ExitRecord* g_record = nullptr;

void SecondDestructor(void* value) {
  g_record->order.push_back(*static_cast<int*>(value));
  g_record->destroyed_seen_in_destructor =
      ThreadLocalStorage::HasBeenDestroyed();
}

ThreadLocalStorage::Slot& SecondSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot(&SecondDestructor);
  return *slot;
}

int g_second_value = 2;
void FirstDestructor(void* value) {
  g_record->order.push_back(*static_cast<int*>(value));
  SecondSlot().Set(&g_second_value);
}

ThreadLocalStorage::Slot& FirstSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot(&FirstDestructor);
  return *slot;
}

TEST(ThreadLocalStorageTest, DestructorThatSetsAnotherSlotCausesAnotherPass) {
  ExitRecord record;
  g_record = &record;
  // Allocate the second slot before the first so that it comes earlier in
  // the pass; it only gets a value from the first slot's destructor.
  SecondSlot();
  FirstSlot();
  int first_value = 1;
  std::thread t([&] { FirstSlot().Set(&first_value); });
  t.join();
  ASSERT_EQ(2u, record.order.size());
  EXPECT_EQ(1, record.order[0]);
  EXPECT_EQ(2, record.order[1]);
  EXPECT_TRUE(record.destroyed_seen_in_destructor);
  g_record = nullptr;
}

TEST(CheckedThreadLocalOwnedPointerTest, ObjectsAreDeletedOnReplaceAndExit) {
  static int deletions = 0;
  struct Tracked {
    ~Tracked() { ++deletions; }
  };
  static NoDestructor<internal::CheckedThreadLocalOwnedPointer<Tracked>> owned;
  deletions = 0;
  std::thread t([&] {
    owned->Set(std::make_unique<Tracked>());
    EXPECT_NE(nullptr, owned->Get());
    owned->Set(std::make_unique<Tracked>());  // Deletes the first.
    EXPECT_EQ(1, deletions);
  });
  t.join();
  EXPECT_EQ(2, deletions);  // The second went with the thread.

  owned->Set(std::make_unique<Tracked>());
  owned->Set(nullptr);
  EXPECT_EQ(3, deletions);
  EXPECT_EQ(nullptr, owned->Get());
}

using ThreadLocalStorageDeathTest = testing::Test;

TEST(ThreadLocalStorageDeathTest, RunningOutOfSlotsStops) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < 300; ++i)
          new ThreadLocalStorage::Slot;
      },
      "Check failed: slot_ != kInvalidSlotValue");
}

// A thread-exit destructor of another key, which the platform may run after
// this library's storage of the thread is gone for good.
pthread_key_t g_late_key;

ThreadLocalStorage::Slot& LateSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot;
  return *slot;
}

void ReadAfterStorageIsGone(void* value) {
  if (!ThreadLocalStorage::HasBeenDestroyed()) {
    // Ran before this library's destructors: ask for another round.
    pthread_setspecific(g_late_key, value);
    return;
  }
  LateSlot().Get();
}

TEST(ThreadLocalStorageDeathTest, ReadingAfterTheStorageIsGoneStops) {
  EXPECT_DEATH(
      {
        LateSlot();
        pthread_key_create(&g_late_key, &ReadAfterStorageIsGone);
        std::thread t([] {
          static int value = 1;
          LateSlot().Set(&value);
          pthread_setspecific(g_late_key, &value);
        });
        t.join();
      },
      "Check failed: state != TlsVectorState::kDestroyed");
}

void RefillForever(void* value);
ThreadLocalStorage::Slot& RefillSlot() {
  static NoDestructor<ThreadLocalStorage::Slot> slot(&RefillForever);
  return *slot;
}
void RefillForever(void* value) {
  RefillSlot().Set(value);
}

TEST(ThreadLocalStorageDeathTest, EndlessDestructorPassesStop) {
  EXPECT_DEATH(
      {
        static int value = 1;
        std::thread t([] { RefillSlot().Set(&value); });
        t.join();
      },
      "Check failed: false\\. ");
}

}  // namespace
}  // namespace imbase
