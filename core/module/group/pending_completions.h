#ifndef CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_
#define CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "core/module/group/group_services.h"

namespace im {
namespace group {

// The completions of a component's operations in flight, each held under an
// id while the operation waits for an answer from outside (the long
// connection, the database, the id conversion or another component). The
// operation's continuation carries only the id and takes the completion back
// when it ends; when the component stops for a logout, AnswerAll answers
// every completion still held, so that each runs exactly once even though
// the answers it waited for are dropped. Logic thread only, like its owner.
class PendingCompletions {
 public:
  using Id = uint64_t;

  PendingCompletions() = default;
  PendingCompletions(const PendingCompletions&) = delete;
  PendingCompletions& operator=(const PendingCompletions&) = delete;
  ~PendingCompletions() = default;

  // Holds |callback| (not null) and returns its id; ids are never reused.
  template <typename... Results>
  Id Hold(GroupCallback<Results...> callback) {
    CHECK(!callback.is_null());
    const Id id = ++last_id_;
    entries_.emplace(id,
                     std::make_unique<Entry<Results...>>(std::move(callback)));
    return id;
  }

  // The completion held under |id|, no longer held; null when none is (it
  // was taken or answered already). The result types must be those it was
  // held with.
  template <typename... Results>
  GroupCallback<Results...> Take(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end())
      return GroupCallback<Results...>();
    auto* entry = dynamic_cast<Entry<Results...>*>(it->second.get());
    CHECK(entry);
    GroupCallback<Results...> callback = std::move(entry->callback);
    entries_.erase(it);
    return callback;
  }

  // Runs the completion held under |id|, when one is, with the answer.
  template <typename... Results, typename... Values>
  void Answer(Id id, int code, const std::string& message, Values&&... values) {
    GroupCallback<Results...> callback = Take<Results...>(id);
    if (!callback.is_null())
      std::move(callback).Run(code, message, std::forward<Values>(values)...);
  }

  bool Has(Id id) const { return entries_.count(id) != 0; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Answers every held completion, oldest first, with |code|, |message| and
  // default results. Completions held while this runs are kept.
  void AnswerAll(int code, const std::string& message) {
    std::map<Id, std::unique_ptr<EntryBase>> entries;
    entries.swap(entries_);
    for (auto& [id, entry] : entries)
      entry->Answer(code, message);
  }

 private:
  struct EntryBase {
    virtual ~EntryBase() = default;
    virtual void Answer(int code, const std::string& message) = 0;
  };

  template <typename... Results>
  struct Entry : EntryBase {
    explicit Entry(GroupCallback<Results...> callback)
        : callback(std::move(callback)) {}
    void Answer(int code, const std::string& message) override {
      std::move(callback).Run(code, message, std::remove_cvref_t<Results>()...);
    }
    GroupCallback<Results...> callback;
  };

  Id last_id_ = 0;
  std::map<Id, std::unique_ptr<EntryBase>> entries_;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_PENDING_COMPLETIONS_H_
