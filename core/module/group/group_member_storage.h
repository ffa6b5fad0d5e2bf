#ifndef CORE_MODULE_GROUP_GROUP_MEMBER_STORAGE_H_
#define CORE_MODULE_GROUP_GROUP_MEMBER_STORAGE_H_

#include <stdint.h>

#include <map>
#include <memory>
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

// The table `groupmemberinfo` of the user's database: one row per group and
// user, with the member's record in that group. Records without a group id
// or a user id are never written.
//
// Writes have no completion: a failure is only logged. Reads answer exactly
// once, on the logic thread. Lookups name at most 50 users and searches
// cover at most 50 groups per statement, one statement after another.
// Searches match keywords as plain substrings ("%" and "_" in a keyword
// match only themselves), ignoring the case of ASCII letters.
//
// Init and Uninit (a login and a logout) answer every read still waiting
// with 6222 and drop the database's late answers to them. Logic thread
// only.
class GroupMemberStorage {
 public:
  using MemberListCallback = GroupCallback<const std::vector<GroupMemberInfo>&>;
  using SearchCallback =
      GroupCallback<const std::map<std::string, std::vector<GroupMemberInfo>>&>;

  // Search fields of the mask.
  static constexpr uint32_t kSearchUserID = 0x1;
  static constexpr uint32_t kSearchNickName = 0x2;
  static constexpr uint32_t kSearchRemark = 0x4;
  static constexpr uint32_t kSearchNameCard = 0x8;

  // |services| (not owned) outlives the storage.
  explicit GroupMemberStorage(GroupServices* services);
  GroupMemberStorage(const GroupMemberStorage&) = delete;
  GroupMemberStorage& operator=(const GroupMemberStorage&) = delete;
  ~GroupMemberStorage();

  void Init();
  void Uninit();

  // Inserts or replaces one row per member: every column takes the
  // member's value.
  void InsertGroupMemberList(const std::vector<GroupMemberInfo>& members);
  // Deletes the rows of these users of the group.
  void DeleteGroupMemberList(const std::string& group_id,
                             const std::vector<std::string>& user_ids);
  // Deletes every member row of the group.
  void DeleteGroupMemberList(const std::string& group_id);
  // Writes the columns the flag word names (the custom information replaces
  // the stored map whole) in the member's row.
  void UpdateGroupMember(const GroupMemberInfoModifyParam& param);
  // Writes the given columns in the row of one user of one group.
  void UpdateGroupMember(const std::string& group_id,
                         const std::string& user_id,
                         imbase::Value values);
  // Writes the given columns in every row of the user, in every group.
  void UpdateGroupMember(const std::string& user_id, imbase::Value values);

  // The stored members among |user_ids| of the group. 6017 "invalid params"
  // for an empty group id or list; 7011 "not found" when none is stored;
  // the database's code and message when a read fails.
  void GetGroupMemberList(const std::string& group_id,
                          const std::vector<std::string>& user_ids,
                          MemberListCallback callback);
  // The stored members of the groups (of every group for an empty list)
  // whose selected columns hold one of the keywords, by group id. 6017
  // "keyword_list cannot be empty" without keywords, 6017 "search field is
  // invalid" without a field of the mask; the database's code and message
  // when a read fails.
  void SearchGroupMembers(const std::vector<std::string>& group_ids,
                          const std::vector<std::string>& keywords,
                          const uint32_t& field_mask,
                          SearchCallback callback);

  static GroupMemberInfo ParseGroupMemberInfo(const imbase::Value& row);

 private:
  struct GetGroupMemberInfoTask {
    GetGroupMemberInfoTask();
    ~GetGroupMemberInfoTask();

    std::string group_id;
    std::vector<std::string> pending_user_ids;
    std::vector<GroupMemberInfo> members;
    CompletionId<const std::vector<GroupMemberInfo>&> completion;
  };
  struct SearchGroupMembersTask {
    SearchGroupMembersTask();
    ~SearchGroupMembersTask();

    std::vector<std::string> pending_group_ids;
    // Whether the caller named groups; without, one search covers all.
    bool all_groups = false;
    std::vector<std::string> keywords;
    uint32_t field_mask = 0;
    std::map<std::string, std::vector<GroupMemberInfo>> results;
    CompletionId<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        completion;
  };

  void Reset();

  void InternalGetGroupMemberList(uint32_t task_id);
  void HandleDatabaseResponseWithGroupMemberList(uint32_t task_id,
                                                 const int& code,
                                                 const std::string& message,
                                                 imbase::Value&& rows);
  void InternalSearchGroupMembers(uint32_t task_id);
  void HandleGroupMembersSearchResponse(uint32_t task_id,
                                        const int& code,
                                        const std::string& message,
                                        imbase::Value&& rows);

  GroupServices* const services_;
  uint32_t lookup_task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<GetGroupMemberInfoTask>> lookup_tasks_;
  uint32_t search_task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<SearchGroupMembersTask>> search_tasks_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<GroupMemberStorage> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_MEMBER_STORAGE_H_
