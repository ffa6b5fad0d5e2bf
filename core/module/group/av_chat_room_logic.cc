/*
 * Keeps a record for each live room entered and answers member and count questions from it, asking
 * the service when the record is too old. A member refresh goes from the request through one or
 * more pages to a tiny-id conversion, and only then replaces the list. Calls made meanwhile wait
 * in the room, and notices are both applied and saved for replay. Replies find their room again by
 * group id, and refresh replies also by refresh id, so late ones fall away. Callers run only after
 * the room's state is settled, because they may call back in.
 */
#include "core/module/group/av_chat_room_logic.h"

#include <algorithm>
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

constexpr char kRoomNotFound[] = "can not find avchatroom";
// Notices kept while a refresh runs, at most.
constexpr size_t kMaxNoticesDuringRefresh = 1000;

void LogRoomNotExist(const std::string& group_id) {
  JOV_LOG(kError,
          FormatString("avchatroom not exist, group_id:%s", group_id.c_str()));
}

// Only user_id counts, so members are comparable once their user ids are filled in. That is why a
// refresh converts its tiny ids before notices are replayed.
bool SameUser(const GroupMemberInfo& a, const GroupMemberInfo& b) {
  return a.user_id == b.user_id;
}

}  // namespace

AVChatRoomLogic::Room::Room() = default;
AVChatRoomLogic::Room::~Room() = default;

AVChatRoomLogic::AVChatRoomLogic(GroupServices* services)
    : services_(services) {
  // Lets the object be built on another thread: the checker binds to the sequence of the first
  // checked call, not to the constructor's.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

AVChatRoomLogic::~AVChatRoomLogic() = default;

// Starting is the same reset as stopping, so calling Init on an object in use drops its rooms and
// aborts the calls it holds.
void AVChatRoomLogic::Init() {
  Uninit();
}

void AVChatRoomLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The weak pointers go first, so no reply to an earlier request can reach the object again. The
  // calls those replies would have answered are still held in completions_ and are answered last,
  // when the rooms are already gone and the settings reset.
  weak_factory_.InvalidateWeakPtrs();
  rooms_.clear();
  // What the service told this login's rooms does not carry to the next.
  recent_member_request_interval_ = kDefaultRecentMemberRequestInterval;
  recent_member_max_count_ = kDefaultRecentMemberMaxCount;
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

// Rooms recorded earlier are not looked up again, so a delegate set after a room was entered
// leaves that room without an owner.
void AVChatRoomLogic::SetDelegate(Delegate* delegate) {
  delegate_ = delegate;
}

AVChatRoomLogic::Room* AVChatRoomLogic::FindRoom(const std::string& group_id) {
  auto it = rooms_.find(group_id);
  return it == rooms_.end() ? nullptr : &it->second;
}

// Whole seconds, rounded down: 1999 ms gives 1. The intervals and the stored times use the same
// unit.
uint64_t AVChatRoomLogic::NowSeconds() {
  return services_->GetSyncTimeInMS() / 1000;
}

// ---- Room records ----

void AVChatRoomLogic::AddAVChatRoomInfo(const std::string& group_id,
                                        const std::string& recent_member_key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || recent_member_key.empty()) {
    LogInvalidParams();
    return;
  }
  // For a known room the list, owner and any refresh under way stay. Later pages of that refresh
  // are requested with the new key, because each request reads the key from the room.
  if (Room* room = FindRoom(group_id)) {
    room->recent_member_key = recent_member_key;
    return;
  }
  // The record is made before the delegate is asked, so the owner's handler finds it even if the
  // answer comes at once.
  Room& room = rooms_[group_id];
  room.group_id = group_id;
  room.recent_member_key = recent_member_key;
  if (delegate_) {
    delegate_->GetGroupOwnerMemberInfo(
        group_id,
        imbase::BindOnce(&AVChatRoomLogic::HandleGroupOwnerMemberInfo,
                         weak_factory_.GetWeakPtr(), group_id));
  }
}

void AVChatRoomLogic::HandleGroupOwnerMemberInfo(
    std::string group_id,
    const int& code,
    const std::string& message,
    const GroupMemberInfo& owner) {
  // A failed lookup leaves the owner empty and is not repeated here; NotifyResult then lists no
  // owner.
  if (code != 0) {
    LogGroupError(code, message);
    return;
  }
  if (Room* room = FindRoom(group_id))
    room->owner = owner;
}

void AVChatRoomLogic::DeleteAVChatRoomInfo(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    LogInvalidParams();
    return;
  }
  auto it = rooms_.find(group_id);
  if (it == rooms_.end())
    return;
  // The waiters are moved out before the erase destroys the room, and answered after it. A caller
  // that asks again from its callback therefore finds the room gone instead of joining a refresh
  // that no longer exists.
  const std::vector<Waiter> waiting = std::move(it->second.waiting);
  rooms_.erase(it);
  for (const Waiter& waiter : waiting) {
    completions_.Answer<const uint64_t&, const std::vector<GroupMemberInfo>&>(
        waiter.completion, kAVChatRoomNotFound, kRoomNotFound, uint64_t{0},
        std::vector<GroupMemberInfo>());
  }
}

// On false, *key is left as the caller had it.
bool AVChatRoomLogic::GetRecentMemberKey(const std::string& group_id,
                                         std::string* key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    LogInvalidParams();
    return false;
  }
  const Room* room = FindRoom(group_id);
  if (!room) {
    LogRoomNotExist(group_id);
    return false;
  }
  *key = room->recent_member_key;
  return true;
}

// ---- Join and leave notices ----

void AVChatRoomLogic::AddRecentMember(
    const std::string& group_id,
    const std::vector<GroupMemberInfo>& members) {
  TakeNotice(group_id, true, members);
}

void AVChatRoomLogic::DeleteRecentMember(
    const std::string& group_id,
    const std::vector<GroupMemberInfo>& members) {
  TakeNotice(group_id, false, members);
}

void AVChatRoomLogic::TakeNotice(const std::string& group_id,
                                 bool join,
                                 const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Room* room = FindRoom(group_id);
  if (!room) {
    LogRoomNotExist(group_id);
    return;
  }
  if (join)
    ApplyJoin(room, members);
  else
    ApplyLeave(room, members);
  // A refresh under way replays it on the list it brings. Past the bound the
  // oldest goes: the list the refresh brings is the likelier to hold it.
  if (room->refresh_id != 0) {
    // One entry is one whole notice, however many members it names. With 1000 stored, the oldest
    // goes and the new one brings the count back to 1000. The notice has also been applied to the
    // present list above, so a refresh that fails loses nothing.
    if (room->notices.size() >= kMaxNoticesDuringRefresh)
      room->notices.pop_front();
    room->notices.emplace_back(join, members);
  }
}

void AVChatRoomLogic::ApplyJoin(Room* room,
                                const std::vector<GroupMemberInfo>& members) {
  std::vector<GroupMemberInfo>& list = room->recent_members;
  for (const GroupMemberInfo& member : members) {
    const bool known =
        std::any_of(list.begin(), list.end(), [&](const GroupMemberInfo& m) {
          return SameUser(m, member);
        });
    // A member already listed keeps its place and its old record. The check looks at the list as
    // it grows, so a user named twice in one notice is added once.
    if (known)
      continue;
    GroupMemberInfo joined = member;
    joined.group_id = room->group_id;
    // Each joiner goes to the front, so a notice of A then B on a list holding C gives B, A, C.
    // The cut below takes from the back, where the earliest joiners are.
    list.insert(list.begin(), std::move(joined));
  }
  if (list.size() > recent_member_max_count_)
    list.resize(recent_member_max_count_);
}

void AVChatRoomLogic::ApplyLeave(Room* room,
                                 const std::vector<GroupMemberInfo>& members) {
  std::vector<GroupMemberInfo>& list = room->recent_members;
  for (const GroupMemberInfo& member : members) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const GroupMemberInfo& m) {
                             return SameUser(m, member);
                           });
    if (it != list.end())
      list.erase(it);
  }
}

// ---- Member list ----

void AVChatRoomLogic::GetRecentMemberList(const std::string& group_id,
                                          GroupMemberFilterFlag filter,
                                          ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  Room* room = FindRoom(group_id);
  if (!room) {
    JOV_LOG(kError, FormatString("can not find avchatroom, group_id:%s",
                                 group_id.c_str()));
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kRoomNotFound, 0,
                            std::vector<GroupMemberInfo>());
    return;
  }
  if (filter == GroupMemberFilterFlag::kAdministrator) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "AVChatRoom not support admin role", 0,
                            std::vector<GroupMemberInfo>());
    return;
  }
  // Joins the refresh under way instead of sending a second request. Holding the callback in
  // completions_ lets Uninit answer it even if no reply comes.
  if (room->refresh_id != 0) {
    room->waiting.push_back({filter, completions_.Hold(std::move(callback))});
    return;
  }
  const uint64_t now = NowSeconds();
  // With a last request at 1000 and an interval of 30, a call at 1029 is answered from memory and
  // one at 1030 asks the service. A new room has 0 here, so its first call asks.
  if (now < room->last_request_time + recent_member_request_interval_) {
    std::move(callback).Run(0, kOKMessage, 0, NotifyResult(*room, filter));
    return;
  }
  room->request_time_before = room->last_request_time;
  room->last_request_time = now;
  // Incremented before use, so a running refresh does not get 0, which means none. The counter is
  // shared by the rooms and not reset by Uninit, so a room left and entered again cannot mistake
  // an old reply for its own.
  room->refresh_id = ++last_refresh_id_;
  room->pages = 0;
  room->refreshed.clear();
  room->notices.clear();
  // The call that starts the refresh waits like those that join it, and is queued before the
  // request goes out so that the reply finds it.
  room->waiting.push_back({filter, completions_.Hold(std::move(callback))});
  RequestRecentMemberList(*room, 0);
}

// Sequence 0 asks for the first page; later pages pass the next_sequence of the page before.
void AVChatRoomLogic::RequestRecentMemberList(const Room& room,
                                              uint32_t sequence) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetRecentMemberRequest(services_->GetSdkAppID(),
                                          room.group_id,
                                          room.recent_member_key, sequence);
  services_->Send(
      kGetRecentMemberCommand, std::move(*body),
      imbase::BindOnce(&AVChatRoomLogic::HandleRecentMemberListResponse,
                       weak_factory_.GetWeakPtr(), room.group_id,
                       room.refresh_id));
}

void AVChatRoomLogic::HandleRecentMemberListResponse(
    std::string group_id,
    uint64_t refresh_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  Room* room = FindRoom(group_id);
  // A room left meanwhile answered its calls as it went.
  if (!room || room->refresh_id != refresh_id)
    return;
  AVChatRoomCodec::RecentMemberPage page;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeGetRecentMemberResponse(body, &page);
  });
  if (outcome.code != 0) {
    FinishRefresh(room, outcome.code, outcome.message);
    return;
  }
  // The interval and the member limit apply to every room, not just this one. A zero interval
  // keeps the present value.
  if (page.interval != 0)
    recent_member_request_interval_ = page.interval;
  // The limit only grows here: from 30, a page of 50 raises it to 50, a later page of 20 leaves it
  // there, and a page of 1500 gives 1000.
  if (page.members.size() > recent_member_max_count_) {
    recent_member_max_count_ = static_cast<uint32_t>(
        std::min<size_t>(page.members.size(), kMaxRecentMemberCount));
  }
  for (GroupMemberInfo& member : page.members) {
    // With 990 members collected, a page of 30 adds its first 10 and the rest are dropped.
    if (room->refreshed.size() >= kMaxRecentMemberCount)
      break;
    member.group_id = group_id;
    room->refreshed.push_back(std::move(member));
  }
  ++room->pages;
  if (!page.complete) {
    // Reaching a bound before the last page is not a failure: what was collected goes on to the id
    // conversion and is answered as a success.
    if (room->pages < kMaxRecentMemberPages &&
        room->refreshed.size() < kMaxRecentMemberCount) {
      RequestRecentMemberList(*room, page.next_sequence);
      return;
    }
    JOV_LOG(kWarn, FormatString("recent members of %s end after %u pages and "
                                "%zu members",
                                group_id.c_str(), room->pages,
                                room->refreshed.size()));
  }
  std::set<uint64_t> tiny_ids;
  for (const GroupMemberInfo& member : room->refreshed)
    tiny_ids.insert(member.tiny_id);
  // refresh_id stays set during the conversion, so new calls still wait and new notices are still
  // saved.
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&AVChatRoomLogic::HandleIDConvertResponse,
                       weak_factory_.GetWeakPtr(), group_id, refresh_id));
}

void AVChatRoomLogic::HandleIDConvertResponse(
    std::string group_id,
    uint64_t refresh_id,
    const std::map<uint64_t, std::string>& ids) {
  Room* room = FindRoom(group_id);
  // Checked anew, since the room may have been left, or left and entered again, during the
  // conversion.
  if (!room || room->refresh_id != refresh_id)
    return;
  for (GroupMemberInfo& member : room->refreshed) {
    auto it = ids.find(member.tiny_id);
    // A member whose tiny id is not in the map keeps the user id it was decoded with.
    if (it != ids.end())
      member.user_id = it->second;
  }
  // The notices are replayed in arrival order on the new list: B, C with a join of A and then a
  // leave of B ends as A, C.
  room->recent_members = std::move(room->refreshed);
  // Joins and leaves told while the list was fetched are not lost.
  for (const Notice& notice : room->notices) {
    if (notice.first)
      ApplyJoin(room, notice.second);
    else
      ApplyLeave(room, notice.second);
  }
  FinishRefresh(room, 0, kOKMessage);
}

void AVChatRoomLogic::FinishRefresh(Room* room,
                                    int code,
                                    const std::string& message) {
  // If the last good request was at 1000 and one started at 1040 fails, the time returns to 1000,
  // so a call at 1041 asks again.
  if (code != 0) {
    // The list stays as it was and the next call asks again.
    room->last_request_time = room->request_time_before;
  }
  // The refresh is marked as ended before any caller runs, so a call made from a callback is
  // judged afresh and does not queue behind a finished refresh.
  room->refresh_id = 0;
  room->refreshed.clear();
  room->notices.clear();
  const std::vector<Waiter> waiting = std::move(room->waiting);
  room->waiting.clear();
  std::vector<std::pair<
      CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>,
      std::vector<GroupMemberInfo>>>
      answers;
  // The answers are all built before the first caller runs, so each waiter gets the same state of
  // the list, seen through its own filter.
  for (const Waiter& waiter : waiting) {
    answers.emplace_back(waiter.completion,
                         code == 0 ? NotifyResult(*room, waiter.filter)
                                   : std::vector<GroupMemberInfo>());
  }
  // |room| may go while the callers run.
  for (const auto& [completion, members] : answers) {
    completions_.Answer<const uint64_t&, const std::vector<GroupMemberInfo>&>(
        completion, code, message, uint64_t{0}, members);
  }
}

std::vector<GroupMemberInfo> AVChatRoomLogic::NotifyResult(
    const Room& room,
    GroupMemberFilterFlag filter) const {
  std::vector<GroupMemberInfo> result;
  const GroupMemberInfo& owner = room.owner;
  // The owner is listed once it is known.
  const bool owner_known = !owner.user_id.empty();
  if (owner_known && (filter == GroupMemberFilterFlag::kOwner ||
                      filter == GroupMemberFilterFlag::kAll)) {
    result.push_back(owner);
  }
  if (filter == GroupMemberFilterFlag::kCommon ||
      filter == GroupMemberFilterFlag::kAll) {
    for (const GroupMemberInfo& member : room.recent_members) {
      // The owner is left out of the members once known, so filter kAll does not list it twice and
      // kCommon does not list it at all. Until then an owner among the recent members appears as
      // an ordinary one.
      if (!owner_known || member.user_id != owner.user_id)
        result.push_back(member);
    }
  }
  return result;
}

// ---- Member lookups ----

void AVChatRoomLogic::GetRecentMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    MembersCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const Room* room = FindRoom(group_id);
  if (!room) {
    LogRoomNotExist(group_id);
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "avchatroom not exist",
                            std::vector<GroupMemberInfo>());
    return;
  }
  std::vector<GroupMemberInfo> result;
  // Records come in the order asked. Ids that are not found are skipped, so the result can be
  // shorter than user_ids and its positions need not match. No refresh is started, and the owner's
  // own record is preferred to a recent member's.
  for (const std::string& user_id : user_ids) {
    if (!room->owner.user_id.empty() && user_id == room->owner.user_id) {
      result.push_back(room->owner);
      continue;
    }
    auto it = std::find_if(
        room->recent_members.begin(), room->recent_members.end(),
        [&](const GroupMemberInfo& m) { return m.user_id == user_id; });
    if (it != room->recent_members.end())
      result.push_back(*it);
  }
  std::move(callback).Run(0, kOKMessage, result);
}

// ---- Online member count ----

void AVChatRoomLogic::GetOnlineMemberCount(const std::string& group_id,
                                           CountCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const Room* room = FindRoom(group_id);
  if (!room) {
    JOV_LOG(kError, FormatString("can not find avchatroom, group_id:%s",
                                 group_id.c_str()));
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kRoomNotFound, 0);
    return;
  }
  // After a count at 2000, calls up to 2059 are answered from memory and one at 2060 asks. Calls
  // do not share a request here: each one made before the reply sends its own.
  if (NowSeconds() <
      room->online_count_update_time + kOnlineMemberCountInterval) {
    std::move(callback).Run(0, kOKMessage, room->online_member_count);
    return;
  }
  const auto completion = completions_.Hold(std::move(callback));
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetOnlineMemberCountRequest(group_id);
  services_->Send(
      kGetOnlineMemberCountCommand, std::move(*body),
      imbase::BindOnce(&AVChatRoomLogic::HandleOnlineMemberCountResponse,
                       weak_factory_.GetWeakPtr(), group_id, completion));
}

void AVChatRoomLogic::HandleOnlineMemberCountResponse(
    std::string group_id,
    CompletionId<uint32_t> completion,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  uint32_t count = 0;
  uint32_t second_value = 0;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeGetOnlineMemberCountResponse(body, &count,
                                                     &second_value);
  });
  // A failure leaves the stored count and its time alone, so the next call asks again.
  if (outcome.code != 0) {
    completions_.Answer<uint32_t>(completion, outcome.code, outcome.message,
                                  0u);
    return;
  }
  // Does nothing if the room was left meanwhile, but the caller still gets the count from the
  // reply.
  UpdateOnlineMemberCount(group_id, count, second_value);
  completions_.Answer<uint32_t>(completion, 0, outcome.message, count);
}

void AVChatRoomLogic::UpdateOnlineMemberCount(const std::string& group_id,
                                              uint32_t count,
                                              uint32_t second_value) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Room* room = FindRoom(group_id);
  if (!room)
    return;
  room->online_member_count = count;
  // Taking the time along with the count is what restarts the interval, whoever supplied the
  // count.
  room->online_count_update_time = NowSeconds();
}

}  // namespace group
}  // namespace im
