#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_GROUP_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_GROUP_LOGIC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class FriendInfoStorage;
class RelationshipServices;

// Friend groups: named sets of the user's friends, kept by the service
// (nothing about them is cached here). Lists, creates, deletes and renames
// groups and moves friends into and out of them.
//
// Every operation answers once: 6017 "invalid param" for a missing name or
// member list (create: a missing name only; delete: no name), 6011 when no
// member converts to a tiny id (moves; a create without converted members
// makes an empty group), the transport's or the service's code (or 6001),
// else 0 "OK" (with one result per member the service answered for, each
// with its user id and its own code, in reply order). Uninit answers every
// operation under way with 6222; what comes back for it afterwards is
// dropped.
//
// After a change the service took, the group names stored with the friends
// in table `userinfo` follow: a created or filled group joins the sets of
// the members whose result is 0, an emptied one leaves them, a deleted
// group leaves every friend's set and a renamed one is renamed in every
// set. The caller is answered once the change is handed to the storage.
//
// Owned by the relationship manager; logic thread only.
class FriendGroupLogic {
 public:
  using GroupListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendGroup>& groups)>;
  using ResultListCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::vector<FriendOperationResult>& results)>;
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static constexpr char kGetCommand[] = "Sns.GroupGet_PB";
  static constexpr char kAddCommand[] = "Sns.GroupAdd_PB";
  static constexpr char kDeleteCommand[] = "Sns.GroupDelete_PB";
  static constexpr char kUpdateCommand[] = "Sns.GroupUpdate_PB";

  // |services| must outlive the object.
  explicit FriendGroupLogic(RelationshipServices* services);
  FriendGroupLogic(const FriendGroupLogic&) = delete;
  FriendGroupLogic& operator=(const FriendGroupLogic&) = delete;
  virtual ~FriendGroupLogic();

  void Init();
  void Uninit();
  void SetFriendInfoStorage(std::weak_ptr<FriendInfoStorage> storage);

  // Every group when |group_names| is empty.
  void GetFriendGroups(const std::vector<std::string>& group_names,
                       GroupListCallback callback);
  void CreateFriendGroup(const std::string& group_name,
                         const std::vector<std::string>& user_ids,
                         ResultListCallback callback);
  void DeleteFriendGroup(const std::vector<std::string>& group_names,
                         ResultCallback callback);
  void RenameFriendGroup(const std::string& old_name,
                         const std::string& new_name,
                         ResultCallback callback);
  void AddFriendsToFriendGroup(const std::string& group_name,
                               const std::vector<std::string>& user_ids,
                               ResultListCallback callback);
  void DeleteFriendsFromFriendGroup(const std::string& group_name,
                                    const std::vector<std::string>& user_ids,
                                    ResultListCallback callback);

 private:
  // One move of members into (|add|) or out of a group.
  struct MemberMoveParam {
    std::string group_name;
    bool add = true;
    // Tiny id to user id, of the members that converted.
    std::map<uint64_t, std::string> users;
  };

  void HandleFriendGroupsResponse(
      CompletionId<const std::vector<FriendGroup>&> id,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void HandleTinyIdConvertResponse(
      CompletionId<const std::vector<FriendGroup>&> id,
      std::vector<FriendGroup> groups,
      const std::map<uint64_t, std::string>& user_ids);

  void HandleIDConvertResponseForCreateGroup(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const std::string& group_name,
      const std::map<std::string, uint64_t>& tiny_ids);
  void HandleCreateFriendGroupResponse(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const std::string& group_name,
      const std::map<uint64_t, std::string>& users,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  void HandleDeleteFriendGroupResponse(
      CompletionId<> id,
      const std::vector<std::string>& group_names,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void HandleRenameFriendGroupResponse(CompletionId<> id,
                                       const std::string& old_name,
                                       const std::string& new_name,
                                       int code,
                                       const std::string& message,
                                       const basic::YRCopyOnWriteBuffer& body);

  void MoveMembers(const std::string& group_name,
                   bool add,
                   const std::vector<std::string>& user_ids,
                   ResultListCallback callback);
  void HandleIDConvertResponseForMoveMember(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      MemberMoveParam param,
      const std::map<std::string, uint64_t>& tiny_ids);
  void HandleMoveGroupMemberResponse(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const MemberMoveParam& param,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  // Whether the request filed under |id| in |callbacks| goes on with its
  // reply, decoded with |decode| into |out|: false when the operation was
  // answered already, or when the reply failed (then answered with the
  // failure).
  template <typename Id, typename Decode, typename... Out>
  bool TakeReply(PendingCompletions* callbacks,
                 Id id,
                 int code,
                 const std::string& message,
                 const basic::YRCopyOnWriteBuffer& body,
                 Decode decode,
                 Out*... out);

  RelationshipServices* const services_;
  std::weak_ptr<FriendInfoStorage> storage_;
  PendingCompletions group_callbacks_;
  PendingCompletions result_callbacks_;
  PendingCompletions change_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendGroupLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_GROUP_LOGIC_H_
