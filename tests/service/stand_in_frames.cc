/*
 * Converts between raw bytes and the frame structs. Incoming bytes go through CutFrame, which
 * tells the kind and length of the next frame, then through ReadPing or the outer and inner
 * request readers, with decryption by the caller between those two. Outgoing responses take the
 * opposite path: WriteResponseInner, encryption by the caller, then WriteResponse. The readers can
 * leave their output struct partly filled when they return false.
 */
#include "tests/service/stand_in_frames.h"

namespace jov_stand_in {

namespace {

// A cursor over received bytes; every read checks the bounds and a failed
// read poisons the cursor.
class Reader {
 public:
  // Keeps a reference, so the bytes must outlive the reader.
  Reader(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}

  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  // Reports 0 after a failure, so later integer reads fail too and a caller can read a run of
  // fields and check ok() once at the end.
  size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

  uint32_t U32() {
    if (left() < 4) {
      ok_ = false;
      return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<uint8_t>(bytes_[at_++]);
    return value;
  }
  uint8_t U8() {
    if (left() < 1) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint16_t U16() {
    // The high byte is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    const uint16_t high = U8();
    return static_cast<uint16_t>((high << 8) | U8());
  }
  std::string Bytes(size_t count) {
    if (left() < count) {
      ok_ = false;
      return std::string();
    }
    std::string out = bytes_.substr(at_, count);
    at_ += count;
    return out;
  }
  // A string behind a 4-byte field of length + 4.
  std::string Text32() {
    const uint32_t field = U32();
    // The field counts its own 4 bytes: 7 announces three bytes of text and 4 an empty string.
    // Anything smaller would wrap around in the subtraction below.
    if (ok_ && field < 4)
      ok_ = false;
    return ok_ ? Bytes(field - 4) : std::string();
  }
  // A string behind a 1-byte field of length + 1.
  std::string Text8() {
    const uint8_t field = U8();
    if (ok_ && field < 1)
      ok_ = false;
    return ok_ ? Bytes(field - 1) : std::string();
  }

 private:
  const std::string& bytes_;
  size_t at_;
  bool ok_ = true;
};

void PutU32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>(value >> shift));
}

void PutText32(std::string* out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size() + 4));
  *out += text;
}

void PutText8(std::string* out, const std::string& text) {
  // The length has one byte for size + 1, so the text may hold at most 254 bytes.
  out->push_back(static_cast<char>(text.size() + 1));
  *out += text;
}

}  // namespace

// kPing and kRequest say what the frame is, not that it has arrived whole; the caller compares
// *length with what it holds.
FrameCut CutFrame(const std::string& received,
                  uint32_t max_length,
                  uint32_t* length) {
  Reader reader(received, 0);
  if (received.size() < 4)
    return FrameCut::kNeedMore;
  *length = reader.U32();
  // Checked before the tag is awaited, so a bad length is reported after 4 bytes.
  if (*length < kMinPingFrame || *length > max_length)
    return FrameCut::kBad;
  if (received.size() < 8)
    return FrameCut::kNeedMore;
  const uint32_t head = reader.U32();
  if (head == kPingMagic)
    return FrameCut::kPing;
  if (head == kRequestTag && *length >= kMinRequestFrame)
    return FrameCut::kRequest;
  return FrameCut::kBad;
}

bool ReadPing(const std::string& frame, PingFrame* ping) {
  Reader reader(frame, 0);
  if (reader.U32() != frame.size() || reader.U32() != kPingMagic)
    return false;
  ping->seq = reader.U32();
  ping->command = reader.Text8();
  ping->second = reader.Text8();
  ping->client_ip = reader.U32();
  return reader.ok() && reader.left() == 0;
}

std::string WritePing(const PingFrame& ping) {
  std::string out;
  // The fixed 18 bytes are length, magic and sequence (12), two length bytes and the address (4).
  // A 3-byte command with an empty second string gives 21.
  PutU32(&out,
         static_cast<uint32_t>(18 + ping.command.size() + ping.second.size()));
  PutU32(&out, kPingMagic);
  PutU32(&out, ping.seq);
  PutText8(&out, ping.command);
  PutText8(&out, ping.second);
  PutU32(&out, ping.client_ip);
  return out;
}

bool ReadRequestOuter(const std::string& frame,
                      RequestFrame* request,
                      std::string* sealed) {
  Reader reader(frame, 0);
  if (reader.U32() != frame.size() || reader.U32() != kRequestTag)
    return false;
  request->encryption_type = reader.U8();
  request->ticket = reader.Text32();
  request->constant = reader.U8();
  request->user_number = reader.Text32();
  request->spare = reader.Text32();
  request->trailing = reader.U32();
  // An empty inner part is refused; whatever follows the outer head is handed on as the sealed
  // part.
  if (!reader.ok() || reader.left() == 0)
    return false;
  *sealed = reader.Bytes(reader.left());
  return true;
}

bool ReadRequestInner(const std::string& inner, RequestFrame* request) {
  Reader reader(inner, 0);
  request->head_length = reader.U32();
  request->seq = reader.U32();
  request->kesh_app_id = reader.U32();
  request->sdk_app_id = reader.U32();
  request->network_type = reader.U8();
  request->reserved = reader.Bytes(11);
  request->a2 = reader.Text32();
  request->command = reader.Text32();
  request->further = reader.Text32();
  request->device_id = reader.Text32();
  request->last = reader.Text32();
  const uint16_t marker_field = reader.U16();
  if (!reader.ok() || marker_field < 2)
    return false;
  request->marker = reader.Bytes(marker_field - 2);
  // The head length counts from its own first byte to the end of the marker. With every string and
  // the marker empty that is 16 + 1 + 11 + 20 + 2 = 50.
  if (!reader.ok() || reader.at() != request->head_length)
    return false;
  const uint32_t body_field = reader.U32();
  if (!reader.ok() || body_field < 4 || body_field - 4 != reader.left())
    return false;
  request->body = reader.Bytes(reader.left());
  return reader.ok();
}

std::string WriteResponseInner(const ResponseFrame& response) {
  std::string head;
  PutU32(&head, response.seq);
  PutU32(&head, static_cast<uint32_t>(response.error_code));
  PutText32(&head, response.error_message);
  PutText32(&head, response.command);
  PutText32(&head, response.further);
  if (response.with_flags)
    PutU32(&head, response.flags);
  std::string inner;
  // The head length includes its own 4 bytes but not the body. With empty strings it is 28 with
  // the flags word and 24 without.
  PutU32(&inner, static_cast<uint32_t>(head.size() + 4));
  inner += head;
  PutU32(&inner, static_cast<uint32_t>(response.body.size() + 4));
  inner += response.body;
  return inner;
}

std::string WriteResponse(const ResponseFrame& response,
                          const std::string& sealed_inner) {
  std::string out;
  PutU32(&out,
         static_cast<uint32_t>(4 + 4 + 1 + 1 + 4 + response.user_number.size() +
                               sealed_inner.size()));
  PutU32(&out, response.tag);
  out.push_back(static_cast<char>(response.encryption_type));
  out.push_back('\0');
  PutText32(&out, response.user_number);
  out += sealed_inner;
  return out;
}

std::string WrapAddressList(const std::string& body) {
  std::string out(1, '\x02');
  // A 10-byte body gives 24: the marker, 4 length bytes, 8 zero bytes, the body and the end
  // marker.
  PutU32(&out, static_cast<uint32_t>(body.size() + 14));
  out.append(8, '\0');
  out += body;
  out.push_back('\x03');
  return out;
}

bool UnwrapAddressList(const std::string& frame, std::string* body) {
  Reader reader(frame, 1);
  // The size test has to come first: on an empty frame front() is undefined, and the reader's
  // start at 1 would lie past the end. The 8 bytes between length and body are not checked.
  if (frame.size() < 14 || frame.front() != '\x02' || frame.back() != '\x03' ||
      reader.U32() != frame.size()) {
    return false;
  }
  *body = frame.substr(13, frame.size() - 14);
  return true;
}

}  // namespace jov_stand_in
