#ifndef CORE_MODULE_ENGINE_CALLBACK_CONVERT_H_
#define CORE_MODULE_ENGINE_CALLBACK_CONVERT_H_

#include <string>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "core/include/im_callback.h"

// Adapters from a caller's completion function to the runtime callbacks the
// modules take. The adapted callback owns the function; when it runs it
// calls the function with the code, the message and the results (owned
// results are moved on), or does nothing when the function is empty.

namespace im {

namespace internal {

template <typename... Results>
void RunCallerFunction(
    const std::function<void(const int&, const std::string&, Results...)>&
        function,
    const int& code,
    const std::string& message,
    Results... results) {
  if (function)
    function(code, message, std::forward<Results>(results)...);
}

}  // namespace internal

template <typename... Results>
imbase::OnceCallback<void(const int&, const std::string&, Results...)>
ConvertToBaseOnceCallback(
    std::function<void(const int&, const std::string&, Results...)> function) {
  return imbase::BindOnce(&internal::RunCallerFunction<Results...>,
                          std::move(function));
}

// For functions that run more than once, such as progress reports.
template <typename... Results>
imbase::RepeatingCallback<void(const int&, const std::string&, Results...)>
ConvertToBaseRepeatingCallback(
    std::function<void(const int&, const std::string&, Results...)> function) {
  return imbase::BindRepeating(&internal::RunCallerFunction<Results...>,
                               std::move(function));
}

}  // namespace im

#endif  // CORE_MODULE_ENGINE_CALLBACK_CONVERT_H_
