/*
 * Answers profile requests by walking a task through table, id conversion and service, and applies
 * changes of the own profile once the service has accepted them. A task lives in tasks_ under a
 * number; asynchronous steps carry that number and a weak pointer, look the task up again and stop
 * quietly when it is gone. Users start in pending and move to result when answered or to to_fetch
 * when the service must be asked, with stale keeping the old rows meanwhile. NotifyTaskResult ends
 * a task, except at Uninit, which empties the map itself. Profile changes wait in set_callbacks_
 * instead.
 */
#include "core/module/relationship/user_info_logic.h"

#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/profile_tags.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;

constexpr char kInvalidStorageMessage[] = "invalid friend_info_storage";

// The format has to take the code first and the text second, as %d and %s.
void LogError(const char* format, int code, const std::string& message) {
  JOV_LOG(kError, FormatString(format, code, message.c_str()));
}

}  // namespace

UserInfoLogic::RequestTask::RequestTask() = default;
UserInfoLogic::RequestTask::~RequestTask() = default;

UserInfoLogic::UserInfoLogic(RelationshipServices* services)
    : services_(services) {
  // The checker binds to the sequence of the first checked call rather than to the constructing
  // one, so the object may be built on a different thread from the one that uses it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

UserInfoLogic::~UserInfoLogic() = default;

void UserInfoLogic::SetFriendInfoStorage(
    std::weak_ptr<FriendInfoStorage> storage) {
  storage_ = std::move(storage);
}

void UserInfoLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With the network down this forced read falls back to the table, so SetFriendInfoStorage has to
  // come before Init for it to find anything.
  UpdateSelfUserInfo();
}

void UserInfoLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks;
  // The tasks are taken out before the completions run: a completion that calls GetUsersInfo then
  // adds to the emptied tasks_ and not to the map being walked, and late answers find no task.
  tasks.swap(tasks_);
  for (auto& [task_id, task] : tasks) {
    if (!task->completion.is_null()) {
      std::move(task->completion)
          .Run(common::ERR_PENDING_REQUEST_ABORTED, std::string(),
               task->result);
    }
  }
  set_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
}

// ---- Profiles ----

void UserInfoLogic::GetUsersInfo(const std::vector<std::string>& user_ids,
                                 const std::vector<std::string>& custom_keys,
                                 Callback completion,
                                 bool force,
                                 bool store) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Without a completion nothing is fetched, not even to fill the table.
  if (completion.is_null())
    return;
  if (user_ids.empty()) {
    std::move(completion)
        .Run(common::ERR_INVALID_PARAMETERS, "invalid params",
             std::vector<UserInfo>());
    return;
  }
  if (force && !services_->IsLongConnectionAvailable()) {
    JOV_LOG(kWarn, "can not force update userinfo when network unavailable");
    force = false;
  }
  auto task = std::make_unique<RequestTask>();
  task->force = force;
  task->store = store;
  task->user_ids = user_ids;
  // The set drops repeated ids: a, b, a leaves a and b pending, so each user is converted once.
  task->pending.insert(user_ids.begin(), user_ids.end());
  task->completion = std::move(completion);
  // The steps below are given the number and not the task's address, because the task may end
  // before an answer arrives.
  const uint32_t task_id = ++task_id_;
  tasks_[task_id] = std::move(task);
  if (force)
    ConvertUserIDToTinyID(task_id);
  else
    GetUsersInfoFromStorage(task_id);
}

// The pointer holds until the task is erased, so it has to be looked up again after anything that
// may run outside code, such as a completion or an observer.
UserInfoLogic::RequestTask* UserInfoLogic::FindTask(uint32_t task_id) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end()) {
    // An answer nobody waits for any more (the request ended, or the user
    // logged out): nothing is wrong.
    JOV_LOG(kInfo, "invalid task");
    return nullptr;
  }
  return found->second.get();
}

void UserInfoLogic::GetUsersInfoFromStorage(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // The table is held weakly and may be gone; the lock keeps it alive for the duration of the
  // call.
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorageMessage);
    NotifyTaskResult(task_id, common::ERR_INTERNAL_ERROR,
                     kInvalidStorageMessage);
    return;
  }
  storage->GetUserInfoList(
      task->user_ids,
      imbase::BindOnce(&UserInfoLogic::OnGetUsersInfoFromStorage,
                       weak_factory_.GetWeakPtr(), task_id));
}

void UserInfoLogic::OnGetUsersInfoFromStorage(
    uint32_t task_id,
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // A failed read is an empty one: everybody is asked of the service.
  if (!services_->IsLongConnectionAvailable()) {
    for (const UserInfo& info : infos) {
      // erase returns 1 just once per user, so a repeated row is answered once. Users without a
      // row are left out, and the code is 0 even when nobody was found.
      if (task->pending.erase(info.user_id))
        task->result.push_back(info);
    }
    NotifyTaskResult(task_id, common::ERR_SUCC, std::string());
    return;
  }
  // Widened before multiplying, since a 32-bit product would overflow from 4,294,968 seconds,
  // about 49 days.
  const uint64_t expiry =
      static_cast<uint64_t>(services_->GetUserInfoExpiredSeconds()) * 1000;
  const uint64_t now = services_->GetSyncTimeInMS();
  for (const UserInfo& info : infos) {
    // Skips rows nobody asked for and users already handled by an earlier row.
    if (!task->pending.count(info.user_id) || task->stale.count(info.user_id))
      continue;
    // With a lifetime of 3600 s, a profile updated at 1,000,000 ms is fresh through 4,599,999 and
    // stale from 4,600,000.
    if (now < info.last_update_time + expiry) {
      task->pending.erase(info.user_id);
      task->result.push_back(info);
    } else {
      // The row is kept twice: to_fetch is what gets sent and may be replaced in a later round,
      // while stale remembers the profile to answer with if the service does not return it. The
      // user also stays pending, so an empty pending set below means that everybody was fresh.
      task->to_fetch.push_back(info);
      task->stale[info.user_id] = info;
    }
  }
  if (task->pending.empty()) {
    NotifyTaskResult(task_id, common::ERR_SUCC, std::string());
    return;
  }
  ConvertUserIDToTinyID(task_id);
}

void UserInfoLogic::ConvertUserIDToTinyID(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Stale rows go to the service as stored and need no conversion, which leaves just the users
  // without a row. A forced task comes here with to_fetch empty, so all its users are converted.
  for (const UserInfo& info : task->to_fetch)
    task->pending.erase(info.user_id);
  if (task->pending.empty()) {
    AfterConversion(task_id);
    return;
  }
  // The set is passed as a copy, because the answer is compared with pending to find the ids that
  // were not converted.
  services_->GetTinyIDByUserID(
      task->pending, imbase::BindOnce(&UserInfoLogic::OnConvertUserIDToTinyID,
                                      weak_factory_.GetWeakPtr(), task_id));
}

void UserInfoLogic::OnConvertUserIDToTinyID(
    uint32_t task_id,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  for (const std::string& user_id : task->pending) {
    auto found = ids.find(user_id);
    if (found == ids.end()) {
      LogFailureLine(
          FormatString("convert userid:%s to tinyid failed", user_id.c_str()));
      continue;
    }
    // Nothing but the two ids is filled in, as no profile is held for this user.
    UserInfo info;
    info.user_id = user_id;
    info.tiny_id = found->second;
    task->to_fetch.push_back(std::move(info));
  }
  task->pending.clear();
  AfterConversion(task_id);
}

// Chooses how to go on once nobody is pending. If a is fresh and b cannot be converted, the task
// succeeds with a alone; if b was the only user, it fails.
void UserInfoLogic::AfterConversion(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (!task->to_fetch.empty()) {
    GetUsersInfoFromServer(task_id);
  } else if (!task->result.empty()) {
    NotifyTaskResult(task_id, common::ERR_SUCC, std::string());
  } else {
    NotifyTaskResult(task_id, common::ERR_GET_TINY_ID_FAILED,
                     "convert userid to tinyid failed");
  }
}

void UserInfoLogic::GetUsersInfoFromServer(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Counts the first request too: the reply to request 1, 2 or 3 may lead to another, the reply to
  // request 4 may not.
  ++task->requests;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      task->codec.EncodeGetUsersInfoRequest(services_->GetSelfTinyID(),
                                            task->to_fetch);
  if (!body) {
    JOV_LOG(kError, "encode request data failed");
    NotifyTaskResult(task_id, common::ERR_ENCODE_REQUEST_FAILED,
                     "encode request data failed");
    return;
  }
  services_->Send(MakePacket(kGetCommand, std::move(body)),
                  imbase::BindOnce(&UserInfoLogic::OnGetUsersInfoFromServer,
                                   weak_factory_.GetWeakPtr(), task_id));
}

void UserInfoLogic::OnGetUsersInfoFromServer(
    uint32_t task_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    // Fresh profiles gathered earlier still go out with the failure code; the stale ones do not.
    NotifyTaskResult(task_id, code, message);
    return;
  }
  const uint64_t now = services_->GetSyncTimeInMS();
  std::vector<UserInfo> updated;
  std::vector<UserInfo> again;
  std::set<uint64_t> other;
  const imbase::Value reply = task->codec.DecodeGetUsersInfoResponse(
      body, now, &updated, &again, &other);
  const int result = ReplyCode(reply);
  if (result != common::ERR_SUCC) {
    LogError("error_result:%d|error_description:%s", result,
             ReplyMessage(reply));
    NotifyTaskResult(task_id, result, ReplyMessage(reply));
    return;
  }
  // Locked once for the whole reply, so the table outlives the observers called below and is still
  // there for the second write.
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  if (task->store && !updated.empty()) {
    if (storage)
      storage->InsertUserInfoList(updated);
    else
      JOV_LOG(kError, kInvalidStorageMessage);
  }
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  for (const UserInfo& info : updated) {
    // Whoever is returned leaves stale; otherwise the old row would be answered as well and
    // written over the new one.
    task->stale.erase(info.user_id);
    task->result.push_back(info);
    center->Notify(
        common::kNotifyUpdateUserInfo, info.user_id,
        std::vector<UserInfoItem>{MakeTextItem(kTagNick, info.nick_name),
                                  MakeTextItem(kTagImage, info.face_url)});
    // Observers may have ended the task (Uninit).
    if (!FindTask(task_id))
      return;
  }
  if (!again.empty()) {
    if (task->requests <= kMaxRequestsAgain) {
      // The entries still in stale wait for the next reply, since a later round may yet return
      // them. Past the limit the task ends below with what it has.
      task->to_fetch = std::move(again);
      GetUsersInfoFromServer(task_id);
      return;
    }
    JOV_LOG(kWarn, "users asked again too often, not asked any more");
  }
  // What the service did not return has not changed since it was stored.
  std::vector<UserInfo> unchanged;
  // A forced task has nothing in stale, so users the service does not return are missing from its
  // result.
  for (auto& [user_id, info] : task->stale) {
    info.last_update_time = now;
    task->result.push_back(info);
    unchanged.push_back(info);
  }
  task->stale.clear();
  if (task->store && !unchanged.empty() && storage)
    storage->InsertUserInfoList(unchanged);
  NotifyTaskResult(task_id, common::ERR_SUCC, std::string());
}

// Ends the task and answers its caller. The task leaves the map before the completion runs, so a
// completion that starts a request or calls Uninit cannot meet it again, and the local owner keeps
// the result alive during the call. Task pointers held by the calling method dangle afterwards, so
// it has to return at once.
void UserInfoLogic::NotifyTaskResult(uint32_t task_id,
                                     int code,
                                     const std::string& message) {
  auto found = tasks_.find(task_id);
  if (found == tasks_.end())
    return;
  std::unique_ptr<RequestTask> task = std::move(found->second);
  tasks_.erase(found);
  if (!task->completion.is_null())
    std::move(task->completion).Run(code, message, task->result);
}

// ---- The own profile ----

void UserInfoLogic::UpdateSelfUserInfo() {
  GetUsersInfo(
      {services_->GetSelfUserID()}, std::vector<std::string>(),
      imbase::BindOnce(&UserInfoLogic::HandleSelfUserInfoUpdateResponse,
                       weak_factory_.GetWeakPtr()),
      true, true);
}

void UserInfoLogic::HandleSelfUserInfoUpdateResponse(
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& infos) {
  // A failure, including the abort at Uninit, leaves the login profile as it was.
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    return;
  }
  // The own id is read again when the answer arrives, so a profile fetched for a different id is
  // not set as the login profile.
  const std::string self = services_->GetSelfUserID();
  for (const UserInfo& info : infos) {
    if (info.user_id == self) {
      services_->SetLoginUserInfo(info);
      return;
    }
  }
}

void UserInfoLogic::SetSelfInfo(const std::vector<UserInfoItem>& items,
                                ResultCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (items.empty()) {
    JOV_LOG(kError, "invalid params");
    if (!completion.is_null())
      std::move(completion)
          .Run(common::ERR_INVALID_PARAMETERS, "invalid params");
    return;
  }
  // Hold exchanges the completion for an id, through which the later steps answer it; Uninit can
  // then answer those still waiting.
  SendSetSelfInfoRequest(items, set_callbacks_.Hold(std::move(completion)));
}

void UserInfoLogic::SendSetSelfInfoRequest(
    const std::vector<UserInfoItem>& items,
    CompletionId<> callback_id) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      UserInfoCodec::EncodeSetUserInfoRequest(services_->GetSelfTinyID(),
                                              items);
  if (!body) {
    JOV_LOG(kError, "encode request data failed");
    set_callbacks_.Answer(callback_id, common::ERR_ENCODE_REQUEST_FAILED,
                          "encode request data failed");
    return;
  }
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(kSetCommand);
  packet->SetData(std::move(*body));
  // The items travel with the callback because they are applied locally after the service accepts
  // them.
  services_->Send(
      std::move(packet),
      imbase::BindOnce(&UserInfoLogic::HandleSetSelfInfoResponse,
                       weak_factory_.GetWeakPtr(), callback_id, items));
}

void UserInfoLogic::HandleSetSelfInfoResponse(
    CompletionId<> callback_id,
    const std::vector<UserInfoItem>& items,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // After Uninit the id is no longer held, so a late reply changes neither the login profile nor
  // the table.
  if (!set_callbacks_.Has(callback_id))
    return;
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    set_callbacks_.Answer(callback_id, code, message);
    return;
  }
  const imbase::Value reply = UserInfoCodec::DecodeSetUserInfoResponse(body);
  const int result = ReplyCode(reply);
  if (result != common::ERR_SUCC) {
    LogError("error_result:%d|error_description:%s", result,
             ReplyMessage(reply));
    set_callbacks_.Answer(callback_id, result, ReplyMessage(reply));
    return;
  }
  // The whole profile is read, changed and written back, so fields the items do not name keep
  // their values. This comes before the answer, so the completion already sees the new login
  // profile.
  UserInfo self = services_->GetLoginUserInfo();
  self.SetUserInfoItem(items);
  services_->SetLoginUserInfo(self);
  UpdateSelfUserInfoToStorage(items);
  set_callbacks_.Answer(callback_id, common::ERR_SUCC, kOKMessage);
}

// A missing table is just logged: the service has taken the change by now, and the caller is still
// told of success.
void UserInfoLogic::UpdateSelfUserInfoToStorage(
    const std::vector<UserInfoItem>& items) {
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, "invalid friend_info_storage_");
    return;
  }
  storage->UpdateUserInfo(services_->GetSelfUserID(), items);
}

}  // namespace relationship
}  // namespace im
