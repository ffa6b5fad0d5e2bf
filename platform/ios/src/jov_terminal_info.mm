#import "platform/ios/src/jov_terminal_info.h"

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>

#import "platform/ios/compat/clock.h"
#import "platform/ios/compat/device.h"
#include "platform/ios/compat/machine_id.h"
#include "platform/ios/compat/md5.h"
#import "platform/ios/compat/random_source.h"
#include "platform/ios/compat/usage_source.h"
#import "platform/ios/src/jov_convert.h"

namespace {

struct ModelName {
  const char* machine_id;
  const char* name;
};

// Machine identifiers to marketing names, compared in this order.
constexpr ModelName kModelNames[] = {
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,1", "iPhone 12 Mini"},
    {"iPhone12,8", "iPhone SE (2nd Gen)"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,2", "iPhone 5 (CDMA)"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone3,2", "iPhone 4 (GSM Rev A)"},
    {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone1,1", "iPhone 1G"},
    {"iPod7,1", "iPod touch 6G"},
    {"iPod5,1", "iPod touch 5G"},
    {"iPod4,1", "iPod touch 4G"},
    {"iPod3,1", "iPod touch 3G"},
    {"iPod2,1", "iPod touch 2G"},
    {"iPod1,1", "iPod touch 1G"},
    {"iPad11,4", "iPad Air 3rd Gen(Wifi + Cellular)"},
    {"iPad11,3", "iPad Air 3rd Gen(Wifi)"},
    {"iPad11,2", "iPad mini 5th Gen(Wifi + Cellular)"},
    {"iPad11,1", "iPad mini 5th Gen(Wifi)"},
    {"iPad8,12", "iPad PRO 12.9(Wifi + Cellular)"},
    {"iPad8,11", "iPad PRO 12.9(Wifi)"},
    {"iPad8,10", "iPad PRO 11(Wifi + Cellular)"},
    {"iPad8,9", "iPad PRO 11(Wifi)"},
    {"iPad7,6", "iPad 6 (Cellular)"},
    {"iPad7,5", "iPad 6 (WiFi)"},
    {"iPad7,4", "iPad Pro 10.5-inch (Cellular)"},
    {"iPad7,3", "iPad Pro 10.5-inch (WiFi)"},
    {"iPad7,2", "iPad Pro 12.9-inch 2nd-gen (Cellular)"},
    {"iPad7,1", "iPad Pro 12.9-inch 2nd-gen (WiFi)"},
    {"iPad6,12", "iPad 5 (Cellular)"},
    {"iPad6,11", "iPad 5 (WiFi)"},
    {"iPad6,8", "iPad Pro 12.9-inch (Cellular)"},
    {"iPad6,7", "iPad Pro 12.9-inch (WiFi)"},
    {"iPad6,4", "iPad Pro 9.7-inch (Cellular)"},
    {"iPad6,3", "iPad Pro 9.7-inch (WiFi)"},
    {"iPad5,4", "iPad Air 2 (Cellular)"},
    {"iPad5,3", "iPad Air 2 (WiFi)"},
    {"iPad5,2", "iPad Mini 4 (Cellular)"},
    {"iPad5,1", "iPad Mini 4 (WiFi)"},
    {"iPad4,9", "iPad Mini 3 (Cellular)"},
    {"iPad4,8", "iPad Mini 3 (Cellular)"},
    {"iPad4,7", "iPad Mini 3 (WiFi)"},
    {"iPad4,6", "iPad Mini Retina (China)"},
    {"iPad4,5", "iPad Mini Retina (Cellular)"},
    {"iPad4,4", "iPad Mini Retina (WiFi)"},
    {"iPad4,3", "iPad Air (CDMA)"},
    {"iPad4,2", "iPad Air (GSM)"},
    {"iPad4,1", "iPad Air (WiFi)"},
    {"iPad3,6", "iPad 4 (CDMA)"},
    {"iPad3,5", "iPad 4 (GSM)"},
    {"iPad3,4", "iPad 4 (WiFi)"},
    {"iPad3,3", "iPad 3 (GSM)"},
    {"iPad3,2", "iPad 3 (CDMA)"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPad2,7", "iPad Mini (CDMA)"},
    {"iPad2,6", "iPad Mini (GSM)"},
    {"iPad2,5", "iPad Mini (WiFi)"},
    {"iPad2,4", "iPad 2 (WiFi)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad1,1", "iPad"},
};

constexpr int64_t kSamplerCacheMs = 2000;

// The last answer of a processor sampler. The core asks from its logic
// thread, but nothing keeps a host from asking too.
struct SamplerCache {
  std::mutex lock;
  bool computed = false;
  int64_t time_ms = 0;
  float result = 0;

  bool Fresh(int64_t now_ms) const {
    return computed && now_ms < time_ms + kSamplerCacheMs;
  }
  float Store(float value) {
    computed = true;
    result = value;
    time_ms = tickCount();
    return value;
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    computed = false;
    time_ms = 0;
    result = 0;
  }
};

SamplerCache g_app_cpu;
SamplerCache g_system_cpu;
jov::compat::CpuTicks g_last_ticks;  // Guarded by g_system_cpu.lock.

// Digest bytes 4 to 11 of the UTF-8 form of |text|, up to its first zero.
void AppendDigestMiddle(NSString* text, NSMutableString* out) {
  const jov::compat::Md5Digest digest =
      jov::compat::Md5([JOVConvert convertToNativeString:text]);
  for (size_t i = 4; i < 12; ++i)
    [out appendFormat:@"%02X", digest[i]];
}

}  // namespace

int64_t tickCount(void) {
  return (jov::compat::NowTicks() - imbase::TimeTicks()).InMilliseconds();
}

@implementation JOVTerminalInfo

+ (NSString*)terminalModel {
  return [[JOVDevice currentDevice] model];
}

+ (NSString*)terminalVersion {
  return [[JOVDevice currentDevice] systemVersion];
}

+ (NSString*)createUUID {
  return jov::compat::RandomSource::Get()->CreateUUIDString();
}

+ (NSString*)platform {
  const std::optional<std::string> machine = jov::compat::MachineId();
  return machine ? [NSString stringWithUTF8String:machine->c_str()] : nil;
}

+ (NSString*)terminalType {
  NSString* machine = [self platform];
  if (!machine)
    return [[JOVDevice currentDevice] model];
  const char* id = [machine UTF8String];
  for (const ModelName& entry : kModelNames) {
    if (strcmp(id, entry.machine_id) == 0)
      return [NSString stringWithUTF8String:entry.name];
  }
  if ([machine isEqualToString:@"i386"] ||
      [machine isEqualToString:@"x86_64"]) {
    return [NSString
        stringWithFormat:@"%@ Simulator", [[JOVDevice currentDevice] model]];
  }
  return machine;
}

+ (NSString*)terminalID {
  jov::compat::RandomSource* random = jov::compat::RandomSource::Get();
  NSString* unique = [NSString
      stringWithFormat:@"%@,%@,%@", [self createUUID],
                       [NSString
                           stringWithFormat:@"%.f",
                                            jov::compat::NowWallSeconds() *
                                                1000],
                       [NSString
                           stringWithFormat:@"%u", random->CryptoRandom32()]];
  NSString* device = [NSString
      stringWithFormat:@"%@,%@", [self terminalModel], [self terminalVersion]];
  NSMutableString* hex = [NSMutableString stringWithCapacity:32];
  AppendDigestMiddle(device, hex);
  AppendDigestMiddle(unique, hex);
  // 8-4-4-4-12 digits.
  return [NSString stringWithFormat:@"%@-%@-%@-%@-%@",
                                    [hex substringWithRange:NSMakeRange(0, 8)],
                                    [hex substringWithRange:NSMakeRange(8, 4)],
                                    [hex substringWithRange:NSMakeRange(12, 4)],
                                    [hex substringWithRange:NSMakeRange(16, 4)],
                                    [hex substringFromIndex:20]];
}

+ (float)appMemoryUsage {
  const std::optional<uint64_t> bytes =
      jov::compat::UsageSource::Get()->MemoryFootprintBytes();
  if (!bytes)
    return 0;
  return static_cast<float>(*bytes) / 1024 / 1024;
}

+ (float)appCpuUsage {
  std::lock_guard<std::mutex> hold(g_app_cpu.lock);
  if (g_app_cpu.Fresh(tickCount()))
    return g_app_cpu.result;
  jov::compat::UsageSource* source = jov::compat::UsageSource::Get();
  const std::optional<int> processors = source->ProcessorCount();
  const int count = processors && *processors > 0 ? *processors : 1;
  const auto threads = source->ThreadUsages();
  if (!threads)
    return 0;
  float sum = 0;
  for (const jov::compat::ThreadUsage& thread : *threads) {
    if (!thread.idle)
      sum += static_cast<float>(thread.cpu_usage) / 1000.0f;
  }
  return g_app_cpu.Store(sum / static_cast<float>(count));
}

+ (float)systemCpuUsage {
  std::lock_guard<std::mutex> hold(g_system_cpu.lock);
  if (g_system_cpu.Fresh(tickCount()))
    return g_system_cpu.result;
  const auto ticks = jov::compat::UsageSource::Get()->HostCpuTicks();
  if (!ticks)
    return 0;
  // Unsigned 32-bit differences, as the counters wrap.
  const uint32_t user = ticks->user - g_last_ticks.user;
  const uint32_t system = ticks->system - g_last_ticks.system;
  const uint32_t idle = ticks->idle - g_last_ticks.idle;
  const uint32_t nice = ticks->nice - g_last_ticks.nice;
  g_last_ticks = *ticks;
  const uint64_t total = uint64_t{user} + system + idle + nice;
  const float load = total == 0
                         ? 0.0f
                         : static_cast<float>(uint64_t{user} + system + nice) /
                               static_cast<float>(total);
  return g_system_cpu.Store(load);
}

+ (void)resetSamplersForTesting {
  g_app_cpu.Reset();
  g_system_cpu.Reset();
  std::lock_guard<std::mutex> hold(g_system_cpu.lock);
  g_last_ticks = jov::compat::CpuTicks();
}

@end
