/*
 * Fills in shared conversation records in two passes, one for C2C and one for group records, each
 * ending in a last-message look-up per record. A run's state sits in one RequestTask, which the
 * bound callbacks keep alive between steps. The passes do not wait for each other: each asks its
 * delegate for the brief infos, copies them into the records by id, then starts the look-ups. Only
 * the look-up answers are counted, and when the count equals the size of the task's list the
 * caller's callback runs with that list.
 */
#include "core/module/conversation/conversation_info_supplement.h"

#include <set>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;

bool IsC2C(const Conversation& conversation) {
  return conversation.conversation_type == ConversationType::kC2C;
}

bool IsGroup(const Conversation& conversation) {
  return conversation.conversation_type == ConversationType::kGroup;
}

}  // namespace

ConversationInfoSupplement::RequestTask::RequestTask() = default;
ConversationInfoSupplement::RequestTask::~RequestTask() = default;

ConversationInfoSupplement::ConversationInfoSupplement() {
  // The checker binds to the sequence of the first checked call, so the object may be constructed
  // on a different one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConversationInfoSupplement::~ConversationInfoSupplement() = default;

void ConversationInfoSupplement::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void ConversationInfoSupplement::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
}

void ConversationInfoSupplement::SetMessageDelegate(
    IMessageDelegate* delegate) {
  message_delegate_ = delegate;
}

// Filters the list into a new task and starts both passes. Each call has its own task, so
// overlapping runs keep separate counts and callbacks, though they may write to the same shared
// records.
void ConversationInfoSupplement::SupplyConversationInfo(
    const ConversationList& conversations,
    bool from_storage,
    SupplyCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (conversations.empty()) {
    // Nothing to complete: normal, not a fault.
    JOV_LOG(kInfo, "invalid param");
    std::move(callback).Run(conversations);
    return;
  }
  // All three delegates are required even when the list holds only one kind of conversation.
  if (!relationship_delegate_ || !group_delegate_ || !message_delegate_) {
    JOV_LOG(kError, "invalid delegate");
    std::move(callback).Run(conversations);
    return;
  }
  auto task = std::make_shared<RequestTask>();
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (!conversation)
      continue;
    // Records of another type or without an id are dropped here. No pass would look up their last
    // message, so counting them in the list would keep the run from ever finishing.
    if ((IsC2C(*conversation) && !conversation->c2c_user_id.empty()) ||
        (IsGroup(*conversation) && !conversation->group_id.empty())) {
      task->conversation_list.push_back(conversation);
    }
  }
  if (task->conversation_list.empty()) {
    JOV_LOG(kInfo, "no c2c conversation or group conversation");
    std::move(callback).Run(conversations);
    return;
  }
  // The flag and the callback must be in the task before the passes start, so that an answer
  // arriving within a delegate call finds them set.
  task->from_storage = from_storage;
  task->callback = std::move(callback);
  SupplyC2CUserInfo(task);
  SupplyGroupInfo(task);
}

// Does the C2C pass: receive options come back directly from the call and are written first, the
// user infos arrive later in HandleC2CUserInfoResponse.
void ConversationInfoSupplement::SupplyC2CUserInfo(TaskPtr task) {
  std::vector<std::string> user_ids;
  std::set<std::string> user_id_set;
  for (const std::shared_ptr<Conversation>& conversation :
       task->conversation_list) {
    if (IsC2C(*conversation)) {
      user_ids.push_back(conversation->c2c_user_id);
      user_id_set.insert(conversation->c2c_user_id);
    }
  }
  // Returning early leaves the count right, since a list without C2C records has no look-ups due
  // from this pass.
  if (user_ids.empty())
    return;
  const std::map<std::string, UserMessageReceiveOption> options =
      relationship_delegate_->QueryUserReceiveMessageOption(user_id_set);
  for (const std::shared_ptr<Conversation>& conversation :
       task->conversation_list) {
    if (!IsC2C(*conversation))
      continue;
    auto it = options.find(conversation->c2c_user_id);
    // A peer without an entry keeps the option its record already had.
    if (it != options.end()) {
      conversation->c2c_receive_message_option =
          static_cast<int32_t>(it->second);
    }
  }
  relationship_delegate_->AsynchronizeGetBriefUserInfo(
      user_ids, true,
      imbase::BindOnce(&ConversationInfoSupplement::HandleC2CUserInfoResponse,
                       AsWeakPtr(), task));
}

// The code is not examined: after a failed query the records not found in the map keep their
// fields, and the last-message look-ups still start, as the run can't finish without them.
void ConversationInfoSupplement::HandleC2CUserInfoResponse(
    TaskPtr task,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const std::shared_ptr<Conversation>& conversation :
       task->conversation_list) {
    if (!IsC2C(*conversation))
      continue;
    auto it = infos.find(conversation->c2c_user_id);
    if (it == infos.end())
      continue;
    conversation->c2c_tiny_id = it->second.tiny_id;
    conversation->c2c_remark = it->second.friend_remark;
    conversation->c2c_nickname = it->second.nick_name;
    conversation->c2c_face_url = it->second.face_url;
  }
  // The list may change under the answers that follow; walk a copy.
  const ConversationList conversations = task->conversation_list;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (IsC2C(*conversation))
      SupplyLastMessage(task, conversation);
  }
}

void ConversationInfoSupplement::SupplyGroupInfo(TaskPtr task) {
  std::vector<std::string> group_ids;
  for (const std::shared_ptr<Conversation>& conversation :
       task->conversation_list) {
    if (IsGroup(*conversation))
      group_ids.push_back(conversation->group_id);
  }
  if (group_ids.empty())
    return;
  group_delegate_->GetBriefGroupInfo(
      group_ids, false,
      imbase::BindOnce(&ConversationInfoSupplement::HandleGroupInfoResponse,
                       AsWeakPtr(), task));
}

// Goes on to the last messages whatever the code, as the C2C handler does.
void ConversationInfoSupplement::HandleGroupInfoResponse(
    TaskPtr task,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefGroupInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const std::shared_ptr<Conversation>& conversation :
       task->conversation_list) {
    if (!IsGroup(*conversation))
      continue;
    auto it = infos.find(conversation->group_id);
    if (it == infos.end())
      continue;
    const BriefGroupInfo& info = it->second;
    conversation->group_name = info.group_name;
    conversation->group_type = info.group_type;
    conversation->group_face_url = info.face_url;
    conversation->group_message_receive_option =
        static_cast<int32_t>(info.message_receive_option);
    // Names, type, face and receive option are refreshed for stored records too; only what follows
    // is reserved for records that are not stored.
    if (task->from_storage)
      continue;
    // The info carries the sequence the next message will get, so the latest is one less. Zero is
    // kept at zero, because the unsigned subtraction would wrap to a huge sequence.
    const uint64_t latest =
        info.next_message_sequence == 0 ? 0 : info.next_message_sequence - 1;
    conversation->group_latest_sequence = latest;
    conversation->group_read_sequence = info.read_sequence;
    conversation->group_ignored_unread_count = info.excluded_unread_count;
    conversation->message_revoke_timestamp = info.message_revoke_timestamp;
    // With next sequence 101, read sequence 90 and 3 excluded messages, latest is 100 and counted
    // is 93, which gives 7 unread. When counted exceeds latest, the subtraction would wrap, so the
    // record's unread count is left as it was.
    const uint64_t counted = info.read_sequence + info.excluded_unread_count;
    if (latest >= counted)
      conversation->unread_message_count = latest - counted;
  }
  const ConversationList conversations = task->conversation_list;
  for (const std::shared_ptr<Conversation>& conversation : conversations) {
    if (IsGroup(*conversation))
      SupplyLastMessage(task, conversation);
  }
}

void ConversationInfoSupplement::SupplyLastMessage(
    TaskPtr task,
    std::shared_ptr<Conversation> conversation) {
  // The record is bound into the callback, so each answer reaches its own record in whatever order
  // they come.
  auto done =
      imbase::BindOnce(&ConversationInfoSupplement::HandleLastMessageResponse,
                       AsWeakPtr(), task, conversation);
  if (IsC2C(*conversation)) {
    message_delegate_->GetC2CLastLocalMessage(conversation->c2c_user_id,
                                              std::move(done));
  } else if (IsGroup(*conversation)) {
    message_delegate_->GetGroupLastLocalMessage(conversation->group_id,
                                                std::move(done));
  } else {
    JOV_LOG(kError, "Unexpected");
    // Both callers check the type first; answering here anyway keeps the count of one answer per
    // record.
    std::move(done).Run(0, std::string(), nullptr);
  }
}

void ConversationInfoSupplement::HandleLastMessageResponse(
    TaskPtr task,
    std::shared_ptr<Conversation> conversation,
    const int& code,
    const std::string& message,
    std::shared_ptr<Message> last_message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A conversation without a stored message has no last message, which is
  // no failure; nor is a look-up cut short, logged once for the run.
  const bool cut_short = IsCutShort(code, message);
  if (code != 0 && !(cut_short && task->cut_short_logged)) {
    // Only a cut-short look-up sets the flag, so other failures are each still logged, before or
    // after it.
    task->cut_short_logged = task->cut_short_logged || cut_short;
    LogFailureLine(
        code, message,
        FormatString("conversation key:%s|error code:%d|error message:%s",
                     conversation->GetConversationKey().ToString().c_str(),
                     code, message.c_str()),
        code == common::ERR_NOT_FOUND ? LogLevel::kInfo : LogLevel::kError);
  }
  // Assigned on failure too, so a null answer clears a last message the record held before.
  conversation->last_message = std::move(last_message);
  // Failed look-ups count as well; one left out would keep the callback from running.
  ++task->supply_complete_count;
  if (task->supply_complete_count == task->conversation_list.size())
    NotifyResult(task);
}

void ConversationInfoSupplement::NotifyResult(TaskPtr task) {
  if (task->callback.is_null())
    return;
  // Running a moved once-callback uses it up, which is why the null check comes first.
  std::move(task->callback).Run(task->conversation_list);
}

}  // namespace conversation
}  // namespace im
