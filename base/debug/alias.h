#ifndef BASE_DEBUG_ALIAS_H_
#define BASE_DEBUG_ALIAS_H_

namespace imbase {
namespace debug {

// Keeps a value visible to a debugger; has no other effect.
void Alias(const void* var);

}  // namespace debug
}  // namespace imbase

#endif  // BASE_DEBUG_ALIAS_H_
