/*
 * Wraps a request frame in an encrypted package and opens the package that answers it. Pack runs
 * Init if there is no shared key yet, encrypts the output of BuildPlainPart with that key, and
 * puts the public key in front of the cipher text. Unpack decrypts with the same stored key, so a
 * reply has to go to the object that packed the request. If the reply carries a back signature,
 * ReadBackSignature stores it and later calls of Pack send it along, which is how a retry differs
 * from the first attempt.
 */
#include "core/module/login/codec/open_a2d2_packer.h"

#include <time.h>

#include <vector>

#include "core/basic/qep/qep.h"
#include "core/basic/qep/uq_tea.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace login {

namespace {

constexpr uint8_t kStartMarker = 0x02;
constexpr uint8_t kEndMarker = 0x03;
constexpr uint8_t kKeyExchangeMode = 0x01;
constexpr uint16_t kPublicKeyTag = 0x0102;
// Offset of the encrypted reply in a reply package, and the bytes around it.
constexpr size_t kReplyHeadLength = 20;
// The head, one byte of cipher text and the end marker: 20 + 1 + 1 = 22. Once Unpack has checked
// this, its cipher length of size - 20 - 1 cannot wrap below zero.
constexpr size_t kMinReplyPackage = kReplyHeadLength + 2;
// Status, one unread byte, data length and reserve length.
constexpr size_t kReplyFixedLength = 5;
// The cipher adds at most this many bytes.
constexpr size_t kCipherOverhead = 17;

void AppendU8(std::string& out, uint8_t value) {
  out.push_back(static_cast<char>(value));
}

// Big-endian: 0x1F41 goes out as 1F 41. AppendU32 relies on this order by sending its high half
// first, and ReadU16 is the inverse.
void AppendU16(std::string& out, uint16_t value) {
  AppendU8(out, static_cast<uint8_t>(value >> 8));
  AppendU8(out, static_cast<uint8_t>(value));
}

void AppendU32(std::string& out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value >> 16));
  AppendU16(out, static_cast<uint16_t>(value));
}

void AppendZeros(std::string& out, size_t count) {
  out.append(count, '\0');
}

uint16_t ReadU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The plain bytes of |cipher| under |key|; false when they do not open.
bool Decrypt(const uint8_t* cipher,
             size_t length,
             const std::string& key,
             std::vector<uint8_t>& plain) {
  // The cipher takes the key without a length, so a short key would be read past its end. This
  // also covers a shared key that is still empty because Init has not succeeded; Unpack then
  // answers kDecryptError.
  if (key.size() != basic::QEP::kSharedKeyLength)
    return false;
  plain.assign(length, 0);
  // Goes in as the room in |plain|, which is as long as the cipher text, and comes back as the
  // number of bytes recovered, to which |plain| is then cut.
  int plain_length = static_cast<int>(plain.size());
  if (!basic::UQ_uq_symmetry_decrypt2(
          cipher, static_cast<int>(length),
          reinterpret_cast<const uint8_t*>(key.data()), plain.data(),
          &plain_length)) {
    return false;
  }
  plain.resize(static_cast<size_t>(plain_length));
  return true;
}

uint32_t SystemNow() {
  return static_cast<uint32_t>(::time(nullptr));
}

}  // namespace

// The real key exchange, random source and clock are the defaults; SetSourcesForTesting replaces
// all three together, which makes a package reproducible.
OpenA2D2Packer::Sources::Sources()
    : ecdh(&basic::QEP::ecdh), rand(&basic::QEP::rand), now(&SystemNow) {}
OpenA2D2Packer::Sources::Sources(const Sources& other) = default;
OpenA2D2Packer::Sources::~Sources() = default;

OpenA2D2Packer::OpenA2D2Packer() = default;
OpenA2D2Packer::~OpenA2D2Packer() = default;

void OpenA2D2Packer::SetSourcesForTesting(const Sources& sources) {
  sources_ = sources;
}

bool OpenA2D2Packer::Init() {
  const std::string hex =
      common::SystemConfig::GetInstance()->GetServerPublicKey();
  // Two hex digits give one byte, so 130 digits need room for 65. The length that the conversion
  // reports is what goes on to ecdh.
  std::vector<uint8_t> peer(hex.size() / 2);
  const size_t length =
      common::util::String2Binary(hex, peer.data(), peer.size());
  std::string public_key;
  std::string shared_key;
  // A nonzero result from ecdh is a failure. The members are assigned only after both checks, so a
  // failed Init keeps public and shared key a matching pair, or leaves both empty the first time,
  // and the next Pack tries again.
  if (sources_.ecdh(peer.data(), length, public_key, shared_key) ||
      shared_key.size() != basic::QEP::kSharedKeyLength) {
    JOV_LOG(kError, common::util::FormatString("ecdh failed code %d", 1));
    return false;
  }
  public_key_ = public_key;
  shared_key_ = shared_key;
  return true;
}

void OpenA2D2Packer::Uninit() {}

std::string OpenA2D2Packer::BuildPlainPart(
    const basic::YRCopyOnWriteBuffer& frame) const {
  std::string plain;
  AppendU8(plain, 0x00);
  // Equals the length of the time stamp and the frame that close this part: a 100-byte frame gives
  // 104.
  AppendU16(plain, static_cast<uint16_t>(frame.size() + 4));
  AppendZeros(plain, 4);
  AppendU32(plain, 0x0000187D);
  AppendZeros(plain, 2);
  if (back_signature_.empty()) {
    AppendU8(plain, 0);
  } else {
    JOV_LOG(kInfo, "pack with backsig");
    // Counts the bytes after itself: three 16-bit fields and the signature, so 16 bytes of
    // signature give 22. The sum has to fit in one byte, which allows a signature of at most 249
    // bytes.
    AppendU8(plain, static_cast<uint8_t>(back_signature_.size() + 6));
    AppendU16(plain, 0x0001);
    AppendU16(plain, kBackSignatureTag);
    AppendU16(plain, static_cast<uint16_t>(back_signature_.size()));
    plain += back_signature_;
  }
  AppendU32(plain, sources_.now());
  plain.append(frame.cdata<char>(), frame.size());
  return plain;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> OpenA2D2Packer::Pack(
    const basic::YRCopyOnWriteBuffer& frame) {
  if (frame.size() > kMaxFrameLength) {
    JOV_LOG(kError,
            common::util::FormatString("frame too large %zu", frame.size()));
    return nullptr;
  }
  // The key exchange runs on first use and its keys serve later packages too, while the random key
  // below is drawn anew for each one.
  if (shared_key_.empty() && !Init())
    return nullptr;
  std::string random_key;
  const int rand_code = sources_.rand(random_key);
  if (rand_code != 0 || random_key.size() != basic::QEP::kRandomLength) {
    JOV_LOG(kError,
            common::util::FormatString("rand failed code %d", rand_code));
    return nullptr;
  }
  random_key_ = random_key;

  const std::string plain = BuildPlainPart(frame);
  // The cipher is not told how much room it has, so the buffer must hold the plain bytes plus the
  // largest overhead before the call; |cipher_length| then gives the real size.
  std::string cipher(plain.size() + kCipherOverhead, '\0');
  int cipher_length = 0;
  basic::UQ_uq_symmetry_encrypt2(
      reinterpret_cast<const uint8_t*>(plain.data()),
      static_cast<int>(plain.size()),
      reinterpret_cast<const uint8_t*>(shared_key_.data()),
      reinterpret_cast<uint8_t*>(cipher.data()), &cipher_length);
  cipher.resize(static_cast<size_t>(cipher_length));

  std::string package;
  AppendU8(package, kStartMarker);
  AppendU16(package, 0);  // the length, written last
  AppendU16(package, 0x1F41);
  AppendU16(package, 0x0838);
  AppendZeros(package, 10);
  AppendU8(package, 0x03);
  AppendU8(package, 0x06);
  AppendU8(package, 0x00);
  AppendU32(package, 0x00000004);
  AppendZeros(package, 8);
  AppendU8(package, 0x01);
  AppendU8(package, kKeyExchangeMode);
  package += random_key_;
  AppendU16(package, kPublicKeyTag);
  AppendU16(package, static_cast<uint16_t>(public_key_.size()));
  package += public_key_;
  package += cipher;
  AppendU8(package, kEndMarker);
  // The length field has 16 bits and counts the whole package, both markers included. It can be
  // written only now that the size is known: 300 bytes become 01 2C.
  if (package.size() > 0xFFFF) {
    JOV_LOG(kError, common::util::FormatString("package too large %zu",
                                               package.size()));
    return nullptr;
  }
  package[1] = static_cast<char>(package.size() >> 8);
  package[2] = static_cast<char>(package.size());
  return std::make_unique<basic::YRCopyOnWriteBuffer>(package.data(),
                                                      package.size());
}

int OpenA2D2Packer::Unpack(const basic::YRCopyOnWriteBuffer& package,
                           basic::YRCopyOnWriteBuffer& data,
                           std::string& message) {
  const uint8_t* bytes = package.cdata();
  const size_t size = package.size();
  if (size < kMinReplyPackage) {
    JOV_LOG(kError,
            common::util::FormatString("package size too small %zu", size));
    message = "QEPSDK_TRANSPKG_ERROR|package size too small";
    return kPackageError;
  }
  if (bytes[0] != kStartMarker || bytes[size - 1] != kEndMarker) {
    JOV_LOG(kError, common::util::FormatString(
                        "package stx/etx error stx:%hhu etx:%hhu", bytes[0],
                        bytes[size - 1]));
    message = "QEPSDK_TRANSPKG_ERROR|package stx/etx error";
    return kPackageError;
  }
  const uint16_t length = ReadU16(bytes + 1);
  if (length != size) {
    JOV_LOG(kError,
            common::util::FormatString(
                "package len error len(in pkg):%hu pkglen:%zu", length, size));
    message = "QEPSDK_TRANSPKG_ERROR|pacage length error";
    return kPackageError;
  }

  // Only the shared key opens a reply: the random key travelled in the
  // clear, so a reply that opens with it could come from anyone.
  std::vector<uint8_t> reply;
  // Leaves out the 20 bytes of head and the end marker, so a 61-byte package holds 40 bytes of
  // cipher text.
  if (!Decrypt(bytes + kReplyHeadLength, size - kReplyHeadLength - 1,
               shared_key_, reply)) {
    JOV_LOG(kError, "decrypt package by sharedkey failed!");
    message = "QEPSDK_DECRYPT_ERROR|sharedkey decrypt failed!";
    return kDecryptError;
  }

  if (reply.size() < kReplyFixedLength) {
    JOV_LOG(kError,
            common::util::FormatString("raw pkg too small %zu", reply.size()));
    message = "QEPSDK_TRANSPKG_ERROR|0xa0b data length too small";
    return kPackageError;
  }
  const uint8_t status = reply[0];
  const uint16_t data_length = ReadU16(reply.data() + 2);
  const uint8_t reserve_length = reply[4];
  // The parts must fill the reply exactly: 5 fixed bytes, 3 of reserve and 10 of data make 18,
  // with the data at offset 8. This match keeps the reads from |reply_data| inside |reply|.
  if (reply.size() != kReplyFixedLength + reserve_length + data_length) {
    JOV_LOG(kError,
            common::util::FormatString(
                "raw pkg length error datalen:%hu reservelen:%hhu "
                "headlen:%zu totallen:%zu",
                data_length, reserve_length, kReplyFixedLength, reply.size()));
    message = "QEPSDK_TRANSPKG_ERROR|0xa0b data length error";
    return kPackageError;
  }
  const uint8_t* reply_data = reply.data() + kReplyFixedLength + reserve_length;

  if (status == 0) {
    message = "success";
    data.AppendData(reply_data, data_length);
    return 0;
  }
  if (status == kBackSignatureStatus) {
    message = "rollback";
    JOV_LOG(kWarn, "reply 0xb4, need retry with backsig");
    // The message stays "rollback" unless the list turns out malformed, in which case
    // ReadBackSignature replaces it and the result becomes kPackageError.
    return ReadBackSignature(reply_data, data_length, message);
  }
  JOV_LOG(kWarn, common::util::FormatString(
                     "reply %hhx, need retry with backsig", status));
  // Other nonzero status bytes are handed to the caller as they are, without touching |data| or
  // the stored signature.
  return status;
}

int OpenA2D2Packer::ReadBackSignature(const uint8_t* data,
                                      size_t length,
                                      std::string& message) {
  // The 2-byte count and one 4-byte entry header already take 6 bytes, so anything shorter cannot
  // hold an entry.
  if (length <= 5) {
    JOV_LOG(kError, common::util::FormatString("datalen too small:%hu",
                                               static_cast<uint16_t>(length)));
    message = "QEPSDK_TRANSPKG_ERROR|tlv data length too small";
    return kPackageError;
  }
  const uint16_t count = ReadU16(data);
  size_t offset = 2;
  for (uint16_t i = 0; i < count; ++i) {
    // |offset| never passes |length|, because each value is checked against the rest before it is
    // skipped; the unsigned subtraction therefore cannot wrap.
    if (length - offset < 4) {
      JOV_LOG(kError, "tlv data truncate");
      message = "QEPSDK_TRANSPKG_ERROR|tlv data truncate!";
      return kPackageError;
    }
    const uint16_t tag = ReadU16(data + offset);
    const uint16_t value_length = ReadU16(data + offset + 2);
    offset += 4;
    if (value_length > length - offset) {
      JOV_LOG(kError, "tlv data too big");
      message = "QEPSDK_TRANSPKG_ERROR|tlv data length error";
      return kPackageError;
    }
    // Entries with other tags are skipped. If the tag repeats, the last usable value wins, and a
    // value stored here stays even when a later entry is malformed.
    if (tag == kBackSignatureTag) {
      if (value_length == 0 || value_length > kMaxBackSignatureLength) {
        // It could not be sent back in the one-byte block length.
        JOV_LOG(kError, common::util::FormatString(
                            "backsig length %hu unusable", value_length));
      } else {
        back_signature_.assign(reinterpret_cast<const char*>(data + offset),
                               value_length);
        JOV_LOG(kWarn, "got backsig");
      }
    }
    offset += value_length;
  }
  // Reached when the entries were all well formed, whether or not one of them held a usable
  // signature.
  return kBackSignatureStatus;
}

}  // namespace login
}  // namespace im
