#ifndef PLATFORM_IOS_COMPAT_RANDOM_SOURCE_H_
#define PLATFORM_IOS_COMPAT_RANDOM_SOURCE_H_

#include <stdint.h>

@class NSString;

// The random values the layer puts into ids: arc4random, random() and a new
// UUID's text. Tests set a source of fixed values to pin ids down.

namespace jov {
namespace compat {

class RandomSource {
 public:
  virtual ~RandomSource() = default;

  // From the system's cryptographic random source.
  virtual uint32_t CryptoRandom32() = 0;
  // The C library's random().
  virtual long Random() = 0;
  // A new random UUID as 36 upper-case hexadecimal digits and hyphens
  // (autoreleased).
  virtual NSString* CreateUUIDString() = 0;

  // The source in use: the one set for testing, else the system's.
  static RandomSource* Get();
  // |source| is not owned; nullptr restores the system's source.
  static void SetForTesting(RandomSource* source);
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_RANDOM_SOURCE_H_
