/*
 * Answers the state set for testing while there is one, else a default TelephonyState, whose radio
 * is kNone and whose carrier is missing; the override lives in one function-local static.
 */
#include "platform/ios/compat/telephony_provider.h"

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

Override<TelephonyState>& TestState() {
  static imbase::NoDestructor<Override<TelephonyState>> state;
  return *state;
}

}  // namespace

TelephonyState CurrentTelephonyState() {
  if (auto set = TestState().Get())
    return *set;
  return TelephonyState();
}

void SetTelephonyStateForTesting(TelephonyState state) {
  TestState().Set(std::move(state));
}

void ClearTelephonyStateForTesting() {
  TestState().Clear();
}

}  // namespace compat
}  // namespace jov
