#import "platform/ios/compat/class_lookup.h"

#include <utility>

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

Override<std::function<Class(NSString*)>>& SetLookup() {
  static imbase::NoDestructor<Override<std::function<Class(NSString*)>>>
      lookup;
  return *lookup;
}

}  // namespace

Class LookUpClass(NSString* name) {
  if (auto lookup = SetLookup().Get())
    return (*lookup)(name);
  return NSClassFromString(name);
}

void SetClassLookupForTesting(std::function<Class(NSString*)> lookup) {
  SetLookup().Set(std::move(lookup));
}

void ClearClassLookupForTesting() {
  SetLookup().Clear();
}

}  // namespace compat
}  // namespace jov
