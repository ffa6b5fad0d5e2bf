#include "core/basic/random_generator.h"

#include <limits>

#include "base/time/time.h"

namespace im {
namespace basic {

// static
RandomGenerator* RandomGenerator::GetInstance() {
  static RandomGenerator* const instance = new RandomGenerator(
      static_cast<uint64_t>(imbase::TimeTicks::Now().ToInternalValue()));
  return instance;
}

RandomGenerator::RandomGenerator(uint64_t seed)
    : engine_(static_cast<uint32_t>(seed)),
      distribution_(1, std::numeric_limits<uint32_t>::max()) {}

RandomGenerator::~RandomGenerator() = default;

uint32_t RandomGenerator::Generate() {
  std::lock_guard<std::mutex> guard(lock_);
  return distribution_(engine_);
}

}  // namespace basic
}  // namespace im
