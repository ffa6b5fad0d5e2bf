#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

// What the targets that feed bodies to decoders share. Each target is one
// source file, so including this gives the program its libFuzzer start-up:
// the logger's console stays quiet, as decoders log every body they refuse.

#include <stddef.h>
#include <stdint.h>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  return 0;
}

namespace jov_fuzz {

// Hands |decode| the input's first byte, which picks the decoder or the form
// of the rest, and the rest as the body. An empty input is skipped.
template <typename Decode>
int FeedBody(const uint8_t* data, size_t size, Decode decode) {
  if (size == 0)
    return 0;
  decode(data[0], im::basic::YRCopyOnWriteBuffer(data + 1, size - 1));
  return 0;
}

}  // namespace jov_fuzz

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
