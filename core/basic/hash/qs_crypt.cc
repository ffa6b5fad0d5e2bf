/*
 * Wraps the chained cipher of the tea functions in an object that keeps a key and two method
 * numbers. Each call checks its method number first and then hands the buffers on with the stored
 * key, always with the modulo filler rule. Encryption does nothing until SetArith selects method
 * 0, while decryption is ready from the start. The static helpers use neither key nor methods of
 * the object.
 */
#include "core/basic/hash/qs_crypt.h"

#include <string.h>

#include "core/basic/hash/tea_chain.h"

namespace im {
namespace basic {

QSCrypt::QSCrypt() = default;
QSCrypt::~QSCrypt() = default;

void QSCrypt::SetKey(const uint8_t* key, size_t length) {
  if (key && length == kKeyLength)
    memcpy(key_, key, kKeyLength);
}

void QSCrypt::SetArith(uint8_t encrypt_method, uint8_t decrypt_method) {
  encrypt_method_ = encrypt_method;
  decrypt_method_ = decrypt_method;
}

size_t QSCrypt::FindEncryptSize(size_t length) const {
  // A size does not promise that Encrypt will write: a new object, still on method 1, answers 16
  // for 5 bytes, yet Encrypt leaves the output alone.
  if (encrypt_method_ != 0 && encrypt_method_ != 1)
    return 0;
  return tea::CipherSize(length);
}

void QSCrypt::Encrypt(const uint8_t* input,
                      size_t input_length,
                      uint8_t* output,
                      size_t& output_length) const {
  if (encrypt_method_ != 0)
    return;
  tea::Encrypt(input, input_length, key_, tea::FillerRule::kLowByteOfModulo,
               output);
  // Only set here, never read as a limit, so the caller must have made room beforehand.
  output_length = tea::CipherSize(input_length);
}

bool QSCrypt::EncryptInPlace(uint8_t* buffer, size_t message_length) const {
  if (encrypt_method_ != 0)
    return false;
  tea::SealInPlace(buffer, message_length, tea::LoadKey(key_),
                   tea::FillerRule::kLowByteOfModulo);
  return true;
}

// static
size_t QSCrypt::MessageOffset(size_t message_length) {
  return tea::MessageOffset(message_length);
}

bool QSCrypt::Decrypt(const uint8_t* input,
                      size_t input_length,
                      uint8_t* output,
                      size_t& output_length) const {
  if (decrypt_method_ != 0)
    return false;
  // After a bad trailer the length is already updated, so only the return value tells success.
  return tea::Decrypt(input, input_length, key_, output, &output_length);
}

// static
void QSCrypt::TeaEncryptECB(const uint8_t* input,
                            const uint8_t* key,
                            uint8_t* output) {
  tea::EncryptBlock(input, key, output);
}

// static
void QSCrypt::TeaDecryptECB(const uint8_t* input,
                            const uint8_t* key,
                            uint8_t* output) {
  tea::DecryptBlock(input, key, output);
}

// static
void QSCrypt::SetLong(uint8_t* buffer, uint32_t value) {
  tea::StoreWord(buffer, value);
}

// static
uint32_t QSCrypt::GetLong(const uint8_t* buffer) {
  return tea::LoadWord(buffer);
}

}  // namespace basic
}  // namespace im
