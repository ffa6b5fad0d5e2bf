#include "core/basic/sequence_generator.h"

#include "core/basic/random_generator.h"

namespace im {
namespace basic {

// static
SequenceGenerator* SequenceGenerator::GetInstance() {
  static SequenceGenerator* const instance =
      new SequenceGenerator(RandomGenerator::GetInstance()->Generate());
  return instance;
}

SequenceGenerator::SequenceGenerator(uint32_t start) : counter_(start) {}

SequenceGenerator::~SequenceGenerator() = default;

uint32_t SequenceGenerator::Generate() {
  // Unsigned arithmetic wraps from the maximum to 0.
  return counter_.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace basic
}  // namespace im
