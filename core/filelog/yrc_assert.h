#ifndef CORE_FILELOG_YRC_ASSERT_H_
#define CORE_FILELOG_YRC_ASSERT_H_

// Invariant checks of the file logger. The logger does not depend on the
// runtime's logging, so it carries its own: a broken invariant writes the
// tested expression to standard error and stops the process.

namespace yrc_internal {

[[noreturn]] void AssertFailed(const char* file,
                               int line,
                               const char* func,
                               const char* expression);

}  // namespace yrc_internal

#define YRC_ASSERT(expression) YRC_ASSERT_TEXT(expression, #expression)

// The same with the text written fixed by the caller, for a check whose
// written form differs from the compiled one in its blanks.
#define YRC_ASSERT_TEXT(expression, text)                               \
  do {                                                                  \
    if (!(expression)) {                                                \
      ::yrc_internal::AssertFailed(__FILE__, __LINE__, __func__, text); \
    }                                                                   \
  } while (0)

#endif  // CORE_FILELOG_YRC_ASSERT_H_
