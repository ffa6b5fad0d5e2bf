/*
 * Adapts the tea block and chain functions to callers that use int lengths, forwarding each call
 * with its key and keeping no state in between.
 */
#include "core/basic/qep/uq_tea.h"

#include <stddef.h>

#include "core/basic/hash/tea_chain.h"

namespace im {
namespace basic {

void UQ_TeaEncryptECB(const uint8_t* input,
                      const uint8_t* key,
                      uint8_t* output) {
  tea::EncryptBlock(input, key, output);
}

void UQ_TeaDecryptECB(const uint8_t* input,
                      const uint8_t* key,
                      uint8_t* output) {
  tea::DecryptBlock(input, key, output);
}

void UQ_uq_symmetry_encrypt2(const uint8_t* input,
                             int input_length,
                             const uint8_t* key,
                             uint8_t* output,
                             int* output_length) {
  // Tested before the cast, as -1 would become the largest size_t and be taken as the input
  // length.
  if (input_length < 0) {
    *output_length = 0;
    return;
  }
  const size_t length = static_cast<size_t>(input_length);
  tea::Encrypt(input, length, key, tea::FillerRule::kLowByte, output);
  *output_length = static_cast<int>(tea::CipherSize(length));
}

bool UQ_uq_symmetry_decrypt2(const uint8_t* input,
                             int input_length,
                             const uint8_t* key,
                             uint8_t* output,
                             int* output_length) {
  if (input_length < 0 || *output_length < 0)
    return false;
  // |room| carries the capacity into tea::Decrypt and the message length out. It is copied back
  // only on success, so a failed call leaves |*output_length| unchanged.
  size_t room = static_cast<size_t>(*output_length);
  if (!tea::Decrypt(input, static_cast<size_t>(input_length), key, output,
                    &room)) {
    return false;
  }
  *output_length = static_cast<int>(room);
  return true;
}

}  // namespace basic
}  // namespace im
