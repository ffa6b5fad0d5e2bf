#ifndef CORE_MODULE_ENGINE_IM_ENGINE_IMPL_INTERNAL_H_
#define CORE_MODULE_ENGINE_IM_ENGINE_IMPL_INTERNAL_H_

// What the engine's source files share: the first step of the dispatch
// pattern and the login guard. Included by the engine's own files only.

#include <string>
#include <type_traits>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/engine/callback_convert.h"
#include "core/module/engine/im_engine_impl.h"

// Off the logic thread, binds the method with copies of the given arguments
// (write std::move for owned ones), posts it to the logic thread and returns.
// The posted task names the calling method.
#define IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(Method, ...)                       \
  do {                                                                        \
    if (!IsOnLogicThread()) {                                                 \
      PostToLogicThread(                                                      \
          FROM_HERE, imbase::BindOnce(&IMEngineImpl::Method,                  \
                                      imbase::Unretained(this) __VA_OPT__(, ) \
                                          __VA_ARGS__));                      \
      return;                                                                 \
    }                                                                         \
  } while (0)

namespace im {

namespace engine_internal {

inline constexpr char kNotLoginMessage[] = "not login";
inline constexpr char kNotInitializedMessage[] = "not initialized";

// Logs a guard failure at error level, under the operation that failed.
void LogGuardFailure(int code,
                     const char* message,
                     const char* file = __builtin_FILE(),
                     const char* function = __builtin_FUNCTION(),
                     int line = __builtin_LINE());

}  // namespace engine_internal

template <typename... Results, typename... Values>
bool IMEngineImpl::CheckLoginAnswering(const IMCallback<Results...>& completion,
                                       const char* file,
                                       const char* function,
                                       int line,
                                       Values&&... values) {
  if (IsLoggedIn())
    return true;
  engine_internal::LogGuardFailure(common::ERR_NOT_LOGIN,
                                   engine_internal::kNotLoginMessage, file,
                                   function, line);
  if (completion) {
    completion(common::ERR_NOT_LOGIN, engine_internal::kNotLoginMessage,
               std::forward<Values>(values)...);
  }
  return false;
}

template <typename... Results>
bool IMEngineImpl::CheckLogin(const IMCallback<Results...>& completion,
                              const char* file,
                              const char* function,
                              int line) {
  return CheckLoginAnswering(completion, file, function, line,
                             std::remove_cvref_t<Results>()...);
}

}  // namespace im

#endif  // CORE_MODULE_ENGINE_IM_ENGINE_IMPL_INTERNAL_H_
