#ifndef TESTS_SERVICE_TICKET_PACKAGE_H_
#define TESTS_SERVICE_TICKET_PACKAGE_H_

#include <stdint.h>

#include <string>

// The service's side of the login package that "sorvane64.trans_emp"
// carries, written from the package tables (big-endian throughout):
//
// Request: 0x02 | u16 length | 0x1F41 | 0x0838 | 10 zero | 0x03 0x06 0x00 |
//   00 00 00 04 | 8 zero | 0x01 | key mode | 16-byte random key | u16 tag |
//   u16 n | n bytes of client public key | sealed plain part | 0x03
// Plain part: 0x00 | u16 frame length + 4 | 4 zero | 00 00 18 7D | 2 zero |
//   u8 b | b bytes (0x0001 | 0x0172 | u16 length | back signature) |
//   u32 time | frame
// Frame: '(' | u32 head length | u32 body length | head | body | ')'
// Reply: 0x02 | u16 length | 17 bytes | sealed reply | 0x03, the reply being
//   u8 status | 0x00 | u16 data length | u8 reserve length (0 here) | data

namespace jov_stand_in {

constexpr uint8_t kKeyExchangeMode = 0x01;
constexpr uint8_t kBackSignatureMode = 0x03;
constexpr uint8_t kBackSignatureStatus = 0xB4;
constexpr uint16_t kBackSignatureTag = 0x0172;

struct TicketPackage {
  uint8_t key_mode = 0;
  std::string random_key;
  uint16_t key_tag = 0;
  std::string client_public_key;
  std::string sealed;
};

// False, with the reason, when the bytes do not follow the layout.
bool ReadTicketPackage(const std::string& bytes,
                       TicketPackage* package,
                       std::string* why);

struct TicketPlainPart {
  // Empty when the plain part has no back-signature block.
  std::string back_signature;
  uint32_t time = 0;
  std::string frame;
};

bool ReadTicketPlainPart(const std::string& plain,
                         TicketPlainPart* part,
                         std::string* why);

bool ReadTicketFrame(const std::string& frame,
                     std::string* head,
                     std::string* body);
std::string WriteTicketFrame(const std::string& head, const std::string& body);

// The reply package of |status| with |data|, sealed under |key|.
std::string WriteTicketReply(uint8_t status,
                             const std::string& data,
                             const std::string& key);

// The data of a back-signature reply: one entry of tag 0x0172.
std::string BackSignatureData(const std::string& back_signature);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_TICKET_PACKAGE_H_
