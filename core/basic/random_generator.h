#ifndef CORE_BASIC_RANDOM_GENERATOR_H_
#define CORE_BASIC_RANDOM_GENERATOR_H_

#include <stdint.h>

#include <mutex>
#include <random>

namespace im {
namespace basic {

// The process-wide source of message random values and sequence bases: a
// minimal-standard linear congruential engine drawn uniformly over
// 1..4294967295. Not a source of secrets.
class RandomGenerator {
 public:
  // Made on first use, never destroyed.
  static RandomGenerator* GetInstance();

  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  // Seeds with the low 32 bits of |seed|; the engine takes it modulo its
  // modulus and replaces 0 by 1. The process-wide instance is seeded from the
  // monotonic clock.
  explicit RandomGenerator(uint64_t seed);
  ~RandomGenerator();

  // The next draw, never 0. Safe to call from any thread: draws are
  // serialised so that concurrent callers cannot corrupt the engine.
  uint32_t Generate();

 private:
  std::mutex lock_;
  std::minstd_rand engine_;
  std::uniform_int_distribution<uint32_t> distribution_;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_RANDOM_GENERATOR_H_
