#import "platform/ios/src/jov_terminal_info.h"

#import <Foundation/Foundation.h>

#include <sys/utsname.h>

#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/compat/device.h"
#include "platform/ios/compat/machine_id.h"
#import "platform/ios/compat/random_source.h"
#include "platform/ios/compat/usage_source.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using imbase::TimeDelta;

class FixedRandomSource : public compat::RandomSource {
 public:
  uint32_t CryptoRandom32() override { return 4000000000u; }
  long Random() override { return 7; }
  NSString* CreateUUIDString() override {
    return @"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  }
};

class FakeUsageSource : public compat::UsageSource {
 public:
  std::optional<uint64_t> MemoryFootprintBytes() override { return memory; }
  std::optional<int> ProcessorCount() override { return processors; }
  std::optional<std::vector<compat::ThreadUsage>> ThreadUsages() override {
    ++thread_reads;
    return threads;
  }
  std::optional<compat::CpuTicks> HostCpuTicks() override {
    ++tick_reads;
    return ticks;
  }

  std::optional<uint64_t> memory;
  std::optional<int> processors = 1;
  std::optional<std::vector<compat::ThreadUsage>> threads;
  std::optional<compat::CpuTicks> ticks;
  int thread_reads = 0;
  int tick_reads = 0;
};

compat::CpuTicks Ticks(uint32_t user,
                       uint32_t system,
                       uint32_t idle,
                       uint32_t nice) {
  compat::CpuTicks ticks;
  ticks.user = user;
  ticks.system = system;
  ticks.idle = idle;
  ticks.nice = nice;
  return ticks;
}

class JOVTerminalInfoTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    compat::UsageSource::SetForTesting(&usage_);
  }
  void TearDown() override {
    [JOVTerminalInfo resetSamplersForTesting];
    compat::UsageSource::SetForTesting(nullptr);
    compat::RandomSource::SetForTesting(nullptr);
    compat::ClearMachineIdForTesting();
    [JOVDevice setCurrentDevice:nil];
    ObjCTest::TearDown();
  }

  static void UseDevice(NSString* model, NSString* version) {
    JOVDevice* device =
        [[JOVDevice alloc] initWithModel:model
                           systemVersion:version
                      userInterfaceIdiom:JOVUserInterfaceIdiomPhone];
    [JOVDevice setCurrentDevice:device];
    [device release];
  }

  FakeUsageSource usage_;
};

TEST_F(JOVTerminalInfoTest, ModelAndVersionComeFromTheDevice) {
  EXPECT_NSEQ(@"iPhone", [JOVTerminalInfo terminalModel]);
  EXPECT_NSEQ(@"14.0", [JOVTerminalInfo terminalVersion]);
  UseDevice(@"iPad", @"12.4");
  EXPECT_NSEQ(@"iPad", [JOVTerminalInfo terminalModel]);
  EXPECT_NSEQ(@"12.4", [JOVTerminalInfo terminalVersion]);
}

TEST_F(JOVTerminalInfoTest, MachineIdentifiersToModelNames) {
  const struct {
    const char* machine;
    NSString* name;
  } kCases[] = {
      {"iPhone13,4", @"iPhone 12 Pro Max"},
      {"iPhone12,8", @"iPhone SE (2nd Gen)"},
      {"iPhone11,4", @"iPhone XS Max"},
      {"iPhone11,6", @"iPhone XS Max"},
      {"iPhone10,3", @"iPhone X"},
      {"iPhone10,6", @"iPhone X"},
      {"iPhone5,2", @"iPhone 5 (CDMA)"},
      {"iPhone1,1", @"iPhone 1G"},
      {"iPod7,1", @"iPod touch 6G"},
      {"iPod1,1", @"iPod touch 1G"},
      {"iPad11,4", @"iPad Air 3rd Gen(Wifi + Cellular)"},
      {"iPad8,12", @"iPad PRO 12.9(Wifi + Cellular)"},
      {"iPad7,2", @"iPad Pro 12.9-inch 2nd-gen (Cellular)"},
      {"iPad4,8", @"iPad Mini 3 (Cellular)"},
      {"iPad4,9", @"iPad Mini 3 (Cellular)"},
      {"iPad2,1", @"iPad 2 (WiFi)"},
      {"iPad2,4", @"iPad 2 (WiFi)"},
      {"iPad1,1", @"iPad"},
      // Not in the table: the identifier itself. Matching is exact.
      {"iPhone14,2", @"iPhone14,2"},
      {"iphone13,4", @"iphone13,4"},
      {"iPhone13,4 ", @"iPhone13,4 "},
      {"", @""},
  };
  for (const auto& c : kCases) {
    compat::SetMachineIdForTesting(std::string(c.machine));
    EXPECT_NSEQ([NSString stringWithUTF8String:c.machine],
                [JOVTerminalInfo platform]);
    EXPECT_NSEQ(c.name, [JOVTerminalInfo terminalType]) << c.machine;
  }
}

TEST_F(JOVTerminalInfoTest, SimulatorsAndUnreadableIdentifiers) {
  for (const char* machine : {"x86_64", "i386"}) {
    compat::SetMachineIdForTesting(std::string(machine));
    EXPECT_NSEQ(@"iPhone Simulator", [JOVTerminalInfo terminalType]);
  }
  UseDevice(@"iPad", @"14.0");
  EXPECT_NSEQ(@"iPad Simulator", [JOVTerminalInfo terminalType]);

  compat::SetMachineIdForTesting(std::nullopt);
  EXPECT_EQ(nil, [JOVTerminalInfo platform]);
  EXPECT_NSEQ(@"iPad", [JOVTerminalInfo terminalType]);
}

// On Linux the identifier is the kernel's machine name.
TEST_F(JOVTerminalInfoTest, PlatformOnThisMachine) {
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  EXPECT_NSEQ([NSString stringWithUTF8String:names.machine],
              [JOVTerminalInfo platform]);
  if (std::string(names.machine) == "x86_64")
    EXPECT_NSEQ(@"iPhone Simulator", [JOVTerminalInfo terminalType]);
}

// Digest bytes 4 to 11 of "iPhone,14.0" and of the UUID, time and random
// text, computed independently.
TEST_F(JOVTerminalInfoTest, TerminalIdFromFixedSources) {
  FixedRandomSource random;
  compat::RandomSource::SetForTesting(&random);
  clock_.SetWallSeconds(1600000000.1234);  // "1600000000123" ms.
  EXPECT_NSEQ(@"4986C361-FCCC-E810-5684-D225C69CB8A4",
              [JOVTerminalInfo terminalID]);
  UseDevice(@"iPad", @"9.3");
  EXPECT_NSEQ(@"F7F4792C-8AC2-EF3E-5684-D225C69CB8A4",
              [JOVTerminalInfo terminalID]);
  EXPECT_NSEQ(@"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
              [JOVTerminalInfo createUUID]);
}

// Every call makes a new id; the device part stays.
TEST_F(JOVTerminalInfoTest, TerminalIdShapeAndDevicePart) {
  const std::regex kShape(
      "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  NSString* first = [JOVTerminalInfo terminalID];
  NSString* second = [JOVTerminalInfo terminalID];
  ASSERT_EQ(36u, [first length]);
  EXPECT_TRUE(std::regex_match([first UTF8String], kShape))
      << [first UTF8String];
  EXPECT_TRUE(std::regex_match([second UTF8String], kShape));
  EXPECT_FALSE([first isEqualToString:second]);
  EXPECT_NSEQ([first substringToIndex:18], [second substringToIndex:18]);

  UseDevice(@"iPhone", @"15.0");
  EXPECT_FALSE([[[JOVTerminalInfo terminalID] substringToIndex:18]
      isEqualToString:[first substringToIndex:18]]);
}

TEST_F(JOVTerminalInfoTest, MemoryInMegabytes) {
  usage_.memory = uint64_t{20} * 1024 * 1024;
  EXPECT_FLOAT_EQ(20.0f, [JOVTerminalInfo appMemoryUsage]);
  usage_.memory = uint64_t{3} * 512 * 1024;
  EXPECT_FLOAT_EQ(1.5f, [JOVTerminalInfo appMemoryUsage]);
  usage_.memory = std::nullopt;
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo appMemoryUsage]);
}

TEST_F(JOVTerminalInfoTest, AppCpuIsBusyThreadsOverProcessorsCachedFor2s) {
  usage_.processors = 2;
  usage_.threads =
      std::vector<compat::ThreadUsage>{{250, false}, {500, true}, {250, false}};
  EXPECT_FLOAT_EQ(0.25f, [JOVTerminalInfo appCpuUsage]);
  EXPECT_EQ(1, usage_.thread_reads);

  usage_.threads = std::vector<compat::ThreadUsage>{{1000, false}};
  clock_.Advance(TimeDelta::FromMilliseconds(1999));
  EXPECT_FLOAT_EQ(0.25f, [JOVTerminalInfo appCpuUsage]);
  EXPECT_EQ(1, usage_.thread_reads);  // No second walk of the threads.
  clock_.Advance(TimeDelta::FromMilliseconds(1));
  EXPECT_FLOAT_EQ(0.5f, [JOVTerminalInfo appCpuUsage]);
  EXPECT_EQ(2, usage_.thread_reads);

  // An unreadable processor count counts one processor.
  usage_.processors = std::nullopt;
  clock_.Advance(TimeDelta::FromSeconds(2));
  EXPECT_FLOAT_EQ(1.0f, [JOVTerminalInfo appCpuUsage]);
}

TEST_F(JOVTerminalInfoTest, AppCpuUnreadableAnswersZeroAndKeepsNothing) {
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo appCpuUsage]);
  // The failure was not cached: the next call reads again.
  usage_.threads = std::vector<compat::ThreadUsage>{{400, false}};
  EXPECT_FLOAT_EQ(0.4f, [JOVTerminalInfo appCpuUsage]);
  EXPECT_EQ(2, usage_.thread_reads);

  // Nor does a failure replace the cached answer.
  usage_.threads = std::nullopt;
  clock_.Advance(TimeDelta::FromSeconds(2));
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo appCpuUsage]);
  usage_.threads = std::vector<compat::ThreadUsage>{{800, false}};
  EXPECT_FLOAT_EQ(0.8f, [JOVTerminalInfo appCpuUsage]);
}

TEST_F(JOVTerminalInfoTest, SystemCpuIsTheLoadSinceThePreviousReading) {
  // The first reading compares with zero counters.
  usage_.ticks = Ticks(300, 100, 500, 100);
  EXPECT_FLOAT_EQ(0.5f, [JOVTerminalInfo systemCpuUsage]);

  usage_.ticks = Ticks(400, 100, 800, 100);  // 100 busy of 400.
  clock_.Advance(TimeDelta::FromMilliseconds(1999));
  EXPECT_FLOAT_EQ(0.5f, [JOVTerminalInfo systemCpuUsage]);
  EXPECT_EQ(1, usage_.tick_reads);
  clock_.Advance(TimeDelta::FromMilliseconds(1));
  EXPECT_FLOAT_EQ(0.25f, [JOVTerminalInfo systemCpuUsage]);

  // No tick since the previous reading.
  clock_.Advance(TimeDelta::FromSeconds(2));
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo systemCpuUsage]);
}

TEST_F(JOVTerminalInfoTest, SystemCpuCountersWrapAt32Bits) {
  usage_.ticks = Ticks(0xfffffff0u, 0, 0xfffffff0u, 0);
  [JOVTerminalInfo systemCpuUsage];
  usage_.ticks = Ticks(0x10u, 0, 0x10u, 0);  // 32 busy, 32 idle.
  clock_.Advance(TimeDelta::FromSeconds(2));
  EXPECT_FLOAT_EQ(0.5f, [JOVTerminalInfo systemCpuUsage]);
}

TEST_F(JOVTerminalInfoTest, SystemCpuUnreadableAnswersZeroAndKeepsNothing) {
  usage_.ticks = Ticks(100, 0, 100, 0);
  EXPECT_FLOAT_EQ(0.5f, [JOVTerminalInfo systemCpuUsage]);
  clock_.Advance(TimeDelta::FromSeconds(2));
  usage_.ticks = std::nullopt;
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo systemCpuUsage]);
  // Compared with the last counters read, not with the failed reading.
  usage_.ticks = Ticks(100, 0, 400, 0);
  EXPECT_FLOAT_EQ(0.0f, [JOVTerminalInfo systemCpuUsage]);
  usage_.ticks = Ticks(400, 0, 400, 0);
  clock_.Advance(TimeDelta::FromSeconds(2));
  EXPECT_FLOAT_EQ(1.0f, [JOVTerminalInfo systemCpuUsage]);
}

TEST_F(JOVTerminalInfoTest, TickCountIsTheMonotonicClockInMilliseconds) {
  const int64_t start = tickCount();
  EXPECT_EQ((clock_.NowTicks() - imbase::TimeTicks()).InMilliseconds(), start);
  clock_.Advance(TimeDelta::FromMilliseconds(1500));
  EXPECT_EQ(start + 1500, tickCount());
}

// The real /proc of the test process: plausible figures, never garbage.
TEST_F(JOVTerminalInfoTest, UsageOfThisProcess) {
  compat::UsageSource::SetForTesting(nullptr);
  EXPECT_GT([JOVTerminalInfo appMemoryUsage], 0.0f);
  const float app = [JOVTerminalInfo appCpuUsage];
  EXPECT_GE(app, 0.0f);
  EXPECT_LE(app, 1.0f);
  const float system = [JOVTerminalInfo systemCpuUsage];
  EXPECT_GE(system, 0.0f);
  EXPECT_LE(system, 1.0f);
}

}  // namespace
}  // namespace jov
