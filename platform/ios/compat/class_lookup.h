#ifndef PLATFORM_IOS_COMPAT_CLASS_LOOKUP_H_
#define PLATFORM_IOS_COMPAT_CLASS_LOOKUP_H_

#import <Foundation/Foundation.h>

#include <functional>

// Finding a class of the running process by name (NSClassFromString), which
// tests answer themselves: a class, once loaded, cannot be taken out of the
// process again.

namespace jov {
namespace compat {

Class LookUpClass(NSString* name);

// Makes LookUpClass answer through |lookup| until cleared.
void SetClassLookupForTesting(std::function<Class(NSString*)> lookup);
void ClearClassLookupForTesting();

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_CLASS_LOOKUP_H_
