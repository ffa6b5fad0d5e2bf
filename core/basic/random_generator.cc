#include "core/basic/random_generator.h"

#include <limits>
#include <utility>

#include "core/basic/qep/seeded_generator.h"

namespace im {
namespace basic {

namespace {

uint32_t DeviceSeed() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    return 0;
  }
}

}  // namespace

// static
RandomGenerator* RandomGenerator::GetInstance() {
  static RandomGenerator* const instance = CreateEntropySeeded().release();
  return instance;
}

// static
std::unique_ptr<RandomGenerator> RandomGenerator::CreateEntropySeeded() {
  auto seeded = std::make_unique<SeededGenerator>();
  if (seeded->status() != 0)
    return std::make_unique<RandomGenerator>(DeviceSeed());
  return std::unique_ptr<RandomGenerator>(
      new RandomGenerator(std::move(seeded)));
}

RandomGenerator::RandomGenerator(uint64_t seed)
    : engine_(static_cast<uint32_t>(seed)),
      distribution_(1, std::numeric_limits<uint32_t>::max()) {}

RandomGenerator::RandomGenerator(std::unique_ptr<SeededGenerator> seeded)
    : seeded_(std::move(seeded)),
      distribution_(1, std::numeric_limits<uint32_t>::max()) {}

RandomGenerator::~RandomGenerator() = default;

uint32_t RandomGenerator::Generate() {
  std::lock_guard<std::mutex> guard(lock_);
  if (seeded_) {
    // Four bytes at a time; 0 is drawn again, which keeps the rest uniform.
    // Should the generator fail (its reseed found no entropy), the engine
    // takes over, seeded from the random device.
    for (;;) {
      uint8_t bytes[4];
      if (seeded_->Fill(bytes, sizeof(bytes)) != 0) {
        seeded_.reset();
        engine_.seed(DeviceSeed());
        break;
      }
      const uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 |
                             static_cast<uint32_t>(bytes[1]) << 16 |
                             static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
      if (value)
        return value;
    }
  }
  return distribution_(engine_);
}

}  // namespace basic
}  // namespace im
