/*
 * Gives the relationship components a common way to log failures, build request packets, match
 * user ids with tiny ids and bound paged reads. NameTinyIDs prepares the ids for a request and the
 * reverse map, which NameResults then uses to put user ids on the results.
 */
#include "core/module/relationship/relationship_util.h"

#include <utility>

#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace relationship {

void LogErrorCode(int code, const std::string& message) {
  LogFailureLine(code, message,
                 common::util::FormatString("error_code:%d|error_message:%s",
                                            code, message.c_str()));
}

bool IsInOwnFriendList(RelationType relation) {
  return relation == RelationType::kInMyFriendList ||
         relation == RelationType::kBothFriend;
}

std::unique_ptr<common::Packet> MakePacket(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  // The content is moved out of the buffer, whose emptied shell is freed on return; without a body
  // the packet carries the command alone.
  if (body)
    packet->SetData(std::move(*body));
  return packet;
}

NamedTinyIDs NameTinyIDs(const std::map<std::string, uint64_t>& ids) {
  NamedTinyIDs named;
  for (const auto& [user_id, tiny_id] : ids) {
    named.tiny_ids.push_back(tiny_id);
    // Should two user ids share a tiny id, the later one in user id order stays here, while
    // tiny_ids lists the number twice.
    named.users[tiny_id] = user_id;
  }
  return named;
}

std::vector<std::string> NameResults(
    const std::map<uint64_t, std::string>& users,
    std::vector<FriendOperationResult>* results) {
  std::vector<std::string> succeeded;
  for (FriendOperationResult& result : *results) {
    auto found = users.find(result.tiny_id);
    // A result with an unknown tiny id keeps its user_id as it was and is not reported as
    // succeeded, even with code 0.
    if (found == users.end())
      continue;
    result.user_id = found->second;
    if (result.result_code == 0)
      succeeded.push_back(found->second);
  }
  return succeeded;
}

void LogError(const std::string& text) {
  JOV_LOG(kError, text);
}

bool PagedRead::MayFollow(uint64_t start_index, uint64_t next_start_index) {
  // From start 100, a next index of 100 or 40 is refused, as is 0, so the caller has to recognise
  // the end of the list before asking. Start counts the first page, so 999 further pages pass and
  // the next is refused.
  if (next_start_index <= start_index || pages_ >= kMaxPages) {
    LogError(kPagesDoNotEnd);
    return false;
  }
  ++pages_;
  return true;
}

}  // namespace relationship
}  // namespace im
