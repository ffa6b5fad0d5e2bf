#import "platform/ios/compat/user_defaults.h"

#include "base/no_destructor.h"
#include "platform/ios/compat/override.h"
#import "platform/ios/compat/retained.h"

namespace jov {
namespace compat {

namespace {

Override<Retained<id>>& SetStore() {
  static imbase::NoDestructor<Override<Retained<id>>> store;
  return *store;
}

}  // namespace

id StandardUserDefaults() {
  if (auto set = SetStore().Get())
    return [[set->get() retain] autorelease];
  return [NSUserDefaults standardUserDefaults];
}

void SetUserDefaultsForTesting(id store) {
  if (store)
    SetStore().Set(Retained<id>(store));
  else
    SetStore().Clear();
}

}  // namespace compat
}  // namespace jov
