/*
 * Turns a list of user ids into friend records through a chain of asynchronous steps: id
 * conversion, one or more friend requests, then a profile lookup for users outside the own friend
 * list. A request lives as a RequestTask in tasks_, and the steps pass on its number instead of a
 * pointer. Each reply looks the task up again and stops if it is gone, which is how late replies
 * after Uninit are dropped. Results build up in the task until AnswerTask removes it and runs its
 * callback.
 */
#include "core/module/relationship/friend_info_fetcher.h"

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

namespace im {
namespace relationship {

FriendInfoFetcher::RequestTask::RequestTask() = default;
FriendInfoFetcher::RequestTask::~RequestTask() = default;

FriendInfoFetcher::FriendInfoFetcher(RelationshipServices* services)
    : services_(services) {
  // The object may be built on a different sequence; the checker binds to the one that makes the
  // first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendInfoFetcher::~FriendInfoFetcher() = default;

void FriendInfoFetcher::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendInfoFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks;
  // Emptying tasks_ before the callbacks run means a callback that starts a new request changes
  // tasks_ and not the map being walked here. Replies still under way then find no task.
  tasks.swap(tasks_);
  for (auto& [task_id, task] : tasks) {
    if (!task->callback.is_null()) {
      std::move(task->callback)
          .Run(common::ERR_PENDING_REQUEST_ABORTED, std::string(),
               task->results);
    }
  }
}

void FriendInfoFetcher::SetUserInfoDelegate(UserInfoDelegate* delegate) {
  user_info_delegate_ = delegate;
}

void FriendInfoFetcher::GetFriendsInfo(const std::vector<std::string>& user_ids,
                                       Callback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty()) {
    JOV_LOG(kError, "empty user_id_list");
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "empty user_id_list",
                              std::vector<FriendInfoGetResult>());
    }
    return;
  }
  auto task = std::make_unique<RequestTask>();
  task->user_ids = user_ids;
  task->callback = std::move(callback);
  // Numbers start at 1 and go up with each call, so a late reply does not meet a newer task under
  // its old number.
  const uint32_t task_id = ++task_counter_;
  // Filed before the conversion starts, because OnConvertUserIDs gives up when it finds no task.
  tasks_[task_id] = std::move(task);
  // The set drops duplicates: "a", "b", "a" is converted, and later requested, as two users.
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&FriendInfoFetcher::OnConvertUserIDs,
                       weak_factory_.GetWeakPtr(), task_id));
}

// The pointer stays valid while other tasks come and go, since map entries do not move. It dangles
// once AnswerTask has removed this task, so callers return right after answering.
FriendInfoFetcher::RequestTask* FriendInfoFetcher::FindTask(uint32_t task_id) {
  auto found = tasks_.find(task_id);
  return found == tasks_.end() ? nullptr : found->second.get();
}

void FriendInfoFetcher::OnConvertUserIDs(
    uint32_t task_id,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // The map is sorted by user id, so the batches follow that order and not the order the caller
  // gave.
  for (const auto& [user_id, tiny_id] : tiny_ids) {
    FriendInfo seed;
    seed.user_id = user_id;
    seed.tiny_id = tiny_id;
    task->seeds.push_back(std::move(seed));
  }
  if (task->seeds.empty()) {
    JOV_LOG(kError, "invalid user_id_list");
    AnswerTask(task_id, common::ERR_INVALID_PARAMETERS, "invalid user_id_list");
    return;
  }
  RequestBatch(task_id);
}

void FriendInfoFetcher::RequestBatch(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Taking the smaller value keeps the iterators below in range for the last batch: 250 seeds go
  // out as 100, 100 and 50.
  const size_t count = std::min(kMaxUsersPerRequest, task->seeds.size());
  std::vector<FriendInfo> batch(task->seeds.begin(),
                                task->seeds.begin() + count);
  // Removed before sending, so that OnBatch can read a non-empty seeds as users still waiting for
  // a request.
  task->seeds.erase(task->seeds.begin(), task->seeds.begin() + count);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      task->codec.EncodeGetFriendsInfoRequest(services_->GetSelfTinyID(),
                                              batch);
  services_->Send(MakePacket(kCommand, std::move(body)),
                  imbase::BindOnce(&FriendInfoFetcher::OnBatch,
                                   weak_factory_.GetWeakPtr(), task_id));
}

void FriendInfoFetcher::OnBatch(uint32_t task_id,
                                int code,
                                const std::string& message,
                                const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Each batch decodes into the same task->results, with the codec that encoded its request.
  const imbase::Value reply = DecodeReply(
      code, message, body, [this, task](const basic::YRCopyOnWriteBuffer& b) {
        return task->codec.DecodeGetFriendsInfoResponse(
            b, services_->GetSyncTimeInMS(), &task->results);
      });
  // A failed batch ends the chain: remaining seeds are not requested, the profile step is skipped,
  // and the answer carries what results holds by then.
  if (ReplyCode(reply) != common::ERR_SUCC) {
    AnswerTask(task_id, ReplyCode(reply), ReplyMessage(reply));
    return;
  }
  if (!task->seeds.empty()) {
    RequestBatch(task_id);
    return;
  }
  CompleteProfiles(task_id);
}

void FriendInfoFetcher::CompleteProfiles(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Tested before the delegate, so an empty outcome succeeds even without one.
  if (task->results.empty()) {
    AnswerTask(task_id, common::ERR_SUCC, kOKMessage);
    return;
  }
  if (!user_info_delegate_) {
    JOV_LOG(kError, "invalid user_info_delegate_");
    AnswerTask(task_id, common::ERR_INTERNAL_ERROR,
               "invalid user_info_delegate_");
    return;
  }
  // The choice rests on relation_type alone; result_code is not looked at. Without strangers the
  // task is answered at once and the delegate is not called.
  std::vector<std::string> strangers;
  for (const FriendInfoGetResult& result : task->results) {
    if (!IsInOwnFriendList(result.relation_type))
      strangers.push_back(result.user_id);
  }
  if (strangers.empty()) {
    AnswerTask(task_id, common::ERR_SUCC, kOKMessage);
    return;
  }
  user_info_delegate_->GetUsersInfo(
      strangers, false, false,
      imbase::BindOnce(&FriendInfoFetcher::OnGetProfiles,
                       weak_factory_.GetWeakPtr(), task_id));
}

void FriendInfoFetcher::OnGetProfiles(uint32_t task_id,
                                      const int& code,
                                      const std::string& message,
                                      const std::vector<UserInfo>& profiles) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Without profiles the records keep what the friend command delivered.
  std::map<std::string, const UserInfo*> by_user;
  // The pointers refer into profiles, so the index must not outlive this call. If a user appears
  // twice, the later profile wins.
  for (const UserInfo& profile : profiles)
    by_user[profile.user_id] = &profile;
  for (FriendInfoGetResult& result : task->results) {
    // The same test as in CompleteProfiles, so records of own friends stay as the friend request
    // delivered them.
    if (IsInOwnFriendList(result.relation_type))
      continue;
    auto found = by_user.find(result.user_id);
    if (found != by_user.end())
      result.friend_info.SetUserInfo(*found->second);
  }
  // Success whatever code says: a failed profile lookup does not spoil the friend results already
  // fetched.
  AnswerTask(task_id, common::ERR_SUCC, kOKMessage);
}

// Takes the task out of tasks_ before running its callback. The callback may then start new
// requests, and a second answer for the same number finds nothing. The local pointer keeps
// results, which are passed by reference, alive until the callback returns.
void FriendInfoFetcher::AnswerTask(uint32_t task_id,
                                   int code,
                                   const std::string& message) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end())
    return;
  std::unique_ptr<RequestTask> task = std::move(found->second);
  tasks_.erase(found);
  if (!task->callback.is_null())
    std::move(task->callback).Run(code, message, task->results);
}

}  // namespace relationship
}  // namespace im
