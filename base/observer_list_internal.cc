/*
 * Builds and moves the entries through which an ObserverList holds CheckedObservers weakly.
 */
#include "base/observer_list_internal.h"

#include <utility>

namespace imbase {
namespace internal {

// Reaches the observer's private factory as a friend; the entry never owns the observer.
CheckedObserverAdapter::CheckedObserverAdapter(const CheckedObserver* observer)
    : weak_ptr_(const_cast<CheckedObserver*>(observer)->factory_.GetWeakPtr()) {
}

CheckedObserverAdapter::CheckedObserverAdapter(CheckedObserverAdapter&& other) =
    default;
CheckedObserverAdapter& CheckedObserverAdapter::operator=(
    CheckedObserverAdapter&& other) = default;
CheckedObserverAdapter::~CheckedObserverAdapter() = default;

}  // namespace internal
}  // namespace imbase
