#ifndef TESTS_CORE_MODULE_ENGINE_UNSCRIPTED_ANSWER_H_
#define TESTS_CORE_MODULE_ENGINE_UNSCRIPTED_ANSWER_H_

#include <string>
#include <type_traits>
#include <utility>

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/threading/sequenced_task_runner_handle.h"

// The answer of a stand-in module's operation that no test scripted: a code
// no module of the library answers with, so that a test can tell the engine
// passed the stand-in's answer on unchanged.

namespace im {
namespace test {

inline constexpr int kUnscriptedCode = 7913;
inline constexpr char kUnscriptedMessage[] = "not scripted";

namespace internal {

template <typename... Results>
void RunUnscripted(
    imbase::OnceCallback<void(const int&, const std::string&, Results...)>
        callback) {
  std::move(callback).Run(kUnscriptedCode, std::string(kUnscriptedMessage),
                          std::remove_cvref_t<Results>()...);
}

}  // namespace internal

// Answers |callback| exactly once with kUnscriptedCode and default results
// (empty lists and texts, 0, false, null), from a task posted to the calling
// sequence, as a module's answer would come. A null callback is dropped.
template <typename... Results>
void AnswerUnscripted(
    imbase::OnceCallback<void(const int&, const std::string&, Results...)>
        callback) {
  if (callback.is_null())
    return;
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE, imbase::BindOnce(&internal::RunUnscripted<Results...>,
                                  std::move(callback)));
}

}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_ENGINE_UNSCRIPTED_ANSWER_H_
