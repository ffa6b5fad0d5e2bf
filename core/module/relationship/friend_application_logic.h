#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_APPLICATION_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_APPLICATION_LOGIC_H_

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
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class RelationshipServices;
class UserInfoDelegate;

// Friend applications, kept by the service: the pending requests the user
// received and sent. Reads the whole list with its unread count, marks the
// list read and deletes an application (answering one is a friendship
// operation). Changes reach the application through the service's
// relationship notices, not from here.
//
// One list read at a time: callers arriving during a read join it, and
// every caller of a read gets its answer, in call order. A read pages from
// start index 0 and sequence 0, each page asking from what the reply before
// named, until a reply names start index 0 (at most kMaxPages pages; a list
// that goes on, or a start index that does not move forward, fails with
// 7012). The applicants are then named by user id (those without one keep
// an empty user id and face URL) and take the face URL of their profile
// (looked up through the UserInfoDelegate, not forced, stored). A read
// answers 0 "OK" with the unread count of the last page and the
// applications in reply order; 7012 "invalid user_info_delegate_" without
// the delegate, 7012 "get user info failed" when the profile lookup fails,
// or the transport's or the service's failure, with a count of 0 and an
// empty list.
//
// Marking read and deleting answer 0 "OK", or the transport's or the
// service's failure; a delete answers 6017 "invalid param" for no user id
// or type 0 and 6011 when the user id does not convert.
//
// Uninit answers every operation under way with 6222; what comes back for
// it afterwards is dropped, and a read under way stops paging.
//
// Owned by the relationship manager; logic thread only.
class FriendApplicationLogic {
 public:
  using ApplicationListCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      uint64_t unread_count,
      const std::vector<FriendApplication>& applications)>;
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static constexpr char kGetCommand[] = "Sns.PendencyGet_PB";
  static constexpr char kReportCommand[] = "Sns.PendencyReport_PB";
  static constexpr char kDeleteCommand[] = "Sns.PendencyDelete_PB";
  static constexpr int kMaxPages = PagedRead::kMaxPages;

  // |services| must outlive the object.
  explicit FriendApplicationLogic(RelationshipServices* services);
  FriendApplicationLogic(const FriendApplicationLogic&) = delete;
  FriendApplicationLogic& operator=(const FriendApplicationLogic&) = delete;
  virtual ~FriendApplicationLogic();

  void Init();
  void Uninit();
  // May be null.
  void SetUserInfoDelegate(UserInfoDelegate* delegate);

  void GetFriendApplicationList(ApplicationListCallback callback);
  void SetFriendApplicationListRead(ResultCallback callback);
  void DeleteFriendApplication(const std::string& user_id,
                               FriendApplicationType type,
                               ResultCallback callback);

 private:
  void SendGetApplicationListRequest(uint64_t start_index, uint64_t sequence);
  void HandleGetApplicationListResponse(uint64_t run,
                                        uint64_t start_index,
                                        int code,
                                        const std::string& message,
                                        const basic::YRCopyOnWriteBuffer& body);
  void HandleTinyIDConvertResponse(
      uint64_t run,
      const std::map<uint64_t, std::string>& user_ids);
  void HandleGetUsersInfoResponse(uint64_t run,
                                  const int& code,
                                  const std::string& message,
                                  const std::vector<UserInfo>& profiles);
  // Ends the read under way: every waiting caller gets |code| and
  // |message|, with the count and the list on success.
  void NotifyApplicationListResult(int code, const std::string& message);

  void HandleSetApplicationListReadResponse(
      CompletionId<> id,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void HandleIDConvertForDeleteApplication(
      CompletionId<> id,
      FriendApplicationType type,
      const std::map<std::string, uint64_t>& tiny_ids);
  void HandleDeleteApplicationResponse(CompletionId<> id,
                                       int code,
                                       const std::string& message,
                                       const basic::YRCopyOnWriteBuffer& body);
  // The reply of a mark or a delete filed under |id|.
  void AnswerChange(CompletionId<> id,
                    int code,
                    const std::string& message,
                    const basic::YRCopyOnWriteBuffer& body);

  RelationshipServices* const services_;
  UserInfoDelegate* user_info_delegate_ = nullptr;

  // The read under way.
  PagedRead read_;
  uint64_t unread_count_ = 0;
  std::vector<FriendApplication> applications_;
  std::vector<ApplicationListCallback> waiting_;

  PendingCompletions change_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendApplicationLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_APPLICATION_LOGIC_H_
