#ifndef CORE_BASIC_HASH_QS_CRYPT_H_
#define CORE_BASIC_HASH_QS_CRYPT_H_

#include <stddef.h>
#include <stdint.h>

namespace im {
namespace basic {

// The cipher of the inner part of every long-connection frame: TEA with 16
// cycles in a chained mode with a random header, random padding, two salt
// bytes and a zero trailer, so that each ciphertext is a multiple of 8 bytes
// and differs from call to call. Method 0 is the only method; callers set it
// with SetArith(0, 0) before use.
//
// Works in place without allocating. The random filler bytes come from a
// generator of the cipher's own (see tea_chain.h), never from rand().
class QSCrypt {
 public:
  static constexpr size_t kKeyLength = 16;

  // The key is 16 zero bytes until SetKey; the encryption method is 1 and
  // the decryption method 0.
  QSCrypt();
  virtual ~QSCrypt();

  // Copies the key when |length| is 16; any other length keeps the key.
  void SetKey(const uint8_t* key, size_t length);
  void SetArith(uint8_t encrypt_method, uint8_t decrypt_method);

  // The ciphertext size of a message of |length| bytes: length + 10 rounded
  // up to a multiple of 8 with encryption method 0 or 1; 0 with any other.
  size_t FindEncryptSize(size_t length) const;

  // With encryption method 0, writes FindEncryptSize(input_length) bytes to
  // |output| (which may be |input|) and sets |output_length| to that count;
  // with another method touches nothing.
  void Encrypt(const uint8_t* input,
               size_t input_length,
               uint8_t* output,
               size_t& output_length) const;

  // Encrypts the message of |message_length| bytes that the caller placed
  // at |buffer| + MessageOffset(message_length), in place; the ciphertext
  // fills FindEncryptSize(message_length) bytes from |buffer|. Spares the
  // copy of Encrypt. False, touching nothing, with a method other than 0.
  bool EncryptInPlace(uint8_t* buffer, size_t message_length) const;
  static size_t MessageOffset(size_t message_length);

  // |output_length| is the room at |output| on entry and the message length
  // on success. False with a decryption method other than 0, for a length
  // that is not a multiple of 8 or below 16, a padding count that leaves no
  // room for the message, more message than room, or a trailer that is not
  // zero (the message has been written by then).
  bool Decrypt(const uint8_t* input,
               size_t input_length,
               uint8_t* output,
               size_t& output_length) const;

  // One 8-byte block under a 16-byte key.
  static void TeaEncryptECB(const uint8_t* input,
                            const uint8_t* key,
                            uint8_t* output);
  static void TeaDecryptECB(const uint8_t* input,
                            const uint8_t* key,
                            uint8_t* output);

  // A 32-bit word in big-endian order.
  static void SetLong(uint8_t* buffer, uint32_t value);
  static uint32_t GetLong(const uint8_t* buffer);

 private:
  uint8_t key_[kKeyLength] = {};
  uint8_t encrypt_method_ = 1;
  uint8_t decrypt_method_ = 0;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_HASH_QS_CRYPT_H_
