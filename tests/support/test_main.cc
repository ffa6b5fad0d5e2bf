#include <gtest/gtest.h>

// Death tests re-run the test program from its start, which is the only safe
// way once other threads exist.
int main(int argc, char** argv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
