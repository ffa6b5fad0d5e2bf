#ifndef CORE_COMMON_LONGCONNECTION_COMMAND_FROZEN_CHECKER_H_
#define CORE_COMMON_LONGCONNECTION_COMMAND_FROZEN_CHECKER_H_

#include <stdint.h>

#include <map>
#include <string>

#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace common {

// The service's freeze orders: while an order for a command runs, requests
// with that command are answered locally with the order's code and message
// instead of being sent. Orders come from the push "OverLoadPush.notify2",
// last at most 1800 seconds, replace earlier orders for the same command and
// are not persisted. Logic thread only.
class CommandFrozenChecker {
 public:
  static constexpr int32_t kMaxFrozenSeconds = 1800;

  class FrozenInfo {
   public:
    FrozenInfo();
    FrozenInfo(const FrozenInfo& other);
    FrozenInfo& operator=(const FrozenInfo& other);
    virtual ~FrozenInfo();

    std::string command;
    imbase::TimeTicks end_time;
    int error_code = 0;
    std::string error_message;
  };

  // |clock| must outlive the checker; null means the real monotonic clock.
  explicit CommandFrozenChecker(const imbase::TickClock* clock = nullptr);
  CommandFrozenChecker(const CommandFrozenChecker&) = delete;
  CommandFrozenChecker& operator=(const CommandFrozenChecker&) = delete;
  virtual ~CommandFrozenChecker();

  // Applies one freeze order (the push's body). A body that does not decode
  // is logged and ignored.
  void Receive(const basic::YRCopyOnWriteBuffer& buffer);

  // True while |command| (exact, case-sensitive) is frozen, with the order's
  // code and message. An expired order is removed; from its end time on the
  // command is free.
  bool Check(const std::string& command,
             int& error_code,
             std::string& error_message);

 private:
  const imbase::TickClock* clock_;
  std::map<std::string, FrozenInfo> frozen_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_COMMAND_FROZEN_CHECKER_H_
