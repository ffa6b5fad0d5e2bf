/*
 * Ends a counted object's life: the Release that takes the count to zero sets in_dtor_, which the
 * destructor then requires.
 */
#include "base/memory/ref_counted.h"

namespace imbase {
namespace subtle {

RefCountedThreadSafeBase::~RefCountedThreadSafeBase() {
  CHECK(in_dtor_) << "RefCountedThreadSafe object deleted without "
                     "calling Release()";
}

bool RefCountedThreadSafeBase::Release() const {
  CHECK(!in_dtor_);
  CHECK(!ref_count_.IsZero());
  if (!ref_count_.Decrement()) {
    in_dtor_ = true;
    return true;
  }
  return false;
}

}  // namespace subtle
}  // namespace imbase
