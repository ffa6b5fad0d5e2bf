#ifndef CORE_MODULE_IDCONVERTOR_ID_STORAGE_H_
#define CORE_MODULE_IDCONVERTOR_ID_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/values.h"

namespace im {

// The cache behind the id conversion: which tiny id belongs to which user
// id, in memory and in table `idcache` of the logged-in user's database.
//
// Memory holds two indexes over the same entries, by tiny id and by user id.
// They stay a one-to-one mapping, as the table does: a newer pair replaces
// every older pair that names its tiny id or its user id, in memory and in
// the table alike, so both always answer with the newest pair. Memory holds
// at most kMaxMemoryEntries; one more shrinks it to the kEntriesAfterShrink
// most recently used. It is cleared when the application or the logged-in
// user changes, since another user's database holds another cache.
//
// Lookups answer with the pairs found and the ids not found; a lookup that
// memory answers completely runs its callback before returning, the others
// query the table (kMaxIDsPerQuery ids per statement, so that any number of
// ids stays within SQLite's limits) and answer on the logic thread.
//
// Logic thread only; the statements run on "db_thread".
class IDStorage : public imbase::SupportsWeakPtr<IDStorage> {
 public:
  using GetUserIDCallback =
      imbase::OnceCallback<void(std::map<uint64_t, std::string>&& found,
                                std::set<uint64_t>&& missing)>;
  using GetTinyIDCallback =
      imbase::OnceCallback<void(std::map<std::string, uint64_t>&& found,
                                std::set<std::string>&& missing)>;

  static constexpr size_t kMaxMemoryEntries = 1000;
  static constexpr size_t kEntriesAfterShrink = 500;
  // Ids named by one table query.
  static constexpr size_t kMaxIDsPerQuery = 200;

  // |clock| (not owned, null for the real clock) stamps the entries' last
  // access.
  explicit IDStorage(const imbase::TickClock* clock = nullptr);
  IDStorage(const IDStorage&) = delete;
  IDStorage& operator=(const IDStorage&) = delete;
  virtual ~IDStorage();

  // The callback must not be null. The caller passes valid ids only (tiny
  // ids above 9999, non-empty user ids).
  void GetUserIDByTinyID(const std::set<uint64_t>& tiny_ids,
                         GetUserIDCallback callback);
  void GetTinyIDByUserID(const std::set<std::string>& user_ids,
                         GetTinyIDCallback callback);
  // Writes the pairs (tiny id to user id) to memory at once and to the
  // table later; to memory only once the user's database is closing. Pairs
  // with an invalid side are skipped.
  void Insert(const std::map<uint64_t, std::string>& pairs);

  size_t GetMemorySizeForTesting() const { return tiny_index_.size(); }
  // Empties memory and forgets whom it was filled for, as in a fresh
  // process; for tests that share one.
  void ClearMemoryForTesting();
  // The memory entry of an id; empty or 0 when memory does not hold it.
  std::string GetMemoryUserIDForTesting(uint64_t tiny_id) const;
  uint64_t GetMemoryTinyIDForTesting(const std::string& user_id) const;

 private:
  // One cached pair, shared by both indexes.
  struct ID {
    std::string user_id;
    uint64_t tiny_id = 0;
    imbase::TimeTicks last_access;
  };

  // One table lookup in flight.
  template <typename Key, typename Mapped, typename Callback>
  struct Parameter {
    Parameter();
    ~Parameter();

    std::map<Key, Mapped> found;
    std::set<Key> missing;
    // Missing ids whose query has not been made yet.
    std::vector<Key> unqueried;
    Callback callback;
  };
  using GetUserIDParameter =
      Parameter<uint64_t, std::string, GetUserIDCallback>;
  using GetTinyIDParameter =
      Parameter<std::string, uint64_t, GetTinyIDCallback>;

  // Clears memory when the application or the logged-in user is not the
  // one memory was filled for.
  void CheckOwner();
  imbase::TimeTicks Now() const;

  void QueryUserIDs(std::unique_ptr<GetUserIDParameter> parameter);
  void QueryTinyIDs(std::unique_ptr<GetTinyIDParameter> parameter);
  void OnGetUserIDFromDatabase(std::unique_ptr<GetUserIDParameter> parameter,
                               const int& code,
                               const std::string& message,
                               imbase::Value&& rows);
  void OnGetTinyIDFromDatabase(std::unique_ptr<GetTinyIDParameter> parameter,
                               const int& code,
                               const std::string& message,
                               imbase::Value&& rows);
  void InsertDatabase(const std::map<uint64_t, std::string>& pairs);
  void InsertMemoryCache(const std::map<uint64_t, std::string>& pairs);
  void OnInsertDatabase(const int& code, const std::string& message);
  // Removes |entry| from both indexes.
  void Forget(const std::shared_ptr<ID>& entry);
  void Shrink();

  const imbase::TickClock* const clock_;
  std::map<std::string, std::shared_ptr<ID>> user_index_;
  std::map<uint64_t, std::shared_ptr<ID>> tiny_index_;
  // Whom memory was filled for.
  uint32_t owner_app_id_ = 0;
  std::string owner_user_id_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace im

#endif  // CORE_MODULE_IDCONVERTOR_ID_STORAGE_H_
