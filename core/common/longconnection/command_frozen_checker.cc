/*
 * Remembers the latest freeze order for each command and tells whether a command is frozen now.
 * Receive() decodes a push and stores its end time; Check() compares that with the same clock and
 * drops an expired entry when it is asked about. No timer clears the map.
 */
#include "core/common/longconnection/command_frozen_checker.h"

#include <algorithm>

#include "core/common/log/logger.h"
#include "core/common/longconnection/codec/command_frozen_codec.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

// Only a starting value from the real clock; Receive() overwrites it with |clock_| time before
// storing.
CommandFrozenChecker::FrozenInfo::FrozenInfo()
    : end_time(imbase::TimeTicks::Now()) {}
CommandFrozenChecker::FrozenInfo::FrozenInfo(const FrozenInfo& other) = default;
CommandFrozenChecker::FrozenInfo& CommandFrozenChecker::FrozenInfo::operator=(
    const FrozenInfo& other) = default;
CommandFrozenChecker::FrozenInfo::~FrozenInfo() = default;

CommandFrozenChecker::CommandFrozenChecker(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()) {
  // Lets the object be built on another sequence than the one that later calls it; the first
  // checked call binds it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

CommandFrozenChecker::~CommandFrozenChecker() = default;

void CommandFrozenChecker::Receive(const basic::YRCopyOnWriteBuffer& buffer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  FrozenInfo info;
  int32_t seconds = 0;
  int32_t error_code = 0;
  if (!CommandFrozenCodec().Decode(buffer, info.command, seconds, error_code,
                                   info.error_message)) {
    JOV_LOG(kError, "overload buffer decode failed");
    return;
  }
  JOV_LOG(kWarn,
          util::FormatString("overload command:%s|frozen_seconds:%ds|error_"
                             "code:%d|error_message:%s",
                             util::EscapeForLog(info.command).c_str(), seconds,
                             error_code,
                             util::EscapeForLog(info.error_message).c_str()));
  // A zero or negative time ends the freeze at once, so such an order lifts an earlier one for the
  // command.
  seconds = std::clamp(seconds, 0, kMaxFrozenSeconds);
  info.end_time = clock_->NowTicks() + imbase::TimeDelta::FromSeconds(seconds);
  info.error_code = error_code;
  // Replaces rather than extends: a 10-second order cuts short a running 60-second one.
  frozen_[info.command] = info;
}

bool CommandFrozenChecker::Check(const std::string& command,
                                 int& error_code,
                                 std::string& error_message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto it = frozen_.find(command);
  if (it == frozen_.end())
    return false;
  // The end itself is no longer frozen: 30 seconds ordered at 100 holds until just before 130.
  if (clock_->NowTicks() < it->second.end_time) {
    error_code = it->second.error_code;
    error_message = it->second.error_message;
    return true;
  }
  frozen_.erase(it);
  return false;
}

}  // namespace common
}  // namespace im
