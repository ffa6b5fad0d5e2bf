#include "base/message_loop/message_pump.h"

#include "base/logging.h"
#include "base/message_loop/message_pump_io_ios.h"
#include "base/message_loop/message_pump_run_loop.h"

namespace imbase {

// static
std::unique_ptr<MessagePump> MessagePump::Create(MessagePumpType type) {
  switch (type) {
    case MessagePumpType::DEFAULT:
      return std::make_unique<MessagePumpCFRunLoop>();
    case MessagePumpType::UI:
      // Only an installed user-interface pump factory could make one, and
      // none is ever installed.
      return nullptr;
    case MessagePumpType::CUSTOM:
      // Custom pumps come only from the factory in a thread's options.
      NOTREACHED();
      return nullptr;
    case MessagePumpType::IO:
      return std::make_unique<MessagePumpIOSForIO>();
    case MessagePumpType::NS_RUNLOOP:
      return std::make_unique<MessagePumpNSRunLoop>();
  }
  // A value outside the enumeration stops the process at once.
  __builtin_trap();
}

}  // namespace imbase
