#ifndef CORE_MODULE_GROUP_GROUP_LIST_FETCHER_H_
#define CORE_MODULE_GROUP_GROUP_LIST_FETCHER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/module/group/group_info_fetcher.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// Fetches the complete list of groups the user has joined: pages of
// "group_open_tcp_svc.get_group_list" (100 groups each) from cursor 0 until
// the service says the list is complete, then the profiles of every listed
// group through a GroupInfoFetcher of its own, in joined-list mode. Each
// listed group keeps the page's message revoke timestamp and own member
// record over the fetched profile; a group whose profile fetch failed stays
// as the page gave it, but one the service no longer has (10010, dismissed
// since the page was read) is left out, as it is not joined any more.
//
// Callers that ask while a fetch runs wait for it; every waiting completion
// runs exactly once, in arrival order, on the logic thread, with the groups
// in ascending group id: 0 "OK", 0 "have not join any group" with none, or
// the first failure of a page or of the profile request with no group. A
// list that does not end within kMaxPages pages fails with 7012.
//
// Uninit (a logout) answers the waiting completions with 6222 and drops
// the late answers of the fetch, so that nothing of one login reaches the
// next. Logic thread only.
class GroupListFetcher {
 public:
  using GroupListCallback = GroupCallback<const std::vector<GroupInfo>&>;

  static constexpr char kGetGroupListCommand[] =
      "group_open_tcp_svc.get_group_list";
  // Pages one fetch follows at most.
  static constexpr int kMaxPages = 1000;

  // |services| (not owned) outlives the fetcher.
  explicit GroupListFetcher(GroupServices* services);
  GroupListFetcher(const GroupListFetcher&) = delete;
  GroupListFetcher& operator=(const GroupListFetcher&) = delete;
  ~GroupListFetcher();

  void GetJoinedGroupList(GroupListCallback callback);
  void Uninit();

 private:
  void RequestJoinedGroupList(uint64_t cursor);
  void HandleJoinedGroupListResponse(uint64_t cursor,
                                     int code,
                                     const std::string& message,
                                     const basic::YRCopyOnWriteBuffer& body);
  void RequestGroupsInfo();
  void HandleGroupsInfoResponse(const int& code,
                                const std::string& message,
                                const std::vector<GroupInfoGetResult>& results);
  void NotifyResult(int code, const std::string& message);

  GroupServices* const services_;
  bool running_ = false;
  int pages_ = 0;
  std::vector<CompletionId<const std::vector<GroupInfo>&>> waiting_;
  std::map<std::string, GroupInfo> collected_;
  GroupInfoFetcher info_fetcher_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<GroupListFetcher> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_LIST_FETCHER_H_
