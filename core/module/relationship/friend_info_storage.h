#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_INFO_STORAGE_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_INFO_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/common/database/database.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

// The users the relationship module has seen, friends and others, in table
// `userinfo` of the logged-in user's "im.db": one row per user id, sixteen
// profile columns and seven friend columns (a row is a friend row when its
// `relation_type` is not 0). Custom fields and friend groups are kept as
// blobs (see user_info_blob_codec.h).
//
// Writers give no answer; a failed statement is logged and the table keeps
// what it held. Records without a user id are never written. Readers answer
// exactly once, on the logic thread: 0 "OK" with the records found, 7011
// "not found" when there are none (reads by id), 6017 for an empty id or
// keyword list, the database's code when the statement fails (the search),
// and 6222 when Uninit came while the read was under way.
//
// Updates from profile items write only the columns the items name. Custom
// items are merged into the stored custom fields (a key the items name is
// set, the others stay): the stored blob is read first and the row then
// written in one statement. While such a merge is under way every later
// operation of the storage waits for it, in call order, so that no write
// overtakes it and every read sees it.
//
// Shared by the relationship manager (which holds it) and its components
// (which hold weak references). Answers of statements are bound to the
// object through weak pointers: a write waits on "db_thread" for its
// transaction to commit, and an answer that comes after the storage has gone
// reaches nothing. Logic thread only; statements run on "db_thread".
class FriendInfoStorage {
 public:
  using UserInfoListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<UserInfo>& infos)>;
  using FriendInfoListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& infos)>;

  // Ids one select names.
  static constexpr size_t kMaxIDsPerSelect = 50;

  FriendInfoStorage();
  FriendInfoStorage(const FriendInfoStorage&) = delete;
  FriendInfoStorage& operator=(const FriendInfoStorage&) = delete;
  virtual ~FriendInfoStorage();

  void Init();
  // Work waiting for a merge runs now; reads and merges under way end
  // without touching the table again (reads answer 6222).
  void Uninit();

  // ---- Writers ----

  // Whole rows (all columns), replacing the row of an existing user id.
  void InsertFriendInfoList(const std::vector<FriendInfo>& records);
  // The profile columns: a new row gets empty friend columns, an existing
  // row keeps its friend columns.
  void InsertUserInfoList(const std::vector<UserInfo>& profiles);
  // The columns the items name, in the row of the user id or tiny id.
  void UpdateUserInfo(const std::string& user_id,
                      const std::vector<UserInfoItem>& items);
  void UpdateFriendInfo(const std::string& user_id,
                        const std::vector<UserInfoItem>& items);
  void UpdateFriendInfo(uint64_t tiny_id,
                        const std::vector<UserInfoItem>& items);
  // Clears the friend columns of the users' rows; their profiles stay.
  void DeleteFriendList(const std::vector<std::string>& user_ids);

  // One change of the friend group names of stored friends.
  struct FriendGroupEdit {
    enum class Kind {
      kAdd,     // |group_name| joins the set.
      kRemove,  // |group_name| leaves the set.
      kRename,  // |group_name| is replaced by |new_name| where it is held.
    };
    Kind kind = Kind::kAdd;
    std::string group_name;
    std::string new_name;
  };
  // Applies |edit| to the group sets of the friend rows of |user_ids|
  // (nothing for an empty list), or of every friend row. The sets are read
  // and written as one step: every later operation of the storage waits for
  // it, so that edits that overlap never lose one another. Rows whose set
  // does not change are not written.
  void EditFriendGroups(const std::vector<std::string>& user_ids,
                        const FriendGroupEdit& edit);
  void EditEveryFriendGroups(const FriendGroupEdit& edit);

  // ---- Readers ----

  // The rows of the user ids, kMaxIDsPerSelect ids a statement, one
  // statement after another; records in the order found.
  void GetUserInfoList(const std::vector<std::string>& user_ids,
                       UserInfoListCallback callback);
  // Also rows whose relation type is 0.
  void GetFriendInfoList(const std::vector<std::string>& user_ids,
                         FriendInfoListCallback callback);
  // Every row whose relation type is not 0.
  void GetFriendInfoList(FriendInfoListCallback callback);
  // The friend rows whose user id (field bit 1), nick name (2) or remark (4)
  // holds one of the keywords, newest update first. 0 "OK" also when none
  // matches.
  void SearchFriendList(const std::vector<std::string>& keywords,
                        uint32_t fields,
                        FriendInfoListCallback callback);

  // The blob columns of |record|, as they are written.
  static imbase::Value ToRow(const FriendInfo& record);
  // A record from a row of the table; absent columns leave their defaults.
  static UserInfo ParseUserInfo(const imbase::Value& row);
  static FriendInfo ParseFriendInfo(const imbase::Value& row);

 protected:
  // Where the statements go: "im.db" of the database layer. Tests watch
  // them.
  virtual void Execute(const std::string& sql,
                       imbase::Value bound,
                       common::DataBase::ResultCallback callback);
  virtual void Select(const std::string& sql,
                      imbase::Value bound,
                      common::DataBase::QueryCallback callback);

 private:
  template <typename Record>
  struct ReadTask;
  using UserReadTask = ReadTask<UserInfo>;
  using FriendReadTask = ReadTask<FriendInfo>;

  // The row an update names: a column and its value.
  struct RowKey {
    std::string column;
    imbase::Value value;
  };
  struct ItemColumns;

  // Runs |work| now, or queues it while a merge is under way.
  void RunInOrder(imbase::OnceClosure work);
  void RunQueued();

  void DoInsertFriendInfoList(std::vector<FriendInfo> records);
  void DoInsertUserInfoList(std::vector<UserInfo> profiles);
  void DoUpdate(RowKey key, std::vector<UserInfoItem> items);
  void OnMergeRead(uint64_t generation,
                   RowKey key,
                   std::shared_ptr<ItemColumns> columns,
                   const int& code,
                   const std::string& message,
                   imbase::Value&& rows);
  void WriteUpdate(const RowKey& key, imbase::Value values);
  void DoDeleteFriendList(std::vector<std::string> user_ids);
  // |user_ids| null: every friend.
  void DoEditFriendGroups(std::shared_ptr<const std::set<std::string>> user_ids,
                          FriendGroupEdit edit);
  void OnEditFriendGroupsRead(
      uint64_t generation,
      std::shared_ptr<const std::set<std::string>> user_ids,
      FriendGroupEdit edit,
      const int& code,
      const std::string& message,
      imbase::Value&& rows);

  template <typename Record>
  void StartRead(std::vector<std::string> user_ids,
                 typename ReadTask<Record>::Callback callback);
  void DoGetAllFriends(FriendInfoListCallback callback);
  void DoSearch(std::vector<std::string> keywords,
                uint32_t fields,
                FriendInfoListCallback callback);
  template <typename Record>
  void ReadNextBatch(std::unique_ptr<ReadTask<Record>> task);
  template <typename Record>
  void OnReadBatch(std::unique_ptr<ReadTask<Record>> task,
                   const int& code,
                   const std::string& message,
                   imbase::Value&& rows);
  void OnSearch(uint64_t generation,
                FriendInfoListCallback callback,
                const int& code,
                const std::string& message,
                imbase::Value&& rows);

  void LogWrite(const char* what, const int& code, const std::string& message);

  // Advanced by Uninit: answers of statements made before it are not acted
  // on.
  uint64_t generation_ = 0;
  bool merging_ = false;
  std::deque<imbase::OnceClosure> queued_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendInfoStorage> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_INFO_STORAGE_H_
