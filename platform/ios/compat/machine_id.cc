/*
 * Answers the machine name from the test's override when one is set, else from a fresh uname call
 * each time, with nothing cached.
 */
#include "platform/ios/compat/machine_id.h"

#include <sys/utsname.h>

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

Override<std::optional<std::string>>& TestValue() {
  static imbase::NoDestructor<Override<std::optional<std::string>>> value;
  return *value;
}

}  // namespace

std::optional<std::string> MachineId() {
  // An override holding nullopt still counts as set, so it returns nullopt here instead of falling
  // through to uname.
  if (auto set = TestValue().Get())
    return *set;
  struct utsname names;
  if (uname(&names) != 0)
    return std::nullopt;
  return std::string(names.machine);
}

void SetMachineIdForTesting(std::optional<std::string> id) {
  TestValue().Set(std::move(id));
}

void ClearMachineIdForTesting() {
  TestValue().Clear();
}

}  // namespace compat
}  // namespace jov
