#ifndef CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_PACKER_H_
#define CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_PACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// Seals the ticket request frame (OpenA2D2Codec) in the login-service
// package of "sorvane64.trans_emp" and opens the reply package.
//
// Request package, big-endian throughout:
//   0x02 | u16 package length | 0x1F41 | 0x0838 | 10 zero bytes | 0x03 |
//   0x06 | 0x00 | 00 00 00 04 | 8 zero bytes | 0x01 | key mode 0x01 |
//   16-byte random key | 0x0102 | u16 n | client public key (n bytes) |
//   encrypted plain part | 0x03
// Plain part:
//   0x00 | u16 frame length + 4 | 4 zero bytes | 00 00 18 7D | 2 zero bytes |
//   u8 b | back-signature block (b bytes) | u32 time | frame
// with the block, when a back signature is held, 0x0001 | 0x0172 |
// u16 length | back signature, and b = length + 6.
//
// Reply package: 0x02 | u16 package length | 17 bytes not read |
// encrypted reply | 0x03. Decrypted reply: u8 status | 1 byte not read |
// u16 data length d | u8 reserve length r | r bytes | d bytes of data. On
// status 0 the data is the reply frame; on status 0xB4 it is a u16 count of
// entries u16 tag | u16 length | value, where tag 0x0172 carries a back
// signature.
//
// Keys. Init agrees a 16-byte shared key with the service's public key by
// ECDH on secp192k1 (the MD5 of the shared secret). The plain part, which
// holds the user signature, is only ever encrypted with that shared key, and
// a reply is only accepted when it decrypts under it. The random key is still
// drawn for every package and written where the layout puts it, but it
// travels in the clear, so it protects nothing and is never used as a key.
// Without a shared key (the exchange failed) no package is made and no reply
// is accepted, so the login is refused.
//
// Back signature. A reply of status 0xB4 hands out a back signature (tag
// 0x0172). It is kept for the life of the packer and sent in the block of
// every later package, but the package stays in key-exchange mode (key mode
// 0x01 with the client public key, encrypted under the shared key): the mode
// that encrypts the plain part under the random key (key mode 0x03) is never
// used.
//
// Confined to the logic thread.
class OpenA2D2Packer {
 public:
  // Answers of Unpack other than a reply status.
  static constexpr int kPackageError = -6;
  static constexpr int kDecryptError = -7;
  // The reply status that hands out a back signature.
  static constexpr uint8_t kBackSignatureStatus = 0xB4;
  static constexpr uint16_t kBackSignatureTag = 0x0172;
  // A back signature longer than this does not fit the block-length byte.
  static constexpr size_t kMaxBackSignatureLength = 255 - 6;
  // A frame longer than this does not fit the plain part's length word.
  static constexpr size_t kMaxFrameLength = 0xFFFF - 4;

  // Where key material and the time come from. Tests replace them to make
  // packages of known bytes.
  struct Sources {
    Sources();
    Sources(const Sources& other);
    ~Sources();

    // As QEP::ecdh: true when the exchange FAILED.
    std::function<bool(const uint8_t* peer_key,
                       size_t peer_key_length,
                       std::string& own_public_key,
                       std::string& shared_key)>
        ecdh;
    // As QEP::rand: 0 and 16 bytes on success.
    std::function<int(std::string& out)> rand;
    // Seconds since 1970.
    std::function<uint32_t()> now;
  };

  OpenA2D2Packer();
  ~OpenA2D2Packer();
  OpenA2D2Packer(const OpenA2D2Packer&) = delete;
  OpenA2D2Packer& operator=(const OpenA2D2Packer&) = delete;

  // Agrees the shared key with SystemConfig's server public key. False, with
  // "ecdh failed code 1" logged, when the exchange fails; the packer then
  // has no keys and tries the exchange again at the next Pack.
  bool Init();
  // Changes nothing: keys and back signature stay.
  void Uninit();

  // The request package around |frame|; null when there is no shared key
  // (and a new exchange fails), no random key could be drawn, or the frame
  // or the package would not fit the layout's length fields.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Pack(
      const basic::YRCopyOnWriteBuffer& frame);

  // Opens a reply package. 0 with the reply frame appended to |data| and
  // |message| "success"; kPackageError or kDecryptError with |message| set
  // to the failure; 180 (kBackSignatureStatus) after a back-signature reply,
  // the back signature kept, |message| "rollback"; any other reply status
  // as itself, |message| left as it came in.
  int Unpack(const basic::YRCopyOnWriteBuffer& package,
             basic::YRCopyOnWriteBuffer& data,
             std::string& message);

  bool HasSharedKey() const { return !shared_key_.empty(); }
  const std::string& back_signature() const { return back_signature_; }

  // ---- Seams for tests ----
  void SetSourcesForTesting(const Sources& sources);
  const std::string& shared_key_for_testing() const { return shared_key_; }
  const std::string& public_key_for_testing() const { return public_key_; }
  const std::string& random_key_for_testing() const { return random_key_; }

 private:
  // The plain part around |frame|, with the block when a back signature is
  // held.
  std::string BuildPlainPart(const basic::YRCopyOnWriteBuffer& frame) const;
  // Reads the entries of a back-signature reply's data; the answer of
  // Unpack.
  int ReadBackSignature(const uint8_t* data,
                        size_t length,
                        std::string& message);

  Sources sources_;
  std::string shared_key_;
  std::string public_key_;
  std::string random_key_;
  std::string back_signature_;
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_PACKER_H_
