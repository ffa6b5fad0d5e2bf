/*
 * Parses login request bytes in layers and builds the sealed replies to them. The package reader
 * hands back its sealed field unopened; once that is decrypted, the plain-part reader checks the
 * result and extracts the frame, which the frame reader splits into head and body. The readers
 * share a cursor that records a shortfall instead of throwing, so they can read several fields
 * first and test for truncation afterwards. The package and plain-part readers may have written
 * some output fields by the time they return false.
 */
#include "tests/service/ticket_package.h"

#include "tests/service/stand_in_cipher.h"

namespace jov_stand_in {

namespace {

// Reads big-endian numbers and byte runs, remembering the first shortfall.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}

  // Indexing is valid even on a shortfall, because Take still returns one zero byte.
  uint8_t U8() { return static_cast<uint8_t>(Take(1)[0]); }
  uint16_t U16() {
    const std::string b = Take(2);
    // The casts keep bytes above 0x7F from sign-extending where char is signed; 01 72 gives
    // 0x0172.
    return static_cast<uint16_t>((static_cast<uint8_t>(b[0]) << 8) |
                                 static_cast<uint8_t>(b[1]));
  }
  uint32_t U32() {
    // The high half needs its own statement, because C++ does not fix the order in which the
    // operands of | are evaluated.
    const uint32_t high = U16();
    return (high << 16) | U16();
  }
  std::string Take(size_t count) {
    // offset_ never passes the size, so this subtraction cannot wrap, while offset_ + count could.
    // After one failure each later Take fails too.
    if (!ok_ || bytes_.size() - offset_ < count) {
      ok_ = false;
      return std::string(count, '\0');
    }
    std::string run = bytes_.substr(offset_, count);
    offset_ += count;
    return run;
  }
  bool ok() const { return ok_; }
  size_t left() const { return ok_ ? bytes_.size() - offset_ : 0; }

 private:
  // Held by reference, so the string must outlive the Reader.
  const std::string& bytes_;
  size_t offset_ = 0;
  bool ok_ = true;
};

void PutU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void PutU32(std::string* out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value >> 16));
  PutU16(out, static_cast<uint16_t>(value));
}

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

}  // namespace

bool ReadTicketPackage(const std::string& bytes,
                       TicketPackage* package,
                       std::string* why) {
  Reader in(bytes);
  // Empty input fails the first test, since U8 then yields 0, so back() is never called on it.
  if (in.U8() != 0x02 || bytes.empty() || bytes.back() != 0x03)
    return Fail(why, "markers");
  // The field counts the whole package, both markers included, so more than 65535 bytes can never
  // match.
  if (in.U16() != bytes.size())
    return Fail(why, "length field");
  const std::string fixed = in.Take(30);
  // Explicit lengths keep the embedded zero bytes: 4 + 10 + 7 + 8 + 1 = 30.
  const std::string expected_fixed =
      std::string("\x1F\x41\x08\x38", 4) + std::string(10, '\0') +
      std::string("\x03\x06\x00\x00\x00\x00\x04", 7) + std::string(8, '\0') +
      "\x01";
  if (fixed != expected_fixed)
    return Fail(why, "fixed header");
  package->key_mode = in.U8();
  package->random_key = in.Take(16);
  package->key_tag = in.U16();
  const uint16_t key_length = in.U16();
  package->client_public_key = in.Take(key_length);
  // At least one sealed byte and the end marker must remain, which also keeps left() - 1 from
  // wrapping.
  if (!in.ok() || in.left() < 2)
    return Fail(why, "too short");
  package->sealed = in.Take(in.left() - 1);
  return true;
}

bool ReadTicketPlainPart(const std::string& plain,
                         TicketPlainPart* part,
                         std::string* why) {
  Reader in(plain);
  if (in.U8() != 0x00)
    return Fail(why, "plain part marker");
  // Counts the frame and the 4 time bytes but not the block: 7 for a 3-byte frame.
  const uint16_t frame_length_and_time = in.U16();
  if (in.Take(4) != std::string(4, '\0') ||
      in.Take(4) != std::string("\x00\x00\x18\x7D", 4) ||
      in.Take(2) != std::string(2, '\0')) {
    return Fail(why, "plain part constants");
  }
  const uint8_t block_length = in.U8();
  part->back_signature.clear();
  if (block_length > 0) {
    // Needs a name of its own, because the Reader below only refers to it.
    const std::string block_bytes = in.Take(block_length);
    Reader block(block_bytes);
    const uint16_t count = block.U16();
    const uint16_t tag = block.U16();
    const uint16_t length = block.U16();
    part->back_signature = block.Take(length);
    // The entry must fill the block exactly: for a 2-byte signature, 2 + 2 + 2 + 2 = 8.
    if (!block.ok() || block.left() != 0 || count != 1 ||
        tag != kBackSignatureTag) {
      return Fail(why, "back-signature block");
    }
  }
  if (!in.ok() || in.left() != frame_length_and_time)
    return Fail(why, "plain part length");
  part->time = in.U32();
  part->frame = in.Take(in.left());
  // A length field of 3 with 3 bytes left passes the comparison above, but U32 then falls short,
  // and only this check catches it.
  return in.ok() ? true : Fail(why, "plain part length");
}

bool ReadTicketFrame(const std::string& frame,
                     std::string* head,
                     std::string* body) {
  Reader in(frame);
  if (in.U8() != '(' || frame.empty() || frame.back() != ')')
    return false;
  const uint32_t head_length = in.U32();
  const uint32_t body_length = in.U32();
  // The + 1 is the closing parenthesis. In 32 bits, lengths 0xFFFFFFFF and 7 plus that 1 would
  // wrap to 7 and could match a short frame.
  if (!in.ok() ||
      static_cast<uint64_t>(head_length) + body_length + 1 != in.left()) {
    return false;
  }
  *head = in.Take(head_length);
  *body = in.Take(body_length);
  return in.ok();
}

std::string WriteTicketFrame(const std::string& head, const std::string& body) {
  std::string frame = "(";
  PutU32(&frame, static_cast<uint32_t>(head.size()));
  PutU32(&frame, static_cast<uint32_t>(body.size()));
  return frame + head + body + ")";
}

std::string WriteTicketReply(uint8_t status,
                             const std::string& data,
                             const std::string& key) {
  std::string reply(1, static_cast<char>(status));
  reply.push_back('\0');
  PutU16(&reply, static_cast<uint16_t>(data.size()));
  reply.push_back('\0');  // no reserve bytes
  reply += data;
  const std::string sealed = SealBody(reply, key);
  std::string package(1, '\x02');
  // Start marker, length field, 17 header bytes, sealed reply and end marker; 24 sealed bytes give
  // 45.
  PutU16(&package, static_cast<uint16_t>(1 + 2 + 17 + sealed.size() + 1));
  package += std::string("\x1F\x41\x08\x38", 4) + std::string(13, '\0');
  return package + sealed + "\x03";
}

// Builds the same entry that ReadTicketPlainPart accepts as a block, so "BS" becomes 00 01 01 72
// 00 02 42 53.
std::string BackSignatureData(const std::string& back_signature) {
  std::string data;
  PutU16(&data, 1);
  PutU16(&data, kBackSignatureTag);
  PutU16(&data, static_cast<uint16_t>(back_signature.size()));
  return data + back_signature;
}

}  // namespace jov_stand_in
