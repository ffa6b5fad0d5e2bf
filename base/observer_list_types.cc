/*
 * Tells an observer whether weak pointers to it remain.
 */
#include "base/observer_list_types.h"

namespace imbase {

CheckedObserver::CheckedObserver() = default;
CheckedObserver::~CheckedObserver() = default;

bool CheckedObserver::IsInObserverList() const {
  // Entries marked for removal hold null, so they no longer count.
  return factory_.HasWeakPtrs();
}

}  // namespace imbase
