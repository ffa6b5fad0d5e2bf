#ifndef CORE_BASIC_QEP_UQ_TEA_H_
#define CORE_BASIC_QEP_UQ_TEA_H_

#include <stdint.h>

// The body cipher as plain functions with the key passed to every call, for
// the login package and the big-data request. Byte-compatible with QSCrypt
// in method 0: what one encrypts the other decrypts under the same key.
//
// The random header, padding and salt bytes come from the cipher's own
// per-thread generator; these functions never seed or read the C library's
// generator, so rand() keeps its sequence for the rest of the process.

namespace im {
namespace basic {

// One 8-byte block under a 16-byte key.
void UQ_TeaEncryptECB(const uint8_t* input,
                      const uint8_t* key,
                      uint8_t* output);
void UQ_TeaDecryptECB(const uint8_t* input,
                      const uint8_t* key,
                      uint8_t* output);

// Encrypts |input_length| bytes into |output|, which has room for at least
// input_length + 17 bytes, and sets |*output_length| to the bytes written (a
// multiple of 8). A negative length writes nothing and sets 0.
void UQ_uq_symmetry_encrypt2(const uint8_t* input,
                             int input_length,
                             const uint8_t* key,
                             uint8_t* output,
                             int* output_length);

// |*output_length| is the room at |output| on entry and the message length
// on success. False for a length that is not a multiple of 8 or below 16,
// more message than room, or a non-zero trailer.
bool UQ_uq_symmetry_decrypt2(const uint8_t* input,
                             int input_length,
                             const uint8_t* key,
                             uint8_t* output,
                             int* output_length);

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_QEP_UQ_TEA_H_
