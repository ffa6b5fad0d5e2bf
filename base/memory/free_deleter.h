#ifndef BASE_MEMORY_FREE_DELETER_H_
#define BASE_MEMORY_FREE_DELETER_H_

#include <stdlib.h>

namespace imbase {

// Releases with free() what a std::unique_ptr holds.
struct FreeDeleter {
  inline void operator()(void* ptr) const { free(ptr); }
};

}  // namespace imbase

#endif  // BASE_MEMORY_FREE_DELETER_H_
