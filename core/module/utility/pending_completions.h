#ifndef CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_
#define CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/callback.h"
#include "base/logging.h"

namespace im {

// The completion type of the modules' asynchronous operations: a code (0
// success), a message, then the operation's results.
template <typename... Results>
using ModuleCompletion = imbase::OnceCallback<
    void(const int& code, const std::string& message, Results...)>;

// The completions of a component's operations in flight, each held under an
// id while the operation waits for an answer from outside (the long
// connection, the database, another component). The continuation carries
// only the id and takes the completion back when it ends; when the
// component stops (a logout), AnswerAll answers every completion still
// held, so that each runs exactly once although the answers it waited for
// are then dropped. Ids are never reused, so a late answer finds nothing.
// Confined to its owner's sequence.
class PendingCompletions {
 public:
  using Id = uint64_t;

  PendingCompletions() = default;
  PendingCompletions(const PendingCompletions&) = delete;
  PendingCompletions& operator=(const PendingCompletions&) = delete;
  ~PendingCompletions() = default;

  // Holds |callback| (not null) and returns its id.
  template <typename... Results>
  Id Hold(ModuleCompletion<Results...> callback) {
    CHECK(!callback.is_null());
    const Id id = ++last_id_;
    entries_.emplace(id,
                     std::make_unique<Entry<Results...>>(std::move(callback)));
    return id;
  }

  // The completion held under |id|, no longer held; null when none is (it
  // was taken, or answered by AnswerAll). The result types must be those it
  // was held with.
  template <typename... Results>
  ModuleCompletion<Results...> Take(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end())
      return ModuleCompletion<Results...>();
    auto* entry = dynamic_cast<Entry<Results...>*>(it->second.get());
    CHECK(entry);
    ModuleCompletion<Results...> callback = std::move(entry->callback);
    entries_.erase(it);
    return callback;
  }

  // Runs the completion held under |id|, when one is, with the answer.
  template <typename... Results, typename... Values>
  void Answer(Id id, int code, const std::string& message, Values&&... values) {
    ModuleCompletion<Results...> callback = Take<Results...>(id);
    if (!callback.is_null())
      std::move(callback).Run(code, message, std::forward<Values>(values)...);
  }

  bool Has(Id id) const { return entries_.count(id) != 0; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Answers every held completion, oldest first, with |code|, |message| and
  // default results (empty lists and texts, 0, false, null). Completions
  // held while this runs are kept.
  void AnswerAll(int code, const std::string& message) {
    std::map<Id, std::unique_ptr<EntryBase>> entries;
    entries.swap(entries_);
    for (auto& entry : entries)
      entry.second->Answer(code, message);
  }

 private:
  struct EntryBase {
    virtual ~EntryBase() = default;
    virtual void Answer(int code, const std::string& message) = 0;
  };

  template <typename... Results>
  struct Entry : EntryBase {
    explicit Entry(ModuleCompletion<Results...> callback)
        : callback(std::move(callback)) {}
    void Answer(int code, const std::string& message) override {
      std::move(callback).Run(code, message, std::remove_cvref_t<Results>()...);
    }
    ModuleCompletion<Results...> callback;
  };

  Id last_id_ = 0;
  std::map<Id, std::unique_ptr<EntryBase>> entries_;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_
