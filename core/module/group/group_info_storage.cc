/*
 * Turns group records into rows of the `groupinfo` table and back, and runs the SQL that writes,
 * reads and searches them through the shared GroupServices. Writes report no result to their
 * caller. Reads park the caller's callback in completions_, send the select with a weak pointer,
 * and take the callback out again when the rows arrive. List reads also keep a task in tasks_,
 * because their ids are queried batch by batch. Init and Uninit both reset this state, answering
 * the callbacks still parked and dropping database answers that come later.
 */
#include "core/module/group/group_info_storage.h"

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

namespace im {
namespace group {

namespace {

using common::util::FormatString;
using Flag = GroupInfoModifyParam::ModifyFlag;

// Every column of a record's row.
imbase::Value MakeRow(const GroupInfo& info) {
  // Must stay in step with ParseGroupInfo: a column written here but not read there comes back as
  // the field's default. Fields the caller left unset are written with their defaults too, so a
  // partly filled record does not mean "keep the rest". Use UpdateGroupInfo to change single
  // columns.
  const GroupMemberInfo& self = info.group_self_info;
  imbase::Value row(imbase::Value::Type::kDict);
  row.SetStringKey(common::groupinfo_group_id, info.group_id);
  row.SetStringKey(common::groupinfo_group_name, info.group_name);
  row.SetStringKey(common::groupinfo_group_type, info.group_type);
  row.SetStringKey(common::groupinfo_face_url, info.face_url);
  row.SetStringKey(common::groupinfo_notification, info.notification);
  row.SetStringKey(common::groupinfo_introduction, info.introduction);
  row.SetUint64Key(common::groupinfo_create_time, info.create_time);
  row.SetStringKey(common::groupinfo_owner_userid, info.owner_user_id);
  row.SetUint64Key(common::groupinfo_owner_tinyid, info.owner_tiny_id);
  row.SetUint64Key(common::groupinfo_member_count, info.member_count);
  row.SetUint64Key(common::groupinfo_max_member_count, info.member_max_count);
  row.SetUint64Key(common::groupinfo_online_member_count,
                   info.member_online_count);
  row.SetUint64Key(common::groupinfo_add_option,
                   static_cast<uint64_t>(info.add_option));
  row.SetBoolKey(common::groupinfo_is_shutup_all, info.is_all_shutup);
  row.SetBoolKey(common::groupinfo_visible, info.is_group_member_visiable);
  row.SetBoolKey(common::groupinfo_searchable, info.is_group_searchable);
  row.SetUint64Key(common::groupinfo_info_sequence, info.group_info_sequence);
  row.SetUint64Key(common::groupinfo_info_timestamp, info.group_info_timestamp);
  row.SetUint64Key(common::groupinfo_next_message_sequence,
                   info.next_message_sequence);
  row.SetUint64Key(common::groupinfo_last_message_timestamp,
                   info.last_message_timestamp);
  row.SetUint64Key(common::groupinfo_message_revoke_timestamp,
                   info.message_revoke_timestamp);
  // Custom info and the ignored sequences below are collections, so each is encoded into one blob
  // column. Their encoders pair with the decoders called in ParseGroupInfo, and changing a format
  // on one side alone makes stored rows unreadable.
  row.SetKey(common::groupinfo_custom_info,
             MakeBlobValue(EncodeCustomInfoBlob(info.custom_info)));
  row.SetStringKey(common::groupinfo_name_card, self.name_card);
  row.SetUint64Key(common::groupinfo_join_time, self.join_time);
  row.SetUint64Key(common::groupinfo_self_role,
                   static_cast<uint64_t>(self.role));
  row.SetUint64Key(common::groupinfo_message_recv_option,
                   static_cast<uint64_t>(self.message_receive_option));
  row.SetUint64Key(common::groupinfo_message_read_sequence,
                   self.message_read_sequence);
  row.SetUint64Key(common::groupinfo_last_update_time, info.last_update_time);
  row.SetKey(common::groupinfo_ignored_unread_sequence,
             MakeBlobValue(EncodeSequenceBlob(self.ignored_unread_sequence)));
  return row;
}

// Serves as the where part of single-row statements and as one element of the list that
// IdsCondition builds.
imbase::Value IdCondition(const std::string& group_id) {
  imbase::Value condition(imbase::Value::Type::kDict);
  condition.SetStringKey(common::groupinfo_group_id, group_id);
  return condition;
}

// One "group_id == ?" group per id, joined by OR.
imbase::Value IdsCondition(const std::vector<std::string>& group_ids) {
  imbase::Value condition(imbase::Value::Type::kList);
  for (const std::string& group_id : group_ids)
    condition.Append(IdCondition(group_id));
  return condition;
}

// Anything that is not a list gives an empty result, and elements that are not dictionaries are
// skipped. The order of the rows is kept, which the sorted search relies on.
std::vector<GroupInfo> ParseRows(const imbase::Value& rows) {
  std::vector<GroupInfo> infos;
  if (!rows.is_list())
    return infos;
  for (const imbase::Value& row : rows.GetList()) {
    if (row.is_dict())
      infos.push_back(GroupInfoStorage::ParseGroupInfo(row));
  }
  return infos;
}

// Leaves the field untouched when the column is absent or not readable as a number, so the
// record's default stands. Otherwise 0 reads as false and any other number as true.
void ReadBool(const imbase::Value& row, const char* name, bool* field) {
  if (std::optional<uint64_t> value = row.FindUint64Key(name))
    *field = *value != 0;
}

}  // namespace

// A task carries one list read across its batches: the ids not yet queried, the rows gathered so
// far and the completion to answer at the end.
GroupInfoStorage::GetGroupsTask::GetGroupsTask() = default;
GroupInfoStorage::GetGroupsTask::~GetGroupsTask() = default;

GroupInfoStorage::GroupInfoStorage(GroupServices* services)
    : services_(services) {
  // Lets the object be constructed on a different sequence from the one that uses it; the checker
  // binds at the first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupInfoStorage::~GroupInfoStorage() = default;

// Starts from a clean state even if Uninit was not called before, since both do the same reset.
void GroupInfoStorage::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
}

void GroupInfoStorage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
}

void GroupInfoStorage::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Order matters. Weak pointers are invalidated first, so a late database answer can no longer
  // reach a handler. Tasks go next, and callbacks are answered last. A callback may start a new
  // read at once, and because the cleanup is already done, that read's weak pointer and task
  // survive.
  weak_factory_.InvalidateWeakPtrs();
  tasks_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

// ---- Writes ----

void GroupInfoStorage::InsertGroupInfo(const GroupInfo& info) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InsertGroupInfo(std::vector<GroupInfo>{info});
}

// All records go into one statement. A record without an id is logged and left out while the
// others are still stored: of three records with one lacking its id, two rows are written.
void GroupInfoStorage::InsertGroupInfo(const std::vector<GroupInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imbase::Value rows(imbase::Value::Type::kList);
  for (const GroupInfo& info : infos) {
    if (info.group_id.empty()) {
      JOV_LOG(kError, "group info without group_id not stored");
      continue;
    }
    rows.Append(MakeRow(info));
  }
  // Reached with an empty input as well as when every record was rejected; either way there is no
  // statement to build.
  if (rows.GetList().empty())
    return;
  // Filled by the SQL builder with the values for the statement's placeholders. The text and this
  // list belong together and must be passed on as a pair; the same holds for the other builder
  // calls.
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceInsertSql(
      common::groupinfo_table_name, std::move(rows), true, bound);
  ExecuteWrite(services_, "InsertGroupInfo", sql, std::move(bound));
}

void GroupInfoStorage::DeleteGroupInfo(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  DeleteGroupInfo(std::vector<std::string>{group_id});
}

void GroupInfoStorage::DeleteGroupInfo(
    const std::vector<std::string>& group_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> ids;
  // Empty ids are dropped without a log line. If none remain the method returns before building
  // anything, so a delete is not issued without a group to name.
  for (const std::string& group_id : group_ids) {
    if (!group_id.empty())
      ids.push_back(group_id);
  }
  if (ids.empty())
    return;
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceDeleteSql(
      common::groupinfo_table_name, IdsCondition(ids), std::string(), bound);
  ExecuteWrite(services_, "DeleteGroupInfo", sql, std::move(bound));
}

// Writes just the columns whose bit is set in modify_flag; other fields of group_info are ignored
// even if filled. For example, kModifyGroupName together with kModifyOwner updates three columns:
// the name, the owner's user id and the owner's tiny id.
void GroupInfoStorage::UpdateGroupInfo(const GroupInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GroupInfo& info = param.group_info;
  const uint32_t flag = param.modify_flag;
  if (info.group_id.empty() || flag == 0) {
    JOV_LOG(kError, "invalid params");
    return;
  }
  imbase::Value values(imbase::Value::Type::kDict);
  if (flag & Flag::kModifyGroupName)
    values.SetStringKey(common::groupinfo_group_name, info.group_name);
  if (flag & Flag::kModifyNotification)
    values.SetStringKey(common::groupinfo_notification, info.notification);
  if (flag & Flag::kModifyIntroduction)
    values.SetStringKey(common::groupinfo_introduction, info.introduction);
  if (flag & Flag::kModifyFaceUrl)
    values.SetStringKey(common::groupinfo_face_url, info.face_url);
  if (flag & Flag::kModifyAddOption) {
    values.SetUint64Key(common::groupinfo_add_option,
                        static_cast<uint64_t>(info.add_option));
  }
  if (flag & Flag::kModifyMaxMemberCount) {
    values.SetUint64Key(common::groupinfo_max_member_count,
                        info.member_max_count);
  }
  if (flag & Flag::kModifyVisible)
    values.SetBoolKey(common::groupinfo_visible, info.is_group_member_visiable);
  if (flag & Flag::kModifySearchable)
    values.SetBoolKey(common::groupinfo_searchable, info.is_group_searchable);
  if (flag & Flag::kModifyAllShutup)
    values.SetBoolKey(common::groupinfo_is_shutup_all, info.is_all_shutup);
  // Replaces the whole blob rather than single keys. A caller changing one key has to pass the
  // complete merged map, or the keys it left out disappear from the row.
  if (flag & Flag::kModifyCustomInfo) {
    values.SetKey(common::groupinfo_custom_info,
                  MakeBlobValue(EncodeCustomInfoBlob(info.custom_info)));
  }
  // One flag covers both owner columns, so the caller must fill owner_user_id and owner_tiny_id
  // together; a field left at its default would overwrite the stored one.
  if (flag & Flag::kModifyOwner) {
    values.SetStringKey(common::groupinfo_owner_userid, info.owner_user_id);
    values.SetUint64Key(common::groupinfo_owner_tinyid, info.owner_tiny_id);
  }
  // The flag can be nonzero yet hold no bit handled above. That leaves nothing to write, and
  // returning here keeps the overload below from logging it as invalid parameters.
  if (values.DictEmpty())
    return;
  UpdateGroupInfo(info.group_id, std::move(values));
}

// Common end of the column updates: keys of values are column names. An update whose id matches no
// row changes nothing and does not create one.
void GroupInfoStorage::UpdateGroupInfo(const std::string& group_id,
                                       imbase::Value values) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || !values.is_dict() || values.DictEmpty()) {
    JOV_LOG(kError, "invalid params");
    return;
  }
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::groupinfo_table_name, std::move(values), IdCondition(group_id),
      std::string(), bound);
  ExecuteWrite(services_, "UpdateGroupInfo", sql, std::move(bound));
}

void GroupInfoStorage::UpdateGroupMemberCount(const std::string& group_id,
                                              int delta) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    JOV_LOG(kError, "invalid params");
    return;
  }
  // One statement, so that changes announced close together all count; the
  // count stays within the width of the record's field.
  static const std::string sql = FormatString(
      "update %s set %s = min(max(%s + ?, 0), 4294967295) where %s == ?;",
      common::groupinfo_table_name, common::groupinfo_member_count,
      common::groupinfo_member_count, common::groupinfo_group_id);
  imbase::Value bound(imbase::Value::Type::kList);
  // The values must be appended in the order of the question marks: first the delta, then the
  // group id.
  bound.Append(imbase::Value(delta));
  bound.Append(imbase::Value(group_id));
  ExecuteWrite(services_, "UpdateGroupMemberCount", sql, std::move(bound));
}

// Both columns change in one statement, so a reader does not see a new read sequence beside old
// ignored sequences. The set replaces the stored one, and passing an empty set clears it. An empty
// group_id is rejected by UpdateGroupInfo.
void GroupInfoStorage::UpdateGroupUnreadInfo(
    const std::string& group_id,
    uint64_t read_sequence,
    const std::set<uint64_t>& ignored_sequences) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imbase::Value values(imbase::Value::Type::kDict);
  values.SetUint64Key(common::groupinfo_message_read_sequence, read_sequence);
  values.SetKey(common::groupinfo_ignored_unread_sequence,
                MakeBlobValue(EncodeSequenceBlob(ignored_sequences)));
  UpdateGroupInfo(group_id, std::move(values));
}

// ---- Reads ----

void GroupInfoStorage::GetGroupInfo(const std::string& group_id,
                                    GroupInfoCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The query gets just the completion's id, while the callback itself stays in completions_. If
  // the weak pointer dies before the rows arrive, Reset can still answer the caller.
  const auto completion = completions_.Hold(std::move(callback));
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::groupinfo_table_name, IdCondition(group_id),
      std::vector<std::string>(), std::string(), bound);
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(&GroupInfoStorage::HandleDatabaseResponseWithGroupInfo,
                       weak_factory_.GetWeakPtr(), completion, group_id));
}

void GroupInfoStorage::HandleDatabaseResponseWithGroupInfo(
    CompletionId<const GroupInfo&> completion,
    std::string group_id,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  GroupInfoCallback callback = completions_.Take<const GroupInfo&>(completion);
  // A null callback means this completion has nobody left to answer, so the rows are discarded.
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, GroupInfo());
    return;
  }
  // A successful query without a row is reported as ERR_NOT_FOUND, which lets callers tell a group
  // that is not stored from a failed database. The record passed in both error cases is a default
  // one.
  std::vector<GroupInfo> infos = ParseRows(rows);
  if (infos.empty()) {
    JOV_LOG(kInfo, FormatString("group info of group_id:%s is not exist in "
                                "database",
                                group_id.c_str()));
    std::move(callback).Run(common::ERR_NOT_FOUND, "not found", GroupInfo());
    return;
  }
  std::move(callback).Run(0, kOKMessage, infos.front());
}

// Ids without a row are simply missing from the result, with code 0, unlike GetGroupInfo. Rows are
// gathered as the batches return them and are not rearranged to follow group_ids, so callers
// should match them by group_id.
void GroupInfoStorage::GetGroupsInfo(const std::vector<std::string>& group_ids,
                                     GroupInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Answered immediately, before this method returns; a nonempty list is answered from the
  // database response instead.
  if (group_ids.empty()) {
    std::move(callback).Run(0, kOKMessage, std::vector<GroupInfo>());
    return;
  }
  auto task = std::make_unique<GetGroupsTask>();
  task->pending_ids = group_ids;
  task->completion = completions_.Hold(std::move(callback));
  // Queries refer to the task by number rather than by pointer, so a handler can look it up again
  // and stop if it has been removed.
  const uint32_t task_id = ++task_counter_;
  tasks_[task_id] = std::move(task);
  InternalGetGroupsInfo(task_id);
}

// Sends one batch. TakeIDBatch works on the task's own pending_ids, and what it leaves there
// decides whether the response handler calls this method again. Batches therefore run one after
// another, not in parallel.
void GroupInfoStorage::InternalGetGroupsInfo(uint32_t task_id) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end())
    return;
  GetGroupsTask* task = it->second.get();
  const std::vector<std::string> batch = TakeIDBatch(&task->pending_ids);
  imbase::Value bound(imbase::Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::groupinfo_table_name, IdsCondition(batch),
      std::vector<std::string>(), std::string(), bound);
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(
          &GroupInfoStorage::HandleDatabaseResponseWithGroupInfoList,
          weak_factory_.GetWeakPtr(), task_id));
}

void GroupInfoStorage::HandleDatabaseResponseWithGroupInfoList(
    uint32_t task_id,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end())
    return;
  GetGroupsTask* task = it->second.get();
  // With ids split into two batches, the first answer appends its rows, finds pending_ids not
  // empty and sends the second query. The second answer appends its rows, finds nothing pending
  // and falls through to the callback. A failed batch skips this block, so the remaining ids are
  // not queried.
  if (code == 0) {
    for (GroupInfo& info : ParseRows(rows))
      task->results.push_back(std::move(info));
    if (!task->pending_ids.empty()) {
      InternalGetGroupsInfo(task_id);
      return;
    }
  }
  // The task leaves the map before the callback runs, because the callback may start another list
  // read or a reset and so change tasks_. Ownership moves to done, which keeps the results alive
  // until the callback has returned.
  std::unique_ptr<GetGroupsTask> done = std::move(it->second);
  tasks_.erase(it);
  GroupInfoListCallback callback =
      completions_.Take<const std::vector<GroupInfo>&>(done->completion);
  if (callback.is_null())
    return;
  // One failed batch fails the whole read: rows from earlier batches are discarded and the caller
  // gets an empty list with the code, not a partial result.
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, std::vector<GroupInfo>());
    return;
  }
  std::move(callback).Run(0, kOKMessage, done->results);
}

// Finds groups where at least one keyword occurs in at least one chosen field. Bit 0x1 of fields
// selects the group id and bit 0x2 the name; other bits are ignored. Invalid requests are answered
// immediately with ERR_INVALID_PARAMETERS, and without a callback no query is made.
void GroupInfoStorage::SearchGroups(const std::vector<std::string>& keywords,
                                    uint32_t fields,
                                    GroupInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  if (keywords.empty()) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "empty keyword_list", std::vector<GroupInfo>());
    return;
  }
  const bool by_id = fields & 0x1;
  const bool by_name = fields & 0x2;
  if (!by_id && !by_name) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "search field is invalid",
                            std::vector<GroupInfo>());
    return;
  }
  std::string terms;
  imbase::Value bound(imbase::Value::Type::kList);
  // Each call adds one placeholder and one bound value, which keeps the two in the same order. Two
  // keywords with fields 0x3 give four terms joined by "or": id and name for the first keyword,
  // then id and name for the second.
  auto add_term = [&terms, &bound](const char* name,
                                   const std::string& keyword) {
    if (!terms.empty())
      terms += " or ";
    // The keyword is bound, not pasted into the text. The escape clause and
    // MakeLikeContainsPattern have to agree on the escape character, so change them together.
    terms += FormatString("%s like ?%s", name, common::kLikeEscapeClause);
    bound.Append(imbase::Value(common::MakeLikeContainsPattern(keyword)));
  };
  for (const std::string& keyword : keywords) {
    if (by_id)
      add_term(common::groupinfo_group_id, keyword);
    if (by_name)
      add_term(common::groupinfo_group_name, keyword);
  }
  // Puts the groups with the highest info timestamp first. The terms hold just column names and
  // placeholders, so a keyword cannot alter the statement.
  const std::string sql =
      FormatString("select * from %s where %s order by %s desc;",
                   common::groupinfo_table_name, terms.c_str(),
                   common::groupinfo_info_timestamp);
  // Held only after the checks above, so a rejected request leaves nothing behind in completions_.
  const auto completion = completions_.Hold(std::move(callback));
  services_->Select(
      sql, std::move(bound),
      imbase::BindOnce(
          &GroupInfoStorage::HandleDatabaseSearchResponseWithGroupInfoList,
          weak_factory_.GetWeakPtr(), completion));
}

// A search that matches nothing is a success with an empty list, not ERR_NOT_FOUND as in the
// single read.
void GroupInfoStorage::HandleDatabaseSearchResponseWithGroupInfoList(
    CompletionId<const std::vector<GroupInfo>&> completion,
    const int& code,
    const std::string& message,
    imbase::Value&& rows) {
  GroupInfoListCallback callback =
      completions_.Take<const std::vector<GroupInfo>&>(completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, std::vector<GroupInfo>());
    return;
  }
  std::move(callback).Run(0, kOKMessage, ParseRows(rows));
}

// static
GroupInfo GroupInfoStorage::ParseGroupInfo(const imbase::Value& row) {
  GroupInfo info;
  GroupMemberInfo& self = info.group_self_info;
  ReadRowText(row, common::groupinfo_group_id, &info.group_id);
  ReadRowText(row, common::groupinfo_group_name, &info.group_name);
  ReadRowText(row, common::groupinfo_group_type, &info.group_type);
  ReadRowText(row, common::groupinfo_face_url, &info.face_url);
  ReadRowText(row, common::groupinfo_notification, &info.notification);
  ReadRowText(row, common::groupinfo_introduction, &info.introduction);
  ReadRowNumber(row, common::groupinfo_create_time, &info.create_time);
  ReadRowText(row, common::groupinfo_owner_userid, &info.owner_user_id);
  ReadRowNumber(row, common::groupinfo_owner_tinyid, &info.owner_tiny_id);
  ReadRowNumber(row, common::groupinfo_member_count, &info.member_count);
  ReadRowNumber(row, common::groupinfo_max_member_count,
                &info.member_max_count);
  ReadRowNumber(row, common::groupinfo_online_member_count,
                &info.member_online_count);
  ReadRowNumber(row, common::groupinfo_add_option, &info.add_option);
  ReadBool(row, common::groupinfo_is_shutup_all, &info.is_all_shutup);
  ReadBool(row, common::groupinfo_visible, &info.is_group_member_visiable);
  ReadBool(row, common::groupinfo_searchable, &info.is_group_searchable);
  ReadRowNumber(row, common::groupinfo_info_sequence,
                &info.group_info_sequence);
  ReadRowNumber(row, common::groupinfo_info_timestamp,
                &info.group_info_timestamp);
  ReadRowNumber(row, common::groupinfo_next_message_sequence,
                &info.next_message_sequence);
  ReadRowNumber(row, common::groupinfo_last_message_timestamp,
                &info.last_message_timestamp);
  ReadRowNumber(row, common::groupinfo_message_revoke_timestamp,
                &info.message_revoke_timestamp);
  // The decoder runs only if the column yields a blob; otherwise custom_info stays as the default
  // record has it. The ignored sequences below are handled in the same way.
  if (const auto* blob = row.FindBlobKey(common::groupinfo_custom_info))
    DecodeCustomInfoBlob(*blob, &info.custom_info);
  ReadRowText(row, common::groupinfo_name_card, &self.name_card);
  ReadRowNumber(row, common::groupinfo_join_time, &self.join_time);
  ReadRowNumber(row, common::groupinfo_self_role, &self.role);
  ReadRowNumber(row, common::groupinfo_message_recv_option,
                &self.message_receive_option);
  ReadRowNumber(row, common::groupinfo_message_read_sequence,
                &self.message_read_sequence);
  ReadRowNumber(row, common::groupinfo_last_update_time,
                &info.last_update_time);
  if (const auto* blob =
          row.FindBlobKey(common::groupinfo_ignored_unread_sequence)) {
    DecodeSequenceBlob(*blob, &self.ignored_unread_sequence);
  }
  return info;
}

}  // namespace group
}  // namespace im
