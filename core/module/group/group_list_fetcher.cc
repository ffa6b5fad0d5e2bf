#include "core/module/group/group_list_fetcher.h"

#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/codec/group_list_codec.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

GroupListFetcher::GroupListFetcher(GroupServices* services)
    : services_(services), info_fetcher_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupListFetcher::~GroupListFetcher() = default;

void GroupListFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  running_ = false;
  collected_.clear();
  waiting_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
  info_fetcher_.Uninit();
}

void GroupListFetcher::GetJoinedGroupList(GroupListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  waiting_.push_back(completions_.Hold(std::move(callback)));
  if (running_)
    return;
  running_ = true;
  pages_ = 0;
  RequestJoinedGroupList(0);
}

void GroupListFetcher::RequestJoinedGroupList(uint64_t cursor) {
  ++pages_;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      GroupListCodec::EncodeGetJoinedGroupListRequest(cursor);
  services_->Send(
      kGetGroupListCommand, std::move(*body),
      imbase::BindOnce(&GroupListFetcher::HandleJoinedGroupListResponse,
                       weak_factory_.GetWeakPtr(), cursor));
}

void GroupListFetcher::HandleJoinedGroupListResponse(
    uint64_t cursor,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  if (code != 0) {
    LogGroupError(code, message);
    NotifyResult(code, message);
    return;
  }
  bool complete = false;
  const imbase::Value result = GroupListCodec::DecodeGetJoinedGroupListResponse(
      body, services_->GetSelfUserID(), services_->GetSelfTinyID(), &complete,
      &cursor, &collected_);
  if (GetResultCode(result) != 0) {
    NotifyResult(GetResultCode(result), GetResultMessage(result));
    return;
  }
  if (!complete) {
    if (pages_ >= kMaxPages) {
      const std::string text = common::util::FormatString(
          "joined group list not complete after %d pages", pages_);
      LogGroupError(common::ERR_INTERNAL_ERROR, text);
      NotifyResult(common::ERR_INTERNAL_ERROR, text);
      return;
    }
    RequestJoinedGroupList(cursor);
    return;
  }
  if (collected_.empty()) {
    NotifyResult(0, "have not join any group");
    return;
  }
  RequestGroupsInfo();
}

void GroupListFetcher::RequestGroupsInfo() {
  std::vector<std::string> group_ids;
  group_ids.reserve(collected_.size());
  for (const auto& [group_id, info] : collected_)
    group_ids.push_back(group_id);
  info_fetcher_.GetGroupsInfo(
      group_ids,
      imbase::BindOnce(&GroupListFetcher::HandleGroupsInfoResponse,
                       weak_factory_.GetWeakPtr()),
      true);
}

void GroupListFetcher::HandleGroupsInfoResponse(
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  if (code != 0) {
    LogGroupError(code, message);
    NotifyResult(code, message);
    return;
  }
  for (const GroupInfoGetResult& result : results) {
    if (result.result_code != 0) {
      // A group dismissed between the list and its information is no fault.
      LogFailureLine(result.result_code, result.result_info,
                     common::util::FormatString(
                         "group info get failed, group_id:%s|error_code:%d|"
                         "error_message:%s",
                         result.group_id.c_str(), result.result_code,
                         result.result_info.c_str()),
                     result.result_code == kServerGroupNotFound
                         ? LogLevel::kInfo
                         : LogLevel::kError);
      // A group the service no longer has is not joined any more; one whose
      // profile failed otherwise stays as the page gave it.
      if (result.result_code == kServerGroupNotFound)
        collected_.erase(result.group_id);
      continue;
    }
    auto it = collected_.find(result.group_id);
    if (it == collected_.end())
      continue;
    GroupInfo listed = std::move(it->second);
    it->second = result.group_info;
    it->second.message_revoke_timestamp = listed.message_revoke_timestamp;
    it->second.group_self_info = std::move(listed.group_self_info);
  }
  NotifyResult(0, kOKMessage);
}

void GroupListFetcher::NotifyResult(int code, const std::string& message) {
  std::vector<GroupInfo> groups;
  if (code == 0) {
    groups.reserve(collected_.size());
    for (auto& [group_id, info] : collected_)
      groups.push_back(std::move(info));
  }
  std::vector<CompletionId<const std::vector<GroupInfo>&>> waiting;
  waiting.swap(waiting_);
  running_ = false;
  collected_.clear();
  for (const auto id : waiting) {
    GroupListCallback callback =
        completions_.Take<const std::vector<GroupInfo>&>(id);
    if (!callback.is_null())
      std::move(callback).Run(code, message, groups);
  }
}

}  // namespace group
}  // namespace im
