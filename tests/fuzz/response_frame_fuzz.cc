// Decoding of frames from the service: whole frames as received, and inner
// parts wrapped in a valid frame of each encryption type so that the inner
// head and the inflating of compressed bodies are reached past decryption.
// The first byte picks the form.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/basic/hash/qs_crypt.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using im::common::Packet;

void PutU32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>(value >> shift));
}

// A response frame of |type| around |inner|, encrypted as the type says
// (type 1 without a login ticket: zero key, user "0").
std::string Wrap(uint8_t type, const std::string& inner) {
  std::string sealed = inner;
  if (type != 0) {
    const std::string key =
        type == 2 ? im::common::SystemConfig::GetInstance()->GetFixedKey()
                  : std::string(16, '\0');
    im::basic::QSCrypt crypt;
    crypt.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    crypt.SetArith(0, 0);
    sealed.resize(crypt.FindEncryptSize(inner.size()));
    size_t length = 0;
    crypt.Encrypt(reinterpret_cast<const uint8_t*>(inner.data()), inner.size(),
                  reinterpret_cast<uint8_t*>(sealed.data()), length);
  }
  const std::string user = type == 1 ? "0" : "";
  std::string frame;
  PutU32(&frame, static_cast<uint32_t>(14 + user.size() + sealed.size()));
  PutU32(&frame, 4000);
  frame.push_back(static_cast<char>(type));
  frame.push_back('\0');
  PutU32(&frame, static_cast<uint32_t>(user.size() + 4));
  return frame + user + sealed;
}

void DecodeFrame(const std::string& frame) {
  const Packet::FrameHead head = Packet::PeekFrame(
      reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  Packet packet(head.kind == Packet::FrameKind::kPing);
  packet.SetData(YRCopyOnWriteBuffer(frame.data(), frame.size()));
  YRCopyOnWriteBuffer body;
  if (packet.Decode(body)) {
    (void)packet.GetCommand();
    (void)packet.GetClientIP();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      DecodeFrame(rest);
      break;
    default:
      DecodeFrame(Wrap(static_cast<uint8_t>(data[0] % 4 - 1), rest));
      break;
  }
  return 0;
}
