#include "base/debug/alias.h"

namespace imbase {
namespace debug {

__attribute__((noinline)) void Alias(const void* var) {
  asm volatile("" : : "r"(var) : "memory");
}

}  // namespace debug
}  // namespace imbase
