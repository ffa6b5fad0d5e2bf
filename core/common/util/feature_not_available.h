#ifndef CORE_COMMON_UTIL_FEATURE_NOT_AVAILABLE_H_
#define CORE_COMMON_UTIL_FEATURE_NOT_AVAILABLE_H_

#include <string>
#include <type_traits>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "core/common/jov_error_code.h"

// The answer of an operation whose module is not part of the library yet.

namespace im {
namespace common {

inline constexpr char kFeatureNotAvailableMessage[] = "feature not available";

namespace internal {

template <typename... Results>
void RunFeatureNotAvailable(
    imbase::OnceCallback<void(const int&, const std::string&, Results...)>
        callback) {
  std::move(callback).Run(ERR_FEATURE_NOT_AVAILABLE,
                          std::string(kFeatureNotAvailableMessage),
                          std::remove_cvref_t<Results>()...);
}

}  // namespace internal

// Answers |callback| exactly once with 7013 "feature not available" and
// default results (empty lists and texts, 0, false, null), from a task
// posted to the calling sequence, as a module's answer would come. A null
// callback is dropped.
template <typename... Results>
void AnswerFeatureNotAvailable(
    imbase::OnceCallback<void(const int&, const std::string&, Results...)>
        callback) {
  if (callback.is_null())
    return;
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE, imbase::BindOnce(&internal::RunFeatureNotAvailable<Results...>,
                                  std::move(callback)));
}

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_UTIL_FEATURE_NOT_AVAILABLE_H_
