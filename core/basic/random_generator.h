#ifndef CORE_BASIC_RANDOM_GENERATOR_H_
#define CORE_BASIC_RANDOM_GENERATOR_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <random>

namespace im {
namespace basic {

class SeededGenerator;

// The process-wide source of message random values, sequence bases and
// request nonces, drawn uniformly over 1..4294967295. The process-wide
// instance draws from a generator seeded from the system's entropy, so its
// values cannot be foretold from the time the process started. A generator
// made with an explicit seed is a minimal-standard linear congruential
// engine, for tests that need a known stream. Not a source of secrets.
class RandomGenerator {
 public:
  // Made on first use (entropy-seeded), never destroyed.
  static RandomGenerator* GetInstance();

  // A generator seeded from the system's entropy (the source QEP draws
  // from). Should seeding fail, it falls back to an engine seeded from the
  // standard library's random device.
  static std::unique_ptr<RandomGenerator> CreateEntropySeeded();

  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  // Seeds the engine with the low 32 bits of |seed|; the engine takes it
  // modulo its modulus and replaces 0 by 1.
  explicit RandomGenerator(uint64_t seed);
  ~RandomGenerator();

  // The next draw, never 0. Safe to call from any thread: draws are
  // serialised so that concurrent callers cannot corrupt the generator.
  uint32_t Generate();

 private:
  explicit RandomGenerator(std::unique_ptr<SeededGenerator> seeded);

  std::mutex lock_;
  // Null for an engine with an explicit seed.
  std::unique_ptr<SeededGenerator> seeded_;
  std::minstd_rand engine_;
  std::uniform_int_distribution<uint32_t> distribution_;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_RANDOM_GENERATOR_H_
