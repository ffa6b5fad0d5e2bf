#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_BLACKLIST_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_BLACKLIST_LOGIC_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class FriendInfoDelegate;
class RelationshipServices;

// The black list: the users the logged-in user blocked, kept by the
// service (nothing is cached here). Reads the whole list page by page, adds
// users to it and removes users from it. Changes reach the application
// through the service's relationship notices, not from here.
//
// One read at a time: a read while another runs is answered 6015 "last
// request is running". A read pages from start index 0 and sequence 0, each
// page asking from what the reply before named, until a reply names start
// index 0 (at most kMaxPages pages; a list that goes on, or a start index
// that does not move forward, fails with 7012). It then names the blocked
// users by user id and answers their records as the FriendInfoDelegate has
// them: 0 "OK" and the records found (users without a user id or a record
// are left out); 0 and an empty list for an empty black list; 6011 when
// none of the blocked users converts; 7012 without the delegate; the
// transport's, the service's or the delegate's failure with an empty list.
//
// Adding and removing: 6017 "invalid param" for no user, 6011 when no user
// converts (the others are left out), the transport's or the service's
// failure, else 0 "OK" with one result per user the service answered for,
// each with its user id and its own code.
//
// Uninit answers every operation under way with 6222; what comes back for
// it afterwards is dropped, and a read under way stops paging.
//
// Owned by the relationship manager; logic thread only.
class FriendBlacklistLogic {
 public:
  using FriendListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& friends)>;
  using ResultListCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::vector<FriendOperationResult>& results)>;

  static constexpr char kGetCommand[] = "Sns.BlackListGet_PB";
  static constexpr char kAddCommand[] = "Sns.BlackListAdd_PB";
  static constexpr char kDeleteCommand[] = "Sns.BlackListDelete_PB";
  static constexpr int kMaxPages = PagedRead::kMaxPages;

  // |services| must outlive the object.
  explicit FriendBlacklistLogic(RelationshipServices* services);
  FriendBlacklistLogic(const FriendBlacklistLogic&) = delete;
  FriendBlacklistLogic& operator=(const FriendBlacklistLogic&) = delete;
  virtual ~FriendBlacklistLogic();

  void Init();
  void Uninit();
  // May be null.
  void SetFriendInfoDelegate(FriendInfoDelegate* delegate);

  void GetBlackList(FriendListCallback callback);
  void AddToBlackList(const std::vector<std::string>& user_ids,
                      ResultListCallback callback);
  void DeleteFromBlackList(const std::vector<std::string>& user_ids,
                           ResultListCallback callback);

 private:
  void SendGetBlackListRequest(uint64_t start_index, uint64_t sequence);
  void HandleBlackListResponse(uint64_t run,
                               uint64_t start_index,
                               int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body);
  void HandleIDConvertResponse(uint64_t run,
                               const std::map<uint64_t, std::string>& user_ids);
  void HandleFriendsInfoResponse(uint64_t run,
                                 const int& code,
                                 const std::string& message,
                                 const std::vector<FriendInfo>& friends);
  // Ends the read under way with |code| and |message| (and the records
  // found, on success).
  void NotifyBlackListResult(
      int code,
      const std::string& message,
      const std::vector<FriendInfo>& friends = std::vector<FriendInfo>());

  void ChangeBlackList(const char* command,
                       const std::vector<std::string>& user_ids,
                       ResultListCallback callback);
  void HandleIDConvertResponseForChange(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const char* command,
      const std::map<std::string, uint64_t>& tiny_ids);
  void HandleChangeResponse(
      CompletionId<const std::vector<FriendOperationResult>&> id,
      const std::map<uint64_t, std::string>& users,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);

  RelationshipServices* const services_;
  FriendInfoDelegate* friend_info_delegate_ = nullptr;

  // The read under way.
  PagedRead read_;
  std::vector<uint64_t> tiny_ids_;
  FriendListCallback pending_;

  PendingCompletions change_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendBlacklistLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_BLACKLIST_LOGIC_H_
