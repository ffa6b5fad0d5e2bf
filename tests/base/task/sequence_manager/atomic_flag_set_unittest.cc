/*
 * Checks a set of callbacks that any thread can request by raising a flag and that one thread then
 * runs. Flags live in groups of 64; the tests follow groups as they are created, filled, reused
 * and destroyed through the two list heads that the test subclass exposes. A raised flag gives one
 * callback run however often it was raised, and the run lowers it. Flags must be released before
 * their set is destroyed, so the tests declare them after the set.
 */
#include "base/task/sequence_manager/atomic_flag_set.h"

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

class TestAtomicFlagSet : public AtomicFlagSet {
 public:
  // The set is tied to the thread that constructs it. These tests add flags, release them and run
  // callbacks on that thread; SetActive() is the one call they make from others.
  TestAtomicFlagSet() : AtomicFlagSet(AssociatedThreadId::CreateBound()) {}

  size_t NumGroups() const {
    size_t count = 0;
    for (Group* g = alloc_list_head(); g; g = g->next.get())
      count++;
    return count;
  }
  Group* head() const { return alloc_list_head(); }
  // Null when no group has a free slot.
  Group* free_head() const { return partially_free_list_head(); }
};

void Increment(int* counter) {
  (*counter)++;
}

TEST(AtomicFlagSetTest, RaisedFlagsRunOnceLowestFirst) {
  TestAtomicFlagSet set;
  std::vector<int> ran;
  std::vector<AtomicFlagSet::AtomicFlag> flags;
  for (int i = 0; i < 4; i++) {
    // Each callback records its index, which makes the order visible: the flags are raised as 3,
    // then 1, but run as 1, 3.
    flags.push_back(set.AddFlag(
        BindRepeating([](std::vector<int>* ran, int i) { ran->push_back(i); },
                      Unretained(&ran), i)));
  }
  flags[3].SetActive(true);
  flags[1].SetActive(true);
  flags[1].SetActive(true);  // raised twice: runs once
  set.RunActiveCallbacks();
  EXPECT_EQ(std::vector<int>({1, 3}), ran);

  // Lowering before the run cancels the request.
  flags[2].SetActive(true);
  flags[2].SetActive(false);
  set.RunActiveCallbacks();
  EXPECT_EQ(std::vector<int>({1, 3}), ran);
}

TEST(AtomicFlagSetTest, FlagRaisedAgainDuringItsCallbackStaysRaised) {
  TestAtomicFlagSet set;
  int runs = 0;
  // The optional exists before the flag does, so the callback can hold a pointer to it and raise
  // its own flag later.
  std::optional<AtomicFlagSet::AtomicFlag> flag;
  flag.emplace(set.AddFlag(BindRepeating(
      [](int* runs, std::optional<AtomicFlagSet::AtomicFlag>* flag) {
        if (++*runs == 1)
          (*flag)->SetActive(true);
      },
      Unretained(&runs), Unretained(&flag))));
  flag->SetActive(true);
  set.RunActiveCallbacks();
  // The flag is lowered before its callback is called, so the raise made inside survives for the
  // next run. The second run does not raise it again, and the third finds nothing to do.
  EXPECT_EQ(1, runs);
  set.RunActiveCallbacks();
  EXPECT_EQ(2, runs);
  set.RunActiveCallbacks();
  EXPECT_EQ(2, runs);
}

TEST(AtomicFlagSetTest, SixtyFiveFlagsMakeTwoGroups) {
  TestAtomicFlagSet set;
  int counter = 0;
  std::vector<AtomicFlagSet::AtomicFlag> flags;
  // 64 flags fill one group exactly, and the 65th opens a second.
  for (int i = 0; i < 64; i++)
    flags.push_back(set.AddFlag(BindRepeating(&Increment, &counter)));
  EXPECT_EQ(1u, set.NumGroups());
  auto* first_group = set.head();
  EXPECT_EQ(nullptr, set.free_head());  // full

  flags.push_back(set.AddFlag(BindRepeating(&Increment, &counter)));
  EXPECT_EQ(2u, set.NumGroups());
  // The new group is at the head of the allocation list.
  EXPECT_NE(first_group, set.head());
  EXPECT_EQ(first_group, set.head()->next.get());

  for (auto& flag : flags)
    flag.SetActive(true);
  set.RunActiveCallbacks();
  EXPECT_EQ(65, counter);

  // Releasing one flag of the full group makes it the first candidate.
  flags[10].ReleaseAtomicFlag();
  EXPECT_EQ(first_group, set.free_head());
  // The new flag takes the only free slot of the first group, so no third group is made. The count
  // then goes from 65 to 66, as the other flags were lowered by the earlier run.
  flags[10] = set.AddFlag(BindRepeating(&Increment, &counter));
  EXPECT_EQ(nullptr, first_group->partially_free_list_prev);
  flags[10].SetActive(true);
  set.RunActiveCallbacks();
  EXPECT_EQ(66, counter);

  // Releasing the last flag of a group destroys it.
  flags[64].ReleaseAtomicFlag();
  EXPECT_EQ(1u, set.NumGroups());
  EXPECT_EQ(first_group, set.head());

  // Releases the 64 flags of the first group; the entry at index 64 is already empty.
  flags.clear();
  EXPECT_EQ(0u, set.NumGroups());
}

TEST(AtomicFlagSetTest, ReleaseIsIdempotentAndMovesTransferOwnership) {
  TestAtomicFlagSet set;
  int counter = 0;
  AtomicFlagSet::AtomicFlag flag =
      set.AddFlag(BindRepeating(&Increment, &counter));
  AtomicFlagSet::AtomicFlag moved(std::move(flag));
  flag.ReleaseAtomicFlag();  // already empty
  moved.SetActive(true);
  set.RunActiveCallbacks();
  EXPECT_EQ(1, counter);
  moved.ReleaseAtomicFlag();
  moved.ReleaseAtomicFlag();
  EXPECT_EQ(0u, set.NumGroups());
}

TEST(AtomicFlagSetTest, RaisedFromOtherThreads) {
  TestAtomicFlagSet set;
  int counter = 0;
  std::vector<AtomicFlagSet::AtomicFlag> flags;
  // 100 flags need two groups, 64 and 36. Each thread raises every fourth flag from its own start,
  // 25 in all, so threads raise different flags within the same group.
  for (int i = 0; i < 100; i++)
    flags.push_back(set.AddFlag(BindRepeating(&Increment, &counter)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&flags, t] {
      for (size_t i = t; i < flags.size(); i += 4)
        flags[i].SetActive(true);
    });
  }
  for (auto& thread : threads)
    thread.join();
  set.RunActiveCallbacks();
  EXPECT_EQ(100, counter);
}

TEST(AtomicFlagSetDeathTest, DestroyedWithLiveFlags) {
  EXPECT_DEATH(
      {
        auto* set = new TestAtomicFlagSet();
        AtomicFlagSet::AtomicFlag* flag =
            new AtomicFlagSet::AtomicFlag(set->AddFlag(BindRepeating([] {})));
        (void)flag;
        delete set;
      },
      "Check failed: !alloc_list_head_. ");
}

TEST(AtomicFlagSetDeathTest, RaisingReleasedFlag) {
  TestAtomicFlagSet set;
  AtomicFlagSet::AtomicFlag flag = set.AddFlag(BindRepeating([] {}));
  flag.ReleaseAtomicFlag();
  EXPECT_DEATH(flag.SetActive(true), "Check failed: group_. ");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
