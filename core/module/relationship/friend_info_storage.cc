/*
 * Keeps user profiles and friend data in one table, one row per user, where a non-zero relation
 * type marks a friend. Writers and readers pass their work to RunInOrder, which runs it at once or
 * queues it while a merge is under way. A merge reads blob columns, changes them in memory and
 * writes them back in the reply; merging_ holds other work off until then. Replies arrive
 * asynchronously and carry the generation they started in, which Uninit raises to make them stale.
 * Id reads go in batches that gather records in one task until no ids are left.
 */
#include "core/module/relationship/friend_info_storage.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/database/sql_builder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/user_info_blob_codec.h"
#include "core/module/relationship/profile_tags.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;
using imbase::Value;

// Suffix added to a column name in a condition. The friend queries use it with the relation type
// and 0 to ask for rows whose relation type is not 0.
constexpr char kUnequal[] = "unequal";

Value Blob(std::vector<uint8_t> bytes) {
  return Value(std::move(bytes));
}

// An absent column reads as an empty string, so a row from a select of only a few columns can
// still be parsed.
std::string Text(const Value& row, const char* column) {
  const std::string* text = row.FindStringKey(column);
  return text ? *text : std::string();
}

// An absent column reads as 0, the same value AppendRecords takes to mean that a row has no
// tiny_id.
uint64_t Number(const Value& row, const char* column) {
  return row.FindUint64Key(column).value_or(0);
}

// The bytes of a blob column; null when absent.
const Value::BlobStorage* BlobOf(const Value& row, const char* column) {
  return row.FindBlobKey(column);
}

// Profile items carry the gender as a word, while the column holds a number that ParseProfileInto
// casts back to Gender. The numbers here must therefore agree with that enum. An unknown or empty
// word becomes 0.
uint32_t GenderNumber(const std::string& word) {
  if (word == "Gender_Type_Female")
    return 2;
  if (word == "Gender_Type_Male")
    return 1;
  return 0;
}

// Works like GenderNumber and must agree with FriendAllowType: "AllowType_Type_DenyAny" is stored
// as 2, and a word not listed here is stored as 0.
uint32_t AllowTypeNumber(const std::string& word) {
  if (word == "AllowType_Type_NeedConfirm")
    return 1;
  if (word == "AllowType_Type_DenyAny")
    return 2;
  return 0;
}

// Sets |key| in the map of the item's kind and removes it from the other,
// so that a field keeps one value.
void PutCustom(const UserInfoItem& item,
               std::map<std::string, uint64_t>* numbers,
               std::map<std::string, std::string>* texts) {
  // An item of any other value type leaves both maps as they are.
  if (item.value_type == UserInfoItem::kValueTypeNumber) {
    (*numbers)[item.key] = item.value_number;
    texts->erase(item.key);
  } else if (item.value_type == UserInfoItem::kValueTypeString) {
    (*texts)[item.key] = item.value_string;
    numbers->erase(item.key);
  }
}

// The sixteen profile columns of |profile|.
Value ProfileRow(const UserInfo& profile) {
  // Serves both record kinds, since a FriendInfo is also a UserInfo. The set of columns must not
  // depend on the values: DoInsertUserInfoList uses one update text for a whole list of profiles
  // and swaps only the bound values.
  Value row(Value::Type::kDict);
  row.SetStringKey(common::userinfo_user_id, profile.user_id);
  row.SetUint64Key(common::userinfo_tiny_id, profile.tiny_id);
  row.SetStringKey(common::userinfo_nick_name, profile.nick_name);
  row.SetStringKey(common::userinfo_face_url, profile.face_url);
  row.SetIntKey(common::userinfo_gender, static_cast<int>(profile.gender));
  row.SetUint64Key(common::userinfo_birthday, profile.birthday);
  row.SetUint64Key(common::userinfo_language, profile.language);
  row.SetStringKey(common::userinfo_location, profile.location);
  row.SetStringKey(common::userinfo_signature, profile.signature);
  row.SetUint64Key(common::userinfo_level, profile.level);
  row.SetUint64Key(common::userinfo_role, profile.role);
  row.SetIntKey(common::userinfo_allow_type,
                static_cast<int>(profile.allow_type));
  row.SetUint64Key(common::userinfo_standard_sequence,
                   profile.standard_sequence);
  row.SetUint64Key(common::userinfo_custom_sequence, profile.custom_sequence);
  // Number and text fields share one blob, so changing a single field means decoding, merging and
  // encoding the whole column.
  row.SetKey(common::userinfo_custom_user_info,
             Blob(EncodeCustomInfo(profile.custom_info_number,
                                   profile.custom_info_string)));
  row.SetUint64Key(common::userinfo_last_update_time, profile.last_update_time);
  return row;
}

// The friend columns of a user who is no friend.
void SetEmptyFriendColumns(Value* row) {
  // Relation type 0 is what takes a row out of the friend queries; the other columns are emptied
  // so that no old friend data remains. DoDeleteFriendList applies the same values to existing
  // rows.
  row->SetStringKey(common::userinfo_remark, "");
  row->SetUint64Key(common::userinfo_add_time, 0);
  row->SetStringKey(common::userinfo_add_source, "");
  row->SetStringKey(common::userinfo_add_wording, "");
  row->SetIntKey(common::userinfo_relation_type, 0);
  row->SetKey(common::userinfo_friend_groups, Blob({}));
  row->SetKey(common::userinfo_custom_friend_info, Blob({}));
}

// Builds a list with one single-key dictionary per user. Callers rely on the entries being
// alternatives, so that one statement reaches the rows of several users.
Value IdCondition(const std::vector<std::string>& user_ids) {
  Value condition(Value::Type::kList);
  for (const std::string& user_id : user_ids) {
    Value term(Value::Type::kDict);
    term.SetStringKey(common::userinfo_user_id, user_id);
    condition.Append(std::move(term));
  }
  return condition;
}

// Lets the read templates pick a parser by record type. The general template has no body, so a
// further record type needs its own specialization.
template <typename Record>
Record ParseRow(const Value& row);

template <>
UserInfo ParseRow<UserInfo>(const Value& row) {
  return FriendInfoStorage::ParseUserInfo(row);
}

template <>
FriendInfo ParseRow<FriendInfo>(const Value& row) {
  return FriendInfoStorage::ParseFriendInfo(row);
}

// The records of |rows| that name a user.
template <typename Record>
void AppendRecords(const Value& rows, std::vector<Record>* records) {
  if (!rows.is_list())
    return;
  for (const Value& row : rows.GetList()) {
    if (!row.is_dict())
      continue;
    Record record = ParseRow<Record>(row);
    // Either id is enough to keep a record. A row with neither is dropped, and a read that yields
    // nothing else then ends as not found.
    if (!record.user_id.empty() || record.tiny_id != 0)
      records->push_back(std::move(record));
  }
}

// Counterpart of ProfileRow: a column added there has to be read here too, or it is lost when the
// record is loaded. Numbers come out as 64 bits and are narrowed to the width of the field.
void ParseProfileInto(const Value& row, UserInfo* info) {
  info->user_id = Text(row, common::userinfo_user_id);
  info->tiny_id = Number(row, common::userinfo_tiny_id);
  info->nick_name = Text(row, common::userinfo_nick_name);
  info->face_url = Text(row, common::userinfo_face_url);
  info->gender = static_cast<Gender>(Number(row, common::userinfo_gender));
  info->birthday =
      static_cast<uint32_t>(Number(row, common::userinfo_birthday));
  info->language =
      static_cast<uint32_t>(Number(row, common::userinfo_language));
  info->location = Text(row, common::userinfo_location);
  info->signature = Text(row, common::userinfo_signature);
  info->level = static_cast<uint32_t>(Number(row, common::userinfo_level));
  info->role = static_cast<uint32_t>(Number(row, common::userinfo_role));
  info->allow_type =
      static_cast<FriendAllowType>(Number(row, common::userinfo_allow_type));
  info->standard_sequence = Number(row, common::userinfo_standard_sequence);
  info->custom_sequence = Number(row, common::userinfo_custom_sequence);
  // Without a blob the two maps stay as they are, which is empty for the fresh records passed in
  // here.
  if (const Value::BlobStorage* blob =
          BlobOf(row, common::userinfo_custom_user_info)) {
    DecodeCustomInfo(blob->data(), blob->size(), &info->custom_info_number,
                     &info->custom_info_string);
  }
  info->last_update_time = Number(row, common::userinfo_last_update_time);
}

// The custom fields a list of profile items changes in one custom column.
struct CustomChange {
  // Tells a column that some item touched from one that none did. The maps cannot show this,
  // because an item of an unsupported value type touches the column without adding an entry.
  bool named = false;
  std::map<std::string, uint64_t> numbers;
  std::map<std::string, std::string> texts;

  // Merges the change into the fields stored in |column| of |row| and puts
  // the merged blob into |plain|.
  void MergeInto(const Value& row, const char* column, Value* plain) const {
    // An untouched column stays out of |plain|, so the update does not write it.
    if (!named)
      return;
    // Starts from the stored fields and lays the changes over them. With stored numbers {a: 1, b:
    // 2} and a changed text {a: "x"}, the result is numbers {b: 2} and texts {a: "x"}; b survives
    // although no item named it.
    std::map<std::string, uint64_t> merged_numbers;
    std::map<std::string, std::string> merged_texts;
    if (const Value::BlobStorage* blob = BlobOf(row, column))
      DecodeCustomInfo(blob->data(), blob->size(), &merged_numbers,
                       &merged_texts);
    // Erasing the name from the other map lets a field change its type without being stored twice.
    for (const auto& [name, value] : numbers) {
      merged_numbers[name] = value;
      merged_texts.erase(name);
    }
    for (const auto& [name, value] : texts) {
      merged_texts[name] = value;
      merged_numbers.erase(name);
    }
    plain->SetKey(column, Blob(EncodeCustomInfo(merged_numbers, merged_texts)));
  }
};

}  // namespace

// The columns a list of profile items names.
struct FriendInfoStorage::ItemColumns {
  // Columns whose new value follows from the items alone. MergeInto adds the custom columns later,
  // once the stored blobs have been read.
  Value plain{Value::Type::kDict};
  CustomChange user_custom;
  CustomChange friend_custom;

  // Sorts the items into column values. When a tag occurs twice the later item wins, except for
  // groups, which are united. Items with an unknown key are ignored.
  explicit ItemColumns(const std::vector<UserInfoItem>& items) {
    bool groups_named = false;
    std::set<std::string> groups;
    for (const UserInfoItem& item : items) {
      const std::string& key = item.key;
      if (key == kTagNick) {
        plain.SetStringKey(common::userinfo_nick_name, item.value_string);
      } else if (key == kTagImage) {
        plain.SetStringKey(common::userinfo_face_url, item.value_string);
      } else if (key == kTagGender) {
        plain.SetUint64Key(common::userinfo_gender,
                           GenderNumber(item.value_string));
      } else if (key == kTagBirthday) {
        plain.SetUint64Key(common::userinfo_birthday, item.value_number);
      } else if (key == kTagLanguage) {
        plain.SetUint64Key(common::userinfo_language, item.value_number);
      } else if (key == kTagLocation) {
        plain.SetStringKey(common::userinfo_location, item.value_string);
      } else if (key == kTagSignature) {
        plain.SetStringKey(common::userinfo_signature, item.value_string);
      } else if (key == kTagLevel) {
        plain.SetUint64Key(common::userinfo_level, item.value_number);
      } else if (key == kTagRole) {
        plain.SetUint64Key(common::userinfo_role, item.value_number);
      } else if (key == kTagAllowType) {
        plain.SetUint64Key(common::userinfo_allow_type,
                           AllowTypeNumber(item.value_string));
      } else if (ContainsTag(key, kTagProfileCustom)) {
        // The item holds one field of a blob with many, so it is only collected here and merged
        // after the stored blob has been read.
        user_custom.named = true;
        PutCustom(item, &user_custom.numbers, &user_custom.texts);
      } else if (key == kTagRemark) {
        plain.SetStringKey(common::userinfo_remark, item.value_string);
      } else if (key == kTagAddTime) {
        plain.SetUint64Key(common::userinfo_add_time, item.value_number);
      } else if (key == kTagAddSource) {
        plain.SetStringKey(common::userinfo_add_source, item.value_string);
      } else if (key == kTagAddWording) {
        plain.SetStringKey(common::userinfo_add_wording, item.value_string);
      } else if (key == kTagGroup) {
        // Group lists of several items are joined: {A, B} and {B, C} give {A, B, C}. That set
        // replaces the stored one instead of being merged into it.
        groups_named = true;
        groups.insert(item.value_string_list.begin(),
                      item.value_string_list.end());
      } else if (ContainsTag(key, kTagFriendCustom)) {
        friend_custom.named = true;
        PutCustom(item, &friend_custom.numbers, &friend_custom.texts);
      }
    }
    // A flag is needed because an empty set is a valid new value: an item with an empty list
    // clears the groups, while no group item at all must leave the column alone.
    if (groups_named) {
      plain.SetKey(common::userinfo_friend_groups,
                   Blob(EncodeFriendGroups(groups)));
    }
  }

  // Decides in DoUpdate whether a read has to come before the write.
  bool has_custom() const { return user_custom.named || friend_custom.named; }
};

// State of one read, handed from batch to batch. The unique_ptr moves into the callback of each
// select, so a task has at most one select in flight and needs no lock.
template <typename Record>
struct FriendInfoStorage::ReadTask {
  using Callback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<Record>& records)>;

  // The storage's generation when the read began; OnReadBatch compares it to notice an Uninit in
  // between.
  uint64_t generation = 0;
  // Ids not yet asked for. Empty means that the reply being handled is the last one.
  std::deque<std::string> ids;
  std::vector<Record> found;
  Callback callback;
};

FriendInfoStorage::FriendInfoStorage() {
  // Binds the checker to the sequence of the first checked call, so the object may be constructed
  // on a different one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendInfoStorage::~FriendInfoStorage() = default;

void FriendInfoStorage::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendInfoStorage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Raised first, so that work started by RunQueued below already belongs to the new generation
  // and only replies from before this call are stale.
  ++generation_;
  // A stale merge reply returns without clearing the flag, so it has to be cleared here; otherwise
  // the queue would stay blocked.
  merging_ = false;
  // Queued work is run, not dropped, so readers waiting in the queue still get an answer. If one
  // of the entries starts a merge, the rest wait for its reply.
  RunQueued();
}

// ---- Conversions ----

// static
Value FriendInfoStorage::ToRow(const FriendInfo& record) {
  // Fills the profile and the friend columns, so a friend record is stored as a complete row.
  Value row = ProfileRow(record);
  row.SetStringKey(common::userinfo_remark, record.remark);
  row.SetUint64Key(common::userinfo_add_time, record.add_time);
  row.SetStringKey(common::userinfo_add_source, record.add_source);
  row.SetStringKey(common::userinfo_add_wording, record.add_wording);
  row.SetIntKey(common::userinfo_relation_type,
                static_cast<int>(record.relation_type));
  row.SetKey(common::userinfo_friend_groups,
             Blob(EncodeFriendGroups(record.friend_groups)));
  row.SetKey(common::userinfo_custom_friend_info,
             Blob(EncodeCustomInfo(record.friend_custom_info_number,
                                   record.friend_custom_info_string)));
  return row;
}

// static
UserInfo FriendInfoStorage::ParseUserInfo(const Value& row) {
  UserInfo info;
  ParseProfileInto(row, &info);
  return info;
}

// static
FriendInfo FriendInfoStorage::ParseFriendInfo(const Value& row) {
  FriendInfo info;
  ParseProfileInto(row, &info);
  info.remark = Text(row, common::userinfo_remark);
  info.add_time = Number(row, common::userinfo_add_time);
  info.add_source = Text(row, common::userinfo_add_source);
  info.add_wording = Text(row, common::userinfo_add_wording);
  info.relation_type =
      static_cast<RelationType>(Number(row, common::userinfo_relation_type));
  if (const Value::BlobStorage* blob =
          BlobOf(row, common::userinfo_friend_groups)) {
    DecodeFriendGroups(blob->data(), blob->size(), &info.friend_groups);
  }
  if (const Value::BlobStorage* blob =
          BlobOf(row, common::userinfo_custom_friend_info)) {
    DecodeCustomInfo(blob->data(), blob->size(),
                     &info.friend_custom_info_number,
                     &info.friend_custom_info_string);
  }
  return info;
}

// ---- Statements ----

void FriendInfoStorage::Execute(const std::string& sql,
                                Value bound,
                                common::DataBase::ResultCallback callback) {
  // |bound| usually holds the values of one statement. DoInsertUserInfoList and
  // OnEditFriendGroupsRead pass a list of such lists instead, one per row, to go with a single
  // statement text.
  common::DataBase::GetInstance()->AdvanceExecute(sql, std::move(bound),
                                                  std::move(callback), false);
}

void FriendInfoStorage::Select(const std::string& sql,
                               Value bound,
                               common::DataBase::QueryCallback callback) {
  common::DataBase::GetInstance()->AdvanceSelect(sql, std::move(bound),
                                                 std::move(callback), false);
}

// Writers take no callback, so a failed write shows up only in this log line. Success is silent.
void FriendInfoStorage::LogWrite(const char* what,
                                 const int& code,
                                 const std::string& message) {
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError, FormatString("%s failed, error_code:%d|error_message:%s",
                                 what, code, message.c_str()));
  }
}

// ---- Waiting for a merge ----

void FriendInfoStorage::RunInOrder(imbase::OnceClosure work) {
  // Work that arrives during a merge waits, because a write slipping in between the merge's read
  // and its write would be overwritten with older data. Outside a merge the work runs before this
  // call returns.
  if (merging_)
    queued_.push_back(std::move(work));
  else
    std::move(work).Run();
}

void FriendInfoStorage::RunQueued() {
  // The flag is checked again on each pass because the work just run may start a merge. With a
  // queue of custom update, insert and read, the update runs and the loop stops; OnMergeRead later
  // calls this again for the other two.
  while (!merging_ && !queued_.empty()) {
    imbase::OnceClosure work = std::move(queued_.front());
    // Removed before it runs, since the work may come back here or add to the queue.
    queued_.pop_front();
    std::move(work).Run();
  }
}

// ---- Writers ----

void FriendInfoStorage::InsertFriendInfoList(
    const std::vector<FriendInfo>& records) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The closure holds a copy of the records, so the caller's vector need not outlive the call. The
  // weak pointer turns queued work into a no-op once the storage is destroyed.
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoInsertFriendInfoList,
                              weak_factory_.GetWeakPtr(), records));
}

void FriendInfoStorage::DoInsertFriendInfoList(
    std::vector<FriendInfo> records) {
  Value rows(Value::Type::kList);
  for (const FriendInfo& record : records) {
    // The user id identifies the row, so a record without one is skipped while the rest of the
    // list is still stored.
    if (record.user_id.empty()) {
      JOV_LOG(kError, "record without user_id not stored");
      continue;
    }
    rows.Append(ToRow(record));
  }
  if (rows.GetList().empty())
    return;
  Value bound(Value::Type::kList);
  // The flag is true here and false in DoInsertUserInfoList, where rows that already exist have to
  // survive the insert.
  const std::string sql = common::CreateAdvanceInsertSql(
      common::userinfo_table_name, std::move(rows), true, bound);
  Execute(sql, std::move(bound),
          imbase::BindOnce(&FriendInfoStorage::LogWrite,
                           weak_factory_.GetWeakPtr(), "InsertFriendInfo"));
}

void FriendInfoStorage::InsertUserInfoList(
    const std::vector<UserInfo>& profiles) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoInsertUserInfoList,
                              weak_factory_.GetWeakPtr(), profiles));
}

void FriendInfoStorage::DoInsertUserInfoList(std::vector<UserInfo> profiles) {
  // New users get a row with empty friend columns; then the profile columns
  // of every user are written, leaving the friend columns of existing rows
  // as they were.
  Value new_rows(Value::Type::kList);
  Value update_rows(Value::Type::kList);
  // Overwritten in each pass with the same text: ProfileRow names the same columns for each
  // profile, and only the bound values in |update_rows| differ.
  std::string update_sql;
  for (const UserInfo& profile : profiles) {
    if (profile.user_id.empty()) {
      JOV_LOG(kError, "record without user_id not stored");
      continue;
    }
    Value row = ProfileRow(profile);
    // The update below consumes |row|, so the insert gets its own copy, to which the friend
    // columns are added.
    Value new_row = row.Clone();
    SetEmptyFriendColumns(&new_row);
    new_rows.Append(std::move(new_row));

    Value condition(Value::Type::kDict);
    condition.SetStringKey(common::userinfo_user_id, profile.user_id);
    Value bound(Value::Type::kList);
    update_sql = common::CreateAdvanceUpdateSql(common::userinfo_table_name,
                                                std::move(row), condition,
                                                std::string(), bound);
    update_rows.Append(std::move(bound));
  }
  if (new_rows.GetList().empty())
    return;
  Value insert_bound(Value::Type::kList);
  const std::string insert_sql = common::CreateAdvanceInsertSql(
      common::userinfo_table_name, std::move(new_rows), false, insert_bound);
  // For a new user this insert is enough and the update repeats the same values. For an existing
  // user the update does the work.
  Execute(insert_sql, std::move(insert_bound),
          imbase::BindOnce(&FriendInfoStorage::LogWrite,
                           weak_factory_.GetWeakPtr(), "InsertFriendInfo"));
  Execute(update_sql, std::move(update_rows),
          imbase::BindOnce(&FriendInfoStorage::LogWrite,
                           weak_factory_.GetWeakPtr(), "InsertFriendInfo"));
}

void FriendInfoStorage::UpdateUserInfo(const std::string& user_id,
                                       const std::vector<UserInfoItem>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Takes the same path as a friend update, so friend tags among the items are written here too.
  UpdateFriendInfo(user_id, items);
}

void FriendInfoStorage::UpdateFriendInfo(
    const std::string& user_id,
    const std::vector<UserInfoItem>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_id.empty()) {
    JOV_LOG(kError, "invalid params");
    return;
  }
  // The row is addressed by a column and a value, which lets one DoUpdate serve both kinds of id.
  RunInOrder(imbase::BindOnce(
      &FriendInfoStorage::DoUpdate, weak_factory_.GetWeakPtr(),
      RowKey{common::userinfo_user_id, Value(user_id)}, items));
}

void FriendInfoStorage::UpdateFriendInfo(
    uint64_t tiny_id,
    const std::vector<UserInfoItem>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Zero stands for no tiny_id. Used as a condition it would match each row stored with 0 and not
  // a single user.
  if (tiny_id == 0) {
    JOV_LOG(kError, "invalid params");
    return;
  }
  RunInOrder(imbase::BindOnce(
      &FriendInfoStorage::DoUpdate, weak_factory_.GetWeakPtr(),
      RowKey{common::userinfo_tiny_id, Value(tiny_id)}, items));
}

void FriendInfoStorage::DoUpdate(RowKey key, std::vector<UserInfoItem> items) {
  // Shared ownership keeps the collected columns alive until the reply to the select arrives.
  auto columns = std::make_shared<ItemColumns>(items);
  // Without custom fields the new values do not depend on stored ones, so they are written at once
  // and no merge begins. If no item had a known tag, no statement is issued.
  if (!columns->has_custom()) {
    if (!columns->plain.DictEmpty())
      WriteUpdate(key, std::move(columns->plain));
    return;
  }
  // The stored custom fields first, so that the items are merged into them.
  merging_ = true;
  Value condition(Value::Type::kDict);
  // Cloned because the key is needed again for the write in OnMergeRead.
  condition.SetKey(key.column, key.value.Clone());
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::userinfo_table_name, condition,
      {common::userinfo_custom_user_info, common::userinfo_custom_friend_info},
      std::string(), bound);
  // The generation is bound by value, so the reply can tell whether Uninit ran after this point.
  Select(sql, std::move(bound),
         imbase::BindOnce(&FriendInfoStorage::OnMergeRead,
                          weak_factory_.GetWeakPtr(), generation_, std::move(key),
                          std::move(columns)));
}

void FriendInfoStorage::OnMergeRead(uint64_t generation,
                                    RowKey key,
                                    std::shared_ptr<ItemColumns> columns,
                                    const int& code,
                                    const std::string& message,
                                    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Uninit has already cleared merging_, and a newer merge may have set it again, so a stale reply
  // must touch neither the flag nor the queue.
  if (generation != generation_)
    return;
  const Value* row = nullptr;
  if (code != common::ERR_SUCC) {
    // Without the stored fields only the other columns are written.
    LogWrite("UpdateUserInfo", code, message);
  } else if (rows.is_list() && !rows.GetList().empty() &&
             rows.GetList().front().is_dict()) {
    row = &rows.GetList().front();
  }
  // With no row to merge into, the custom changes are left out. Writing them alone would replace
  // the whole blob and lose the stored fields after a failed read.
  if (row) {
    columns->user_custom.MergeInto(*row, common::userinfo_custom_user_info,
                                   &columns->plain);
    columns->friend_custom.MergeInto(*row, common::userinfo_custom_friend_info,
                                     &columns->plain);
  }
  if (!columns->plain.DictEmpty())
    WriteUpdate(key, std::move(columns->plain));
  // Cleared once the write has been handed over, not once it is finished. Queued work relies on
  // the database taking statements in the order they are issued.
  merging_ = false;
  RunQueued();
}

// Changes only the columns named in |values|; the other columns of the row keep their content.
void FriendInfoStorage::WriteUpdate(const RowKey& key, Value values) {
  Value condition(Value::Type::kDict);
  condition.SetKey(key.column, key.value.Clone());
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::userinfo_table_name, std::move(values), condition, std::string(),
      bound);
  Execute(sql, std::move(bound),
          imbase::BindOnce(&FriendInfoStorage::LogWrite,
                           weak_factory_.GetWeakPtr(), "UpdateUserInfo"));
}

void FriendInfoStorage::DeleteFriendList(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoDeleteFriendList,
                              weak_factory_.GetWeakPtr(), user_ids));
}

// The row itself stays. Only its friend columns are reset, so the profile can still be read with
// GetUserInfoList while the friend queries pass over it.
void FriendInfoStorage::DoDeleteFriendList(std::vector<std::string> user_ids) {
  std::erase(user_ids, std::string());
  // Checked after the empty ids are gone, so the update is never built with a condition that names
  // nobody.
  if (user_ids.empty())
    return;
  Value values(Value::Type::kDict);
  SetEmptyFriendColumns(&values);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceUpdateSql(
      common::userinfo_table_name, std::move(values), IdCondition(user_ids),
      std::string(), bound);
  Execute(sql, std::move(bound),
          imbase::BindOnce(&FriendInfoStorage::LogWrite,
                           weak_factory_.GetWeakPtr(), "DeleteFriendList"));
}

void FriendInfoStorage::EditFriendGroups(
    const std::vector<std::string>& user_ids,
    const FriendGroupEdit& edit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Such an edit would match nobody, so the read of the friend rows is spared.
  if (user_ids.empty())
    return;
  auto ids = std::make_shared<const std::set<std::string>>(user_ids.begin(),
                                                           user_ids.end());
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoEditFriendGroups,
                              weak_factory_.GetWeakPtr(), std::move(ids), edit));
}

void FriendInfoStorage::EditEveryFriendGroups(const FriendGroupEdit& edit) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A null set stands for every friend, unlike an empty set, which would match none.
  RunInOrder(imbase::BindOnce(
      &FriendInfoStorage::DoEditFriendGroups, weak_factory_.GetWeakPtr(),
      std::shared_ptr<const std::set<std::string>>(), edit));
}

void FriendInfoStorage::DoEditFriendGroups(
    std::shared_ptr<const std::set<std::string>> user_ids,
    FriendGroupEdit edit) {
  // The friend rows' sets are read, and the changed ones written, before
  // anything else of the storage runs.
  merging_ = true;
  Value condition(Value::Type::kDict);
  // Selects all friend rows even when the edit names a few users; the reply filters them by id.
  condition.SetIntKey(std::string(common::userinfo_relation_type) + kUnequal,
                      0);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::userinfo_table_name, condition,
      {common::userinfo_user_id, common::userinfo_friend_groups}, std::string(),
      bound);
  Select(sql, std::move(bound),
         imbase::BindOnce(&FriendInfoStorage::OnEditFriendGroupsRead,
                          weak_factory_.GetWeakPtr(), generation_,
                          std::move(user_ids), std::move(edit)));
}

void FriendInfoStorage::OnEditFriendGroupsRead(
    uint64_t generation,
    std::shared_ptr<const std::set<std::string>> user_ids,
    FriendGroupEdit edit,
    const int& code,
    const std::string& message,
    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // After a failed read nothing is written and the edit is dropped. The code below still runs,
  // because the queue has to be released.
  if (code != common::ERR_SUCC)
    LogWrite("EditFriendGroups", code, message);
  Value updates(Value::Type::kList);
  std::string sql;
  if (code == common::ERR_SUCC && rows.is_list()) {
    for (const Value& row : rows.GetList()) {
      if (!row.is_dict())
        continue;
      const std::string user_id = Text(row, common::userinfo_user_id);
      if (user_id.empty() || (user_ids && !user_ids->count(user_id)))
        continue;
      std::set<std::string> groups;
      if (const Value::BlobStorage* blob =
              BlobOf(row, common::userinfo_friend_groups)) {
        DecodeFriendGroups(blob->data(), blob->size(), &groups);
      }
      bool changed = false;
      // Only rows whose set is affected get written. Renaming A to B turns {A, B} into {B}, since
      // a set keeps one B, and leaves {C} alone because A is not in it.
      switch (edit.kind) {
        case FriendGroupEdit::Kind::kAdd:
          changed = groups.insert(edit.group_name).second;
          break;
        case FriendGroupEdit::Kind::kRemove:
          changed = groups.erase(edit.group_name) != 0;
          break;
        case FriendGroupEdit::Kind::kRename:
          if (groups.erase(edit.group_name) != 0) {
            groups.insert(edit.new_name);
            changed = true;
          }
          break;
      }
      if (!changed)
        continue;
      Value values(Value::Type::kDict);
      values.SetKey(common::userinfo_friend_groups,
                    Blob(EncodeFriendGroups(groups)));
      Value key(Value::Type::kDict);
      key.SetStringKey(common::userinfo_user_id, user_id);
      Value row_bound(Value::Type::kList);
      // The text is the same for each changed row, as one column is set and one is matched.
      // Keeping the last one is enough; the values go into |updates|.
      sql = common::CreateAdvanceUpdateSql(common::userinfo_table_name,
                                           std::move(values), key,
                                           std::string(), row_bound);
      updates.Append(std::move(row_bound));
    }
  }
  if (!updates.GetList().empty()) {
    Execute(sql, std::move(updates),
            imbase::BindOnce(&FriendInfoStorage::LogWrite,
                             weak_factory_.GetWeakPtr(), "EditFriendGroups"));
  }
  // Reached on success, on failure and when nothing changed. Skipping it on any of these paths
  // would leave later work queued until Uninit.
  merging_ = false;
  RunQueued();
}

// ---- Readers ----

void FriendInfoStorage::GetUserInfoList(
    const std::vector<std::string>& user_ids,
    UserInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The callback travels inside the closure, so if the storage is destroyed while this waits in
  // the queue, the callback is not run.
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::StartRead<UserInfo>,
                              weak_factory_.GetWeakPtr(), user_ids,
                              std::move(callback)));
}

void FriendInfoStorage::GetFriendInfoList(
    const std::vector<std::string>& user_ids,
    FriendInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::StartRead<FriendInfo>,
                              weak_factory_.GetWeakPtr(), user_ids,
                              std::move(callback)));
}

void FriendInfoStorage::GetFriendInfoList(FriendInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoGetAllFriends,
                              weak_factory_.GetWeakPtr(), std::move(callback)));
}

template <typename Record>
void FriendInfoStorage::StartRead(
    std::vector<std::string> user_ids,
    typename ReadTask<Record>::Callback callback) {
  // Turns the id list into a task and starts its first batch. An empty list is answered
  // immediately, before the call returns if nothing was queued.
  if (user_ids.empty()) {
    JOV_LOG(kError, "invalid params");
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid params",
                              std::vector<Record>());
    }
    return;
  }
  auto task = std::make_unique<ReadTask<Record>>();
  // Taken when the read starts, not when it was requested, so a read that waited in the queue
  // across an Uninit is not treated as stale.
  task->generation = generation_;
  task->ids.assign(user_ids.begin(), user_ids.end());
  task->callback = std::move(callback);
  ReadNextBatch(std::move(task));
}

// Uses the same task and reply handler as the id reads. The task has no ids, so OnReadBatch
// finishes after this one select.
void FriendInfoStorage::DoGetAllFriends(FriendInfoListCallback callback) {
  auto task = std::make_unique<FriendReadTask>();
  task->generation = generation_;
  task->callback = std::move(callback);
  Value condition(Value::Type::kDict);
  condition.SetIntKey(std::string(common::userinfo_relation_type) + kUnequal,
                      0);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::userinfo_table_name, condition, std::vector<std::string>(),
      std::string(), bound);
  Select(sql, std::move(bound),
         imbase::BindOnce(&FriendInfoStorage::OnReadBatch<FriendInfo>,
                          weak_factory_.GetWeakPtr(), std::move(task)));
}

template <typename Record>
void FriendInfoStorage::ReadNextBatch(std::unique_ptr<ReadTask<Record>> task) {
  // Caps the number of bound values in one statement. If the limit were 100, 250 ids would be read
  // as 100, 100 and 50; the minimum keeps the iterators below within the deque.
  const size_t count = std::min(kMaxIDsPerSelect, task->ids.size());
  std::vector<std::string> batch(task->ids.begin(), task->ids.begin() + count);
  // Removed before the select is sent, so a batch that fails is not asked for again.
  task->ids.erase(task->ids.begin(), task->ids.begin() + count);
  Value bound(Value::Type::kList);
  const std::string sql = common::CreateAdvanceSelectSql(
      common::userinfo_table_name, IdCondition(batch),
      std::vector<std::string>(), std::string(), bound);
  Select(sql, std::move(bound),
         imbase::BindOnce(&FriendInfoStorage::OnReadBatch<Record>,
                          weak_factory_.GetWeakPtr(), std::move(task)));
}

template <typename Record>
void FriendInfoStorage::OnReadBatch(std::unique_ptr<ReadTask<Record>> task,
                                    const int& code,
                                    const std::string& message,
                                    Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Ends the whole read, including batches not yet sent, and discards the records found so far.
  // Unlike a stale merge, this one may have a caller waiting, so it is told about the abort.
  if (task->generation != generation_) {
    if (!task->callback.is_null()) {
      std::move(task->callback)
          .Run(common::ERR_PENDING_REQUEST_ABORTED, std::string(),
               std::vector<Record>());
    }
    return;
  }
  // A failed batch is logged and the read goes on. If the second of three batches fails, the
  // caller gets the records of the first and third with ERR_SUCC; if none yields a record, it gets
  // ERR_NOT_FOUND.
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
  } else {
    AppendRecords(rows, &task->found);
  }
  if (!task->ids.empty()) {
    // Called directly and not through RunInOrder, so other work, writes included, may run between
    // two batches of one read.
    ReadNextBatch(std::move(task));
    return;
  }
  if (task->callback.is_null())
    return;
  // Ids without a row are simply absent from a successful result, so callers have to match records
  // by id. The error is used only when no record was found at all.
  if (task->found.empty()) {
    std::move(task->callback)
        .Run(common::ERR_NOT_FOUND, "not found", std::vector<Record>());
    return;
  }
  std::move(task->callback).Run(common::ERR_SUCC, "OK", task->found);
}

void FriendInfoStorage::SearchFriendList(
    const std::vector<std::string>& keywords,
    uint32_t fields,
    FriendInfoListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked once here, so DoSearch and OnSearch can run the callback without testing it.
  if (callback.is_null())
    return;
  RunInOrder(imbase::BindOnce(&FriendInfoStorage::DoSearch,
                              weak_factory_.GetWeakPtr(), keywords, fields,
                              std::move(callback)));
}

void FriendInfoStorage::DoSearch(std::vector<std::string> keywords,
                                 uint32_t fields,
                                 FriendInfoListCallback callback) {
  if (keywords.empty()) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "empty keyword_list", std::vector<FriendInfo>());
    return;
  }
  // |fields| is a bit mask over these columns: 5 is 1 + 4 and searches the user id and the remark.
  // Other bits are ignored.
  static constexpr struct {
    uint32_t bit;
    const char* column;
  } kFields[] = {{1, common::userinfo_user_id},
                 {2, common::userinfo_nick_name},
                 {4, common::userinfo_remark}};
  // Any keyword in any field asked for, among the friend rows. Every
  // character of a keyword matches only itself ("%" and "_" included).
  std::string terms;
  Value bound(Value::Type::kList);
  for (const std::string& keyword : keywords) {
    for (const auto& field : kFields) {
      if (!(fields & field.bit))
        continue;
      if (!terms.empty())
        terms += " or ";
      // The text receives only the column name and a placeholder; the keyword itself is bound. Two
      // keywords with |fields| 3 give four terms joined by "or", and their patterns must be
      // appended in the same order as the placeholders.
      terms +=
          FormatString("%s like ?%s", field.column, common::kLikeEscapeClause);
      bound.Append(Value(common::MakeLikeContainsPattern(keyword)));
    }
  }
  // No known field was asked for. Going on would produce an empty pair of parentheses in the
  // statement, so the search succeeds with no matches.
  if (terms.empty()) {
    std::move(callback).Run(common::ERR_SUCC, "OK", std::vector<FriendInfo>());
    return;
  }
  // Belongs to the relation type placeholder, which comes after the keyword terms in the text, so
  // it has to be appended last.
  bound.Append(Value(0));
  // The parentheses matter because "and" binds tighter than "or": without them the friend
  // condition would apply to the last term only. The most recently updated friends come first.
  const std::string sql = FormatString(
      "select * from %s where (%s) and %s != ? order by %s desc;",
      common::userinfo_table_name, terms.c_str(),
      common::userinfo_relation_type, common::userinfo_last_update_time);
  Select(
      sql, std::move(bound),
      imbase::BindOnce(&FriendInfoStorage::OnSearch, weak_factory_.GetWeakPtr(),
                       generation_, std::move(callback)));
}

void FriendInfoStorage::OnSearch(uint64_t generation,
                                 FriendInfoListCallback callback,
                                 const int& code,
                                 const std::string& message,
                                 Value&& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_) {
    std::move(callback).Run(common::ERR_PENDING_REQUEST_ABORTED, std::string(),
                            std::vector<FriendInfo>());
    return;
  }
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    // A search is a single select, so the database's own code and message are passed on instead of
    // only being logged as in OnReadBatch.
    std::move(callback).Run(code, message, std::vector<FriendInfo>());
    return;
  }
  std::vector<FriendInfo> found;
  AppendRecords(rows, &found);
  // An empty result counts as success here, whereas the id reads report ERR_NOT_FOUND.
  std::move(callback).Run(common::ERR_SUCC, "OK", found);
}

}  // namespace relationship
}  // namespace im
