/*
 * Builds a whole push configuration in one expression, so that test tables and calls can state it
 * inline; the arguments are the flag and the three sounds in order, with an empty string for a
 * sound left unset.
 */
#ifndef TESTS_CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_TEST_UTIL_H_
#define TESTS_CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_TEST_UTIL_H_

#include <stdint.h>

#include <string>

#include "core/include/im_config.h"

namespace im {
namespace test {

inline OfflinePushConfig MakeOfflinePushConfig(int32_t flag,
                                               const std::string& first,
                                               const std::string& second,
                                               const std::string& third) {
  OfflinePushConfig config;
  config.open_offline_push = flag;
  config.push_sound_1 = first;
  config.push_sound_2 = second;
  config.push_sound_3 = third;
  return config;
}

}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_OFFLINEPUSH_OFFLINE_PUSH_TEST_UTIL_H_
