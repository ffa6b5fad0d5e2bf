/*
 * Keeps the integers and the texts in two maps, each indexed by slot number. Reads go through
 * find, so asking for an unset slot adds no entry. The sequence checker binds to the first
 * sequence that touches the values after construction or a Clear, and debug builds then flag
 * access from any other.
 */
#include "core/common/status_center.h"

#include "base/no_destructor.h"

namespace im {
namespace common {

// static
std::shared_ptr<StatusCenter> StatusCenter::GetInstance() {
  static imbase::NoDestructor<std::shared_ptr<StatusCenter>> instance(
      std::make_shared<StatusCenter>());
  return *instance;
}

StatusCenter::StatusCenter() {
  // Whichever thread calls GetInstance first constructs the center, so binding waits for the first
  // access to a value.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

StatusCenter::~StatusCenter() {
  Clear();
}

int64_t StatusCenter::GetIntValue(int slot) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = int_values_.find(slot);
  return it == int_values_.end() ? 0 : it->second;
}

void StatusCenter::SetIntValue(int slot, int64_t value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int_values_[slot] = value;
}

std::string StatusCenter::GetStrValue(int slot) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = str_values_.find(slot);
  return it == str_values_.end() ? std::string() : it->second;
}

void StatusCenter::SetStrValue(int slot, const std::string& value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  str_values_[slot] = value;
}

void StatusCenter::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int_values_.clear();
  str_values_.clear();
  // Emptied, the center may move to another thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

}  // namespace common
}  // namespace im
