/*
 * Builds and parses the binary frames of the long connection: a ping, or a request whose outer
 * head stands in the clear before an inner head and body that are encrypted unless the type is 0.
 * A Packet draws its sequence number when made and holds one of the two forms in a variant.
 * Outgoing use runs SetCommand, which settles the encryption type, then SetData and Encode.
 * Incoming use runs PeekFrame on the raw bytes, then SetData with one whole frame and Decode,
 * which overwrites head fields that the accessors then report.
 */
#include "core/common/longconnection/packet.h"

#include <string.h>

#include <algorithm>

#include <zlib.h>

#include "base/memory/scoped_refptr.h"
#include "core/basic/hash/qs_crypt.h"
#include "core/basic/random_generator.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

constexpr size_t kKeyLength = basic::QSCrypt::kKeyLength;

// A string behind a length field of |width| bytes (4, or 1 in ping frames)
// that holds the string's length plus the field's own width.
void WriteString(uint8_t* buffer,
                 size_t& offset,
                 size_t width,
                 const std::string& text) {
  // The count covers the field itself: "OS.Hello" behind a 1-byte field is written as 9, an empty
  // string behind a 4-byte field as 4. The narrow form keeps the low 8 bits, so EncodePingPacket
  // refuses longer strings first.
  const size_t field = text.size() + width;
  if (width == 4)
    WriteUInt32(buffer, offset, static_cast<uint32_t>(field));
  else
    WriteUInt8(buffer, offset, static_cast<uint8_t>(field));
  WriteArray(buffer, offset, text.data(), text.size());
}

// A field below its own width fails, as does a string past the end.
bool ReadString(const uint8_t* buffer,
                size_t length,
                size_t& offset,
                size_t width,
                std::string& text) {
  // Work goes on in a copy of the offset, written back once the string is complete, so a failed
  // read leaves the caller at the start of the field.
  size_t at = offset;
  uint32_t field = 0;
  uint8_t narrow = 0;
  const bool read = width == 4 ? ReadUInt32(buffer, length, at, field)
                               : ReadUInt8(buffer, length, at, narrow);
  if (width != 4)
    field = narrow;
  // Testing the field against its width before subtracting keeps a field of 2 in a 4-byte slot
  // from wrapping to a huge count; a field equal to the width yields an empty string.
  if (!read || field < width ||
      !ReadArray(buffer, length, at, field - width, text)) {
    return false;
  }
  offset = at;
  return true;
}

uint32_t PeekUInt32(const uint8_t* data) {
  return (static_cast<uint32_t>(data[0]) << 24) |
         (static_cast<uint32_t>(data[1]) << 16) |
         (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]);
}

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The key of an encryption type: the first 16 bytes of the ticket's d2 key
// for type 1 (zero-filled when shorter or without a ticket), the fixed key
// for type 2. False for an unknown type.
bool KeyOf(uint8_t type, const Ticket* ticket, uint8_t key[kKeyLength]) {
  memset(key, 0, kKeyLength);
  if (type == 1) {
    if (ticket) {
      memcpy(key, ticket->d2_key.data(),
             std::min(kKeyLength, ticket->d2_key.size()));
    }
    return true;
  }
  if (type == 2) {
    const std::string fixed = SystemConfig::GetInstance()->GetFixedKey();
    memcpy(key, fixed.data(), std::min(kKeyLength, fixed.size()));
    return true;
  }
  return false;
}

// Inflates one zlib stream. The output may reach 200 times the bytes of
// the stream (the input length divided by 0.005, single precision,
// truncated: what the service's frames have always kept to) and at most
// Packet::kMaxInflatedBodyLength bytes. Inputs larger than
// kMaxCompressedBodyLength, corrupt or cut streams, bytes after the end of
// the stream and larger outputs fail, logged with the zlib code.
bool Uncompress(const uint8_t* data,
                size_t length,
                basic::YRCopyOnWriteBuffer& out) {
  // Emptied before the first check, so a failure on whatever path leaves an empty body;
  // DecodeSsoPacket relies on that when it reports a failed inflation.
  out = basic::YRCopyOnWriteBuffer();
  if (length > Packet::kMaxCompressedBodyLength) {
    JOV_LOG(kError,
            util::FormatString("compressed body too large:%zu", length));
    return false;
  }
  auto growth_limit = [](size_t consumed) {
    return static_cast<size_t>(static_cast<float>(consumed) / 0.005f);
  };
  // The output grows as the data needs, in steps that end at the sizes the
  // earlier one-shot attempts used: 20, 100 and 200 times the input.
  const float input = static_cast<float>(length);
  const size_t stages[] = {static_cast<size_t>(input / 0.05f),
                           static_cast<size_t>(input / 0.01f),
                           growth_limit(length)};
  const size_t limit = std::min(stages[2], Packet::kMaxInflatedBodyLength);
  // For 1000 input bytes the limit is 200000 and the first room 4096; for 10 bytes the limit of
  // 2000 wins over the 4096 floor. An empty input gives a limit of 0 and so fails.
  size_t room = std::min<size_t>(limit, std::max<size_t>(4 * length, 4096));
  size_t stage = 0;

  z_stream stream;
  memset(&stream, 0, sizeof(stream));
  if (inflateInit(&stream) != Z_OK) {
    JOV_LOG(kError, util::FormatString("uncompress failed:%d", Z_MEM_ERROR));
    return false;
  }
  basic::YRCopyOnWriteBuffer output(room);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(room);
  int code;
  for (;;) {
    // inflate reports Z_OK as long as it makes progress and Z_BUF_ERROR once it can make none, so
    // the loop ends even on input that stops short.
    code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_STREAM_END)
      break;
    if (code == Z_OK)
      continue;
    // A full output below the limit is no failure yet, so the room grows and inflation resumes. At
    // the limit this test is false and Z_BUF_ERROR stands as the error for too large an output.
    if (code == Z_BUF_ERROR && stream.avail_out == 0 && room < limit) {
      // The stages drive the log lines and not the growth, which doubles. With 1000 input bytes
      // the room runs 4096, 8192, 16384, 32768, 65536, 131072, 200000, and the line is logged when
      // 32768 and 131072 prove too small.
      while (stage < 2 && room >= stages[stage]) {
        JOV_LOG(kTest, "try to uncompress again");
        ++stage;
      }
      const size_t done = room;
      room = std::min(limit, room * 2);
      // Inflation continues behind the bytes already produced. The pointer is fetched again
      // because growing may move the storage.
      output.SetSize(room);
      stream.next_out = output.data() + done;
      stream.avail_out = static_cast<uInt>(room - done);
      continue;
    }
    if (code == Z_BUF_ERROR && stream.avail_out != 0)
      code = Z_DATA_ERROR;  // the data ends before the stream does
    if (code == Z_NEED_DICT)
      code = Z_DATA_ERROR;
    break;
  }
  const size_t produced = stream.total_out;
  // Growth counts against the bytes of the stream, not against what
  // follows it; and nothing may follow it.
  if (code == Z_STREAM_END &&
      (stream.avail_in != 0 || produced > growth_limit(stream.total_in))) {
    code = stream.avail_in != 0 ? Z_DATA_ERROR : Z_BUF_ERROR;
  }
  inflateEnd(&stream);
  if (code != Z_STREAM_END) {
    JOV_LOG(kError, util::FormatString("uncompress failed:%d", code));
    return false;
  }
  output.SetSize(produced);
  out = std::move(output);
  return true;
}

}  // namespace

// ---- Writers and readers ----

void WriteUInt8(uint8_t* buffer, size_t& offset, uint8_t value) {
  buffer[offset++] = value;
}

void WriteUInt16(uint8_t* buffer, size_t& offset, uint16_t value) {
  buffer[offset++] = static_cast<uint8_t>(value >> 8);
  buffer[offset++] = static_cast<uint8_t>(value);
}

void WriteUInt32(uint8_t* buffer, size_t& offset, uint32_t value) {
  buffer[offset++] = static_cast<uint8_t>(value >> 24);
  buffer[offset++] = static_cast<uint8_t>(value >> 16);
  buffer[offset++] = static_cast<uint8_t>(value >> 8);
  buffer[offset++] = static_cast<uint8_t>(value);
}

void WriteArray(uint8_t* buffer,
                size_t& offset,
                const void* data,
                size_t count) {
  // memcpy must not be given a null pointer even for zero bytes, and an empty body may have no
  // storage.
  if (count)
    memcpy(buffer + offset, data, count);
  offset += count;
}

bool ReadUInt8(const uint8_t* buffer,
               size_t length,
               size_t& offset,
               uint8_t& value) {
  if (offset >= length)
    return false;
  value = buffer[offset++];
  return true;
}

bool ReadUInt32(const uint8_t* buffer,
                size_t length,
                size_t& offset,
                uint32_t& value) {
  // Comparing the remainder rather than offset + 4 avoids overflow, and the first test keeps the
  // unsigned subtraction from wrapping when the offset lies past the end.
  if (offset > length || length - offset < 4)
    return false;
  value = PeekUInt32(buffer + offset);
  offset += 4;
  return true;
}

bool ReadArray(const uint8_t* buffer,
               size_t length,
               size_t& offset,
               size_t count,
               std::string& value) {
  if (offset > length || length - offset < count)
    return false;
  value.assign(reinterpret_cast<const char*>(buffer) + offset, count);
  offset += count;
  return true;
}

// ---- SsoHead ----

size_t SsoHead::GetEncLength() const {
  // Must mirror Encode field by field, since EncodeSsoPacket allocates the frame from this number
  // and the writers check nothing. With empty strings it comes to 22.
  return 4 + 1 + 4 + ticket.size() + 1 + 4 + user_number.size() + 4 +
         spare.size() + 4;
}

void SsoHead::Encode(uint8_t* buffer, size_t& offset) const {
  WriteUInt32(buffer, offset, head_tag);
  WriteUInt8(buffer, offset, encryption_type);
  WriteString(buffer, offset, 4, ticket);
  WriteUInt8(buffer, offset, constant);
  WriteString(buffer, offset, 4, user_number);
  WriteString(buffer, offset, 4, spare);
  WriteUInt32(buffer, offset, trailing);
}

bool SsoHead::Decode(const uint8_t* buffer, size_t length, size_t& offset) {
  // The response form takes 10 bytes with an empty user number. With the 4-byte frame length
  // before it and one inner byte after, that makes the 15 of kMinSsoFrameLength. A failure midway
  // leaves the fields read so far changed.
  uint8_t unused;
  return ReadUInt32(buffer, length, offset, head_tag) &&
         ReadUInt8(buffer, length, offset, encryption_type) &&
         ReadUInt8(buffer, length, offset, unused) &&
         ReadString(buffer, length, offset, 4, user_number);
}

// ---- ReqHead ----

size_t ReqHead::GetEncLength() const {
  // Fixed parts add up to 50 bytes, 53 with the default tail marker. The 4-byte body length that
  // follows the head is not counted here; EncodeSsoPacket adds it.
  return 4 + 4 + 4 + 4 + 1 + 11 + 4 + a2.size() + 4 + command.size() + 4 +
         further.size() + 4 + device_id.size() + 4 + last.size() + 2 +
         tail_marker.size();
}

void ReqHead::Encode(uint8_t* buffer, size_t& offset) const {
  WriteUInt32(buffer, offset, static_cast<uint32_t>(GetEncLength()));
  WriteUInt32(buffer, offset, seq);
  WriteUInt32(buffer, offset, kesh_app_id);
  WriteUInt32(buffer, offset, sdk_app_id);
  WriteUInt8(buffer, offset, network_type);
  memset(buffer + offset, 0, 11);
  offset += 11;
  WriteString(buffer, offset, 4, a2);
  WriteString(buffer, offset, 4, command);
  WriteString(buffer, offset, 4, further);
  WriteString(buffer, offset, 4, device_id);
  WriteString(buffer, offset, 4, last);
  WriteUInt16(buffer, offset, static_cast<uint16_t>(tail_marker.size() + 2));
  WriteArray(buffer, offset, tail_marker.data(), tail_marker.size());
}

bool ReqHead::Decode(const uint8_t* buffer, size_t length, size_t& offset) {
  const size_t start = offset;
  uint32_t head_length;
  uint32_t code;
  // The response puts the error code and message where a request has its application ids, so
  // Encode and Decode are not inverses of one another.
  if (!ReadUInt32(buffer, length, offset, head_length) ||
      !ReadUInt32(buffer, length, offset, seq) ||
      !ReadUInt32(buffer, length, offset, code) ||
      !ReadString(buffer, length, offset, 4, error_message) ||
      !ReadString(buffer, length, offset, 4, command) ||
      !ReadString(buffer, length, offset, 4, further)) {
    return false;
  }
  // The wire carries the signed code in two's complement: 0xFFFFD8EF becomes -10001.
  error_code = static_cast<int32_t>(code);
  flags = 0;
  // The flags are optional. With three empty strings the fields up to here take 24 bytes, so a
  // head length of 28 announces flags and 24 announces none, which leaves them at 0 and the body
  // uncompressed.
  if (offset - start < head_length)
    return ReadUInt32(buffer, length, offset, flags);
  return true;
}

// ---- Ping ----

size_t Ping::GetEncLength() const {
  // 18 is made of the frame length, magic number, sequence number and client address at 4 bytes
  // each plus two 1-byte string lengths. A ping with "OS.Hello" and no second string takes 26
  // bytes.
  return 18 + command.size() + second.size();
}

void Ping::Encode(uint8_t* buffer, size_t& offset) const {
  WriteUInt32(buffer, offset, static_cast<uint32_t>(GetEncLength()));
  WriteUInt32(buffer, offset, magic);
  WriteUInt32(buffer, offset, seq);
  WriteString(buffer, offset, 1, command);
  WriteString(buffer, offset, 1, second);
  WriteUInt32(buffer, offset, client_ip);
}

bool Ping::Decode(const uint8_t* buffer, size_t length, size_t& offset) {
  return ReadUInt32(buffer, length, offset, magic) &&
         ReadUInt32(buffer, length, offset, seq) &&
         ReadString(buffer, length, offset, 1, command) &&
         ReadString(buffer, length, offset, 1, second) &&
         ReadUInt32(buffer, length, offset, client_ip);
}

// ---- Packet ----

std::atomic<uint32_t> Packet::t_base_sequence_{
    basic::RandomGenerator::GetInstance()->Generate()};

constexpr char Packet::kUncompressFailedMessage[];

// static
Packet::FrameHead Packet::PeekFrame(const uint8_t* data, size_t size) {
  FrameHead head;
  if (size < 4)
    return head;
  head.length = PeekUInt32(data);
  // The kind is not known yet, so the smaller of the two minimum lengths applies; a ping of 15 to
  // 17 bytes is caught further down.
  if (head.length < kMinSsoFrameLength) {
    head.kind = FrameKind::kInvalid;
    return head;
  }
  // With 4 to 7 bytes the length is already reported while the kind stays kIncomplete, so the
  // caller can refuse an oversized frame early.
  if (size < 8)
    return head;
  if (PeekUInt32(data + 4) == Ping::kMagic) {
    head.kind = head.length < kMinPingFrameLength ? FrameKind::kInvalid
                                                  : FrameKind::kPing;
  } else {
    head.kind = FrameKind::kSso;
  }
  return head;
}

Packet::Packet() : Packet(false) {}

Packet::Packet(bool is_ping) {
  // The atomic increment hands packets made on different threads different numbers. For a received
  // frame the number is provisional, as Decode overwrites it.
  const uint32_t seq = ++t_base_sequence_;
  if (is_ping) {
    form_.emplace<Ping>().seq = seq;
  } else {
    form_.emplace<Request>().req.seq = seq;
  }
}

Packet::~Packet() = default;

bool Packet::IsPing() const {
  return std::holds_alternative<Ping>(form_);
}

void Packet::SetCommand(const std::string& command) {
  if (Ping* ping = std::get_if<Ping>(&form_)) {
    ping->command = command;
    return;
  }
  Request& request = std::get<Request>(form_);
  // Stored with its spelling intact, because answers are matched against the exact command; just
  // the choice of encryption type ignores case.
  request.req.command = command;
  const std::string lower = ToLower(command);
  if (lower == "heartbeat.alive") {
    request.sso.encryption_type = 0;
  } else if (lower == "sorvane64.trans_emp" ||
             lower == "sorvane64.trans_emp_test") {
    request.sso.encryption_type = 2;
  } else {
    request.sso.encryption_type = 1;
  }
}

const std::string& Packet::GetCommand() const {
  if (const Ping* ping = std::get_if<Ping>(&form_))
    return ping->command;
  return std::get<Request>(form_).req.command;
}

void Packet::SetData(basic::YRCopyOnWriteBuffer data) {
  data_ = std::move(data);
}

bool Packet::Encode(basic::YRCopyOnWriteBuffer& out) {
  return IsPing() ? EncodePingPacket(out) : EncodeSsoPacket(out);
}

bool Packet::Decode(basic::YRCopyOnWriteBuffer& body) {
  for_another_user_ = false;
  return IsPing() ? DecodePingPacket() : DecodeSsoPacket(body);
}

uint32_t Packet::GetSeq() const {
  if (const Ping* ping = std::get_if<Ping>(&form_))
    return ping->seq;
  return std::get<Request>(form_).req.seq;
}

int32_t Packet::GetErrorCode() const {
  const Request* request = std::get_if<Request>(&form_);
  return request ? request->req.error_code : 0;
}

const std::string& Packet::GetErrorMessage() const {
  static const std::string kEmpty;
  const Request* request = std::get_if<Request>(&form_);
  return request ? request->req.error_message : kEmpty;
}

std::string Packet::GetClientIP() const {
  const Ping* ping = std::get_if<Ping>(&form_);
  if (!ping)
    return std::string();
  const uint32_t ip = ping->client_ip;
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) +
         "." + std::to_string((ip >> 8) & 0xFF) + "." +
         std::to_string(ip & 0xFF);
}

uint8_t Packet::GetEncryptionType() const {
  const Request* request = std::get_if<Request>(&form_);
  return request ? request->sso.encryption_type : 0;
}

// static
bool Packet::IsWeakerEncryption(uint8_t answer, uint8_t request) {
  // The numeric types are not in order of strength, hence the mapping. Type 2 answering type 1
  // compares 1 with 2 and is weaker; type 1 answering type 2 is not. Unknown types rank with 0.
  auto strength = [](uint8_t type) {
    switch (type) {
      case 1:
        return 2;
      case 2:
        return 1;
      default:
        return 0;
    }
  };
  return strength(answer) < strength(request);
}

const SsoHead* Packet::sso_head() const {
  const Request* request = std::get_if<Request>(&form_);
  return request ? &request->sso : nullptr;
}

const ReqHead* Packet::req_head() const {
  const Request* request = std::get_if<Request>(&form_);
  return request ? &request->req : nullptr;
}

const Ping* Packet::ping() const {
  return std::get_if<Ping>(&form_);
}

// static
uint32_t Packet::GetBaseSequenceForTesting() {
  return t_base_sequence_.load();
}

// static
void Packet::SetBaseSequenceForTesting(uint32_t value) {
  t_base_sequence_.store(value);
}

bool Packet::EncodePingPacket(basic::YRCopyOnWriteBuffer& out) {
  const Ping& ping = std::get<Ping>(form_);
  // A string of 254 bytes gives a length byte of 255; one more would come out as 0 and garble the
  // frame.
  if (ping.command.size() > Ping::kMaxStringLength ||
      ping.second.size() > Ping::kMaxStringLength) {
    return false;
  }
  basic::YRCopyOnWriteBuffer frame(ping.GetEncLength());
  size_t offset = 0;
  ping.Encode(frame.data(), offset);
  out = std::move(frame);
  return true;
}

bool Packet::DecodePingPacket() {
  const uint8_t* data = data_.cdata();
  const size_t size = data_.size();
  size_t offset = 0;
  uint32_t length;
  if (size <= 3 || !ReadUInt32(data, size, offset, length) || length != size)
    return false;
  return std::get<Ping>(form_).Decode(data, size, offset);
}

bool Packet::EncodeSsoPacket(basic::YRCopyOnWriteBuffer& out) {
  Request& request = std::get<Request>(form_);
  SsoHead& sso = request.sso;
  ReqHead& req = request.req;
  SystemConfig* config = SystemConfig::GetInstance();

  // One reference taken here serves the key, the heads and the user number, so they agree even if
  // the configured ticket is replaced meanwhile.
  const scoped_refptr<Ticket> ticket = config->GetLoginUserTicket();
  const bool encrypted = sso.encryption_type != 0;
  uint8_t key[kKeyLength];
  if (encrypted && !KeyOf(sso.encryption_type, ticket.get(), key))
    return false;
  if (ticket) {
    sso.ticket = ticket->d2;
    sso.user_number =
        ticket->tiny_id ? std::to_string(ticket->tiny_id) : std::string();
    req.a2 = ticket->a2;
  } else {
    sso.ticket.clear();
    sso.user_number.clear();
    req.a2.clear();
  }
  req.kesh_app_id = util::GetKeshAppID();
  req.sdk_app_id = config->GetSdkAppID();
  req.network_type =
      static_cast<uint8_t>(static_cast<int32_t>(config->GetNetworkType()));
  req.device_id = config->GetDeviceID();

  const size_t body_length = data_.size();
  // Heads are measured after they are filled, since their strings set the sizes. For
  // "heartbeat.alive" with no ticket, an empty device id and an empty body, 68 for the inner head
  // plus 4 makes 72, and 4 + 22 + 72 gives a frame of 98 bytes.
  const size_t inner_length = req.GetEncLength() + 4 + body_length;
  basic::QSCrypt crypt;
  if (encrypted) {
    crypt.SetKey(key, kKeyLength);
    memset(key, 0, sizeof(key));
  }
  crypt.SetArith(0, 0);
  const size_t sealed_length =
      encrypted ? crypt.FindEncryptSize(inner_length) : inner_length;
  const size_t total = 4 + sso.GetEncLength() + sealed_length;
  // Checked before allocating. The smaller length fields are parts of this total, so they fit 32
  // bits when it does.
  if (total > UINT32_MAX)
    return false;

  // The inner part is written where the cipher expects the message and
  // encrypted in place, so the body is copied once.
  basic::YRCopyOnWriteBuffer frame(total);
  uint8_t* p = frame.data();
  size_t offset = 0;
  WriteUInt32(p, offset, static_cast<uint32_t>(total));
  sso.Encode(p, offset);
  const size_t sealed_at = offset;
  offset += encrypted ? basic::QSCrypt::MessageOffset(inner_length) : 0;
  req.Encode(p, offset);
  WriteUInt32(p, offset, static_cast<uint32_t>(body_length + 4));
  WriteArray(p, offset, data_.cdata(), body_length);
  if (encrypted)
    crypt.EncryptInPlace(p + sealed_at, inner_length);
  out = std::move(frame);
  return true;
}

bool Packet::DecodeSsoPacket(basic::YRCopyOnWriteBuffer& body) {
  Request& request = std::get<Request>(form_);
  SsoHead& sso = request.sso;
  ReqHead& req = request.req;
  const uint8_t* data = data_.cdata();
  const size_t size = data_.size();

  size_t offset = 0;
  uint32_t length;
  if (size < 4 || !ReadUInt32(data, size, offset, length) || length != size)
    return false;
  if (!sso.Decode(data, size, offset) || offset >= size)
    return false;

  const scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  // Type 1 is sealed with the ticket's own key, so an answer for another user is turned away
  // before a decryption that would use the wrong key. Without a ticket the expected number is "0".
  if (sso.encryption_type == 1 &&
      sso.user_number != std::to_string(ticket ? ticket->tiny_id : 0)) {
    for_another_user_ = true;
    return false;
  }

  const uint8_t* inner = data + offset;
  size_t inner_length = size - offset;
  // Declared out here because inner points into it until the body has been copied out.
  basic::YRCopyOnWriteBuffer plain;
  if (sso.encryption_type != 0) {
    uint8_t key[kKeyLength];
    if (!KeyOf(sso.encryption_type, ticket.get(), key))
      return false;
    basic::QSCrypt crypt;
    crypt.SetKey(key, kKeyLength);
    crypt.SetArith(0, 0);
    memset(key, 0, sizeof(key));
    plain = basic::YRCopyOnWriteBuffer(inner_length);
    if (!crypt.Decrypt(inner, inner_length, plain.data(), inner_length))
      return false;
    inner = plain.cdata();
  }

  size_t at = 0;
  uint32_t body_field;
  // The field counts itself, so 4 announces an empty body and less is refused before the
  // subtraction could wrap. It is checked as a bound; the body handed on runs to the end of the
  // inner part.
  if (!req.Decode(inner, inner_length, at) ||
      !ReadUInt32(inner, inner_length, at, body_field) || body_field < 4 ||
      body_field - 4 > inner_length - at) {
    return false;
  }
  const uint8_t* body_data = inner + at;
  const size_t body_length = inner_length - at;
  if (!req.IsCompressed()) {
    body = basic::YRCopyOnWriteBuffer(body_data, body_length);
    return true;
  }
  // A failed inflation still counts as a decoded response: the caller needs sequence number and
  // command to finish the request, and gets the error through the code. An error the service
  // itself reported is kept.
  if (!Uncompress(body_data, body_length, body)) {
    if (req.error_code == 0) {
      req.error_code = kUncompressFailedCode;
      req.error_message = kUncompressFailedMessage;
    }
  }
  return true;
}

}  // namespace common
}  // namespace im
