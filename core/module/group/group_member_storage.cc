/*
 * Builds the SQL for the group member table, hands it to services_ and turns the rows that come
 * back into GroupMemberInfo. Writes are sent off without reporting a result to the caller. Reads
 * run in batches: a task in lookup_tasks_ or search_tasks_ keeps the ids still to ask for, the
 * rows gathered so far and the completion id, and each database answer either starts the next
 * batch or ends the task. Only the task's number travels with a query, so an answer whose task is
 * gone is ignored. Values are passed in a list beside the SQL text, and the two must stay in step.
 */
#include "core/module/group/group_member_storage.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_blob_codec.h"
#include "core/module/group/group_row_util.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;
using Flag = GroupMemberInfoModifyParam::ModifyFlag;

// Fills a complete row. ParseGroupMemberInfo reads the same columns back, so a new column has to
// be added in both places.
imbase::Value MakeRow(const GroupMemberInfo& member) {
  imbase::Value row(imbase::Value::Type::kDict);
  row.SetStringKey(common::groupmember_group_id, member.group_id);
  row.SetStringKey(common::groupmember_user_id, member.user_id);
  row.SetUint64Key(common::groupmember_tiny_id, member.tiny_id);
  row.SetStringKey(common::groupmember_name_card, member.name_card);
  row.SetStringKey(common::groupmember_remark, member.remark);
  row.SetStringKey(common::groupmember_nick_name, member.nick_name);
  row.SetStringKey(common::groupmember_face_url, member.face_url);
  row.SetUint64Key(common::groupmember_join_time, member.join_time);
  row.SetUint64Key(common::groupmember_shutup_time, member.shutup_time);
  row.SetUint64Key(common::groupmember_role,
                   static_cast<uint64_t>(member.role));
  row.SetUint64Key(common::groupmember_message_recv_option,
                   static_cast<uint64_t>(member.message_receive_option));
  row.SetUint64Key(common::groupmember_message_read_sequence,
                   member.message_read_sequence);
  row.SetUint64Key(common::groupmember_last_update_time,
                   member.last_update_time);
  // The whole custom-information map is packed into one blob column; single entries cannot be
  // updated by SQL.
  row.SetKey(common::groupmember_custom_info,
             MakeBlobValue(EncodeCustomInfoBlob(member.custom_info)));
  return row;
}

imbase::Value MemberCondition(const std::string& group_id,
                              const std::string& user_id) {
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetStringKey(common::groupmember_group_id, group_id);
  condition.SetStringKey(common::groupmember_user_id, user_id);
  return condition;
}

// (group_id == ? and user_id == ?) for each user, joined by OR.
imbase::Value MembersCondition(const std::string& group_id,
                               const std::vector<std::string>& user_ids) {
  // An empty id list would give a condition that names no row, so callers make sure there is at
  // least one id.
  imbase::Value condition(imbase::Value::Type::kList);
  for (const std::string& user_id : user_ids)
    condition.Append(MemberCondition(group_id, user_id));
  return condition;
}

}  // namespace

GroupMemberStorage::GetGroupMemberInfoTask::GetGroupMemberInfoTask() = default;
GroupMemberStorage::GetGroupMemberInfoTask::~GetGroupMemberInfoTask() = default;
GroupMemberStorage::SearchGroupMembersTask::SearchGroupMembersTask() = default;
GroupMemberStorage::SearchGroupMembersTask::~SearchGroupMembersTask() = default;

GroupMemberStorage::GroupMemberStorage(GroupServices* services)
    : services_(services) {
  // Construction may happen on another sequence than use; the first checked call binds the
  // checker.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMemberStorage::~GroupMemberStorage() = default;

void GroupMemberStorage::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
}

void GroupMemberStorage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
}

void GroupMemberStorage::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // First of all, so that answers to queries already sent find no receiver. The task counters keep
  // counting, so a number from before is not handed out again right after a reset.
  weak_factory_.InvalidateWeakPtrs();
  lookup_tasks_.clear();
  search_tasks_.clear();
  // Tasks hold only completion ids, so clearing them lost no callback. Callbacks run last: one
  // that starts a new lookup adds its task to a map that has already been cleared.
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

// ---- Writes ----

void GroupMemberStorage::InsertGroupMemberList(
    const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The valid members go into one statement: of three members, one of them without a user id, two
  // rows are written.
  imbase::Value rows(imbase::Value::Type::kList);
  for (const GroupMemberInfo& member : members) {
    if (member.group_id.empty() || member.user_id.empty()) {
      // At info level once the user is gone: a logout, kick-out or switch
      // interrupted the id conversion.
      LogFailureLine(FormatString(
          "member without id not stored|group_id:%s|user_id:%s|tiny_id:%llu",
          member.group_id.c_str(), member.user_id.c_str(),
          static_cast<unsigned long long>(member.tiny_id)));
      continue;
    }
    rows.Append(MakeRow(member));
  }
  if (rows.GetList().empty())
    return;
  imbase::Value bound(imbase::Value::Type::kList);
  // The builder fills bound with the values belonging to the text it returns, so both are passed
  // on together.
  const std::string sql = common::CreateAdvanceInsertSql(
      common::groupmember_table_name, std::move(rows), true, bound);
  ExecuteWrite(services_, "InsertGroupMemberList", sql, std::move(bound));
}

void GroupMemberStorage::DeleteGroupMemberList(
    const std::string& group_id,
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Guards against a delete whose condition names no rows.
  if (group_id.empty() || user_ids.empty())
    return;
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceDeleteSql(
      common::groupmember_table_name, MembersCondition(group_id, user_ids),
      std::string(), bound);
  ExecuteWrite(services_, "DeleteGroupMemberList", sql, std::move(bound));
}

void GroupMemberStorage::DeleteGroupMemberList(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty())
    return;
  // The condition holds the group id alone, so the rows of all the group's members go.
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetStringKey(common::groupmember_group_id, group_id);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceDeleteSql(
      common::groupmember_table_name, condition, std::string(), bound);
  ExecuteWrite(services_, "DeleteGroupMember", sql, std::move(bound));
}

void GroupMemberStorage::UpdateGroupMember(
    const GroupMemberInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GroupMemberInfo& member = param.member_info;
  const uint32_t flag = param.modify_flag;
  if (member.group_id.empty() || member.user_id.empty() || flag == 0)
    return;
  // Only flagged columns are collected; the other fields of member_info may hold mere defaults and
  // must not overwrite stored values. With the name card and role flags set, two columns change.
  // last_update_time is not among them, so a local change does not make the row count as fresher.
  imbase::Value values(imbase::Value::Type::kDict);
  if (flag & Flag::kModifyNameCard)
    values.SetStringKey(common::groupmember_name_card, member.name_card);
  if (flag & Flag::kModifyShutupTime)
    values.SetUint64Key(common::groupmember_shutup_time, member.shutup_time);
  if (flag & Flag::kModifyRole) {
    values.SetUint64Key(common::groupmember_role,
                        static_cast<uint64_t>(member.role));
  }
  if (flag & Flag::kModifyMessageReceiveOption) {
    values.SetUint64Key(common::groupmember_message_recv_option,
                        static_cast<uint64_t>(member.message_receive_option));
  }
  // Replaces the stored map as a whole. Entries to be kept must already be in custom_info, which
  // is why GroupMemberLogic merges them in first.
  if (flag & Flag::kModifyCustomInfo) {
    values.SetKey(common::groupmember_custom_info,
                  MakeBlobValue(EncodeCustomInfoBlob(member.custom_info)));
  }
  // Reached with nothing to set when the flag holds only bits not tested above.
  if (values.DictEmpty())
    return;
  UpdateGroupMember(member.group_id, member.user_id, std::move(values));
}

void GroupMemberStorage::UpdateGroupMember(const std::string& group_id,
                                           const std::string& user_id,
                                           imbase::Value values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked again because this overload can be called with values built elsewhere; an update needs
  // at least one column to set. A member without a row stays without one, since an update inserts
  // nothing.
  if (group_id.empty() || user_id.empty() || !values.is_dict() ||
      values.DictEmpty()) {
    return;
  }
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::groupmember_table_name, std::move(values),
      MemberCondition(group_id, user_id), std::string(), bound);
  ExecuteWrite(services_, "UpdateGroupMember", sql, std::move(bound));
}

void GroupMemberStorage::UpdateGroupMember(const std::string& user_id,
                                           imbase::Value values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_id.empty() || !values.is_dict() || values.DictEmpty())
    return;
  // No group id here: a user who is in three groups has three rows changed by one statement.
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetStringKey(common::groupmember_user_id, user_id);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::groupmember_table_name, std::move(values), condition,
      std::string(), bound);
  ExecuteWrite(services_, "UpdateGroupMember", sql, std::move(bound));
}

// ---- Lookups ----

void GroupMemberStorage::GetGroupMemberList(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    MemberListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  auto task = std::make_unique<GetGroupMemberInfoTask>();
  task->group_id = group_id;
  task->pending_user_ids = user_ids;
  task->completion = completions_.Hold(std::move(callback));
  const uint32_t task_id = ++lookup_task_counter_;
  // The task must be in the map before the first batch starts, because the next call finds it by
  // number.
  lookup_tasks_[task_id] = std::move(task);
  InternalGetGroupMemberList(task_id);
}

void GroupMemberStorage::InternalGetGroupMemberList(uint32_t task_id) {
  auto it = lookup_tasks_.find(task_id);
  if (it == lookup_tasks_.end())
    return;
  GetGroupMemberInfoTask* task = it->second.get();
  // Takes a batch off the pending ids and leaves the rest for later rounds. Each id adds two
  // placeholders, group id and user id, so batching bounds the size of a statement. If a batch
  // held two ids, five ids would take three queries.
  const std::vector<std::string> batch = TakeIDBatch(&task->pending_user_ids);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::groupmember_table_name, MembersCondition(task->group_id, batch),
      std::vector<std::string>(), std::string(), bound);
  // The number is bound instead of the task pointer, since Reset may destroy the task before the
  // answer arrives.
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(
          &GroupMemberStorage::HandleDatabaseResponseWithGroupMemberList,
          weak_factory_.GetWeakPtr(), task_id));
}

void GroupMemberStorage::HandleDatabaseResponseWithGroupMemberList(
    uint32_t task_id,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  auto it = lookup_tasks_.find(task_id);
  if (it == lookup_tasks_.end())
    return;
  GetGroupMemberInfoTask* task = it->second.get();
  // Only a successful answer gathers rows and goes on. An error falls through to the end, so the
  // batches still pending are not asked for.
  if (code == 0) {
    if (rows.is_list()) {
      for (const imbase::Value& row : rows.GetList()) {
        if (row.is_dict())
          task->members.push_back(ParseGroupMemberInfo(row));
      }
    }
    // Batches run one after another; the task stays in the map until the last of them has
    // answered.
    if (!task->pending_user_ids.empty()) {
      InternalGetGroupMemberList(task_id);
      return;
    }
  }
  // Moved out and erased before the callback runs, so the callback may start new lookups or reset
  // the storage without touching this task.
  std::unique_ptr<GetGroupMemberInfoTask> done = std::move(it->second);
  lookup_tasks_.erase(it);
  MemberListCallback callback =
      completions_.Take<const std::vector<GroupMemberInfo>&>(done->completion);
  if (callback.is_null())
    return;
  // A failure in a later batch also discards the rows of earlier ones.
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, std::vector<GroupMemberInfo>());
  } else if (done->members.empty()) {
    std::move(callback).Run(common::ERR_NOT_FOUND, "not found",
                            std::vector<GroupMemberInfo>());
  } else {
    // Fewer rows than ids still counts as success: with three ids and two rows the caller gets two
    // members and has to work out which is missing.
    std::move(callback).Run(0, kOKMessage, done->members);
  }
}

// ---- Search ----

void GroupMemberStorage::SearchGroupMembers(
    const std::vector<std::string>& group_ids,
    const std::vector<std::string>& keywords,
    const uint32_t& field_mask,
    SearchCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  using Results = std::map<std::string, std::vector<GroupMemberInfo>>;
  if (keywords.empty()) {
    JOV_LOG(kError, "invalid params: keyword_list is empty");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "keyword_list cannot be empty", Results());
    return;
  }
  // Together with the keyword check this keeps the list of terms from being empty, which would
  // leave "()" as the condition.
  if ((field_mask & (kSearchUserID | kSearchNickName | kSearchRemark |
                     kSearchNameCard)) == 0) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "search field is invalid", Results());
    return;
  }
  auto task = std::make_unique<SearchGroupMembersTask>();
  // An empty list means no restriction by group: the single query carries no group condition, and
  // the task ends after it because nothing is pending.
  task->pending_group_ids = group_ids;
  task->all_groups = group_ids.empty();
  task->keywords = keywords;
  task->field_mask = field_mask;
  task->completion = completions_.Hold(std::move(callback));
  const uint32_t task_id = ++search_task_counter_;
  search_tasks_[task_id] = std::move(task);
  InternalSearchGroupMembers(task_id);
}

void GroupMemberStorage::InternalSearchGroupMembers(uint32_t task_id) {
  auto it = search_tasks_.find(task_id);
  if (it == search_tasks_.end())
    return;
  SearchGroupMembersTask* task = it->second.get();
  imbase::Value bound(imbase::Value::Type::kList);
  std::string groups;
  // Group ids are bound before the keyword patterns because their placeholders come first in the
  // finished text.
  for (const std::string& group_id : TakeIDBatch(&task->pending_group_ids)) {
    if (!groups.empty())
      groups += " or ";
    groups += FormatString("%s == ?", common::groupmember_group_id);
    bound.Append(imbase::Value(group_id));
  }
  static constexpr std::pair<uint32_t, const char*> kColumns[] = {
      {kSearchUserID, common::groupmember_user_id},
      {kSearchNickName, common::groupmember_nick_name},
      {kSearchRemark, common::groupmember_remark},
      {kSearchNameCard, common::groupmember_name_card},
  };
  std::string terms;
  // One term for each pair of keyword and selected column, joined by "or", so a single match is
  // enough. Two keywords over two columns give four terms and four bound patterns.
  for (const std::string& keyword : task->keywords) {
    for (const auto& [bit, name] : kColumns) {
      if (!(task->field_mask & bit))
        continue;
      if (!terms.empty())
        terms += " or ";
      terms += FormatString("%s like ?%s", name, common::kLikeEscapeClause);
      bound.Append(imbase::Value(common::MakeLikeContainsPattern(keyword)));
    }
  }
  // The parentheses matter because "and" binds tighter than "or". Without them, "g1 or g2 and t1
  // or t2" would accept any row of g1, and any row matching t2 whatever its group.
  std::string condition = "(" + terms + ")";
  if (!groups.empty())
    condition = "(" + groups + ") and " + condition;
  const std::string sql =
      FormatString("select * from %s where %s;", common::groupmember_table_name,
                   condition.c_str());
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(&GroupMemberStorage::HandleGroupMembersSearchResponse,
                       weak_factory_.GetWeakPtr(), task_id));
}

void GroupMemberStorage::HandleGroupMembersSearchResponse(
    uint32_t task_id,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  using Results = std::map<std::string, std::vector<GroupMemberInfo>>;
  auto it = search_tasks_.find(task_id);
  if (it == search_tasks_.end())
    return;
  SearchGroupMembersTask* task = it->second.get();
  if (code == 0) {
    Results batch;
    if (rows.is_list()) {
      for (const imbase::Value& row : rows.GetList()) {
        if (!row.is_dict())
          continue;
        GroupMemberInfo member = ParseGroupMemberInfo(row);
        // operator[] copies the group id into the key before push_back moves the member, so the
        // key is intact.
        batch[member.group_id].push_back(std::move(member));
      }
    }
    // merge takes over only groups not yet in results. Batches split the group ids, so a group
    // normally appears in one of them; an id listed twice and split over two batches brings the
    // same rows again, and the first set stays.
    task->results.merge(batch);
    if (!task->pending_group_ids.empty()) {
      InternalSearchGroupMembers(task_id);
      return;
    }
  }
  // Taken out of the map before the callback runs, as in the lookup, so a new search started there
  // does not meet this one.
  std::unique_ptr<SearchGroupMembersTask> done = std::move(it->second);
  search_tasks_.erase(it);
  SearchCallback callback = completions_.Take<const Results&>(done->completion);
  if (callback.is_null())
    return;
  // Groups found by earlier batches are dropped as well; a failed search answers an empty map.
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, Results());
    return;
  }
  // No match is answered as success with an empty map, unlike a lookup, which answers
  // ERR_NOT_FOUND.
  std::move(callback).Run(0, kOKMessage, done->results);
}

// static
GroupMemberInfo GroupMemberStorage::ParseGroupMemberInfo(
    const imbase::Value& row) {
  GroupMemberInfo member;
  ReadRowText(row, common::groupmember_group_id, &member.group_id);
  ReadRowText(row, common::groupmember_user_id, &member.user_id);
  ReadRowNumber(row, common::groupmember_tiny_id, &member.tiny_id);
  ReadRowText(row, common::groupmember_name_card, &member.name_card);
  ReadRowText(row, common::groupmember_remark, &member.remark);
  ReadRowText(row, common::groupmember_nick_name, &member.nick_name);
  ReadRowText(row, common::groupmember_face_url, &member.face_url);
  ReadRowNumber(row, common::groupmember_join_time, &member.join_time);
  ReadRowNumber(row, common::groupmember_shutup_time, &member.shutup_time);
  ReadRowNumber(row, common::groupmember_role, &member.role);
  ReadRowNumber(row, common::groupmember_message_recv_option,
                &member.message_receive_option);
  ReadRowNumber(row, common::groupmember_message_read_sequence,
                &member.message_read_sequence);
  ReadRowNumber(row, common::groupmember_last_update_time,
                &member.last_update_time);
  // A row without the blob leaves custom_info empty.
  if (const auto* blob = row.FindBlobKey(common::groupmember_custom_info))
    DecodeCustomInfoBlob(*blob, &member.custom_info);
  return member;
}

}  // namespace group
}  // namespace im
