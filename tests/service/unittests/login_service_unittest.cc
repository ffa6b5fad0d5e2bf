// The stand-in's user signatures and its reading of the login package,
// against values worked out by hand (the MACs with Python's hmac module).

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/service/login_service.h"
#include "tests/service/stand_in_cipher.h"
#include "tests/service/ticket_package.h"
#include "tests/service/user_signature.h"

namespace jov_stand_in {
namespace {

// Takes ints so that bytes above 0x7F can stand in braces without a narrowing error, and keeps
// zero bytes, which a plain string literal would end at.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// HMAC-SHA256("secret-1", 53 72 4E 01 | 00 00 00 00 65 53 F1 00 | "alice").
const char kAliceSignature[] =
    "1700000000:"
    "c892cc4a7e23284df9322ca7e7bfae3e52ff2dc7eff5dd7dbb9e5a9874219116";

// Pins the exact text against fixed answers, so a change in the MAC's input order or integer
// widths shows up even if Issue and Check change together.
TEST(UserSignatureTest, IssuesTheDocumentedFormat) {
  const UserSignature signatures("secret-1");
  EXPECT_EQ(signatures.Issue(1400000001, "alice", 1700000000), kAliceSignature);
  // An empty user and a zero expiry get no special treatment: the expiry is still printed as "0"
  // and a full MAC follows.
  EXPECT_EQ(
      signatures.Issue(7, "", 0),
      "0:34ff17608900af8f02c19b191b4e6376f3ee5c4487348ad6c1f2788e70b70818");
}

TEST(UserSignatureTest, ChecksApplicationUserExpiryAndSecret) {
  using Verdict = UserSignature::Verdict;
  const UserSignature signatures("secret-1");
  // Only the hex letters change here; the expiry, the colon and the decimal digits stay the same,
  // so the case shows that the MAC is compared by exact spelling.
  std::string upper = kAliceSignature;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  // Most cases alter one thing in a signature that is otherwise good, and the forged ones use a
  // time before the expiry, so a kForged verdict cannot be put down to lateness. The expiry second
  // itself still counts as valid; one second later is kExpired. The + 11 skips "1700000000:", ten
  // digits and the colon. The whole text is 11 + 64 = 75 characters, so substr(0, 74) drops one
  // MAC digit. The leading zero leaves the number equal yet is refused, and twenty nines exceed
  // the 64-bit maximum of 18446744073709551615.
  struct Case {
    const char* name;
    std::string signature;
    uint32_t app_id;
    std::string user_id;
    uint64_t now;
    Verdict verdict;
  } cases[] = {
      {"valid", kAliceSignature, 1400000001, "alice", 1600000000,
       Verdict::kValid},
      {"at its expiry", kAliceSignature, 1400000001, "alice", 1700000000,
       Verdict::kValid},
      {"past its expiry", kAliceSignature, 1400000001, "alice", 1700000001,
       Verdict::kExpired},
      {"another user", kAliceSignature, 1400000001, "alicE", 1600000000,
       Verdict::kForged},
      {"another application", kAliceSignature, 1400000002, "alice", 1600000000,
       Verdict::kForged},
      {"expiry moved", "1800000000:" + std::string(kAliceSignature + 11),
       1400000001, "alice", 1600000000, Verdict::kForged},
      {"another secret",
       UserSignature("secret-2").Issue(1400000001, "alice", 1700000000),
       1400000001, "alice", 1600000000, Verdict::kForged},
      {"upper-case digits", upper, 1400000001, "alice", 1600000000,
       Verdict::kForged},
      {"leading zero", "0" + std::string(kAliceSignature), 1400000001, "alice",
       1600000000, Verdict::kForged},
      {"no colon", "1700000000", 1400000001, "alice", 1600000000,
       Verdict::kForged},
      {"short mac", std::string(kAliceSignature).substr(0, 74), 1400000001,
       "alice", 1600000000, Verdict::kForged},
      {"expiry overflow", "99999999999999999999:00", 1400000001, "alice", 0,
       Verdict::kForged},
      {"empty", "", 1400000001, "alice", 0, Verdict::kForged},
  };
  for (const Case& c : cases) {
    // The case name is printed on failure, since the loop would otherwise not tell which row
    // broke.
    EXPECT_EQ(signatures.Check(c.signature, c.app_id, c.user_id, c.now),
              c.verdict)
        << c.name;
  }
}

TEST(UserSignatureTest, SignCommandPrintsASignatureTheServiceAccepts) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunSignCommand({"bob", "--app-id", "7", "--expire-seconds", "600",
                            "--secret", "shared"}),
            0);
  // The application id goes to stderr: stdout holds the signature alone.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "signed bob for application id 7\n");
  // Reading the captured text also ends the capture, which is why the second run below has to
  // start a new one.
  std::string line = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The newline is not part of the signature and must go before Check sees the line.
  line.pop_back();
  // The expiry depends on the clock at signing, so it is read back from the output and the times
  // to check are derived from it. With a lifetime of 600, expiry - 600 lies inside it however
  // slowly the test runs.
  const uint64_t expiry = std::stoull(line.substr(0, line.find(':')));
  const UserSignature signatures("shared");
  EXPECT_EQ(signatures.Check(line, 7, "bob", expiry - 600),
            UserSignature::Verdict::kValid);
  EXPECT_EQ(signatures.Check(line, 7, "bob", expiry + 1),
            UserSignature::Verdict::kExpired);
  // A default-constructed UserSignature does not use the secret "shared", so the same line is
  // forged to it.
  EXPECT_EQ(UserSignature().Check(line, 7, "bob", expiry - 600),
            UserSignature::Verdict::kForged);

  // Without --app-id it signs for the id the sample hosts and the peer
  // program initialise with, and says so.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunSignCommand({"alice"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "signed alice for application id 1400000001\n");
  line = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(line.empty());
  line.pop_back();
  // Without --secret the command must sign with the secret a default UserSignature checks with.
  // The default lifetime is not spelled out here, so the current time is used.
  EXPECT_EQ(UserSignature().Check(line, 1400000001, "alice", NowSeconds()),
            UserSignature::Verdict::kValid);

  // Usage errors return 2 instead of signing with a guessed value: no user, an option without its
  // value, a negative id, an id of 2^32 (one past what 32 bits hold), a lifetime that is not a
  // number, and an unknown option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--app-id", "7"},
                                             {"bob", "--app-id"},
                                             {"bob", "--app-id", "-1"},
                                             {"bob", "--app-id", "4294967296"},
                                             {"bob", "--expire-seconds", "ten"},
                                             {"bob", "--colour", "red"}}) {
    EXPECT_EQ(RunSignCommand(args), 2);
  }
}

// A request package with key mode |mode| around a plain part sealed under
// |key|, as the layout has it.
std::string Package(int mode, const std::string& sealed) {
  // 31 header bytes up to the mode, 16 of random key, tag 0x0102, length 3 and "pub" make 54 bytes
  // before the sealed part.
  const std::string body =
      B({0x1F, 0x41, 0x08, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0x03, 0x06,
         0x00, 0,    0,    0,    4, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, mode}) +
      std::string(16, 'r') + B({0x01, 0x02, 0x00, 0x03}) + "pub" + sealed;
  // The markers and the length field count too, so "SEALED" gives 1 + 2 + 60 + 1 = 64.
  const size_t total = 1 + 2 + body.size() + 1;
  return B({0x02, static_cast<int>(total >> 8), static_cast<int>(total)}) +
         body + B({0x03});
}

TEST(TicketPackageTest, ReadsTheRequestLayout) {
  TicketPackage package;
  std::string why;
  ASSERT_TRUE(ReadTicketPackage(Package(1, "SEALED"), &package, &why)) << why;
  EXPECT_EQ(package.key_mode, 1);
  EXPECT_EQ(package.random_key, std::string(16, 'r'));
  EXPECT_EQ(package.key_tag, 0x0102);
  EXPECT_EQ(package.client_public_key, "pub");
  EXPECT_EQ(package.sealed, "SEALED");

  std::string bad_length = Package(1, "S");
  // Raises the low length byte from 59 to 60 while the package stays 59 bytes long.
  bad_length[2] = static_cast<char>(bad_length[2] + 1);
  std::string bad_constant = Package(1, "S");
  // Offset 20 is one of the zeros between 0x06 and 0x04 in the fixed header, so length and markers
  // still hold and only the header comparison can refuse it.
  bad_constant[20] = 0x05;
  // The last three break the markers: the first loses its leading 0x02, the second ends in "!",
  // and the third is cut within the header, where its last byte is 0.
  for (const std::string& bytes :
       {bad_length, bad_constant, Package(1, "S").substr(1),
        Package(1, "S") + "!", Package(1, "").substr(0, 20)}) {
    EXPECT_FALSE(ReadTicketPackage(bytes, &package, &why));
  }
}

TEST(TicketPackageTest, ReadsThePlainPartWithAndWithoutBackSignature) {
  // Three bytes, so the length word is 3 + 4 = 7. The plain-part reader does not look inside the
  // frame, so it need not be well formed.
  const std::string frame = "(f)";
  TicketPlainPart part;
  std::string why;
  ASSERT_TRUE(
      ReadTicketPlainPart(B({0x00, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0x18, 0x7D, 0,
                             0, 0x00, 0x01, 0x02, 0x03, 0x04}) +
                              frame,
                          &part, &why))
      << why;
  EXPECT_TRUE(part.back_signature.empty());
  EXPECT_EQ(part.time, 0x01020304u);
  EXPECT_EQ(part.frame, frame);

  // The length word stays 7 although 8 block bytes were added, because the block is not counted in
  // it. The same part is reused, so its old values must be overwritten.
  ASSERT_TRUE(ReadTicketPlainPart(
      B({0x00, 0x00, 0x07, 0,    0,    0,    0,    0,    0,    0x18,
         0x7D, 0,    0,    0x08, 0x00, 0x01, 0x01, 0x72, 0x00, 0x02}) +
          "BS" + B({0, 0, 0, 9}) + frame,
      &part, &why))
      << why;
  EXPECT_EQ(part.back_signature, "BS");
  EXPECT_EQ(part.time, 9u);

  // A length word that disagrees with the frame, and a block of another tag.
  EXPECT_FALSE(ReadTicketPlainPart(B({0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x18,
                                      0x7D, 0, 0, 0x00, 0, 0, 0, 9}) +
                                       frame,
                                   &part, &why));
  // Differs from the accepted bytes above only in 0x73 for 0x72, so nothing but the tag check can
  // refuse it.
  EXPECT_FALSE(ReadTicketPlainPart(
      B({0x00, 0x00, 0x07, 0,    0,    0,    0,    0,    0,    0x18,
         0x7D, 0,    0,    0x08, 0x00, 0x01, 0x01, 0x73, 0x00, 0x02}) +
          "BS" + B({0, 0, 0, 9}) + frame,
      &part, &why));
}

TEST(TicketPackageTest, WritesReplyFramesAndPackages) {
  // Compares with literal bytes first, since a round trip alone would pass if writer and reader
  // shared a mistake.
  EXPECT_EQ(WriteTicketFrame("HD", "BODY"),
            B({'(', 0, 0, 0, 2, 0, 0, 0, 4}) + "HDBODY)");
  std::string head, body;
  EXPECT_TRUE(ReadTicketFrame(WriteTicketFrame("HD", "BODY"), &head, &body));
  EXPECT_EQ(head, "HD");
  EXPECT_EQ(body, "BODY");
  // Claims 3 + 4 bytes and the parenthesis, 8 in all, where only 7 follow the lengths.
  EXPECT_FALSE(ReadTicketFrame(B({'(', 0, 0, 0, 3, 0, 0, 0, 4}) + "HDBODY)",
                               &head, &body));

  const std::string key = "0123456789abcdef";
  const std::string package =
      WriteTicketReply(kBackSignatureStatus, BackSignatureData("BS"), key);
  // 20 bytes come before the sealed part and 1 after it; without this check the size() - 21 below
  // could wrap.
  ASSERT_GT(package.size(), 21u);
  EXPECT_EQ(package[0], 0x02);
  EXPECT_EQ(package.back(), 0x03);
  EXPECT_EQ(static_cast<size_t>((static_cast<uint8_t>(package[1]) << 8) |
                                static_cast<uint8_t>(package[2])),
            package.size());
  std::string reply;
  // The sealed part starts at 20 = 1 + 2 + 17 and stops before the end marker.
  ASSERT_TRUE(OpenBody(package.substr(20, package.size() - 21), key, &reply));
  // Status, a zero, data length 8, no reserve bytes, then the tag entry: 2 + 2 + 2 bytes and "BS".
  EXPECT_EQ(reply, B({0xB4, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x72,
                      0x00, 0x02}) +
                       "BS");
}

}  // namespace
}  // namespace jov_stand_in
