// Decryption of frame bodies by both front ends of the cipher: they must
// agree on every input, never read or write out of bounds, and whatever
// they accept must come out the same after encrypting it again.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/basic/hash/qs_crypt.h"
#include "core/basic/qep/uq_tea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The key is the first 16 bytes (zero-filled), the ciphertext the rest;
  // the room given for the message is the ciphertext length or, when the
  // key byte 0 is odd, seven bytes less.
  uint8_t key[16] = {};
  const size_t key_length = size < 16 ? size : 16;
  memcpy(key, data, key_length);
  const uint8_t* cipher = data + key_length;
  const size_t length = size - key_length;
  const size_t room = (key[0] & 1) && length >= 7 ? length - 7 : length;

  im::basic::QSCrypt crypt;
  crypt.SetKey(key, sizeof(key));
  crypt.SetArith(0, 0);
  std::vector<uint8_t> by_object(room + 1);
  size_t object_length = room;
  const bool object_ok =
      crypt.Decrypt(cipher, length, by_object.data(), object_length);

  std::vector<uint8_t> by_routine(room + 1);
  int routine_length = static_cast<int>(room);
  const bool routine_ok =
      im::basic::UQ_uq_symmetry_decrypt2(cipher, static_cast<int>(length), key,
                                         by_routine.data(), &routine_length);

  if (object_ok != routine_ok)
    abort();
  if (!object_ok)
    return 0;
  if (object_length > room ||
      static_cast<size_t>(routine_length) != object_length ||
      memcmp(by_object.data(), by_routine.data(), object_length) != 0) {
    abort();
  }

  std::vector<uint8_t> again(crypt.FindEncryptSize(object_length));
  size_t again_length = 0;
  crypt.Encrypt(by_object.data(), object_length, again.data(), again_length);
  std::vector<uint8_t> back(object_length + 1);
  size_t back_length = object_length;
  if (!crypt.Decrypt(again.data(), again_length, back.data(), back_length) ||
      back_length != object_length ||
      memcmp(back.data(), by_object.data(), object_length) != 0) {
    abort();
  }
  return 0;
}
