#import "platform/ios/compat/random_source.h"

#import <Foundation/Foundation.h>

#include <stdlib.h>

#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

class SystemRandomSource : public RandomSource {
 public:
  uint32_t CryptoRandom32() override { return arc4random(); }
  long Random() override { return random(); }
  NSString* CreateUUIDString() override {
    NSUUID* uuid = [[NSUUID alloc] init];
    NSString* text = [[[uuid UUIDString] retain] autorelease];
    [uuid release];
    return text;
  }
};

ServiceSlot<RandomSource> g_slot;

}  // namespace

RandomSource* RandomSource::Get() {
  return g_slot.Get<SystemRandomSource>();
}

void RandomSource::SetForTesting(RandomSource* source) {
  g_slot.SetForTesting(source);
}

}  // namespace compat
}  // namespace jov
