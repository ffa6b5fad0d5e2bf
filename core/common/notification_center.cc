#include "core/common/notification_center.h"

#include <algorithm>

#include "base/no_destructor.h"

namespace im {
namespace common {

// The registrations of one event id: the list that delivery walks, and the
// registrations themselves, which the center owns.
struct NotificationCenter::ObserverSet {
  imbase::ObserverList<Observer> list{imbase::ObserverListPolicy::ALL};
  std::vector<std::unique_ptr<Observer>> registrations;
};

NotificationCenter::Observer::Observer(
    const void* owner,
    std::unique_ptr<internal::NotificationCallbackHolder> callback)
    : owner_(owner), callback_(std::move(callback)) {}

NotificationCenter::Observer::~Observer() = default;

// static
NotificationCenter* NotificationCenter::GetInstance() {
  static imbase::NoDestructor<NotificationCenter> instance;
  return instance.get();
}

NotificationCenter::NotificationCenter() {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

NotificationCenter::~NotificationCenter() = default;

bool NotificationCenter::HasObserverList(int id) const {
  return observers_.find(id) != observers_.end();
}

size_t NotificationCenter::GetObserverCount(int id) const {
  auto it = observers_.find(id);
  return it == observers_.end() ? 0 : it->second->registrations.size();
}

void NotificationCenter::AddRegistration(
    int id,
    const void* owner,
    std::unique_ptr<internal::NotificationCallbackHolder> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<ObserverSet>& set = observers_[id];
  if (!set)
    set = std::make_unique<ObserverSet>();
  auto observer = std::make_unique<Observer>(owner, std::move(callback));
  set->list.AddObserver(observer.get());
  set->registrations.push_back(std::move(observer));
}

void NotificationCenter::RemoveRegistrations(int id, const void* owner) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = observers_.find(id);
  if (it == observers_.end())
    return;
  ObserverSet* set = it->second.get();
  // Take the owner's registrations out of the list first (during a delivery
  // this only marks them, so the walk skips them), then free them.
  std::vector<std::unique_ptr<Observer>> removed;
  auto keep_end = std::stable_partition(
      set->registrations.begin(), set->registrations.end(),
      [owner](const std::unique_ptr<Observer>& observer) {
        return observer->owner() != owner;
      });
  for (auto removed_it = keep_end; removed_it != set->registrations.end();
       ++removed_it) {
    set->list.RemoveObserver(removed_it->get());
    removed.push_back(std::move(*removed_it));
  }
  set->registrations.erase(keep_end, set->registrations.end());
  // Without registrations the center is bound to no thread: the next one
  // that registers may be another.
  for (const auto& [event, other] : observers_) {
    if (!other->registrations.empty())
      return;
  }
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

imbase::ObserverList<NotificationCenter::Observer>*
NotificationCenter::FindList(int id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = observers_.find(id);
  return it == observers_.end() ? nullptr : &it->second->list;
}

}  // namespace common
}  // namespace im
