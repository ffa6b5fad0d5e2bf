#include "base/containers/intrusive_heap.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace imbase {
namespace {

// The owner keeps the handle; the element only points at it, as the
// scheduler's wake-ups and work queue entries do.
struct Owner {
  int id = 0;
  HeapHandle handle;
};

struct Node {
  int key = 0;
  Owner* owner = nullptr;

  bool operator<=(const Node& other) const { return key <= other.key; }
  void SetHeapHandle(HeapHandle h) { owner->handle = h; }
  void ClearHeapHandle() { owner->handle = HeapHandle(); }
  HeapHandle GetHeapHandle() const { return owner->handle; }
};

using MinHeap =
    IntrusiveHeap<Node,
                  internal::IntrusiveHeapImpl<Node>::GreaterUsingLessEqual>;

class IntrusiveHeapTest : public testing::Test {
 protected:
  Owner* NewOwner() {
    owners_.push_back(std::make_unique<Owner>());
    owners_.back()->id = static_cast<int>(owners_.size());
    return owners_.back().get();
  }

  Owner* Insert(int key) {
    Owner* owner = NewOwner();
    heap_.insert(Node{key, owner});
    return owner;
  }

  // Every element sits at its handle and no element ranks before its parent.
  void ExpectValid() {
    for (size_t i = 0; i < heap_.size(); ++i) {
      const Node& node = heap_.data()[i];
      ASSERT_TRUE(node.owner->handle.IsValid());
      EXPECT_EQ(i, node.owner->handle.index());
      if (i > 0) {
        const Node& parent = heap_.data()[(i - 1) / 2];
        EXPECT_LE(parent.key, node.key) << "at " << i;
      }
    }
  }

  int KeyAt(size_t i) const { return heap_.data()[i].key; }
  int IdAt(size_t i) const { return heap_.data()[i].owner->id; }

  std::vector<std::unique_ptr<Owner>> owners_;
  MinHeap heap_;
};

TEST(HeapHandleTest, DefaultIsInvalidAllOnes) {
  HeapHandle handle;
  EXPECT_FALSE(handle.IsValid());
  EXPECT_EQ(~uint64_t{0}, handle.index());
  EXPECT_TRUE(HeapHandle(0).IsValid());
}

TEST(HeapIndexTest, ParentAndLeft) {
  EXPECT_EQ(1u, intrusive_heap::LeftIndex(0));
  EXPECT_EQ(5u, intrusive_heap::LeftIndex(2));
  EXPECT_EQ(0u, intrusive_heap::ParentIndex(1));
  EXPECT_EQ(0u, intrusive_heap::ParentIndex(2));
  EXPECT_EQ(2u, intrusive_heap::ParentIndex(6));
  EXPECT_DEATH(intrusive_heap::ParentIndex(0), "0u != i");
}

TEST_F(IntrusiveHeapTest, InsertIntoEmptyGivesHandleZeroAndEraseInvalidates) {
  Owner* a = Insert(7);
  EXPECT_EQ(0u, a->handle.index());
  EXPECT_EQ(7, heap_.top().key);
  heap_.erase(a->handle);
  EXPECT_TRUE(heap_.empty());
  EXPECT_FALSE(a->handle.IsValid());
}

TEST_F(IntrusiveHeapTest, EraseLastPositionOnlyDropsIt) {
  for (int key : {1, 2, 3, 4})
    Insert(key);
  std::vector<int> before;
  for (size_t i = 0; i < heap_.size(); ++i)
    before.push_back(KeyAt(i));
  Owner* last = heap_.data()[3].owner;
  heap_.erase(last->handle);
  EXPECT_FALSE(last->handle.IsValid());
  ASSERT_EQ(3u, heap_.size());
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(before[i], KeyAt(i));
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, EraseTopPromotesSmallerChild) {
  Owner* top = Insert(1);
  Insert(5);
  Insert(3);
  Insert(9);
  Insert(6);
  ASSERT_EQ(top, heap_.top().owner);
  heap_.erase(top->handle);
  EXPECT_FALSE(top->handle.IsValid());
  EXPECT_EQ(3, heap_.top().key);
  EXPECT_EQ(4u, heap_.size());
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, ReplaceMovesUpDownOrStays) {
  Owner* a = Insert(10);
  Owner* b = Insert(20);
  Owner* c = Insert(30);
  Owner* d = Insert(40);

  // Smaller key: up to the top.
  heap_.Replace(d->handle, Node{5, d});
  EXPECT_EQ(d, heap_.top().owner);
  ExpectValid();

  // Larger key: down below its children.
  heap_.Replace(d->handle, Node{35, d});
  EXPECT_EQ(a, heap_.top().owner);
  ExpectValid();

  // A key that still fits between parent and children: stays.
  size_t pos = b->handle.index();
  heap_.Replace(b->handle, Node{21, b});
  EXPECT_EQ(pos, b->handle.index());
  ExpectValid();
  (void)c;
}

// The only element may be replaced by another owner's: the old owner's
// handle is cleared and the new one's points at the top.
TEST_F(IntrusiveHeapTest, ReplaceTheOnlyElement) {
  Owner* a = Insert(10);
  heap_.Replace(a->handle, Node{3, a});
  EXPECT_EQ(3, KeyAt(0));
  ExpectValid();

  Owner* b = NewOwner();
  heap_.Replace(a->handle, Node{7, b});
  EXPECT_FALSE(a->handle.IsValid());
  EXPECT_EQ(b, heap_.top().owner);
  EXPECT_EQ(1u, heap_.size());
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, ReplaceWithEqualKeyPassesOnlyEqualChildren) {
  // A later equal element rises over the earlier one.
  Owner* a = Insert(5);
  Owner* b = Insert(5);
  EXPECT_EQ(b, heap_.top().owner);
  EXPECT_EQ(1u, a->handle.index());
  Owner* c = Insert(7);

  // Same key at the top: moves down past the equal child only.
  heap_.Replace(b->handle, Node{5, b});
  EXPECT_EQ(a, heap_.top().owner);
  EXPECT_EQ(1u, b->handle.index());
  ExpectValid();

  // Again at the top with the same key: passes the equal child again.
  heap_.Replace(a->handle, Node{5, a});
  EXPECT_EQ(b, heap_.top().owner);
  // A leaf with the same key stays.
  heap_.Replace(c->handle, Node{7, c});
  EXPECT_EQ(2u, c->handle.index());
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, ReplaceWithEqualKeyAboveLargerChildrenStays) {
  Owner* a = Insert(1);
  Insert(3);
  Insert(4);
  heap_.Replace(a->handle, Node{1, a});
  EXPECT_EQ(0u, a->handle.index());
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, EqualElementInsertedLaterRisesAboveEqualParent) {
  Insert(1);
  Owner* x = Insert(4);
  Owner* y = Insert(4);
  // y was placed at 2 with parent 1 (smaller); insert z equal to x under x.
  Owner* z = Insert(4);
  EXPECT_EQ(1u, z->handle.index());
  EXPECT_EQ(3u, x->handle.index());
  (void)y;
  ExpectValid();
}

TEST_F(IntrusiveHeapTest, ClearInvalidatesEveryHandle) {
  std::vector<Owner*> all;
  for (int key : {3, 1, 4, 1, 5, 9, 2, 6})
    all.push_back(Insert(key));
  heap_.clear();
  EXPECT_TRUE(heap_.empty());
  for (Owner* owner : all)
    EXPECT_FALSE(owner->handle.IsValid());
}

TEST_F(IntrusiveHeapTest, DestructionInvalidatesEveryHandle) {
  Owner a, b;
  {
    MinHeap heap;
    heap.insert(Node{2, &a});
    heap.insert(Node{1, &b});
    EXPECT_TRUE(a.handle.IsValid());
  }
  EXPECT_FALSE(a.handle.IsValid());
  EXPECT_FALSE(b.handle.IsValid());
}

// Random inserts, erases and re-keys against a sorted reference; handles stay
// valid and equal to positions throughout.
TEST_F(IntrusiveHeapTest, RandomOperationsKeepHandlesAndOrder) {
  std::mt19937 rng(12345);
  std::map<Owner*, int> live;
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(rng() % 3);
    if (op == 0 || live.empty()) {
      int key = static_cast<int>(rng() % 50);
      live[Insert(key)] = key;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      Owner* owner = it->first;
      ASSERT_TRUE(owner->handle.IsValid());
      ASSERT_EQ(owner, heap_.at(owner->handle).owner);
      if (op == 1) {
        heap_.erase(owner->handle);
        EXPECT_FALSE(owner->handle.IsValid());
        live.erase(it);
      } else {
        int key = static_cast<int>(rng() % 50);
        heap_.Replace(owner->handle, Node{key, owner});
        it->second = key;
      }
    }
    ASSERT_EQ(live.size(), heap_.size());
    if (!live.empty()) {
      int min_key = std::min_element(live.begin(), live.end(),
                                     [](const auto& l, const auto& r) {
                                       return l.second < r.second;
                                     })
                        ->second;
      ASSERT_EQ(min_key, heap_.top().key);
    }
    ExpectValid();
    if (HasFailure())
      return;
  }
}

TEST(InternalIntrusiveHeapTest, MinChangeKeyAndErase) {
  Owner a, b, c;
  internal::IntrusiveHeap<Node> heap;
  EXPECT_TRUE(heap.empty());
  heap.insert(Node{30, &a});
  heap.insert(Node{20, &b});
  heap.insert(Node{10, &c});
  EXPECT_EQ(&c, heap.Min().owner);
  heap.ChangeKey(c.handle, Node{40, &c});
  EXPECT_EQ(&b, heap.Min().owner);
  EXPECT_EQ(40, heap.at(c.handle).key);
  heap.erase(b.handle);
  EXPECT_FALSE(b.handle.IsValid());
  EXPECT_EQ(&a, heap.Min().owner);
  EXPECT_EQ(2u, heap.size());
}

}  // namespace
}  // namespace imbase
