/*
 * Checks the UQ TEA functions at two levels: single 8-byte blocks, and whole messages with padding
 * and chaining. Fixed answers pin the exact bytes, with scripted random padding making the cipher
 * repeatable. The same messages are then passed between these functions and QSCrypt in both
 * directions, so the two implementations must keep one format. The remaining tests cover refused
 * ciphers and the source of the padding.
 */
#include "core/basic/qep/uq_tea.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/basic/hash/qs_crypt.h"
#include "gtest/gtest.h"
#include "tests/core/basic/hash/cipher_test_util.h"

namespace im {
namespace basic {
namespace {

using testing::Bytes;
using testing::CountingKey;
using testing::FromText;
using testing::ReadyCrypt;
using testing::ScopedScriptedRandom;

// The buffer has 17 bytes of room beyond the message for what the cipher adds. The call reports
// the length it really used, and the result is cut to that.
Bytes UqEncrypt(const Bytes& key, const Bytes& message) {
  Bytes out(message.size() + 17);
  int length = 0;
  UQ_uq_symmetry_encrypt2(message.data(), static_cast<int>(message.size()),
                          key.data(), out.data(), &length);
  out.resize(length);
  return out;
}

// The length goes in as the room in the buffer and comes back as the message size. On a refusal
// the caller's message is left untouched.
bool UqDecrypt(const Bytes& key, const Bytes& cipher, Bytes* message) {
  Bytes out(cipher.size());
  int length = static_cast<int>(out.size());
  if (!UQ_uq_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()),
                               key.data(), out.data(), &length)) {
    return false;
  }
  out.resize(length);
  *message = out;
  return true;
}

TEST(UqTeaTest, BlockKnownAnswer) {
  const Bytes key = CountingKey();
  const Bytes plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const Bytes cipher = {0x9B, 0x38, 0x75, 0x7C, 0x61, 0xD7, 0x74, 0x1B};
  uint8_t out[8];
  UQ_TeaEncryptECB(plain.data(), key.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), cipher);
  UQ_TeaDecryptECB(cipher.data(), key.data(), out);
  EXPECT_EQ(Bytes(out, out + 8), plain);
}

TEST(UqTeaTest, ChainedKnownAnswers) {
  ScopedScriptedRandom scripted;
  for (const testing::ChainedAnswer& c : testing::ChainedAnswers()) {
    SCOPED_TRACE(c.message.size());
    // The expected ciphers include the padding, so each case must start from the beginning of the
    // script and not where the previous case stopped.
    scripted.Rewind();
    EXPECT_EQ(UqEncrypt(CountingKey(), FromText(c.message)), c.low_byte_cipher);
    Bytes message;
    // Decrypts the stored answer and not the fresh output, so matching mistakes in both directions
    // cannot cancel out.
    ASSERT_TRUE(UqDecrypt(CountingKey(), c.low_byte_cipher, &message));
    EXPECT_EQ(message, FromText(c.message));
  }
}

// Either side decrypts what the other encrypted, at every length around the
// block boundaries.
TEST(UqTeaTest, InteroperatesWithQSCrypt) {
  const Bytes key = {0xF0, 0x0D, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                     0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  const QSCrypt crypt = ReadyCrypt(key);
  // Lengths 0 to 40 meet each remainder modulo 8 at least five times, so each amount of padding
  // occurs, including that of an empty message.
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    Bytes message(length);
    for (size_t i = 0; i < length; ++i)
      message[i] = static_cast<uint8_t>(0xA5 ^ (i * 13));

    // The whole buffer is later decrypted without being cut to qs_length, so FindEncryptSize has
    // to predict the exact size.
    Bytes from_qs(crypt.FindEncryptSize(length));
    size_t qs_length = 0;
    crypt.Encrypt(message.data(), length, from_qs.data(), qs_length);
    Bytes decrypted;
    ASSERT_TRUE(UqDecrypt(key, from_qs, &decrypted));
    EXPECT_EQ(decrypted, message);

    const Bytes from_uq = UqEncrypt(key, message);
    EXPECT_EQ(from_uq.size(), from_qs.size());
    Bytes out(from_uq.size());
    size_t out_length = out.size();
    ASSERT_TRUE(
        crypt.Decrypt(from_uq.data(), from_uq.size(), out.data(), out_length));
    out.resize(out_length);
    EXPECT_EQ(out, message);
  }
}

TEST(UqTeaTest, DecryptRefusesMalformedInput) {
  const Bytes key = CountingKey();
  Bytes trailer = UqEncrypt(key, FromText("payload"));
  // Changing one bit of the last cipher block garbles that block when decrypted, and the zero
  // bytes expected at the end are lost.
  trailer.back() ^= 0x80;
  // Eight bytes are a whole block but too short for a message; twenty are long enough but not
  // whole blocks.
  const struct {
    const char* what;
    Bytes cipher;
  } cases[] = {
      {"one block", Bytes(8, 0x42)},
      {"not a multiple of 8", Bytes(20, 0x42)},
      {"trailer not zero", trailer},
  };
  for (const auto& c : cases) {
    Bytes message;
    EXPECT_FALSE(UqDecrypt(key, c.cipher, &message)) << c.what;
  }
  // A negative length encrypts nothing.
  uint8_t out[32];
  int length = 7;
  // The length starts at 7 to show that the call itself writes the 0.
  UQ_uq_symmetry_encrypt2(out, -1, key.data(), out, &length);
  EXPECT_EQ(length, 0);
}

// Padding is drawn from the cipher's own generator: two encryptions in the
// same second differ, and the C library's generator keeps its sequence.
TEST(UqTeaTest, OwnGeneratorLeavesRandAlone) {
  srand(1234);
  const int expected[] = {rand(), rand(), rand()};
  // Seeding again with the same value replays the recorded sequence. A single rand() call inside
  // either cipher would shift it, and the loop at the end would see other values.
  srand(1234);
  const Bytes key = CountingKey();
  const Bytes message = FromText("same second");
  const Bytes first = UqEncrypt(key, message);
  const Bytes second = UqEncrypt(key, message);
  EXPECT_NE(first, second);
  Bytes via_qs(ReadyCrypt(key).FindEncryptSize(message.size()));
  size_t length = 0;
  ReadyCrypt(key).Encrypt(message.data(), message.size(), via_qs.data(),
                          length);
  for (int value : expected)
    EXPECT_EQ(rand(), value);
}

}  // namespace
}  // namespace basic
}  // namespace im
