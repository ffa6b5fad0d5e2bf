/*
 * Fetches the user's group applications, reports them as read and sends the answer to a single
 * one. A list fetch is a chain: pages are collected in applications_, tiny ids become user ids,
 * then names and face URLs are filled in, and NotifyGetApplicationListResult ends it on success or
 * failure. The steps share the fetch members, and each handler compares its bound number with
 * fetch_ to drop replies of a fetch that is over. Read reports and answers bypass that state: each
 * carries its own completion id and ends in HandleResultResponse.
 */
#include "core/module/group/group_application_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;
using Applications = std::vector<GroupApplication>;

}  // namespace

GroupApplicationLogic::GroupApplicationLogic(GroupServices* services)
    : services_(services) {
  // The checker binds to the sequence of the first checked call, so the object may be built on
  // another thread than the one it is used on.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupApplicationLogic::~GroupApplicationLogic() = default;

void GroupApplicationLogic::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void GroupApplicationLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Weak pointers go first, so that replies to requests already sent no longer reach the handlers.
  // The fetch is reset before the completions run, so a callback that asks for the list again does
  // not find the old fetch still running.
  weak_factory_.InvalidateWeakPtrs();
  ResetFetch();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

// last_fetch_ is left out on purpose of uniqueness: if it went back to 0, a new fetch could get
// the number of an old one and accept its late reply.
void GroupApplicationLogic::ResetFetch() {
  fetch_ = 0;
  fetch_completion_ = {};
  first_number_ = 0;
  unread_count_ = 0;
  applications_.clear();
}

// ---- The list ----

void GroupApplicationLogic::GetGroupApplicationList(ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The refused caller is answered at once, and the running fetch keeps its state and its own
  // completion.
  if (fetch_ != 0) {
    JOV_LOG(kError, "last request is running");
    std::move(callback).Run(common::ERR_LAST_REQUEST_RUNNING,
                            "last request is running", 0, 0, Applications());
    return;
  }
  ResetFetch();
  // Counting up before use makes the first number 1, which keeps 0 free to mean that no fetch
  // runs.
  fetch_ = ++last_fetch_;
  fetch_completion_ = completions_.Hold(std::move(callback));
  RequestGroupApplicationList(0);
}

// All pages of a fetch are requested under the same number, so the check in the handler holds for
// the whole chain.
void GroupApplicationLogic::RequestGroupApplicationList(uint64_t start) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetApplicationListRequest(services_->GetSelfTinyID(),
                                             start);
  services_->Send(
      kGetPendencyCommand, std::move(*body),
      imbase::BindOnce(
          &GroupApplicationLogic::HandleGroupApplicationListResponse,
          weak_factory_.GetWeakPtr(), fetch_));
}

void GroupApplicationLogic::HandleGroupApplicationListResponse(
    uint64_t fetch,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // A reply bound to fetch 3 is dropped once fetch_ is 0 or 4.
  if (fetch != fetch_)
    return;
  GroupApplicationCodec::Page page;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeGetApplicationListResponse(body, &page);
  });
  // An error on any page fails the whole fetch; applications from earlier pages are not handed
  // out.
  if (outcome.code != 0) {
    NotifyGetApplicationListResult(outcome.code, outcome.message);
    return;
  }
  // Both values are overwritten by each page, so those of the last page read are what the caller
  // gets.
  first_number_ = page.first_number;
  unread_count_ = page.unread_count;
  // The limit can cut a page short: with 990 applications held and 20 on the page, 10 are taken
  // and the rest dropped.
  for (GroupApplication& application : page.applications) {
    if (applications_.size() >= kMaxApplications)
      break;
    applications_.push_back(std::move(application));
  }
  // Every page is read, read or not; the service ends the list with a
  // next start of 0, or an empty page.
  if (page.next_start != 0 && !page.applications.empty()) {
    // Below the limit the next page is requested and this handler returns. At the limit the fetch
    // goes on with what it has, and still ends in success.
    if (applications_.size() < kMaxApplications) {
      RequestGroupApplicationList(page.next_start);
      return;
    }
    JOV_LOG(kWarn, FormatString("group application list ends at %zu "
                                "applications",
                                applications_.size()));
  }
  // With nothing to resolve, the fetch ends here in success, without needing the relationship
  // delegate.
  if (applications_.empty()) {
    NotifyGetApplicationListResult(0, kOKMessage);
    return;
  }
  // The set holds each tiny id once, however many applications share an applicant or a target.
  std::set<uint64_t> tiny_ids;
  for (const GroupApplication& application : applications_) {
    tiny_ids.insert(application.from_user_tiny_id);
    tiny_ids.insert(application.to_user_tiny_id);
  }
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&GroupApplicationLogic::HandleTinyIDConvertResponse,
                       weak_factory_.GetWeakPtr(), fetch_));
}

void GroupApplicationLogic::HandleTinyIDConvertResponse(
    uint64_t fetch,
    const std::map<uint64_t, std::string>& ids) {
  if (fetch != fetch_)
    return;
  std::vector<std::string> user_ids;
  // An id without a match keeps the user id the application already had. Empty ones are not looked
  // up, while a user who appears in several applications is listed several times.
  for (GroupApplication& application : applications_) {
    if (auto it = ids.find(application.from_user_tiny_id); it != ids.end())
      application.from_user_id = it->second;
    if (auto it = ids.find(application.to_user_tiny_id); it != ids.end())
      application.to_user_id = it->second;
    if (!application.from_user_id.empty())
      user_ids.push_back(application.from_user_id);
    if (!application.to_user_id.empty())
      user_ids.push_back(application.to_user_id);
  }
  // The delegate is read only at this step, so it may be set or detached while the pages are still
  // being fetched.
  if (!relationship_delegate_) {
    JOV_LOG(kError, "invalid delegate");
    NotifyGetApplicationListResult(common::ERR_INTERNAL_ERROR,
                                   "invalid delegate");
    return;
  }
  if (user_ids.empty()) {
    JOV_LOG(kError, "all user id is invalid");
    NotifyGetApplicationListResult(common::ERR_INTERNAL_ERROR,
                                   "all user id is invalid");
    return;
  }
  relationship_delegate_->AsynchronizeGetBriefUserInfo(
      user_ids, false,
      imbase::BindOnce(&GroupApplicationLogic::HandleGetUsersInfoResponse,
                       weak_factory_.GetWeakPtr(), fetch_));
}

void GroupApplicationLogic::HandleGetUsersInfoResponse(
    uint64_t fetch,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  if (fetch != fetch_)
    return;
  // The module's own code and message go to the log only; the caller gets the internal error
  // instead.
  if (code != 0) {
    LogGroupError(code, message);
    NotifyGetApplicationListResult(common::ERR_INTERNAL_ERROR,
                                   "get user info failed");
    return;
  }
  // An application whose users are absent from the reply stays in the list, with its name and face
  // URL unchanged.
  for (GroupApplication& application : applications_) {
    if (auto it = infos.find(application.from_user_id); it != infos.end()) {
      application.from_user_nick_name = it->second.nick_name;
      application.from_user_face_url = it->second.face_url;
    }
    if (auto it = infos.find(application.to_user_id); it != infos.end()) {
      application.to_user_nick_name = it->second.nick_name;
      application.to_user_face_url = it->second.face_url;
    }
  }
  NotifyGetApplicationListResult(0, kOKMessage);
}

void GroupApplicationLogic::NotifyGetApplicationListResult(
    int code,
    const std::string& message) {
  // Everything the answer needs is moved to locals before ResetFetch clears the members, and the
  // reset comes before the answer so that the callback can start a new fetch. On failure the
  // caller gets zeros and an empty list, even if pages had been read.
  const auto completion = fetch_completion_;
  const uint64_t first_number = code == 0 ? first_number_ : 0;
  const uint64_t unread_count = code == 0 ? unread_count_ : 0;
  Applications applications;
  if (code == 0)
    applications.swap(applications_);
  ResetFetch();
  completions_.Answer<uint64_t, uint64_t, const Applications&>(
      completion, code, message, first_number, unread_count, applications);
}

// ---- Read report ----

void GroupApplicationLogic::SetGroupApplicationListRead(
    GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // One second past the current second.
  const uint64_t read_time = (services_->GetSyncTimeInMS() + 1000) / 1000;
  // The time is sent in seconds: a clock of 4500 ms gives (4500 + 1000) / 1000 = 5.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeSetApplicationListReadRequest(services_->GetSelfTinyID(),
                                                 read_time);
  const auto completion = completions_.Hold(std::move(callback));
  services_->Send(kReportPendencyCommand, std::move(*body),
                  imbase::BindOnce(&GroupApplicationLogic::HandleResultResponse,
                                   weak_factory_.GetWeakPtr(), completion));
}

// Ends both the read report and the answer to an application. On success the caller gets the fixed
// OK message, not the text of the reply.
void GroupApplicationLogic::HandleResultResponse(
    CompletionId<> completion,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  const ReplyOutcome outcome = ReadReply(
      code, message, [&] { return codec_.DecodeResultResponse(body); });
  completions_.Answer<>(completion, outcome.code,
                        outcome.code == 0 ? std::string(kOKMessage)
                                          : outcome.message);
}

// ---- Answering an application ----

void GroupApplicationLogic::ResponseGroupApplication(
    const GroupApplication& application,
    GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::set<std::string> user_ids;
  if (!application.from_user_id.empty())
    user_ids.insert(application.from_user_id);
  if (!application.to_user_id.empty())
    user_ids.insert(application.to_user_id);
  // One of the two ids is enough to go on. The check comes before Hold, while the callback is
  // still here to be answered directly.
  if (user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  // The application is bound by value, so the caller's object need not live until the ids arrive.
  services_->GetTinyIDByUserID(
      std::move(user_ids),
      imbase::BindOnce(&GroupApplicationLogic::HandleUserIDConvertResponse,
                       weak_factory_.GetWeakPtr(), completion, application));
}

void GroupApplicationLogic::HandleUserIDConvertResponse(
    CompletionId<> completion,
    GroupApplication application,
    const std::map<std::string, uint64_t>& ids) {
  // An id missing from the map leaves the tiny id that came with the application, so a failed
  // lookup does not stop the request.
  if (auto it = ids.find(application.from_user_id); it != ids.end())
    application.from_user_tiny_id = it->second;
  if (auto it = ids.find(application.to_user_id); it != ids.end())
    application.to_user_tiny_id = it->second;
  // Only kJoin goes to the apply command; every other type is handled as an invitation. The same
  // request body format serves both.
  const char* command =
      application.application_type == GroupApplicationType::kJoin
          ? kHandleApplyCommand
          : kHandleInviteCommand;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeHandleApplicationRequest(application);
  services_->Send(command, std::move(*body),
                  imbase::BindOnce(&GroupApplicationLogic::HandleResultResponse,
                                   weak_factory_.GetWeakPtr(), completion));
}

}  // namespace group
}  // namespace im
