/*
 * Translates group options between the interface's enumerations and the service's numbers,
 * prepares local search input and writes the module's error lines. The functions hold no state.
 * Each FromWire switch mirrors its ToWire switch, so a new option needs a case in both or it will
 * not survive the round trip.
 */
#include "core/module/group/group_util.h"

#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

uint32_t GroupAddOptionToWire(GroupAddOption option) {
  switch (option) {
    case GroupAddOption::kForbidAny:
      return 0;
    case GroupAddOption::kNeedAuthentication:
      return 1;
    case GroupAddOption::kAllowAny:
      return 2;
  }
  // Reached by a value outside the three cases, such as the 0 that GroupAddOptionFromWire gives
  // for an unknown number, so that value never goes out as a valid option.
  return 0xFFFFFFFFu;
}

GroupAddOption GroupAddOptionFromWire(uint32_t value) {
  switch (value) {
    case 0:
      return GroupAddOption::kForbidAny;
    case 1:
      return GroupAddOption::kNeedAuthentication;
    case 2:
      return GroupAddOption::kAllowAny;
  }
  return GroupAddOption{};
}

uint32_t GroupMessageReceiveOptionToWire(GroupMessageReceiveOption option) {
  switch (option) {
    case GroupMessageReceiveOption::kAutoReceive:
      return 0;
    case GroupMessageReceiveOption::kNotReceive:
      return 1;
    case GroupMessageReceiveOption::kReceiveWithNoOfflinePush:
      return 2;
  }
  return 0xFFFFFFFFu;
}

GroupMessageReceiveOption GroupMessageReceiveOptionFromWire(uint32_t value) {
  switch (value) {
    case 0:
      return GroupMessageReceiveOption::kAutoReceive;
    case 1:
      return GroupMessageReceiveOption::kNotReceive;
    case 2:
      return GroupMessageReceiveOption::kReceiveWithNoOfflinePush;
  }
  return GroupMessageReceiveOption{};
}

std::vector<std::string> TrimKeywords(
    const std::vector<std::string>& keywords) {
  std::vector<std::string> trimmed;
  // Order and duplicates are kept: " a ", " " and "a" give "a", "a".
  for (const std::string& keyword : keywords) {
    std::string text = common::util::TrimString(keyword);
    if (!text.empty())
      trimmed.push_back(std::move(text));
  }
  return trimmed;
}

// Repeated fields do no harm and an empty list gives 0: fields 1, 4 and 4 make 5.
uint32_t SearchFieldMask(const std::vector<uint32_t>& fields) {
  uint32_t mask = 0;
  for (uint32_t field : fields)
    mask |= field;
  return mask;
}

// The location comes in as arguments because the header's defaults are filled in at the call site;
// taking it here would name this function instead.
void LogInvalidParams(const char* file, const char* function, int line) {
  common::Logger::GetInstance()->WriteLog(LogLevel::kError, file, function,
                                          line, kInvalidParamsMessage);
}

void LogGroupError(int code,
                   const std::string& message,
                   const char* file,
                   const char* function,
                   int line) {
  LogFailureLine(code, message,
                 common::util::FormatString("error_code:%d|error_message:%s",
                                            code, message.c_str()),
                 LogLevel::kError, file, function, line);
}

}  // namespace group
}  // namespace im
