#ifndef CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_
#define CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_

#include <stddef.h>
#include <stdint.h>

#include <compare>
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

// The id under which PendingCompletions holds a completion with |Results|.
// The result types travel with the id, so taking or answering a completion
// with other result types than it was held with does not compile. The
// default id (0) names no completion.
template <typename... Results>
struct CompletionId {
  uint64_t value = 0;

  bool is_null() const { return value == 0; }
  friend auto operator<=>(const CompletionId&, const CompletionId&) = default;
};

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
  PendingCompletions() = default;
  PendingCompletions(const PendingCompletions&) = delete;
  PendingCompletions& operator=(const PendingCompletions&) = delete;
  ~PendingCompletions() = default;

  // Holds |callback| (which may be null: the operation is then answered to
  // no one) and returns its id, never the null id.
  template <typename... Results>
  CompletionId<Results...> Hold(ModuleCompletion<Results...> callback) {
    const uint64_t id = ++last_id_;
    entries_.emplace(id,
                     std::make_unique<Entry<Results...>>(std::move(callback)));
    return CompletionId<Results...>{id};
  }

  // The completion held under |id|, no longer held; null when none is (it
  // was taken, or answered by AnswerAll).
  template <typename... Results>
  ModuleCompletion<Results...> Take(CompletionId<Results...> id) {
    auto it = entries_.find(id.value);
    if (it == entries_.end())
      return ModuleCompletion<Results...>();
    // Within one instance the id's type is the type the entry was made
    // with; an id used with another instance may name an entry of another
    // type, which must not be read as this one.
    CHECK(it->second->type == TypeTag<Results...>())
        << "completion id " << id.value << " taken with other result types";
    auto* entry = static_cast<Entry<Results...>*>(it->second.get());
    ModuleCompletion<Results...> callback = std::move(entry->callback);
    entries_.erase(it);
    return callback;
  }

  // Runs the completion held under |id| with the answer and forgets it;
  // false when none is held.
  template <typename... Results, typename... Values>
  bool Answer(CompletionId<Results...> id,
              int code,
              const std::string& message,
              Values&&... values) {
    if (!Has(id))
      return false;
    ModuleCompletion<Results...> callback = Take(id);
    if (!callback.is_null())
      std::move(callback).Run(code, message, std::forward<Values>(values)...);
    return true;
  }

  // Runs the completion held under |id| with |code|, |message| and default
  // results, and forgets it; false when none is held.
  template <typename... Results>
  bool AnswerFailure(CompletionId<Results...> id,
                     int code,
                     const std::string& message) {
    return Answer(id, code, message, std::remove_cvref_t<Results>()...);
  }

  template <typename... Results>
  bool Has(CompletionId<Results...> id) const {
    return entries_.count(id.value) != 0;
  }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Answers every held completion, oldest first, with |code|, |message| and
  // default results (empty lists and texts, 0, false, null). Completions
  // held while this runs are kept.
  void AnswerAll(int code, const std::string& message) {
    std::map<uint64_t, std::unique_ptr<EntryBase>> entries;
    entries.swap(entries_);
    for (auto& entry : entries)
      entry.second->Answer(code, message);
  }

 private:
  // One distinct address per list of result types.
  template <typename... Results>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }

  struct EntryBase {
    explicit EntryBase(const void* type) : type(type) {}
    virtual ~EntryBase() = default;
    virtual void Answer(int code, const std::string& message) = 0;
    // The TypeTag of the entry's result types.
    const void* const type;
  };

  template <typename... Results>
  struct Entry : EntryBase {
    explicit Entry(ModuleCompletion<Results...> callback)
        : EntryBase(TypeTag<Results...>()), callback(std::move(callback)) {}
    void Answer(int code, const std::string& message) override {
      if (!callback.is_null()) {
        std::move(callback).Run(code, message,
                                std::remove_cvref_t<Results>()...);
      }
    }
    ModuleCompletion<Results...> callback;
  };

  uint64_t last_id_ = 0;
  std::map<uint64_t, std::unique_ptr<EntryBase>> entries_;
};

}  // namespace im

#endif  // CORE_MODULE_UTILITY_PENDING_COMPLETIONS_H_
