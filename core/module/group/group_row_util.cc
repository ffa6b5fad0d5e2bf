/*
 * Starts writes on the user's database without making the caller wait, and logs those that fail.
 */
#include "core/module/group/group_row_util.h"

#include <utility>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace group {

namespace {

void LogWriteFailure(const char* operation,
                     const int& code,
                     const std::string& message) {
  if (code != 0) {
    JOV_LOG(kError, common::util::FormatString(
                        "%s failed, error_code:%d|error_message:%s", operation,
                        code, message.c_str()));
  }
}

}  // namespace

// |operation| is bound as a bare pointer and read once the write completes, so pass a string
// literal or another string that lives that long.
void ExecuteWrite(GroupServices* services,
                  const char* operation,
                  const std::string& sql,
                  imbase::Value bound) {
  services->Execute(sql, std::move(bound),
                    imbase::BindOnce(&LogWriteFailure, operation));
}

}  // namespace group
}  // namespace im
