/*
 * Exercises the QSCrypt cipher with hand-made vectors, malformed ciphertexts and round trips. Text
 * passes through EncryptWith and DecryptWith, which size the buffers and trim them to the length
 * the cipher reports. A cipher needs a key and a method for each direction, so most tests start
 * from ReadyCrypt, and those about missing setup build a bare QSCrypt instead. Filler bytes are
 * random, so ciphertext is compared with a known answer only while a ScopedScriptedRandom is
 * alive; elsewhere the tests compare what decrypts.
 */
#include "core/basic/hash/qs_crypt.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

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

// The buffer gets the full size the cipher asks for, then is cut to the length Encrypt reports.
// With length starting at 0, a call that leaves it untouched yields an empty result rather than
// stale bytes.
Bytes EncryptWith(const QSCrypt& crypt, const Bytes& message) {
  Bytes out(crypt.FindEncryptSize(message.size()));
  size_t length = 0;
  crypt.Encrypt(message.data(), message.size(), out.data(), length);
  out.resize(length);
  return out;
}

// The message, or nullopt-like failure flagged by |ok|.
Bytes DecryptWith(const QSCrypt& crypt,
                  const Bytes& cipher,
                  bool* ok,
                  size_t room = 4096) {
  Bytes out(room);
  // The length goes in as the room available and comes out as the message size, so it must be set
  // before the call.
  size_t length = room;
  *ok = crypt.Decrypt(cipher.data(), cipher.size(), out.data(), length);
  // On refusal the result is emptied, since length may still hold the room passed in.
  out.resize(*ok ? length : 0);
  return out;
}

// One block, computed by hand from the round function: 16 cycles, delta
// 0x9E3779B9, big-endian words.
TEST(QSCryptTest, BlockKnownAnswers) {
  struct Case {
    Bytes key;
    Bytes plain;
    Bytes cipher;
  } cases[] = {
      {CountingKey(),
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       {0x9B, 0x38, 0x75, 0x7C, 0x61, 0xD7, 0x74, 0x1B}},
      {Bytes(16, 0),
       Bytes(8, 0),
       {0xA8, 0x89, 0xF7, 0x98, 0x18, 0x2D, 0x80, 0x83}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    QSCrypt::TeaEncryptECB(c.plain.data(), c.key.data(), out);
    EXPECT_EQ(Bytes(out, out + 8), c.cipher);
    QSCrypt::TeaDecryptECB(c.cipher.data(), c.key.data(), out);
    EXPECT_EQ(Bytes(out, out + 8), c.plain);
  }
}

TEST(QSCryptTest, LongIsBigEndian) {
  uint8_t word[4];
  QSCrypt::SetLong(word, 0x01020304);
  EXPECT_EQ(Bytes(word, word + 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(QSCrypt::GetLong(word), 0x01020304u);
}

// The same table is used in both directions: the scripted filler makes encryption repeatable, and
// decryption must recover the message whatever the filler was.
TEST(QSCryptTest, ChainedKnownAnswers) {
  ScopedScriptedRandom scripted;
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  for (const testing::ChainedAnswer& c : testing::ChainedAnswers()) {
    SCOPED_TRACE(c.message.size());
    // The script runs on from one encryption to the next, so without the rewind the second message
    // would start in the middle of the sequence and miss its known answer.
    scripted.Rewind();
    EXPECT_EQ(EncryptWith(crypt, FromText(c.message)), c.modulo_cipher);
    bool ok = false;
    EXPECT_EQ(DecryptWith(crypt, c.modulo_cipher, &ok), FromText(c.message));
    EXPECT_TRUE(ok);
  }
}

// A 14-byte message without padding: its middle block is all message.
TEST(QSCryptTest, DecryptsMessageAcrossBlocks) {
  // One header byte, no padding, two salt bytes, 14 message bytes and seven zeros make 24. The
  // first block thus carries 5 message bytes, the second 8 and the last 1.
  const Bytes cipher = {0xA0, 0xE8, 0x90, 0x0A, 0x9F, 0xB9, 0x97, 0x8A,
                        0x11, 0x8F, 0x2B, 0xEF, 0xA9, 0x8F, 0x31, 0x2F,
                        0x27, 0x1E, 0x19, 0xCF, 0x6F, 0xA4, 0x07, 0x26};
  bool ok = false;
  EXPECT_EQ(DecryptWith(ReadyCrypt(CountingKey()), cipher, &ok),
            FromText("ABCDEFGHIJKLMN"));
  EXPECT_TRUE(ok);
}

TEST(QSCryptTest, EncryptSizes) {
  QSCrypt crypt;
  // Header, salt and trailer take 10 bytes, and padding rounds the sum up to a multiple of 8: 6 +
  // 10 is exactly 16, while 7 + 10 = 17 becomes 24.
  const struct {
    size_t length;
    size_t size;
  } sizes[] = {{0, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {1024, 1040}};
  for (const auto& s : sizes) {
    // Method 1 (the default) already answers.
    EXPECT_EQ(crypt.FindEncryptSize(s.length), s.size) << s.length;
  }
  crypt.SetArith(0, 0);
  EXPECT_EQ(crypt.FindEncryptSize(7), 24u);
  crypt.SetArith(2, 0);
  EXPECT_EQ(crypt.FindEncryptSize(7), 0u);
}

TEST(QSCryptTest, DefaultMethodDoesNotEncrypt) {
  QSCrypt crypt;
  const Bytes key = CountingKey();
  crypt.SetKey(key.data(), key.size());
  // The fill value and the odd length are marks: a cipher left in its default method must change
  // neither of them.
  Bytes out(32, 0xEE);
  size_t length = 99;
  const Bytes message = FromText("hello");
  crypt.Encrypt(message.data(), message.size(), out.data(), length);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(out, Bytes(32, 0xEE));
  EXPECT_FALSE(crypt.EncryptInPlace(out.data(), 5));
}

// What every malformed ciphertext must meet: refusal. Made by hand like the
// known answers above.
TEST(QSCryptTest, DecryptRefusesMalformedInput) {
  // Seven padding bytes and the 10 fixed bytes already need 17, one more than the 16 present, so
  // the message length would come out negative.
  const Bytes pad_seven_in_sixteen = {0x6C, 0x23, 0xEF, 0x4B, 0xE8, 0x18,
                                      0xA2, 0x83, 0x6F, 0xE7, 0x79, 0x56,
                                      0x41, 0x96, 0xC7, 0x20};
  const Bytes trailer_not_zero = {
      0x6C, 0x23, 0xEF, 0x4B, 0xE8, 0x18, 0xA2, 0x83, 0xF1, 0xFD, 0xEB, 0xEE,
      0x91, 0x02, 0xB2, 0xA4, 0x4C, 0xCC, 0x4B, 0x61, 0x46, 0xB8, 0xC9, 0x84};
  const struct {
    const char* what;
    Bytes cipher;
  } cases[] = {
      {"empty", {}},
      {"one block", Bytes(8, 0x11)},
      {"not a multiple of 8", Bytes(17, 0x11)},
      {"fifteen bytes", Bytes(15, 0x11)},
      {"padding leaves no message", pad_seven_in_sixteen},
      {"trailer not zero", trailer_not_zero},
  };
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  for (const auto& c : cases) {
    bool ok = true;
    DecryptWith(crypt, c.cipher, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(QSCryptTest, AlteredLastBlockFailsTheTrailerCheck) {
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  Bytes cipher = EncryptWith(crypt, FromText("a message of some length"));
  // The seven zeros lie in the last block, so damage to that block shows up when they are checked.
  cipher.back() ^= 0x01;
  bool ok = true;
  DecryptWith(crypt, cipher, &ok);
  EXPECT_FALSE(ok);
}

TEST(QSCryptTest, TooLittleRoomFailsBeforeWriting) {
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  const Bytes cipher = EncryptWith(crypt, FromText("ABCDEFGHIJKLMN"));
  // One byte short of the 14 needed. The marked buffer and the unchanged length show that the room
  // is checked before output starts.
  Bytes out(13, 0xEE);
  size_t length = out.size();
  EXPECT_FALSE(crypt.Decrypt(cipher.data(), cipher.size(), out.data(), length));
  EXPECT_EQ(out, Bytes(13, 0xEE));
  EXPECT_EQ(length, 13u);
  // Exactly enough room works.
  length = 14;
  Bytes exact(14);
  EXPECT_TRUE(
      crypt.Decrypt(cipher.data(), cipher.size(), exact.data(), length));
  EXPECT_EQ(exact, FromText("ABCDEFGHIJKLMN"));
}

TEST(QSCryptTest, OtherDecryptMethodRefuses) {
  QSCrypt crypt = ReadyCrypt(CountingKey());
  const Bytes cipher = EncryptWith(crypt, FromText("x"));
  // Encryption was done while method 0 was still set; the second argument changes the decrypting
  // side alone.
  crypt.SetArith(0, 1);
  bool ok = true;
  DecryptWith(crypt, cipher, &ok);
  EXPECT_FALSE(ok);
}

// No scripted random here: the filler differs between the two calls, yet both ciphertexts must
// lead back to the same text.
TEST(QSCryptTest, SameMessageEncryptsDifferently) {
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  const Bytes message = FromText("same message");
  const Bytes first = EncryptWith(crypt, message);
  const Bytes second = EncryptWith(crypt, message);
  EXPECT_NE(first, second);
  bool ok = false;
  EXPECT_EQ(DecryptWith(crypt, first, &ok), message);
  EXPECT_EQ(DecryptWith(crypt, second, &ok), message);
}

TEST(QSCryptTest, KeyOfAnotherLengthIsIgnored) {
  const Bytes first = CountingKey();
  Bytes other(16, 0x5A);
  QSCrypt crypt = ReadyCrypt(first);
  // The pointer has 16 valid bytes but the call states 15, so the key set earlier must stay in
  // force. A second cipher holding that key proves it.
  crypt.SetKey(other.data(), 15);
  const Bytes cipher = EncryptWith(crypt, FromText("kept key"));
  bool ok = false;
  EXPECT_EQ(DecryptWith(ReadyCrypt(first), cipher, &ok), FromText("kept key"));
  EXPECT_TRUE(ok);
}

TEST(QSCryptTest, KeyBeforeSetKeyIsZero) {
  QSCrypt fresh;
  fresh.SetArith(0, 0);
  const Bytes cipher = EncryptWith(fresh, FromText("zero key"));
  bool ok = false;
  EXPECT_EQ(DecryptWith(ReadyCrypt(Bytes(16, 0)), cipher, &ok),
            FromText("zero key"));
}

TEST(QSCryptTest, RoundTripsEveryLengthAndInPlace) {
  const QSCrypt crypt = ReadyCrypt(CountingKey());
  // Lengths 0 to 80 run through each padding amount from 0 to 7 many times, along with messages
  // ending on either side of a block boundary.
  for (size_t length = 0; length <= 80; ++length) {
    Bytes message(length);
    for (size_t i = 0; i < length; ++i)
      message[i] = static_cast<uint8_t>(i * 37 + length);
    bool ok = false;
    EXPECT_EQ(DecryptWith(crypt, EncryptWith(crypt, message), &ok), message)
        << length;

    // The message placed where the cipher wants it, sealed in place.
    Bytes buffer(crypt.FindEncryptSize(length));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length) {
      memcpy(buffer.data() + QSCrypt::MessageOffset(length), message.data(),
             length);
    }
    ASSERT_TRUE(crypt.EncryptInPlace(buffer.data(), length));
    EXPECT_EQ(DecryptWith(crypt, buffer, &ok), message) << length;

    // Output over the input.
    Bytes same(crypt.FindEncryptSize(length));
    // Here the message starts at the front of the buffer, not at MessageOffset, so Encrypt has to
    // cope with output that overwrites input it has yet to read.
    std::copy(message.begin(), message.end(), same.begin());
    size_t out_length = 0;
    crypt.Encrypt(same.data(), length, same.data(), out_length);
    EXPECT_EQ(DecryptWith(crypt, same, &ok), message) << length;
  }
}

}  // namespace
}  // namespace basic
}  // namespace im
