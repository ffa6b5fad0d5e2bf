#ifndef CORE_COMMON_LONGCONNECTION_PACKET_H_
#define CORE_COMMON_LONGCONNECTION_PACKET_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <variant>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"

namespace im {
namespace common {

// ---- Big-endian writers and readers over a running offset ----
// Writers trust the caller to have sized the buffer; readers check that the
// value lies within |length| and leave |offset| unchanged when it does not.
void WriteUInt8(uint8_t* buffer, size_t& offset, uint8_t value);
void WriteUInt16(uint8_t* buffer, size_t& offset, uint16_t value);
void WriteUInt32(uint8_t* buffer, size_t& offset, uint32_t value);
void WriteArray(uint8_t* buffer,
                size_t& offset,
                const void* data,
                size_t count);
bool ReadUInt8(const uint8_t* buffer,
               size_t length,
               size_t& offset,
               uint8_t& value);
bool ReadUInt32(const uint8_t* buffer,
                size_t length,
                size_t& offset,
                uint32_t& value);
bool ReadArray(const uint8_t* buffer,
               size_t length,
               size_t& offset,
               size_t count,
               std::string& value);

// The outer head of an SSO frame. A request writes every field; a response
// carries only the tag, the encryption type, one unused byte and the user
// number.
struct SsoHead {
  static constexpr uint32_t kHeadTag = 4000;

  uint32_t head_tag = kHeadTag;
  // 0 none, 1 session key, 2 fixed key.
  uint8_t encryption_type = 2;
  // The d2 of the login ticket.
  std::string ticket;
  uint8_t constant = 20;
  // The tiny id in decimal digits.
  std::string user_number;
  std::string spare;
  uint32_t trailing = 3;

  // Bytes of the request form, without the frame length.
  size_t GetEncLength() const;
  void Encode(uint8_t* buffer, size_t& offset) const;
  // Reads the response form.
  bool Decode(const uint8_t* buffer, size_t length, size_t& offset);
};

// The inner head of an SSO frame, encrypted with the body.
struct ReqHead {
  uint32_t seq = 0;
  uint32_t kesh_app_id = 0;
  uint32_t sdk_app_id = 0;
  uint8_t network_type = 0;
  std::string a2;
  std::string command;
  std::string further;
  std::string device_id;
  std::string last;
  std::string tail_marker = "||A";
  // Filled only from a response.
  int32_t error_code = 0;
  std::string error_message;
  uint32_t flags = 0;

  // The head length of the request form: fields up to the tail marker,
  // including the head length itself.
  size_t GetEncLength() const;
  void Encode(uint8_t* buffer, size_t& offset) const;
  // Reads the response form, up to and without the body length.
  bool Decode(const uint8_t* buffer, size_t length, size_t& offset);
  bool IsCompressed() const { return flags & 1; }
};

// The ping frame, the same in both directions.
struct Ping {
  static constexpr uint32_t kMagic = 20210125;
  // A string's length byte holds its length + 1.
  static constexpr size_t kMaxStringLength = 254;

  uint32_t magic = kMagic;
  uint32_t seq = 0;
  std::string command;
  std::string second;
  // The client's IPv4 address as the server sees it; 0 when sent.
  uint32_t client_ip = 0;

  // The whole frame: 18 + command length + second string length.
  size_t GetEncLength() const;
  // The whole frame, length included.
  void Encode(uint8_t* buffer, size_t& offset) const;
  // Reads the frame after its length field.
  bool Decode(const uint8_t* buffer, size_t length, size_t& offset);
};

// One unit of traffic on the long connection: a request (or the response
// decoded into it) or a ping. Every packet made takes the next number of the
// process-wide sequence counter.
//
// Request frames carry an encrypted inner part; the encryption type follows
// from the command (see SetCommand) and its key from the login ticket (type
// 1) or the fixed key of the system configuration (type 2). Keys, tickets
// and signatures are never logged.
class Packet {
 public:
  // Smallest frames: a response outer head with one byte of inner part, and
  // a ping with empty strings.
  static constexpr uint32_t kMinSsoFrameLength = 15;
  static constexpr uint32_t kMinPingFrameLength = 18;
  // Larger compressed bodies are not inflated.
  static constexpr size_t kMaxCompressedBodyLength = 1048576;
  // The most a compressed body may inflate to: the largest frame the
  // connection takes (PacketProccessor::kMaxRecvFrameSize), so a compressed
  // body never grows past what the service could send uncompressed. It may
  // also grow at most 200 times the bytes of its zlib stream, and nothing
  // may follow the stream.
  static constexpr size_t kMaxInflatedBodyLength = 3145728;
  // A response whose compressed body cannot be inflated (or is too large to
  // be) decodes with this code, unless the service's own code is already an
  // error, and an empty body.
  static constexpr int32_t kUncompressFailedCode = ERR_PACKET_UNCOMPRESS_FAILED;
  static constexpr char kUncompressFailedMessage[] =
      "sso packet uncompress failed";

  // What the first bytes of a received byte stream announce.
  enum class FrameKind {
    // Fewer than 8 bytes, and the length field (when present) is plausible.
    kIncomplete,
    kPing,
    kSso,
    // A length below the smallest frame of its kind: a protocol error, the
    // stream cannot be cut into frames any more.
    kInvalid,
  };
  struct FrameHead {
    FrameKind kind = FrameKind::kIncomplete;
    // The announced frame length, once 4 bytes are there.
    uint32_t length = 0;
  };
  // Tells ping and SSO frames apart by their heads: a ping carries its magic
  // number where an SSO frame carries its head tag.
  static FrameHead PeekFrame(const uint8_t* data, size_t size);

  // A request packet.
  Packet();
  // A ping packet when |is_ping| is set.
  explicit Packet(bool is_ping);
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  virtual ~Packet();

  bool IsPing() const;

  // A ping stores the command as is. A request stores it and sets the
  // encryption type from its lower-cased copy: "heartbeat.alive" 0;
  // "sorvane64.trans_emp" and "sorvane64.trans_emp_test" 2; any other 1.
  void SetCommand(const std::string& command);
  const std::string& GetCommand() const;

  // The body of an outgoing request, or the whole frame to decode.
  void SetData(basic::YRCopyOnWriteBuffer data);
  const basic::YRCopyOnWriteBuffer& GetData() const { return data_; }

  // Writes the ping or request frame into |out|, sized exactly. False,
  // leaving |out| alone, for an unknown encryption type (or a ping string
  // longer than its length byte can say).
  bool Encode(basic::YRCopyOnWriteBuffer& out);
  // Parses the frame given to SetData. A request packet fills its heads and
  // writes the response body (inflated when compressed) into |body|. False
  // for a short or inconsistent frame, a length field past the data or below
  // its own width, nothing after the outer head, a type 1 response for
  // another user, an unknown encryption type, a failed decryption or a
  // truncated inner head.
  bool Decode(basic::YRCopyOnWriteBuffer& body);
  // After Decode failed: whether it refused a type 1 response addressed to
  // another user than the current ticket's (a user who logged out, or made
  // way for another on the same connection, while the answer travelled).
  bool IsForAnotherUser() const { return for_another_user_; }

  uint32_t GetSeq() const;
  // The response's code and message; 0 and empty for a ping.
  int32_t GetErrorCode() const;
  const std::string& GetErrorMessage() const;
  // A ping's client address in dotted-decimal form; empty for a request.
  std::string GetClientIP() const;
  // A request's encryption type (for a decoded response, the type it came
  // in); 0 for a ping.
  uint8_t GetEncryptionType() const;

  // Whether a frame of encryption type |answer| is weaker than one of
  // |request|: the session key (1) is the strongest, then the fixed key
  // shared by every client (2), then none (0). An answer weaker than its
  // request could have been written by anyone on the path, so it counts
  // only as a refusal: a nonzero code and no body.
  static bool IsWeakerEncryption(uint8_t answer, uint8_t request);

  // Null for the other kind of packet.
  const SsoHead* sso_head() const;
  const ReqHead* req_head() const;
  const Ping* ping() const;

  // The counter that the next packet increments.
  static uint32_t GetBaseSequenceForTesting();
  static void SetBaseSequenceForTesting(uint32_t value);

 private:
  struct Request {
    SsoHead sso;
    ReqHead req;
  };

  bool EncodeSsoPacket(basic::YRCopyOnWriteBuffer& out);
  bool EncodePingPacket(basic::YRCopyOnWriteBuffer& out);
  bool DecodeSsoPacket(basic::YRCopyOnWriteBuffer& body);
  bool DecodePingPacket();

  // Started at a random value when the library loads; wraps modulo 2^32.
  static std::atomic<uint32_t> t_base_sequence_;

  std::variant<Request, Ping> form_;
  basic::YRCopyOnWriteBuffer data_;
  bool for_another_user_ = false;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_PACKET_H_
