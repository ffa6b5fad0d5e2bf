#ifndef PLATFORM_IOS_COMPAT_MACHINE_ID_H_
#define PLATFORM_IOS_COMPAT_MACHINE_ID_H_

#include <optional>
#include <string>

// The machine identifier of the device, the "hw.machine" system value on
// Apple ("iPhone13,2", or "x86_64" in a simulator). On Linux it is the
// kernel's machine name (uname), so an x86_64 host reads as a simulator.

namespace jov {
namespace compat {

// nullopt when the value cannot be read.
std::optional<std::string> MachineId();

// Makes MachineId answer |id| (nullopt: as if unreadable) until
// ClearMachineIdForTesting.
void SetMachineIdForTesting(std::optional<std::string> id);
void ClearMachineIdForTesting();

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_MACHINE_ID_H_
