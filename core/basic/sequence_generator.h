#ifndef CORE_BASIC_SEQUENCE_GENERATOR_H_
#define CORE_BASIC_SEQUENCE_GENERATOR_H_

#include <stdint.h>

#include <atomic>

namespace im {
namespace basic {

// The process-wide counter of client-side sequence numbers.
class SequenceGenerator {
 public:
  // Made on first use, never destroyed; the counter starts at a draw of the
  // random generator.
  static SequenceGenerator* GetInstance();

  // Starts the counter at |start|; the first Generate returns |start| + 1.
  explicit SequenceGenerator(uint32_t start);
  SequenceGenerator(const SequenceGenerator&) = delete;
  SequenceGenerator& operator=(const SequenceGenerator&) = delete;
  ~SequenceGenerator();

  // Adds 1 (wrapping from 4294967295 to 0) and returns the new value. The
  // counter is atomic, so callers on any thread get distinct values.
  uint32_t Generate();

 private:
  std::atomic<uint32_t> counter_;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_SEQUENCE_GENERATOR_H_
