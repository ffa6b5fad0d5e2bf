#ifndef PLATFORM_IOS_COMPAT_USER_DEFAULTS_H_
#define PLATFORM_IOS_COMPAT_USER_DEFAULTS_H_

#import <Foundation/Foundation.h>

// The host's standard user defaults, where the library keeps the device id
// and its version for crash reporters. Tests put a store of their own in
// place (an NSMutableDictionary will do), so that nothing reaches the
// account's defaults database.

namespace jov {
namespace compat {

// Answers objectForKey: and setObject:forKey:. [NSUserDefaults
// standardUserDefaults] unless a store was set.
id StandardUserDefaults();

// Makes StandardUserDefaults answer |store| (retained); nil restores the
// standard user defaults.
void SetUserDefaultsForTesting(id store);

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_USER_DEFAULTS_H_
