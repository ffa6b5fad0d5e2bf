/*
 * Keeps pairs of tiny id and user id in a database table and in two memory indexes over shared
 * entries, and looks them up in either direction. A lookup takes what memory holds, then queries
 * the table chunk by chunk for the rest; the callback gets the pairs found and the ids still
 * missing. One parameter object carries a lookup's state from each query to its reply, and rows
 * that answer it are copied into memory on the way. New pairs go to the table, if the database is
 * open, and to memory, where they displace older pairs that share either id. Memory belongs to one
 * app id and user, and shrinks to its most recently used entries when it outgrows its limit.
 * Lookups and inserts must run on one sequence.
 */
#include "core/module/idconvertor/id_storage.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/database/database.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"
#include "core/module/idconvertor/id_direction.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

// "<column> unequal": the condition key of a != term.
std::string Unequal(const char* column) {
  return std::string(column) + "unequal";
}

// One query over |ids| of |column|: one "column == ?" term per id, joined
// by " or ".
template <typename Key>
std::string BuildLookup(const char* column,
                        const std::vector<Key>& ids,
                        imbase::Value* bound) {
  imbase::Value condition(imbase::Value::Type::kList);
  for (const Key& id : ids) {
    imbase::Value term(imbase::Value::Type::kDict);
    term.SetKey(column, imbase::Value(id));
    condition.Append(std::move(term));
  }
  // The ids travel in |bound|, which must go to the database together with the returned text.
  return common::CreateAdvanceSelectSql(common::id_table_name, condition,
                                        std::vector<std::string>(),
                                        std::string(), *bound);
}

// Moves the first kMaxIDsPerQuery ids of |unqueried| out.
template <typename Key>
std::vector<Key> TakeChunk(std::vector<Key>* unqueried, size_t count) {
  // The last chunk may be short: with a count of 2, five ids leave in chunks of 2, 2 and 1.
  // Without the clamp the iterators below would run past the end.
  count = std::min(count, unqueried->size());
  std::vector<Key> chunk(std::make_move_iterator(unqueried->begin()),
                         std::make_move_iterator(unqueried->begin() + count));
  unqueried->erase(unqueried->begin(), unqueried->begin() + count);
  return chunk;
}

// Fills |parameter| with the ids of |ids| that |index| holds, marking their
// entries used at |now|; the others are missing.
template <typename Direction, typename Keys, typename Index, typename Parameter>
void FindInMemory(const Keys& ids,
                  Index& index,
                  imbase::TimeTicks now,
                  Parameter* parameter) {
  for (const auto& id : ids) {
    auto it = index.find(id);
    if (it == index.end()) {
      // An id starts in both lists but leaves them at different times: |unqueried| when a query
      // takes it, |missing| when a row answers it. What remains in |missing| at the end is what
      // the caller is told was not found.
      parameter->missing.insert(id);
      parameter->unqueried.push_back(id);
      continue;
    }
    // The entry is shared by both indexes, so a hit in either direction protects the pair from the
    // next shrink.
    it->second->last_access = now;
    parameter->found[id] =
        Direction::MappedOf(it->second->tiny_id, it->second->user_id);
  }
}

// The valid pairs of |rows|, tiny id to user id, in row order (a later row
// for the same tiny id wins); the others are logged.
std::map<uint64_t, std::string> ReadRows(const imbase::Value& rows) {
  std::map<uint64_t, std::string> pairs;
  // A reply that carries no list counts as no rows, so the ids asked for simply stay missing.
  if (!rows.is_list())
    return pairs;
  for (const imbase::Value& row : rows.GetList()) {
    if (!row.is_dict())
      continue;
    const std::string* user_id = row.FindStringKey(common::id_userid);
    const std::optional<uint64_t> tiny_id =
        row.FindUint64Key(common::id_tinyid);
    // A row without one of the two columns is skipped silently; one with both but an invalid id is
    // logged below.
    if (!user_id || !tiny_id)
      continue;
    if (!IsValidUserID(*user_id) || !IsValidTinyID(*tiny_id)) {
      JOV_LOG(kError, common::util::FormatString(
                          "wrong userid:%s or tinyid:%llu", user_id->c_str(),
                          static_cast<unsigned long long>(*tiny_id)));
      continue;
    }
    pairs[*tiny_id] = *user_id;
  }
  return pairs;
}

// Takes the rows that answer ids |parameter| misses (a row cannot answer
// another id); returns them, tiny id to user id, for memory.
template <typename Direction, typename Parameter>
std::map<uint64_t, std::string> TakeRows(const imbase::Value& rows,
                                         Parameter* parameter) {
  std::map<uint64_t, std::string> taken;
  for (auto& [tiny_id, user_id] : ReadRows(rows)) {
    // The key is a copy, taken before |user_id| is moved from below.
    const auto key = Direction::KeyOf(tiny_id, user_id);
    // Erasing also serves as the test: a key that was not asked for, or that an earlier row
    // already answered, erases nothing and its row is dropped.
    if (!parameter->missing.erase(key))
      continue;
    parameter->found[key] = Direction::MappedOf(tiny_id, user_id);
    taken[tiny_id] = std::move(user_id);
  }
  return taken;
}

// Ends a lookup. The parameter is owned here until the callback returns, so the maps and sets
// passed by rvalue reference stay valid while it runs.
template <typename Parameter>
void Answer(std::unique_ptr<Parameter> parameter) {
  std::move(parameter->callback)
      .Run(std::move(parameter->found), std::move(parameter->missing));
}

}  // namespace

template <typename Key, typename Mapped, typename Callback>
IDStorage::Parameter<Key, Mapped, Callback>::Parameter() = default;
template <typename Key, typename Mapped, typename Callback>
IDStorage::Parameter<Key, Mapped, Callback>::~Parameter() = default;

// A null |clock| selects the default tick clock. Detaching lets the object be built on one
// sequence and used on another: the first checked call binds it.
IDStorage::IDStorage(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

IDStorage::~IDStorage() = default;

imbase::TimeTicks IDStorage::Now() const {
  return clock_->NowTicks();
}

// Resets the owner along with the indexes but leaves the table alone, so a following lookup has to
// go to the database.
void IDStorage::ClearMemoryForTesting() {
  tiny_index_.clear();
  user_index_.clear();
  owner_app_id_ = 0;
  owner_user_id_.clear();
}

// Must run before memory is read or filled on behalf of a caller, or one user's pairs could answer
// another's lookup. If user A logs out, the ticket is null and A's entries stay; when B logs in,
// the ids differ and both indexes are emptied. A changed app id empties them even without a
// ticket.
void IDStorage::CheckOwner() {
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  const uint32_t app_id = config->GetSdkAppID();
  scoped_refptr<common::Ticket> ticket = config->GetLoginUserTicket();
  // Without a ticket the user is the one memory was filled for: logging the
  // same user out and in again keeps the cache.
  const std::string user_id = ticket ? ticket->user_id : owner_user_id_;
  if (app_id == owner_app_id_ && user_id == owner_user_id_)
    return;
  if (!tiny_index_.empty()) {
    JOV_LOG(kInfo, common::util::FormatString(
                       "id cache cleared|sdk_app_id:%u->%u|user_id:%s->%s",
                       owner_app_id_, app_id, owner_user_id_.c_str(),
                       user_id.c_str()));
  }
  tiny_index_.clear();
  user_index_.clear();
  owner_app_id_ = app_id;
  owner_user_id_ = user_id;
}

// The callback runs before this returns if memory knows every id, which includes an empty set;
// otherwise it runs from a database reply.
void IDStorage::GetUserIDByTinyID(const std::set<uint64_t>& tiny_ids,
                                  GetUserIDCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null());
  CheckOwner();
  auto parameter = std::make_unique<GetUserIDParameter>();
  parameter->callback = std::move(callback);
  FindInMemory<id_direction::ToUserID>(tiny_ids, tiny_index_, Now(),
                                       parameter.get());
  if (parameter->missing.empty())
    Answer(std::move(parameter));
  else
    QueryUserIDs(std::move(parameter));
}

void IDStorage::GetTinyIDByUserID(const std::set<std::string>& user_ids,
                                  GetTinyIDCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!callback.is_null());
  CheckOwner();
  auto parameter = std::make_unique<GetTinyIDParameter>();
  parameter->callback = std::move(callback);
  FindInMemory<id_direction::ToTinyID>(user_ids, user_index_, Now(),
                                       parameter.get());
  if (parameter->missing.empty())
    Answer(std::move(parameter));
  else
    QueryTinyIDs(std::move(parameter));
}

// Queries one chunk; the reply handler calls this again while ids remain. The text is built before
// |parameter| is moved into the reply. The reply is bound to a weak pointer, so once this object
// is gone it is dropped and the caller's callback does not run.
void IDStorage::QueryUserIDs(std::unique_ptr<GetUserIDParameter> parameter) {
  const std::vector<uint64_t> chunk =
      TakeChunk(&parameter->unqueried, kMaxIDsPerQuery);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = BuildLookup(common::id_tinyid, chunk, &bound);
  common::DataBase::GetInstance()->AdvanceSelect(
      sql, std::move(bound),
      imbase::BindOnce(&IDStorage::OnGetUserIDFromDatabase, AsWeakPtr(),
                       std::move(parameter)),
      false);
}

void IDStorage::QueryTinyIDs(std::unique_ptr<GetTinyIDParameter> parameter) {
  const std::vector<std::string> chunk =
      TakeChunk(&parameter->unqueried, kMaxIDsPerQuery);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = BuildLookup(common::id_userid, chunk, &bound);
  common::DataBase::GetInstance()->AdvanceSelect(
      sql, std::move(bound),
      imbase::BindOnce(&IDStorage::OnGetTinyIDFromDatabase, AsWeakPtr(),
                       std::move(parameter)),
      false);
}

void IDStorage::OnGetUserIDFromDatabase(
    std::unique_ptr<GetUserIDParameter> parameter,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  // Memory is filled before the callback can run, so a lookup made from inside it already
  // benefits. The answer holds its own copies, so a shrink triggered here cannot take pairs away
  // from it.
  InsertMemoryCache(TakeRows<id_direction::ToUserID>(rows, parameter.get()));
  // A failed query (no database open, say) would fail for the rest too.
  if (code == 0 && !parameter->unqueried.empty())
    QueryUserIDs(std::move(parameter));
  else
    Answer(std::move(parameter));
}

void IDStorage::OnGetTinyIDFromDatabase(
    std::unique_ptr<GetTinyIDParameter> parameter,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  // The rows are keyed by tiny id for memory even though this lookup is keyed by user id; the
  // direction only decides which side is matched against the missing ids.
  InsertMemoryCache(TakeRows<id_direction::ToTinyID>(rows, parameter.get()));
  if (code == 0 && !parameter->unqueried.empty())
    QueryTinyIDs(std::move(parameter));
  else
    Answer(std::move(parameter));
}

void IDStorage::Insert(const std::map<uint64_t, std::string>& pairs) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Memory may still hold the previous user's pairs if no lookup has run since the login changed.
  CheckOwner();
  std::map<uint64_t, std::string> valid;
  for (const auto& [tiny_id, user_id] : pairs) {
    if (IsValidTinyID(tiny_id) && IsValidUserID(user_id))
      valid.emplace(tiny_id, user_id);
  }
  // InsertDatabase needs at least one pair: its delete statement is built inside the loop over
  // them.
  if (valid.empty())
    return;
  // An answer that arrives while the user's database closes (during a
  // logout) is kept in memory only: the table is the user's, and closed.
  if (common::DataBase::GetInstance()->IsOpen())
    InsertDatabase(valid);
  InsertMemoryCache(valid);
}

void IDStorage::InsertDatabase(const std::map<uint64_t, std::string>& pairs) {
  // First the rows that give a pair's tiny id to another user, then the
  // pairs themselves; user_id is unique, so a user's older row is replaced.
  // The table then maps both ways one to one, as memory does.
  imbase::Value stale_bound(imbase::Value::Type::kList);
  imbase::Value rows(imbase::Value::Type::kList);
  std::string delete_sql;
  for (const auto& [tiny_id, user_id] : pairs) {
    imbase::Value condition(imbase::Value::Type::kDict);
    condition.SetUint64Key(common::id_tinyid, tiny_id);
    condition.SetStringKey(Unequal(common::id_userid), user_id);
    imbase::Value bound(imbase::Value::Type::kList);
    // Only the last text is kept, which relies on each pair giving the same statement: the
    // conditions name the same two columns and differ only in their values. For a new pair (10001,
    // "b"), the row (10001, "a") matches and goes, while an existing (10001, "b") stays.
    delete_sql = common::CreateAdvanceDeleteSql(
        common::id_table_name, condition, std::string(), bound);
    // One list of values per pair, where the single delete text is to run once for each.
    stale_bound.Append(std::move(bound));

    imbase::Value row(imbase::Value::Type::kDict);
    row.SetStringKey(common::id_userid, user_id);
    row.SetUint64Key(common::id_tinyid, tiny_id);
    rows.Append(std::move(row));
  }
  imbase::Value insert_bound(imbase::Value::Type::kList);
  const std::string insert_sql = common::CreateAdvanceInsertSql(
      common::id_table_name, std::move(rows), true, insert_bound);

  common::DataBase* database = common::DataBase::GetInstance();
  database->AdvanceExecute(
      delete_sql, std::move(stale_bound),
      imbase::BindOnce(&IDStorage::OnInsertDatabase, AsWeakPtr()), false);
  database->AdvanceExecute(
      insert_sql, std::move(insert_bound),
      imbase::BindOnce(&IDStorage::OnInsertDatabase, AsWeakPtr()), false);
}

void IDStorage::OnInsertDatabase(const int& code, const std::string& message) {
  // A failed write leaves the pair in memory; the database layer logs it.
}

// Removes an entry from both indexes, but leaves a slot that by now holds a different entry. The
// caller must pass its own shared pointer, not a reference to the one inside |user_index_|: the
// first erase would destroy that one while |entry| is still needed.
void IDStorage::Forget(const std::shared_ptr<ID>& entry) {
  auto by_user = user_index_.find(entry->user_id);
  if (by_user != user_index_.end() && by_user->second == entry)
    user_index_.erase(by_user);
  auto by_tiny = tiny_index_.find(entry->tiny_id);
  if (by_tiny != tiny_index_.end() && by_tiny->second == entry)
    tiny_index_.erase(by_tiny);
}

// Keeps memory one to one. With 10001-"a" and 10002-"b" held, adding 10001-"b" forgets both old
// entries and leaves just the new one. Within one batch the higher tiny id comes later and wins:
// 10001-"a" and 10002-"a" end as 10002-"a". Callers pass pairs whose ids were already validated.
void IDStorage::InsertMemoryCache(
    const std::map<uint64_t, std::string>& pairs) {
  const imbase::TimeTicks now = Now();
  for (const auto& [tiny_id, user_id] : pairs) {
    auto by_tiny = tiny_index_.find(tiny_id);
    // The pair is already known in both indexes, so refreshing its time is enough.
    if (by_tiny != tiny_index_.end() && by_tiny->second->user_id == user_id) {
      by_tiny->second->last_access = now;
      continue;
    }
    // The newest pair wins: the tiny id's older user and the user's older
    // tiny id are forgotten.
    if (by_tiny != tiny_index_.end())
      Forget(std::shared_ptr<ID>(by_tiny->second));
    // From here on |by_tiny| must not be used, since Forget may have erased what it points to.
    auto by_user = user_index_.find(user_id);
    if (by_user != user_index_.end())
      Forget(std::shared_ptr<ID>(by_user->second));
    auto entry = std::make_shared<ID>();
    entry->user_id = user_id;
    entry->tiny_id = tiny_id;
    entry->last_access = now;
    // Both indexes must get the same entry: Forget compares pointers, and the access time has to
    // be common to both directions.
    tiny_index_[tiny_id] = entry;
    user_index_[user_id] = entry;
  }
  // Checked once per batch, so memory can exceed the limit while a batch is being added.
  if (tiny_index_.size() > kMaxMemoryEntries)
    Shrink();
}

// Drops the least recently used entries. If 10001 was used at time 1 and 10002 and 10003 at time
// 2, the order is 10002, 10003, 10001, and keeping two drops 10001. Pairs of one batch share a
// time, so among them the lower tiny ids survive.
void IDStorage::Shrink() {
  std::vector<std::shared_ptr<ID>> entries;
  entries.reserve(tiny_index_.size());
  // Ascending tiny ids; the stable sort keeps that order among equal times.
  for (const auto& [tiny_id, entry] : tiny_index_)
    entries.push_back(entry);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const std::shared_ptr<ID>& a, const std::shared_ptr<ID>& b) {
        return a->last_access > b->last_access;
      });
  // The target must not exceed the number of entries, or resizing would add null pointers that the
  // loop below dereferences.
  entries.resize(kEntriesAfterShrink);
  tiny_index_.clear();
  user_index_.clear();
  for (const std::shared_ptr<ID>& entry : entries) {
    tiny_index_[entry->tiny_id] = entry;
    user_index_[entry->user_id] = entry;
  }
  JOV_LOG(kInfo, common::util::FormatString("id cache shrunk to %zu entries",
                                            tiny_index_.size()));
}

// Reads memory without refreshing the access time, so checking an entry does not change what a
// shrink keeps. An empty string means absent, which no stored pair can be confused with.
std::string IDStorage::GetMemoryUserIDForTesting(uint64_t tiny_id) const {
  auto it = tiny_index_.find(tiny_id);
  return it == tiny_index_.end() ? std::string() : it->second->user_id;
}

// Returns 0 for an unknown user, which is not a valid tiny id.
uint64_t IDStorage::GetMemoryTinyIDForTesting(
    const std::string& user_id) const {
  auto it = user_index_.find(user_id);
  return it == user_index_.end() ? 0 : it->second->tiny_id;
}

}  // namespace im
