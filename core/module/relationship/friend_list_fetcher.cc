/*
 * Reads the friend list as a chain of asynchronous steps: GetFriendList sends the first request,
 * OnPage asks for further pages until the list is complete, OnConvertTinyIDs puts user ids on the
 * gathered friends, and OnGetProfiles lays their profiles over them. The friends build up in
 * friends_ along the way, and a step either hands over to the next or ends in EndRun, which
 * answers the waiting callers. Answers carry the run number they were asked under, and a step
 * whose number no longer matches run_ does nothing.
 */
#include "core/module/relationship/friend_list_fetcher.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;

}  // namespace

FriendListFetcher::FriendListFetcher(RelationshipServices* services)
    : services_(services) {
  // The object may be built on another sequence than the one it works on; the first checked call
  // binds it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendListFetcher::~FriendListFetcher() = default;

void FriendListFetcher::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendListFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The callers also get the friends gathered so far; without a run there is nobody to answer.
  if (running_)
    EndRun(common::ERR_PENDING_REQUEST_ABORTED, std::string());
}

void FriendListFetcher::SetUserInfoDelegate(UserInfoDelegate* delegate) {
  user_info_delegate_ = delegate;
}

void FriendListFetcher::GetFriendList(Callback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Queued before anything else, because RequestPage can end the run at once (no user logged in)
  // and EndRun answers only what callbacks_ holds by then.
  callbacks_.push_back(std::move(callback));
  if (running_)
    return;
  running_ = true;
  // The number grows here and again in EndRun: the first run is 1, its end makes run_ 2 and the
  // next run is 3, so a late answer carrying 1 never fits a later run.
  ++run_;
  pages_ = 0;
  // The echo values of an earlier run must not go into the first request of this one.
  codec_.Reset();
  RequestPage(0);
}

void FriendListFetcher::RequestPage(uint64_t start_index) {
  if (services_->GetLoginStatus() != LoginStatus::kLogined) {
    // The user is gone (logged out, switched or forced offline) while the
    // read was under way.
    LogFailureLine(common::ERR_NOT_LOGIN, "not login", "not login");
    EndRun(common::ERR_NOT_LOGIN, "not login");
    return;
  }
  // Counts requests, not friends: page 1000 is still sent, and asking for page 1001 ends the run.
  if (++pages_ > kMaxPages) {
    JOV_LOG(kError, "friend list pages do not end");
    EndRun(common::ERR_INTERNAL_ERROR, "friend list pages do not end");
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetFriendListRequest(services_->GetSelfTinyID(),
                                        start_index);
  services_->Send(MakePacket(kCommand, std::move(body)),
                  imbase::BindOnce(&FriendListFetcher::OnPage,
                                   weak_factory_.GetWeakPtr(), run_));
}

void FriendListFetcher::OnPage(uint64_t run,
                               int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!running_ || run != run_)
    return;
  uint64_t next_start_index = 0;
  bool complete = false;
  const imbase::Value reply = DecodeReply(
      code, message, body, [&](const basic::YRCopyOnWriteBuffer& page) {
        return codec_.DecodeGetFriendListResponse(page, &next_start_index,
                                                  &complete, &friends_);
      });
  if (ReplyCode(reply) != common::ERR_SUCC) {
    EndRun(ReplyCode(reply), ReplyMessage(reply));
    return;
  }
  // A reply that is not complete but names start index 0 also ends the paging, since 0 would ask
  // for the first page again.
  if (!complete && next_start_index != 0) {
    RequestPage(next_start_index);
    return;
  }
  // An empty list needs neither lookup, so it succeeds even when no delegate is set.
  if (friends_.empty()) {
    EndRun(common::ERR_SUCC, kOKMessage);
    return;
  }
  std::set<uint64_t> tiny_ids;
  for (const FriendInfo& info : friends_)
    tiny_ids.insert(info.tiny_id);
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&FriendListFetcher::OnConvertTinyIDs,
                       weak_factory_.GetWeakPtr(), run_));
}

void FriendListFetcher::OnConvertTinyIDs(
    uint64_t run,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!running_ || run != run_)
    return;
  // A friend that cannot be named by a user id is of no use to anybody and
  // must not become a row without a user id.
  std::vector<FriendInfo> named;
  for (FriendInfo& info : friends_) {
    auto found = user_ids.find(info.tiny_id);
    if (found == user_ids.end() || found->second.empty()) {
      JOV_LOG(kError,
              FormatString("convert tinyid:%llu to userid failed",
                           static_cast<unsigned long long>(info.tiny_id)));
      continue;
    }
    info.user_id = found->second;
    named.push_back(std::move(info));
  }
  // The entries that were kept have been moved out of friends_, so the whole vector is replaced
  // before it is read again.
  friends_ = std::move(named);
  if (friends_.empty()) {
    EndRun(common::ERR_SUCC, kOKMessage);
    return;
  }
  if (!user_info_delegate_) {
    JOV_LOG(kError, "invalid user_info_delegate_");
    EndRun(common::ERR_INTERNAL_ERROR, "invalid user_info_delegate_");
    return;
  }
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends_)
    ids.push_back(info.user_id);
  user_info_delegate_->GetUsersInfo(
      ids, false, false,
      imbase::BindOnce(&FriendListFetcher::OnGetProfiles,
                       weak_factory_.GetWeakPtr(), run_));
}

void FriendListFetcher::OnGetProfiles(uint64_t run,
                                      const int& code,
                                      const std::string& message,
                                      const std::vector<UserInfo>& profiles) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!running_ || run != run_)
    return;
  // Without profiles the friends keep what the friend list delivered.
  std::map<std::string, const UserInfo*> by_user;
  // The map points into |profiles|, which is enough because it is used up before this call
  // returns. Of two profiles with the same user id the later one counts.
  for (const UserInfo& profile : profiles)
    by_user[profile.user_id] = &profile;
  for (FriendInfo& info : friends_) {
    auto found = by_user.find(info.user_id);
    if (found != by_user.end())
      info.SetUserInfo(*found->second);
  }
  // The code and message of the profile lookup are not passed on: the callers get success even
  // when that lookup failed.
  EndRun(common::ERR_SUCC, kOKMessage);
}

void FriendListFetcher::EndRun(int code, const std::string& message) {
  // Callers and friends are moved to locals and the run is closed before the first callback runs.
  // A callback may therefore call GetFriendList again: it finds running_ false and starts a new
  // run, whose caller this loop does not answer.
  std::vector<Callback> callbacks;
  callbacks.swap(callbacks_);
  std::vector<FriendInfo> friends;
  friends.swap(friends_);
  running_ = false;
  ++run_;
  for (Callback& callback : callbacks) {
    if (!callback.is_null())
      std::move(callback).Run(code, message, friends);
  }
}

}  // namespace relationship
}  // namespace im
