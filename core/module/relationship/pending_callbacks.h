#ifndef CORE_MODULE_RELATIONSHIP_PENDING_CALLBACKS_H_
#define CORE_MODULE_RELATIONSHIP_PENDING_CALLBACKS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "core/common/jov_error_code.h"

namespace im {
namespace relationship {

// The completions of the operations one component has under way, each filed
// under an id that the operation's continuations carry instead of the
// completion itself. A continuation that finds its id gone belongs to an
// operation that was already answered (at Uninit, say) and does nothing
// more: no late answer of one login reaches the next, and every completion
// runs exactly once. Logic thread only.
template <typename... Results>
class PendingCallbacks {
 public:
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  PendingCallbacks() = default;
  PendingCallbacks(const PendingCallbacks&) = delete;
  PendingCallbacks& operator=(const PendingCallbacks&) = delete;
  ~PendingCallbacks() = default;

  // Files |callback| (which may be null) and returns its id, never 0.
  uint64_t Add(Callback callback) {
    const uint64_t id = ++last_id_;
    callbacks_.emplace(id, std::move(callback));
    return id;
  }

  bool Has(uint64_t id) const { return callbacks_.count(id) != 0; }
  size_t size() const { return callbacks_.size(); }

  // Runs and forgets the completion of |id|; false when it is gone.
  template <typename... Values>
  bool Answer(uint64_t id,
              int code,
              const std::string& message,
              Values&&... values) {
    auto found = callbacks_.find(id);
    if (found == callbacks_.end())
      return false;
    Callback callback = std::move(found->second);
    callbacks_.erase(found);
    if (!callback.is_null())
      std::move(callback).Run(code, message, std::forward<Values>(values)...);
    return true;
  }

  // Runs and forgets the completion of |id| with |code|, |message| and
  // empty results; false when it is gone.
  bool AnswerFailure(uint64_t id, int code, const std::string& message) {
    return Answer(id, code, message, std::remove_cvref_t<Results>()...);
  }

  // Answers every filed completion, in filing order, with 6222 and empty
  // results. Completions filed while these run stay filed.
  void AbortAll() {
    std::map<uint64_t, Callback> aborted;
    aborted.swap(callbacks_);
    for (auto& [id, callback] : aborted) {
      if (!callback.is_null()) {
        std::move(callback).Run(common::ERR_PENDING_REQUEST_ABORTED,
                                std::string(),
                                std::remove_cvref_t<Results>()...);
      }
    }
  }

 private:
  uint64_t last_id_ = 0;
  std::map<uint64_t, Callback> callbacks_;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_PENDING_CALLBACKS_H_
