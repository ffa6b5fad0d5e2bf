#ifndef TESTS_SERVICE_STAND_IN_FRAMES_H_
#define TESTS_SERVICE_STAND_IN_FRAMES_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

// The service's side of the long-connection frames, written from the frame
// tables: it reads the client's request and ping frames and writes response,
// push and ping frames. All integers are big-endian; a "string" is a 4-byte
// length holding the byte count + 4, then the bytes (1-byte length + 1 in
// ping frames).

namespace jov_stand_in {

constexpr uint32_t kRequestTag = 4000;
constexpr uint32_t kPingMagic = 20210125;
// The smallest frames the client can send: a ping with empty strings, and
// a request outer head with empty strings and a one-byte inner part.
constexpr uint32_t kMinPingFrame = 18;
constexpr uint32_t kMinRequestFrame = 27;

enum class FrameCut {
  kNeedMore,
  kPing,
  kRequest,
  // The stream cannot be cut: a length below the smallest frame or above
  // the limit, or an unknown head.
  kBad,
};

// Looks at the head of the received bytes; |*length| is the announced frame
// length once known.
FrameCut CutFrame(const std::string& received,
                  uint32_t max_length,
                  uint32_t* length);

struct PingFrame {
  uint32_t seq = 0;
  std::string command;
  std::string second;
  uint32_t client_ip = 0;
};

bool ReadPing(const std::string& frame, PingFrame* ping);
std::string WritePing(const PingFrame& ping);

struct RequestFrame {
  // Outer head, in clear.
  uint8_t encryption_type = 0;
  std::string ticket;
  uint8_t constant = 0;
  std::string user_number;
  std::string spare;
  uint32_t trailing = 0;
  // Inner part.
  uint32_t head_length = 0;
  uint32_t seq = 0;
  uint32_t kesh_app_id = 0;
  uint32_t sdk_app_id = 0;
  uint8_t network_type = 0;
  std::string reserved;
  std::string a2;
  std::string command;
  std::string further;
  std::string device_id;
  std::string last;
  std::string marker;
  std::string body;
};

// Reads the outer head; |*sealed| receives the inner part as sent.
bool ReadRequestOuter(const std::string& frame,
                      RequestFrame* request,
                      std::string* sealed);
// Reads the decrypted inner part.
bool ReadRequestInner(const std::string& inner, RequestFrame* request);

struct ResponseFrame {
  uint32_t tag = kRequestTag;
  uint8_t encryption_type = 0;
  std::string user_number;
  uint32_t seq = 0;
  int32_t error_code = 0;
  std::string error_message;
  std::string command;
  std::string further;
  // The flags word is optional; without it the head ends after |further|.
  bool with_flags = true;
  uint32_t flags = 0;
  std::string body;
};

// The inner part before encryption.
std::string WriteResponseInner(const ResponseFrame& response);
// The whole frame around an inner part already encrypted.
std::string WriteResponse(const ResponseFrame& response,
                          const std::string& sealed_inner);

// The address-list frame around a protobuf body:
//   0x02 | uint32 body + 14 | uint16 0 | uint16 0 | uint32 0 | body | 0x03
std::string WrapAddressList(const std::string& body);
// False for wrong markers or a length field that is not the frame's size.
bool UnwrapAddressList(const std::string& frame, std::string* body);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_STAND_IN_FRAMES_H_
