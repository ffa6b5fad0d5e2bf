// The headers every test file reads, compiled once per build into the test
// programs' precompiled header (tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
