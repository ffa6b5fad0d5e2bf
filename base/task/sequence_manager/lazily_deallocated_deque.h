#ifndef BASE_TASK_SEQUENCE_MANAGER_LAZILY_DEALLOCATED_DEQUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_LAZILY_DEALLOCATED_DEQUE_H_

#include <stddef.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "base/logging.h"
#include "base/time/time.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// A deque made of a chain of circular buffers ("rings"). Growing appends a
// larger ring, so stored elements never move when the deque grows; memory is
// given back only by MaybeShrinkQueue(), at most once per five seconds and
// only when more than sixteen slots would be freed. Not thread-safe.
//
// |now_source| is the clock the shrinking rule reads.
template <typename T, TimeTicks (*now_source)() = TimeTicks::Now>
class LazilyDeallocatedDeque {
 public:
  enum {
    // A ring of capacity N holds at most N - 1 elements.
    kMinimumRingSize = 4,
  };

  // Shrinking must give back more than this many slots.
  static constexpr size_t kReclaimThreshold = 16;

  // Earliest time after a shrink at which the deque may shrink again.
  static TimeDelta MinimumShrinkInterval() { return TimeDelta::FromSeconds(5); }

  LazilyDeallocatedDeque() = default;
  LazilyDeallocatedDeque(const LazilyDeallocatedDeque&) = delete;
  LazilyDeallocatedDeque& operator=(const LazilyDeallocatedDeque&) = delete;
  ~LazilyDeallocatedDeque() { clear(); }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  size_t capacity() const {
    size_t capacity = 0;
    for (const Ring* iter = head_.get(); iter; iter = iter->next_.get())
      capacity += iter->capacity_;
    return capacity;
  }

  void clear() {
    while (head_) {
      std::unique_ptr<Ring> next = std::move(head_->next_);
      head_ = std::move(next);
    }
    tail_ = nullptr;
    size_ = 0;
  }

  // Memory is allocated only when the last ring is full.
  template <class... Args>
  void push_front(Args&&... args) {
    if (!head_) {
      CHECK(!tail_);
      head_ = std::make_unique<Ring>(kMinimumRingSize);
      tail_ = head_.get();
    }
    if (!head_->CanPush()) {
      std::unique_ptr<Ring> new_ring = std::make_unique<Ring>(kMinimumRingSize);
      new_ring->next_ = std::move(head_);
      head_ = std::move(new_ring);
    }
    head_->push_front(std::forward<Args>(args)...);
    ++size_;
    max_size_ = std::max(max_size_, size_);
  }

  template <class... Args>
  void push_back(Args&&... args) {
    if (!head_) {
      CHECK(!tail_);
      head_ = std::make_unique<Ring>(kMinimumRingSize);
      tail_ = head_.get();
    }
    if (!tail_->CanPush()) {
      // Grow by half plus two: 4, 8, 14, 23, 36, ...
      tail_->next_ =
          std::make_unique<Ring>(tail_->capacity() + tail_->capacity() / 2 + 2);
      tail_ = tail_->next_.get();
    }
    tail_->push_back(std::forward<Args>(args)...);
    ++size_;
    max_size_ = std::max(max_size_, size_);
  }

  T& front() {
    CHECK(head_);
    return head_->front();
  }
  const T& front() const {
    CHECK(head_);
    return head_->front();
  }
  T& back() {
    CHECK(tail_);
    return tail_->back();
  }
  const T& back() const {
    CHECK(tail_);
    return tail_->back();
  }

  void pop_front() {
    CHECK(head_);
    CHECK(!head_->empty());
    CHECK(tail_);
    CHECK_GT(size_, 0u);
    head_->pop_front();
    // The last ring is kept, empty, so that a deque that drains and refills
    // does not allocate each time.
    if (head_->empty() && head_->next_) {
      std::unique_ptr<Ring> next = std::move(head_->next_);
      head_ = std::move(next);
    }
    --size_;
  }

  void swap(LazilyDeallocatedDeque& other) {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(size_, other.size_);
    std::swap(max_size_, other.max_size_);
    std::swap(next_resize_time_, other.next_resize_time_);
  }

  void MaybeShrinkQueue() {
    if (!tail_)
      return;

    CHECK_GE(max_size_, size_);

    // Between shrinks the high-water mark keeps accumulating.
    TimeTicks now = now_source();
    if (now < next_resize_time_)
      return;

    // Keep room for the largest size seen since the last check, plus the
    // free slot a ring needs.
    size_t min_capacity = std::max(max_size_ + 1, size_t{kMinimumRingSize});

    // The high-water mark restarts on every call past the deadline.
    max_size_ = size_;

    if (min_capacity + kReclaimThreshold >= capacity())
      return;

    SetCapacity(min_capacity);
    next_resize_time_ = now + MinimumShrinkInterval();
  }

  // Moves every element into one new ring of |new_capacity|; order is kept.
  void SetCapacity(size_t new_capacity) {
    std::unique_ptr<Ring> new_ring = std::make_unique<Ring>(new_capacity);

    CHECK_GE(new_capacity, size_ + 1);

    size_t real_size = size_;
    while (!empty()) {
      CHECK(new_ring->CanPush());
      new_ring->push_back(std::move(head_->front()));
      pop_front();
    }
    size_ = real_size;

    CHECK_EQ(head_.get(), tail_);
    head_ = std::move(new_ring);
    tail_ = head_.get();
  }

 private:
  class Ring {
   public:
    explicit Ring(size_t capacity)
        : capacity_(capacity),
          front_index_(0),
          back_index_(0),
          data_(static_cast<T*>(::operator new(sizeof(T) * capacity,
                                               std::align_val_t(alignof(T))))) {
      CHECK_GE(capacity_, size_t{kMinimumRingSize});
    }

    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    ~Ring() {
      while (!empty())
        pop_front();
      ::operator delete(data_, std::align_val_t(alignof(T)));
      // |next_| is destroyed after this, freeing the rest of the chain.
    }

    bool empty() const { return back_index_ == front_index_; }
    size_t capacity() const { return capacity_; }

    bool CanPush() const {
      return front_index_ != CircularIncrement(back_index_);
    }

    template <class... Args>
    void push_front(Args&&... args) {
      // The slot before the front must not be the back: one slot stays free.
      CHECK_NE(CircularDecrement(front_index_), back_index_);
      new (&data_[front_index_]) T(std::forward<Args>(args)...);
      front_index_ = CircularDecrement(front_index_);
    }

    template <class... Args>
    void push_back(Args&&... args) {
      back_index_ = CircularIncrement(back_index_);
      CHECK(!empty());
      new (&data_[back_index_]) T(std::forward<Args>(args)...);
    }

    void pop_front() {
      CHECK(!empty());
      front_index_ = CircularIncrement(front_index_);
      data_[front_index_].~T();
    }

    // The first element is just after |front_index_|.
    T& front() {
      CHECK(!empty());
      return data_[CircularIncrement(front_index_)];
    }
    const T& front() const {
      CHECK(!empty());
      return data_[CircularIncrement(front_index_)];
    }
    T& back() {
      CHECK(!empty());
      return data_[back_index_];
    }
    const T& back() const {
      CHECK(!empty());
      return data_[back_index_];
    }

    size_t CircularDecrement(size_t index) const {
      if (index == 0)
        return capacity_ - 1;
      return index - 1;
    }

    size_t CircularIncrement(size_t index) const {
      CHECK_LT(index, capacity_);
      ++index;
      if (index == capacity_)
        return 0;
      return index;
    }

   private:
    friend class LazilyDeallocatedDeque;

    const size_t capacity_;
    size_t front_index_;
    size_t back_index_;
    T* data_;
    std::unique_ptr<Ring> next_;
  };

 public:
  class Iterator {
   public:
    using value_type = T;
    using pointer = const T*;
    using reference = const T&;

    const T* operator->() const { return &ring_->data_[index_]; }
    const T& operator*() const { return ring_->data_[index_]; }

    Iterator& operator++() {
      if (index_ == ring_->back_index_) {
        ring_ = ring_->next_.get();
        index_ = ring_ ? ring_->CircularIncrement(ring_->front_index_) : 0;
      } else {
        index_ = ring_->CircularIncrement(index_);
      }
      return *this;
    }

    bool operator==(const Iterator& other) const {
      return ring_ == other.ring_ && index_ == other.index_;
    }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    friend class LazilyDeallocatedDeque;

    explicit Iterator(const Ring* ring) : ring_(ring), index_(0) {
      if (!ring || ring->empty()) {
        ring_ = nullptr;
        return;
      }
      index_ = ring_->CircularIncrement(ring->front_index_);
    }

    const Ring* ring_;
    size_t index_;
  };

  using const_iterator = Iterator;

  Iterator begin() const { return Iterator(head_.get()); }
  Iterator end() const { return Iterator(nullptr); }

 private:
  std::unique_ptr<Ring> head_;
  Ring* tail_ = nullptr;
  size_t size_ = 0;
  size_t max_size_ = 0;
  TimeTicks next_resize_time_;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_LAZILY_DEALLOCATED_DEQUE_H_
