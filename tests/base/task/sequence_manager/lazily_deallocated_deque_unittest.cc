#include "base/task/sequence_manager/lazily_deallocated_deque.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

TimeTicks g_fake_now = TimeTicks() + TimeDelta::FromSeconds(1000);
TimeTicks FakeNow() {
  return g_fake_now;
}

using Deque = LazilyDeallocatedDeque<int, &FakeNow>;

class LazilyDeallocatedDequeTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake_now = TimeTicks() + TimeDelta::FromSeconds(1000);
  }
  void Advance(TimeDelta delta) { g_fake_now += delta; }

  static void PushBack(Deque* d, int n) {
    for (int i = 0; i < n; ++i)
      d->push_back(i);
  }
  static void PopAll(Deque* d) {
    while (!d->empty())
      d->pop_front();
  }
  static std::vector<int> Contents(const Deque& d) {
    std::vector<int> out;
    for (int v : d)
      out.push_back(v);
    return out;
  }
};

TEST_F(LazilyDeallocatedDequeTest, RingCapacitiesGrow) {
  // Rings of 4, 8, 14, 23, 36 hold 3, 7, 13, 22, 35 elements.
  struct Case {
    int elements;
    size_t capacity;
  } cases[] = {
      {1, 4},   {3, 4},   {4, 12},  {10, 12}, {11, 26},
      {23, 26}, {24, 49}, {45, 49}, {46, 85}, {80, 85},
  };
  for (const Case& c : cases) {
    Deque d;
    PushBack(&d, c.elements);
    EXPECT_EQ(c.capacity, d.capacity()) << c.elements << " elements";
    EXPECT_EQ(static_cast<size_t>(c.elements), d.size());
  }
}

TEST_F(LazilyDeallocatedDequeTest, PushFrontOnFullHeadPrependsSmallRing) {
  Deque d;
  PushBack(&d, 24);  // rings 4, 8, 14, 23
  ASSERT_EQ(49u, d.capacity());
  d.push_front(-1);  // the head ring of 4 is full
  EXPECT_EQ(53u, d.capacity());
  EXPECT_EQ(-1, d.front());
  EXPECT_EQ(23, d.back());
}

TEST_F(LazilyDeallocatedDequeTest, PushFrontAndBackKeepOrder) {
  Deque d;
  for (int i = 0; i < 10; ++i) {
    d.push_back(i);
    d.push_front(-i - 1);
  }
  std::vector<int> expected;
  for (int i = 10; i >= 1; --i)
    expected.push_back(-i);
  for (int i = 0; i < 10; ++i)
    expected.push_back(i);
  EXPECT_EQ(expected, Contents(d));
  for (int v : expected) {
    EXPECT_EQ(v, d.front());
    d.pop_front();
  }
  EXPECT_TRUE(d.empty());
}

TEST_F(LazilyDeallocatedDequeTest, DrainingKeepsLastRing) {
  Deque d;
  PushBack(&d, 11);  // rings 4, 8, 14
  PopAll(&d);
  EXPECT_EQ(0u, d.size());
  EXPECT_EQ(14u, d.capacity());
  EXPECT_TRUE(d.begin() == d.end());
  // Refilling reuses the kept ring.
  PushBack(&d, 13);
  EXPECT_EQ(14u, d.capacity());
}

TEST_F(LazilyDeallocatedDequeTest, ShrinkDoesNothingWithoutMemory) {
  Deque fresh;
  fresh.MaybeShrinkQueue();
  EXPECT_EQ(0u, fresh.capacity());

  Deque cleared;
  PushBack(&cleared, 50);
  cleared.clear();
  EXPECT_EQ(0u, cleared.capacity());
  cleared.MaybeShrinkQueue();
  EXPECT_EQ(0u, cleared.capacity());
  EXPECT_TRUE(cleared.empty());
}

TEST_F(LazilyDeallocatedDequeTest, RingOfFourteenNeverShrinks) {
  Deque d;
  PushBack(&d, 11);
  PopAll(&d);
  for (int i = 0; i < 3; ++i) {
    d.MaybeShrinkQueue();
    Advance(TimeDelta::FromSeconds(6));
  }
  EXPECT_EQ(14u, d.capacity());
}

// A drained deque whose last ring holds 23: the mark left by filling it
// prevents a shrink on the first call, which restarts the mark.
class ShrinkRing23Test : public LazilyDeallocatedDequeTest {
 protected:
  void SetUp() override {
    LazilyDeallocatedDequeTest::SetUp();
    PushBack(&d_, 24);
    PopAll(&d_);
    ASSERT_EQ(23u, d_.capacity());
    d_.MaybeShrinkQueue();  // mark 24: no shrink, mark restarts at 0
    ASSERT_EQ(23u, d_.capacity());
  }
  void RaiseMark(int n) {
    PushBack(&d_, n);
    PopAll(&d_);
  }
  Deque d_;
};

TEST_F(ShrinkRing23Test, SmallMarkShrinksToMarkPlusOne) {
  RaiseMark(5);
  d_.MaybeShrinkQueue();
  EXPECT_EQ(6u, d_.capacity());
}

TEST_F(ShrinkRing23Test, ZeroMarkShrinksToFour) {
  d_.MaybeShrinkQueue();
  EXPECT_EQ(4u, d_.capacity());
}

TEST_F(ShrinkRing23Test, MarkOfSixOnlyRestartsThenShrinksToFour) {
  RaiseMark(6);
  d_.MaybeShrinkQueue();
  EXPECT_EQ(23u, d_.capacity());
  d_.MaybeShrinkQueue();
  EXPECT_EQ(4u, d_.capacity());
}

TEST_F(ShrinkRing23Test, NothingChangesWithinFiveSecondsOfAShrink) {
  d_.MaybeShrinkQueue();
  ASSERT_EQ(4u, d_.capacity());
  // Grow again to a single large ring, then drain it.
  PushBack(&d_, 3 + 7 + 13 + 22 + 1);
  PopAll(&d_);
  ASSERT_EQ(36u, d_.capacity());
  // Within five seconds: no shrink, and the mark is not restarted.
  Advance(TimeDelta::FromSeconds(4));
  d_.MaybeShrinkQueue();
  EXPECT_EQ(36u, d_.capacity());
  // Past the deadline the accumulated mark (46) forbids the shrink.
  Advance(TimeDelta::FromSeconds(2));
  d_.MaybeShrinkQueue();
  EXPECT_EQ(36u, d_.capacity());
  // The call restarted the mark at 0: the next one shrinks.
  d_.MaybeShrinkQueue();
  EXPECT_EQ(4u, d_.capacity());
}

TEST_F(LazilyDeallocatedDequeTest, ShrinkKeepsElementsInOrder) {
  Deque d;
  PushBack(&d, 60);
  for (int i = 0; i < 55; ++i)
    d.pop_front();
  d.MaybeShrinkQueue();  // mark 60: too large to give anything back
  EXPECT_EQ(std::vector<int>({55, 56, 57, 58, 59}), Contents(d));
  d.MaybeShrinkQueue();  // mark 5: one ring of 6
  EXPECT_EQ(6u, d.capacity());
  EXPECT_EQ(std::vector<int>({55, 56, 57, 58, 59}), Contents(d));
  d.push_back(60);
  EXPECT_EQ(6u + 11u, d.capacity());  // appended ring of 6 + 6 / 2 + 2
}

TEST_F(LazilyDeallocatedDequeTest, SwapExchangesEverything) {
  Deque a, b;
  PushBack(&a, 5);
  a.swap(b);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(0u, a.capacity());
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), Contents(b));
}

TEST_F(LazilyDeallocatedDequeTest, IterationCrossesRings) {
  Deque d;
  PushBack(&d, 30);
  d.pop_front();
  d.pop_front();
  std::vector<int> expected;
  for (int i = 2; i < 30; ++i)
    expected.push_back(i);
  EXPECT_EQ(expected, Contents(d));
}

// Elements are built in place and destroyed exactly once, whether popped,
// moved by a shrink, cleared or destroyed with the deque.
TEST(LazilyDeallocatedDequeOwnershipTest, MoveOnlyElementsDestroyedOnce) {
  struct Counted {
    explicit Counted(int* live) : live(live) { ++*live; }
    Counted(Counted&& other) : live(other.live) { other.live = nullptr; }
    ~Counted() {
      if (live)
        --*live;
    }
    int* live;
  };
  int live = 0;
  {
    LazilyDeallocatedDeque<std::unique_ptr<Counted>, &FakeNow> d;
    for (int i = 0; i < 40; ++i)
      d.push_back(std::make_unique<Counted>(&live));
    EXPECT_EQ(40, live);
    for (int i = 0; i < 38; ++i)
      d.pop_front();
    EXPECT_EQ(2, live);
    d.MaybeShrinkQueue();
    d.MaybeShrinkQueue();
    EXPECT_EQ(2, live);
    d.push_back(std::make_unique<Counted>(&live));
  }
  EXPECT_EQ(0, live);
}

TEST(LazilyDeallocatedDequeDeathTest, PopFromEmpty) {
  Deque d;
  EXPECT_DEATH(d.pop_front(), "Check failed: head_. ");
  d.push_back(1);
  d.pop_front();
  EXPECT_DEATH(d.pop_front(), "Check failed: !head_->empty\\(\\). ");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
