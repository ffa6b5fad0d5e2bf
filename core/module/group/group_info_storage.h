#ifndef CORE_MODULE_GROUP_GROUP_INFO_STORAGE_H_
#define CORE_MODULE_GROUP_GROUP_INFO_STORAGE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/include/im_group.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The table `groupinfo` of the user's database: one row per group the user
// has learned about, with the group's profile, the user's own member record
// in it and the local unread bookkeeping. Rows are unique by `group_id`;
// records without a group id are never written.
//
// Writes have no completion: a failure is only logged. Reads answer exactly
// once, on the logic thread. Statements run in the order they were issued,
// so a read issued after a write sees it. Multi-id reads name at most 50 ids
// per statement, one statement after another. Searches match keywords as
// plain substrings ("%" and "_" in a keyword match only themselves).
//
// Init and Uninit (a login and a logout) answer every read still waiting
// with 6222 and drop the database's late answers to them, so that nothing
// read for one user reaches the next. Logic thread only.
class GroupInfoStorage {
 public:
  using GroupInfoCallback = GroupCallback<const GroupInfo&>;
  using GroupInfoListCallback = GroupCallback<const std::vector<GroupInfo>&>;

  // |services| (not owned) outlives the storage.
  explicit GroupInfoStorage(GroupServices* services);
  GroupInfoStorage(const GroupInfoStorage&) = delete;
  GroupInfoStorage& operator=(const GroupInfoStorage&) = delete;
  ~GroupInfoStorage();

  void Init();
  void Uninit();

  // Inserts or replaces one row per record: every column takes the
  // record's value.
  void InsertGroupInfo(const GroupInfo& info);
  void InsertGroupInfo(const std::vector<GroupInfo>& infos);
  void DeleteGroupInfo(const std::string& group_id);
  void DeleteGroupInfo(const std::vector<std::string>& group_ids);
  // Writes the columns the flag word names; the custom information replaces
  // the stored map whole.
  void UpdateGroupInfo(const GroupInfoModifyParam& param);
  // Writes the given columns (column name to value) of the group's row; a
  // group without a row stays without one.
  void UpdateGroupInfo(const std::string& group_id, imbase::Value values);
  // Adds |delta| to the stored member count in one statement, the result
  // kept between 0 and 4294967295.
  void UpdateGroupMemberCount(const std::string& group_id, int delta);
  void UpdateGroupUnreadInfo(const std::string& group_id,
                             uint64_t read_sequence,
                             const std::set<uint64_t>& ignored_sequences);

  // 7011 "not found" for a group without a row; the database's code and
  // message when the read fails.
  void GetGroupInfo(const std::string& group_id, GroupInfoCallback callback);
  // The rows of the ids that have one, batch by batch in the database's
  // order; a read that fails answers the database's code and message and no
  // rows.
  void GetGroupsInfo(const std::vector<std::string>& group_ids,
                     GroupInfoListCallback callback);
  // The rows whose id (field bit 0x1) or name (0x2) holds one of the
  // keywords, newest profile timestamp first. 6017 "empty keyword_list"
  // without keywords, 6017 "search field is invalid" without either bit.
  void SearchGroups(const std::vector<std::string>& keywords,
                    uint32_t fields,
                    GroupInfoListCallback callback);

  // A row into its record; never fails (a blob that does not parse leaves
  // its field empty).
  static GroupInfo ParseGroupInfo(const imbase::Value& row);

 private:
  // One multi-id read in progress.
  struct GetGroupsTask {
    GetGroupsTask();
    ~GetGroupsTask();

    std::vector<std::string> pending_ids;
    std::vector<GroupInfo> results;
    CompletionId<const std::vector<GroupInfo>&> completion;
  };

  void Reset();

  void InternalGetGroupsInfo(uint32_t task_id);
  void HandleDatabaseResponseWithGroupInfoList(uint32_t task_id,
                                               const int& code,
                                               const std::string& message,
                                               imbase::Value&& rows);
  void HandleDatabaseResponseWithGroupInfo(
      CompletionId<const GroupInfo&> completion,
      std::string group_id,
      const int& code,
      const std::string& message,
      imbase::Value&& rows);
  void HandleDatabaseSearchResponseWithGroupInfoList(
      CompletionId<const std::vector<GroupInfo>&> completion,
      const int& code,
      const std::string& message,
      imbase::Value&& rows);

  GroupServices* const services_;
  uint32_t task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<GetGroupsTask>> tasks_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: the database's answers to reads of an
  // earlier login are dropped.
  imbase::WeakPtrFactory<GroupInfoStorage> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_INFO_STORAGE_H_
