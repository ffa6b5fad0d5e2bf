#ifndef CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_
#define CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_

#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The completions of the group components' operations in flight; shared
// with the other modules.
using PendingCompletions = ::im::PendingCompletions;

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_
