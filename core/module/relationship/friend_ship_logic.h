#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_SHIP_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_SHIP_LOGIC_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "core/include/im_relationship.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class RelationshipServices;

// The friendship operations on the service: adding a friend, answering a
// friend application, deleting friends and checking the relation to users.
// Each converts the user ids to tiny ids, sends one request and answers
// once: 6017 "invalid param" for no user or no type, 6011 when no user id
// converts, the transport's or the service's code (or 6001) with empty
// results, 7012 "unknown server error" for an add or answer reply without a
// result, and otherwise 0 "OK" with one result per user the service
// answered for, each with its own code (users that do not convert are left
// out). Uninit answers every operation under way with 6222; its reply is
// dropped.
//
// The observer hears of users who became friends (an add, or an accepted
// application, whose result is 0) and of those deleted, before the caller.
//
// Owned by the relationship manager; logic thread only.
class FriendshipLogic {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnAddFriendsSuccess(
        const std::vector<std::string>& user_ids) = 0;
    virtual void OnDeleteFriendsSuccess(
        const std::vector<std::string>& user_ids) = 0;
  };

  using OperationCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const FriendOperationResult& result)>;
  using OperationListCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::vector<FriendOperationResult>& results)>;
  using CheckListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendCheckResult>& results)>;

  static constexpr char kAddCommand[] = "Sns.FriendAdd_PB";
  static constexpr char kResponseCommand[] = "Sns.FriendResponse_PB";
  static constexpr char kDeleteCommand[] = "Sns.FriendDelete_PB";
  static constexpr char kCheckCommand[] = "Sns.FriendCheck_PB";

  // |services| must outlive the object.
  explicit FriendshipLogic(RelationshipServices* services);
  FriendshipLogic(const FriendshipLogic&) = delete;
  FriendshipLogic& operator=(const FriendshipLogic&) = delete;
  virtual ~FriendshipLogic();

  void Init();
  void Uninit();
  // May be null.
  void SetObserver(Observer* observer);

  void AddFriend(const AddFriendParam& param, OperationCallback callback);
  void RespondFriendAppliction(const FriendResponse& response,
                               OperationCallback callback);
  void DeleteFriends(const std::vector<std::string>& user_ids,
                     FriendType type,
                     OperationListCallback callback);
  void CheckFriends(const std::vector<std::string>& user_ids,
                    FriendType type,
                    CheckListCallback callback);

 private:
  void HandleIDConvertResponseForAddFriend(
      CompletionId<const FriendOperationResult&> id,
      AddFriendParam param,
      const std::map<std::string, uint64_t>& ids);
  void SendAddFriendRequest(CompletionId<const FriendOperationResult&> id,
                            const AddFriendParam& param);
  void HandleAddFriendResponse(CompletionId<const FriendOperationResult&> id,
                               const AddFriendParam& param,
                               int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body);

  void HandleIDConvertResponseForRespondAppliction(
      CompletionId<const FriendOperationResult&> id,
      FriendResponse response,
      const std::map<std::string, uint64_t>& ids);
  void SendRespondFriendApplictionRequest(
      CompletionId<const FriendOperationResult&> id,
      const FriendResponse& response);
  void HandleRespondFriendApplictionResponse(
      CompletionId<const FriendOperationResult&> id,
      const FriendResponse& response,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  void HandleIDConvertResponseForDeleteFriends(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      FriendType type,
      const std::map<std::string, uint64_t>& ids);
  void SendDeleteFriendsRequest(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      FriendType type,
      const std::map<std::string, uint64_t>& ids);
  void HandleDeleteFriendsResponse(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const std::map<uint64_t, std::string>& users,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  void HandleIDConvertResponseForCheckFriends(
      CompletionId<const std::vector<FriendCheckResult>&> id,
      FriendType type,
      const std::map<std::string, uint64_t>& ids);
  void SendCheckFriendsRequest(
      CompletionId<const std::vector<FriendCheckResult>&> id,
      FriendType type,
      const std::map<std::string, uint64_t>& ids);
  void HandleCheckFriendsResponse(
      CompletionId<const std::vector<FriendCheckResult>&> id,
      const std::map<uint64_t, std::string>& users,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  // The start of a delete or a check: refuses no user or no type, files
  // |callback| and converts the user ids, then |next|.
  template <typename Result>
  void ConvertUserIDs(
      PendingCompletions* callbacks,
      const std::vector<std::string>& user_ids,
      FriendType type,
      ModuleCompletion<const Result&> callback,
      void (FriendshipLogic::*next)(CompletionId<const Result&>,
                                    FriendType,
                                    const std::map<std::string, uint64_t>&));
  // Whether the operation filed under |id| goes on with the conversion
  // answer |ids|; answers it 6011 when no user converted.
  template <typename Result>
  bool TakeConversion(PendingCompletions* callbacks,
                      CompletionId<const Result&> id,
                      const std::map<std::string, uint64_t>& ids);

  RelationshipServices* const services_;
  Observer* observer_ = nullptr;
  PendingCompletions operation_callbacks_;
  PendingCompletions delete_callbacks_;
  PendingCompletions check_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendshipLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_SHIP_LOGIC_H_
