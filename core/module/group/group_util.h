#ifndef CORE_MODULE_GROUP_GROUP_UTIL_H_
#define CORE_MODULE_GROUP_GROUP_UTIL_H_

#include <stdint.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/jov_error_code.h"
#include "core/include/im_def.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/service_codes.h"

// Constants and conversions the components of the group module share.

namespace im {
namespace group {

// The service's name of the group type the interface calls "Meeting".
inline constexpr char kGroupTypeChatRoom[] = "ChatRoom";

// Codes the service answers that the module acts on, besides those of
// service_codes.h.
// A group creation was accepted; the group exists.
inline constexpr int kServerCreateGroupAccepted = 10025;

// The module's own codes in the service's range.
// A member change names a user whose tiny id is unknown.
inline constexpr int kGroupMemberIDConvertFailed = 10012;
// The live-broadcast room was left while its members were being fetched.
inline constexpr int kAVChatRoomNotFound = 10015;

// The message of the answer to arguments that do not do.
inline constexpr char kInvalidParamsMessage[] = "invalid params";

// The message of every success.
inline constexpr char kOKMessage[] = "OK";

// The message of the completions still waiting when the module stops for a
// logout (code 6222).
inline constexpr char kAbortedByUninitMessage[] =
    "group request aborted by logout";

// Ids one profile, public profile or storage read names at most.
inline constexpr size_t kMaxGroupIDsPerRequest = 50;

// Group add option to the service's value: 1, 2, 3 go as 0, 1, 2; any
// other option as 4294967295.
uint32_t GroupAddOptionToWire(GroupAddOption option);
// The service's value back: 0, 1, 2 read as 1, 2, 3; any other as 0.
GroupAddOption GroupAddOptionFromWire(uint32_t value);
// Message receive option to the service's value: 1, 2, 3 go as 0, 1, 2;
// any other as 4294967295.
uint32_t GroupMessageReceiveOptionToWire(GroupMessageReceiveOption option);
// 0, 1, 2 read as 1, 2, 3; any other as 0.
GroupMessageReceiveOption GroupMessageReceiveOptionFromWire(uint32_t value);

// The keywords of a local search trimmed of leading and trailing spaces,
// without those left empty.
std::vector<std::string> TrimKeywords(const std::vector<std::string>& keywords);
// The OR of the search fields.
uint32_t SearchFieldMask(const std::vector<uint32_t>& fields);

// Logs "invalid params" at error level (under the caller) and answers
// 6017 "invalid params" with empty results.
void LogInvalidParams(const char* file = __builtin_FILE(),
                      const char* function = __builtin_FUNCTION(),
                      int line = __builtin_LINE());
template <typename... Results>
void AnswerInvalidParams(GroupCallback<Results...> callback,
                         const char* file = __builtin_FILE(),
                         const char* function = __builtin_FUNCTION(),
                         int line = __builtin_LINE()) {
  LogInvalidParams(file, function, line);
  std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidParamsMessage,
                          std::remove_cvref_t<Results>()...);
}

// Logs "error_code:%d|error_message:%s" at error level, under the caller;
// at info level for work cut short (IsCutShort), which is no failure.
void LogGroupError(int code,
                   const std::string& message,
                   const char* file = __builtin_FILE(),
                   const char* function = __builtin_FUNCTION(),
                   int line = __builtin_LINE());

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_UTIL_H_
