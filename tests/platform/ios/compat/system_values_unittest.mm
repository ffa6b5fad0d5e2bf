// The stand-ins that answer a value read from the system: their Linux forms
// and the values tests set in their place.

#import <Foundation/Foundation.h>

#include <sys/utsname.h>

#include <regex>
#include <string>

#include "gtest/gtest.h"
#include "platform/ios/compat/machine_id.h"
#import "platform/ios/compat/random_source.h"
#include "platform/ios/compat/telephony_provider.h"
#import "platform/ios/compat/wifi_info_provider.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using SystemValuesTest = testing::ObjCTest;

TEST_F(SystemValuesTest, MachineIdIsTheKernelsMachineName) {
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  EXPECT_EQ(std::string(names.machine), MachineId());

  SetMachineIdForTesting(std::string("iPhone13,2"));
  EXPECT_EQ("iPhone13,2", MachineId());
  SetMachineIdForTesting(std::nullopt);
  EXPECT_EQ(std::nullopt, MachineId());
  ClearMachineIdForTesting();
  EXPECT_EQ(std::string(names.machine), MachineId());
}

TEST_F(SystemValuesTest, LinuxHasNoCellularRadioOrCarrier) {
  TelephonyState state = CurrentTelephonyState();
  EXPECT_EQ(RadioAccessTechnology::kNone, state.radio);
  EXPECT_FALSE(state.carrier);

  TelephonyState set;
  set.radio = RadioAccessTechnology::kLTE;
  set.carrier = Carrier{std::string("Carrier"), std::string("cn")};
  SetTelephonyStateForTesting(set);
  state = CurrentTelephonyState();
  EXPECT_EQ(RadioAccessTechnology::kLTE, state.radio);
  ASSERT_TRUE(state.carrier);
  EXPECT_EQ("Carrier", state.carrier->name);
  ClearTelephonyStateForTesting();
  EXPECT_EQ(RadioAccessTechnology::kNone, CurrentTelephonyState().radio);
}

// The machine running the tests may have Wi-Fi interfaces or not; either
// way every entry is a dictionary whose "SSID", if any, is a string.
TEST_F(SystemValuesTest, WifiInfoListsOneDictionaryPerInterface) {
  NSArray* list = CurrentWifiInfo();
  ASSERT_NE(nil, list);
  for (id entry in list) {
    ASSERT_TRUE([entry isKindOfClass:[NSDictionary class]]);
    id ssid = [entry objectForKey:@"SSID"];
    EXPECT_TRUE(ssid == nil || [ssid isKindOfClass:[NSString class]]);
  }

  NSArray* set =
      [NSArray arrayWithObjects:[NSDictionary dictionary],
                                [NSDictionary dictionaryWithObject:@"home"
                                                            forKey:@"SSID"],
                                nil];
  SetWifiInfoForTesting(set);
  EXPECT_NSEQ(set, CurrentWifiInfo());
  SetWifiInfoForTesting(nil);
  EXPECT_EQ([list count], [CurrentWifiInfo() count]);
}

TEST_F(SystemValuesTest, SystemRandomSourceMakesUpperCaseUuids) {
  RandomSource* random = RandomSource::Get();
  NSString* first = random->CreateUUIDString();
  NSString* second = random->CreateUUIDString();
  const std::regex kUuid(
      "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match([first UTF8String], kUuid))
      << [first UTF8String];
  EXPECT_FALSE([first isEqualToString:second]);
}

}  // namespace
}  // namespace compat
}  // namespace jov
