#ifndef BASE_CONTAINERS_INTRUSIVE_HEAP_H_
#define BASE_CONTAINERS_INTRUSIVE_HEAP_H_

// A binary min-heap whose elements' owners keep the elements' current
// positions (their heap handles), so that an owner can remove or re-key its
// own entry in logarithmic time without searching for it.
//
// The heap writes each element's position back through a handle accessor
// every time the element lands somewhere; elements that leave the heap (by
// erase, clear or destruction of the heap) are left with an invalid handle.

#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace imbase {

// The position of an element in an IntrusiveHeap; all ones when the element
// is not in a heap.
class HeapHandle {
 public:
  static constexpr size_t kInvalidIndex = std::numeric_limits<size_t>::max();

  constexpr HeapHandle() = default;
  constexpr explicit HeapHandle(size_t index) : index_(index) {}
  constexpr HeapHandle(const HeapHandle&) = default;
  constexpr HeapHandle& operator=(const HeapHandle&) = default;

  static constexpr HeapHandle Invalid() { return HeapHandle(); }

  bool IsValid() const { return index_ != kInvalidIndex; }
  size_t index() const { return index_; }
  void reset() { index_ = kInvalidIndex; }

  bool operator==(const HeapHandle& other) const {
    return index_ == other.index_;
  }
  bool operator!=(const HeapHandle& other) const {
    return index_ != other.index_;
  }

 private:
  size_t index_ = kInvalidIndex;
};

static_assert(sizeof(size_t) == sizeof(uint64_t),
              "heap handles are 64-bit positions");

// Forwards the handle bookkeeping to the element, which forwards in turn to
// wherever its owner keeps the handle.
template <typename T>
struct DefaultHeapHandleAccessor {
  void SetHeapHandle(T* element, HeapHandle handle) const {
    element->SetHeapHandle(handle);
  }
  void ClearHeapHandle(T* element) const { element->ClearHeapHandle(); }
  HeapHandle GetHeapHandle(const T* element) const {
    return element->GetHeapHandle();
  }
};

namespace intrusive_heap {

inline size_t ParentIndex(size_t i) {
  CHECK_NE(0u, i);
  return (i - 1) / 2;
}

inline size_t LeftIndex(size_t i) {
  return 2 * i + 1;
}

// After a position has been written into an element, the element must report
// either no handle (it does not track one) or exactly that position.
inline void CheckInvalidOrEqualTo(HeapHandle handle, size_t index) {
  if (handle.IsValid()) {
    CHECK_EQ(index, handle.index());
  }
}

}  // namespace intrusive_heap

// |Compare|(a, b) is true when b belongs nearer the top than a. Position 0
// holds the element that no other element belongs above.
template <typename T,
          typename Compare,
          typename HeapHandleAccessor = DefaultHeapHandleAccessor<T>>
class IntrusiveHeap {
 public:
  using value_type = T;
  using size_type = size_t;
  using const_iterator = typename std::vector<T>::const_iterator;

  IntrusiveHeap() = default;
  IntrusiveHeap(const IntrusiveHeap&) = delete;
  IntrusiveHeap& operator=(const IntrusiveHeap&) = delete;
  ~IntrusiveHeap() { clear(); }

  bool empty() const { return heap_.empty(); }
  size_type size() const { return heap_.size(); }
  const T* data() const { return heap_.data(); }
  const_iterator cbegin() const { return heap_.cbegin(); }
  const_iterator cend() const { return heap_.cend(); }
  const_iterator begin() const { return heap_.cbegin(); }
  const_iterator end() const { return heap_.cend(); }
  void reserve(size_type n) { heap_.reserve(n); }

  const T& top() const { return heap_.front(); }

  // Bounds-verified access to the element a handle names.
  const T& at(HeapHandle handle) const { return heap_.at(handle.index()); }

  // Every element leaves with an invalid handle.
  void clear() {
    for (size_type i = 0; i < heap_.size(); ++i)
      ClearHeapHandle(i);
    heap_.clear();
  }

  const_iterator insert(T&& element) {
    size_type pos = MoveHoleUpAndFill(size(), std::move(element));
    return heap_.cbegin() + pos;
  }

  void erase(HeapHandle handle) { EraseAt(handle.index()); }

  // Puts |element| in place of the only element. The caller guarantees that
  // both have the same owner, whose handle (the top) therefore stays valid.
  void ReplaceOnlyElementOfSameOwner(T&& element) {
    CHECK_EQ(size(), 1u);
    heap_[0] = std::move(element);
  }

  // Puts |element| where the handle points and restores the order.
  const_iterator Replace(HeapHandle handle, T&& element) {
    size_type pos = handle.index();
    MakeHole(pos);
    size_type new_pos;
    if (RanksAtOrBefore(ElementAt(pos), element)) {
      // The old key still stored at |pos| ranks at or before the new one: the
      // key grew or stayed, so the hole can only go down.
      new_pos = MoveHoleDownAndFill(pos, std::move(element));
    } else {
      new_pos = MoveHoleUpAndFill(pos, std::move(element));
    }
    return heap_.cbegin() + new_pos;
  }

 private:
  // Whether |a| ranks at or before |b|: with the comparisons used here, the
  // element type's <=.
  bool RanksAtOrBefore(const T& a, const T& b) const { return compare_(b, a); }

  const T& ElementAt(size_type j) const {
    CHECK_LT(j, size());
    return heap_[j];
  }

  void SetHeapHandle(size_type i) {
    CHECK_LT(i, size());
    accessor_.SetHeapHandle(&heap_[i], HeapHandle(i));
    intrusive_heap::CheckInvalidOrEqualTo(GetHeapHandle(i), i);
  }

  void ClearHeapHandle(size_type i) {
    CHECK_LT(i, size());
    accessor_.ClearHeapHandle(&heap_[i]);
  }

  HeapHandle GetHeapHandle(size_type i) const {
    CHECK_LT(i, size());
    return accessor_.GetHeapHandle(&heap_[i]);
  }

  // The element at |pos| becomes logically absent.
  void MakeHole(size_type pos) {
    CHECK_LT(pos, size());
    size_type i = pos;
    ClearHeapHandle(i);
    CHECK(!GetHeapHandle(i).IsValid());
  }

  void FillHole(size_type hole_pos, T&& element) {
    CHECK_LE(hole_pos, size());
    if (hole_pos == size())
      heap_.push_back(std::move(element));
    else
      heap_[hole_pos] = std::move(element);
    SetHeapHandle(hole_pos);
  }

  // Moves the element at |new_hole_pos| into the hole at |old_hole_pos|; the
  // hole is then at |new_hole_pos|.
  void MoveHole(size_type new_hole_pos, size_type old_hole_pos) {
    CHECK_NE(new_hole_pos, old_hole_pos);
    CHECK_LT(new_hole_pos, size());
    CHECK_LE(old_hole_pos, size());
    if (old_hole_pos == size())
      heap_.push_back(std::move(heap_[new_hole_pos]));
    else
      heap_[old_hole_pos] = std::move(heap_[new_hole_pos]);
    SetHeapHandle(old_hole_pos);
  }

  // An element that ranks at or before its parent moves above it, so the
  // later of two equal elements rises over the earlier one.
  size_type MoveHoleUpAndFill(size_type hole_pos, T&& element) {
    CHECK_LE(hole_pos, size());
    while (hole_pos != 0) {
      size_type parent = intrusive_heap::ParentIndex(hole_pos);
      if (!RanksAtOrBefore(element, ElementAt(parent)))
        break;
      MoveHole(parent, hole_pos);
      hole_pos = parent;
    }
    FillHole(hole_pos, std::move(element));
    return hole_pos;
  }

  // Picks the child that belongs higher; ties go to the right child.
  size_type SmallerChild(size_type left, size_type n) const {
    size_type right = left + 1;
    if (right < n && RanksAtOrBefore(ElementAt(right), ElementAt(left)))
      return right;
    return left;
  }

  size_type MoveHoleDownAndFill(size_type hole_pos, T&& element) {
    CHECK_LT(hole_pos, size());
    CHECK(!GetHeapHandle(hole_pos).IsValid());
    const size_type n = size();
    while (true) {
      size_type left = intrusive_heap::LeftIndex(hole_pos);
      if (left >= n)
        break;
      size_type child = SmallerChild(left, n);
      if (!RanksAtOrBefore(ElementAt(child), element))
        break;
      MoveHole(child, hole_pos);
      hole_pos = child;
    }
    FillHole(hole_pos, std::move(element));
    return hole_pos;
  }

  // Used when |element| is the last element of the vector, which is about to
  // be dropped: the hole sinks to a leaf without comparisons (ignoring the
  // last slot), then rises with the element.
  size_type MoveHoleDownToLeafAndFill(size_type hole_pos, T&& element) {
    const size_type n = size() - 1;
    CHECK_LT(hole_pos, n);
    CHECK(!GetHeapHandle(hole_pos).IsValid());
    while (true) {
      size_type left = intrusive_heap::LeftIndex(hole_pos);
      if (left >= n)
        break;
      size_type child = SmallerChild(left, n);
      MoveHole(child, hole_pos);
      hole_pos = child;
    }
    return MoveHoleUpAndFill(hole_pos, std::move(element));
  }

  void EraseAt(size_type pos) {
    CHECK_LT(pos, size());
    MakeHole(pos);
    size_type last = size() - 1;
    if (pos != last) {
      MakeHole(last);
      T element = std::move(heap_[last]);
      MoveHoleDownToLeafAndFill(pos, std::move(element));
    }
    heap_.pop_back();
  }

  std::vector<T> heap_;
  [[no_unique_address]] Compare compare_;
  [[no_unique_address]] HeapHandleAccessor accessor_;
};

namespace internal {

template <typename T>
class IntrusiveHeapImpl {
 public:
  // Turns the element type's <= into the ordering of a min-heap.
  struct GreaterUsingLessEqual {
    bool operator()(const T& lhs, const T& rhs) const { return rhs <= lhs; }
  };
};

// The min-heap the scheduler holds: a time domain's wake-ups and a work queue
// set's queues.
template <typename T>
class IntrusiveHeap {
 private:
  using Impl = ::imbase::
      IntrusiveHeap<T, typename IntrusiveHeapImpl<T>::GreaterUsingLessEqual>;

 public:
  IntrusiveHeap() { impl_.reserve(4); }
  IntrusiveHeap(const IntrusiveHeap&) = delete;
  IntrusiveHeap& operator=(const IntrusiveHeap&) = delete;

  bool empty() const { return impl_.empty(); }
  size_t size() const { return impl_.size(); }
  typename Impl::const_iterator begin() const { return impl_.cbegin(); }
  typename Impl::const_iterator end() const { return impl_.cend(); }

  const T& Min() const {
    CHECK(!impl_.empty());
    return impl_.top();
  }
  const T& at(HeapHandle handle) const { return impl_.at(handle); }

  void insert(T&& element) { impl_.insert(std::move(element)); }
  void erase(HeapHandle handle) { impl_.erase(handle); }
  void ChangeKey(HeapHandle handle, T&& element) {
    impl_.Replace(handle, std::move(element));
  }
  // ChangeKey() of the only element, for a caller that knows the new element
  // has the same owner: the handle needs no update.
  void ChangeKeyOfOnlyElement(T&& element) {
    impl_.ReplaceOnlyElementOfSameOwner(std::move(element));
  }
  void clear() { impl_.clear(); }

 private:
  Impl impl_;
};

}  // namespace internal
}  // namespace imbase

#endif  // BASE_CONTAINERS_INTRUSIVE_HEAP_H_
