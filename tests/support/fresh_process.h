#ifndef TESTS_SUPPORT_FRESH_PROCESS_H_
#define TESTS_SUPPORT_FRESH_PROCESS_H_

#include <string>

#include <gtest/gtest.h>

namespace jov_test {

// For a test that needs process-wide state as a fresh process has it (the
// engine's services, the database service's reply thread): fails when an
// earlier test of the same process got there first, which happens when its
// suite is missing from JOV_FRESH_PROCESS_SUITES (tests/CMakeLists.txt).
inline ::testing::AssertionResult FreshProcess() {
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info)
    return ::testing::AssertionSuccess();
  const std::string name =
      std::string(info->test_suite_name()) + "." + info->name();
  static const std::string* first = new std::string(name);
  if (*first == name)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "this test needs a process of its own, and " << *first
         << " ran before it in this one: list the suite "
         << info->test_suite_name()
         << " in JOV_FRESH_PROCESS_SUITES (tests/CMakeLists.txt)";
}

}  // namespace jov_test

#endif  // TESTS_SUPPORT_FRESH_PROCESS_H_
