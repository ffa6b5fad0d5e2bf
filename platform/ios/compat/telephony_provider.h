#ifndef PLATFORM_IOS_COMPAT_TELEPHONY_PROVIDER_H_
#define PLATFORM_IOS_COMPAT_TELEPHONY_PROVIDER_H_

#include <optional>
#include <string>

// The cellular radio and the subscriber's carrier, in place of
// CoreTelephony's CTTelephonyNetworkInfo and CTCarrier. Linux hosts have no
// cellular modem this library can ask, so the production form reports no
// radio and no carrier.

namespace jov {
namespace compat {

// The radio access technologies CoreTelephony names.
enum class RadioAccessTechnology {
  kNone,  // No cellular radio, or none in use.
  kGPRS,
  kEdge,
  kWCDMA,
  kHSDPA,
  kHSUPA,
  kCDMA1x,
  kCDMAEVDORev0,
  kCDMAEVDORevA,
  kCDMAEVDORevB,
  kEHRPD,
  kLTE,
  kOther,  // A technology without a name here (a newer one).
};

struct Carrier {
  std::optional<std::string> name;
  // Missing when there is no SIM card.
  std::optional<std::string> iso_country_code;
};

struct TelephonyState {
  RadioAccessTechnology radio = RadioAccessTechnology::kNone;
  std::optional<Carrier> carrier;  // The subscriber's cellular provider.
};

TelephonyState CurrentTelephonyState();

void SetTelephonyStateForTesting(TelephonyState state);
void ClearTelephonyStateForTesting();

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_TELEPHONY_PROVIDER_H_
