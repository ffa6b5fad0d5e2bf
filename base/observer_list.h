// ObserverList: the observers of one event source, notified in the order they
// were added.
//
//   class Source {
//    public:
//     class Observer : public imbase::CheckedObserver {
//      public:
//       virtual void OnChanged(int value) = 0;
//     };
//     void AddObserver(Observer* obs) { observers_.AddObserver(obs); }
//     void RemoveObserver(Observer* obs) { observers_.RemoveObserver(obs); }
//     void Notify(int value) {
//       for (Observer& obs : observers_)
//         obs.OnChanged(value);
//     }
//    private:
//     imbase::ObserverList<Observer> observers_;
//   };
//
// Observers may be added and removed while a notification runs, also by the
// observer being notified, and a notification may start another one on the
// same list. A removal during a walk only marks the entry, which every walk
// then skips; marked entries are erased when the last walk ends. Under the
// default policy a walk also reaches observers added during it.
//
// Observers that derive from CheckedObserver are held through weak pointers:
// one destroyed while still registered is reported by the next walk that
// reaches it. ObserverList<T>::Unchecked holds raw pointers instead.
//
// There is no lock: the owner serialises all use of a list. Walks, and
// removals during them, are checked to happen on one sequence; between walks
// the list may move to another.

#ifndef BASE_OBSERVER_LIST_H_
#define BASE_OBSERVER_LIST_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/linked_list.h"
#include "base/logging.h"
#include "base/observer_list_internal.h"
#include "base/sequence_checker.h"

namespace imbase {

enum class ObserverListPolicy {
  // A walk also reaches observers appended during it.
  ALL = 0,
  // A walk reaches only the observers present when it began.
  EXISTING_ONLY = 1,
};

namespace internal {

template <class ObserverType>
using ObserverStorageTypeFor =
    std::conditional_t<std::is_base_of<CheckedObserver, ObserverType>::value,
                       CheckedObserverAdapter,
                       UncheckedObserverAdapter>;

}  // namespace internal

// |check_empty|: the list must be empty when destroyed.
// |allow_reentrancy|: a walk may start while another is in progress.
template <class ObserverType,
          bool check_empty = false,
          bool allow_reentrancy = true,
          class ObserverStorageType =
              internal::ObserverStorageTypeFor<ObserverType>>
class ObserverList {
 public:
  // The same list holding raw pointers, for observers that are not
  // CheckedObservers.
  using Unchecked = ObserverList<ObserverType,
                                 check_empty,
                                 allow_reentrancy,
                                 internal::UncheckedObserverAdapter>;

  // A live iterator is one walk over the list. It keeps its place by index,
  // skipping marked entries, and compacts the list when it is the last walk
  // to end.
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ObserverType;
    using difference_type = ptrdiff_t;
    using pointer = ObserverType*;
    using reference = ObserverType&;

    // The end iterator.
    Iter() : index_(0), max_index_(0) {}

    explicit Iter(const ObserverList* list)
        : list_(const_cast<ObserverList*>(list)),
          index_(0),
          max_index_(list->policy_ == ObserverListPolicy::ALL
                         ? std::numeric_limits<size_t>::max()
                         : list->observers_.size()) {
      DCHECK(list);
      DCHECK(allow_reentrancy || list_.IsOnlyRemainingNode());
      // The first walk binds the list to this sequence.
      DCHECK_CALLED_ON_VALID_SEQUENCE(list_->iteration_sequence_checker_);
      EnsureValidIndex();
    }

    ~Iter() {
      if (list_.IsOnlyRemainingNode())
        list_->Compact();
    }

    Iter(const Iter& other)
        : index_(other.index_), max_index_(other.max_index_) {
      if (other.list_)
        list_.SetList(other.list_.get());
    }

    Iter& operator=(const Iter& other) {
      if (&other == this)
        return *this;
      if (list_.IsOnlyRemainingNode())
        list_->Compact();
      list_.Invalidate();
      if (other.list_)
        list_.SetList(other.list_.get());
      index_ = other.index_;
      max_index_ = other.max_index_;
      return *this;
    }

    bool operator==(const Iter& other) const {
      if (is_end() && other.is_end())
        return true;
      return list_.get() == other.list_.get() && index_ == other.index_;
    }
    bool operator!=(const Iter& other) const { return !(*this == other); }

    // Does nothing on an end iterator or once the list is gone.
    Iter& operator++() {
      if (list_) {
        ++index_;
        EnsureValidIndex();
      }
      return *this;
    }

    ObserverType* operator->() const {
      ObserverType* const current = GetCurrent();
      DCHECK(current);
      return current;
    }

    ObserverType& operator*() const {
      ObserverType* const current = GetCurrent();
      DCHECK(current);
      return *current;
    }

   private:
    ObserverType* GetCurrent() const {
      DCHECK(list_);
      DCHECK_LT(index_, clamped_max_index());
      return ObserverStorageType::template Get<ObserverType>(
          list_->observers_[index_]);
    }

    // Moves past entries marked for removal.
    void EnsureValidIndex() {
      DCHECK(list_);
      const size_t max_index = clamped_max_index();
      while (index_ < max_index &&
             list_->observers_[index_].IsMarkedForRemoval()) {
        ++index_;
      }
    }

    size_t clamped_max_index() const {
      return std::min(max_index_, list_->observers_.size());
    }

    bool is_end() const { return !list_ || index_ == clamped_max_index(); }

    // The list being walked; null for the end iterator and once the list
    // died.
    internal::WeakLinkNode<ObserverList> list_;
    // Position in the entries.
    size_t index_;
    // The size_t maximum under ALL; the entry count at the start under
    // EXISTING_ONLY.
    size_t max_index_;
  };

  using iterator = Iter;
  using const_iterator = Iter;
  using value_type = ObserverType;

  explicit ObserverList(ObserverListPolicy policy = ObserverListPolicy::ALL)
      : policy_(policy) {
    // Bound by the first walk, not by construction.
    DETACH_FROM_SEQUENCE(iteration_sequence_checker_);
  }

  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Ends every walk in progress: each sees its iterator at the end and stops
  // after the current observer returns. Observers still registered are not
  // told.
  ~ObserverList() {
    if (!live_iterators_.empty()) {
      DCHECK_CALLED_ON_VALID_SEQUENCE(iteration_sequence_checker_);
      while (!live_iterators_.empty())
        live_iterators_.head()->value()->Invalidate();
    }
    if (check_empty) {
      Compact();
      DCHECK(observers_.empty()) << "Observers still registered.";
    }
  }

  // A walk from the first observer; the end iterator when there are none, in
  // which case no walk starts.
  const_iterator begin() const {
    return observers_.empty() ? const_iterator() : const_iterator(this);
  }
  const_iterator end() const { return const_iterator(); }

  // Appends |obs|, which must not be null nor already in the list.
  void AddObserver(ObserverType* obs) {
    DCHECK(obs);
    if (HasObserver(obs)) {
      NOTREACHED() << "Observers can only be added once!";
      return;
    }
    observers_.emplace_back(ObserverStorageType(obs));
  }

  // Removes |obs| (not null); during a walk only marks it. An observer not in
  // the list is ignored.
  void RemoveObserver(const ObserverType* obs) {
    DCHECK(obs);
    const auto it =
        std::find_if(observers_.begin(), observers_.end(),
                     [obs](const auto& o) { return o.IsEqual(obs); });
    if (it == observers_.end())
      return;
    if (live_iterators_.empty()) {
      observers_.erase(it);
    } else {
      DCHECK_CALLED_ON_VALID_SEQUENCE(iteration_sequence_checker_);
      it->MarkForRemoval();
    }
  }

  // Whether |obs| is registered and not marked for removal.
  bool HasObserver(const ObserverType* obs) const {
    if (!obs)
      return false;
    return std::find_if(observers_.begin(), observers_.end(),
                        [obs](const auto& o) { return o.IsEqual(obs); }) !=
           observers_.end();
  }

  // Whether any entry exists; entries marked during a walk count until the
  // last walk ends.
  bool might_have_observers() const { return !observers_.empty(); }

 private:
  friend class internal::WeakLinkNode<ObserverList>;

  // Erases the entries marked for removal, keeping the order of the rest.
  // Run when the last walk ends, which also frees the list to be walked on
  // another sequence.
  void Compact() {
    DETACH_FROM_SEQUENCE(iteration_sequence_checker_);
    observers_.erase(
        std::remove_if(observers_.begin(), observers_.end(),
                       [](const auto& o) { return o.IsMarkedForRemoval(); }),
        observers_.end());
  }

  std::vector<ObserverStorageType> observers_;
  LinkedList<internal::WeakLinkNode<ObserverList>> live_iterators_;
  const ObserverListPolicy policy_;
  SEQUENCE_CHECKER(iteration_sequence_checker_);
};

template <class ObserverType, bool check_empty = false>
using ReentrantObserverList = ObserverList<ObserverType, check_empty, true>;

}  // namespace imbase

#endif  // BASE_OBSERVER_LIST_H_
