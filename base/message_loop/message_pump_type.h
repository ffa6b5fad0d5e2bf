#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_TYPE_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_TYPE_H_

namespace imbase {

// The kind of pump a thread runs; MessagePump::Create() says which pump each
// value yields.
enum class MessagePumpType {
  // A run-loop pump.
  DEFAULT = 0,
  // Only from an installed user-interface pump factory; none is installed.
  UI = 1,
  // A pump from the factory in the thread's options.
  CUSTOM = 2,
  // A run-loop pump that also watches file descriptors.
  IO = 3,
  // The run-loop pump that runs its loop one source at a time.
  NS_RUNLOOP = 4,
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_TYPE_H_
