/*
 * Encrypts and decrypts frame bodies with TEA in a mode that chains each block to the one before.
 * SealBody wraps the message in filler and zeros and runs Forward over 8-byte blocks; OpenBody
 * reverses this with Backward and checks the zeros. Both start from two zero blocks and carry the
 * previous ciphertext and previous cipher input along, so blocks must be handled in order from the
 * front. Callers must pass at least 16 key bytes, since KeyOf reads that many.
 */
#include "tests/service/stand_in_cipher.h"

#include <array>
#include <mutex>
#include <random>

namespace jov_stand_in {

namespace {

using Words = std::array<uint32_t, 2>;
using KeyWords = std::array<uint32_t, 4>;

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the bits
  // already gathered.
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void PutWord(std::string* bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

KeyWords KeyOf(const std::string& key) {
  return {Word(key, 0), Word(key, 4), Word(key, 8), Word(key, 12)};
}

Words Forward(Words v, const KeyWords& k) {
  const uint32_t delta = 0x9E3779B9u;
  uint32_t sum = 0;
  for (int round = 0; round < 16; ++round) {
    sum += delta;
    v[0] += ((v[1] << 4) + k[0]) ^ (v[1] + sum) ^ ((v[1] >> 5) + k[1]);
    v[1] += ((v[0] << 4) + k[2]) ^ (v[0] + sum) ^ ((v[0] >> 5) + k[3]);
  }
  return v;
}

Words Backward(Words v, const KeyWords& k) {
  const uint32_t delta = 0x9E3779B9u;
  uint32_t sum = delta << 4;  // sixteen rounds of delta
  for (int round = 0; round < 16; ++round) {
    // Forward computed v[1] from the updated v[0], so v[1] has to be undone first, while v[0]
    // still holds that value.
    v[1] -= ((v[0] << 4) + k[2]) ^ (v[0] + sum) ^ ((v[0] >> 5) + k[3]);
    v[0] -= ((v[1] << 4) + k[0]) ^ (v[1] + sum) ^ ((v[1] >> 5) + k[1]);
    sum -= delta;
  }
  return v;
}

Words BlockAt(const std::string& bytes, size_t at) {
  return {Word(bytes, at), Word(bytes, at + 4)};
}

Words Xor(const Words& a, const Words& b) {
  return {a[0] ^ b[0], a[1] ^ b[1]};
}

uint8_t RandomByte() {
  // The engine is shared by all calling threads, and each draw changes its state, hence the lock.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<uint8_t>(engine());
}

}  // namespace

std::string TeaBlock(const std::string& block, const std::string& key) {
  const Words out = Forward(BlockAt(block, 0), KeyOf(key));
  std::string result(8, '\0');
  PutWord(&result, 0, out[0]);
  PutWord(&result, 4, out[1]);
  return result;
}

std::string TeaBlockInverse(const std::string& block, const std::string& key) {
  const Words out = Backward(BlockAt(block, 0), KeyOf(key));
  std::string result(8, '\0');
  PutWord(&result, 0, out[0]);
  PutWord(&result, 4, out[1]);
  return result;
}

std::string SealBody(const std::string& message, const std::string& key) {
  // Header, padding and salt make the stream a multiple of 8 together with
  // the message and the 7-byte trailer.
  const size_t padding = (8 - (message.size() + 10) % 8) % 8;
  // For a 5-byte message the padding is (8 - 15 % 8) % 8 = 1, and the stream is 1 + 1 + 2 + 5 + 7
  // = 16 bytes.
  std::string stream;
  stream.push_back(static_cast<char>((RandomByte() & 0xF8) | padding));
  for (size_t i = 0; i < padding + 2; ++i)
    stream.push_back(static_cast<char>(RandomByte()));
  stream += message;
  stream.append(7, '\0');

  const KeyWords k = KeyOf(key);
  std::string cipher(stream.size(), '\0');
  Words previous_cipher = {0, 0};
  Words previous_input = {0, 0};
  for (size_t at = 0; at < stream.size(); at += 8) {
    const Words input = Xor(BlockAt(stream, at), previous_cipher);
    const Words out = Xor(Forward(input, k), previous_input);
    PutWord(&cipher, at, out[0]);
    PutWord(&cipher, at + 4, out[1]);
    previous_cipher = out;
    previous_input = input;
  }
  return cipher;
}

bool OpenBody(const std::string& cipher,
              const std::string& key,
              std::string* message) {
  if (cipher.size() < 16 || cipher.size() % 8 != 0)
    return false;
  const KeyWords k = KeyOf(key);
  std::string stream(cipher.size(), '\0');
  Words previous_cipher = {0, 0};
  Words previous_input = {0, 0};
  for (size_t at = 0; at < cipher.size(); at += 8) {
    const Words block = BlockAt(cipher, at);
    // SealBody XORed the previous input in after the block cipher, so it comes off before
    // Backward; the previous ciphertext comes off after it.
    const Words input = Backward(Xor(block, previous_input), k);
    const Words plain = Xor(input, previous_cipher);
    PutWord(&stream, at, plain[0]);
    PutWord(&stream, at + 4, plain[1]);
    previous_cipher = block;
    previous_input = input;
  }
  const size_t padding = static_cast<uint8_t>(stream[0]) & 0x07;
  // This rejects a 16-byte stream that claims 7 bytes of padding (16 < 17), for which the length
  // below would wrap around.
  if (stream.size() < padding + 10)
    return false;
  const size_t begin = 3 + padding;
  const size_t length = stream.size() - padding - 10;
  if (stream.find_first_not_of('\0', begin + length) != std::string::npos)
    return false;
  *message = stream.substr(begin, length);
  return true;
}

}  // namespace jov_stand_in
