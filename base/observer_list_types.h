#ifndef BASE_OBSERVER_LIST_TYPES_H_
#define BASE_OBSERVER_LIST_TYPES_H_

#include "base/memory/weak_ptr.h"

namespace imbase {
namespace internal {
class CheckedObserverAdapter;
}  // namespace internal

// The base of observers kept in an ObserverList through weak pointers. An
// observer destroyed while still registered is then caught by the list at its
// next notification, instead of being called through a dangling pointer.
// Observers must still remove themselves before they die.
class CheckedObserver {
 public:
  CheckedObserver();

  CheckedObserver(const CheckedObserver&) = delete;
  CheckedObserver& operator=(const CheckedObserver&) = delete;

 protected:
  virtual ~CheckedObserver();

  // Whether some list (or anyone else) still holds a weak pointer to this
  // observer. Only meaningful on the sequence its lists are walked on.
  bool IsInObserverList() const;

 private:
  friend class internal::CheckedObserverAdapter;

  // Destroyed with the observer, which invalidates the lists' entries.
  WeakPtrFactory<CheckedObserver> factory_{this};
};

}  // namespace imbase

#endif  // BASE_OBSERVER_LIST_TYPES_H_
