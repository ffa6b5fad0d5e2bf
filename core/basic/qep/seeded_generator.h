#ifndef CORE_BASIC_QEP_SEEDED_GENERATOR_H_
#define CORE_BASIC_QEP_SEEDED_GENERATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

namespace im {
namespace basic {

// A CTR-DRBG seeded from the system's entropy collector (or the source set
// by QEP::SetEntropySourceForTesting), without personalisation. Not
// thread-safe: its owner serialises draws.
class SeededGenerator {
 public:
  SeededGenerator();
  ~SeededGenerator();
  SeededGenerator(const SeededGenerator&) = delete;
  SeededGenerator& operator=(const SeededGenerator&) = delete;

  // 0 when seeding worked, else the mbedtls error code.
  int status() const { return status_; }
  mbedtls_ctr_drbg_context* drbg() { return &drbg_; }

  // Fills |out| with |length| bytes; 0 on success, else the mbedtls error
  // code (also when seeding failed).
  int Fill(uint8_t* out, size_t length);

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  int status_ = 0;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_QEP_SEEDED_GENERATOR_H_
