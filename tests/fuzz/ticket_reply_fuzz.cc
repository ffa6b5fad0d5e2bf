// Replies of the login ticket exchange: OpenA2D2Packer reading a reply
// package and OpenA2D2Codec reading the reply frame inside. The first input
// byte picks the form of the rest: even, a whole reply package as received;
// odd, a decrypted reply that is sealed here under the packer's shared key,
// so that the status, back-signature and frame readers are reached.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/basic/qep/uq_tea.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/module/login/codec/open_a2d2_codec.h"
#include "core/module/login/codec/open_a2d2_packer.h"

namespace {

const char kSharedKey[] = "0123456789abcdef";

im::login::OpenA2D2Packer* Packer() {
  static im::login::OpenA2D2Packer* packer = [] {
    im::common::Logger::GetInstance()->SetConsolePrint(false);
    auto* made = new im::login::OpenA2D2Packer();
    im::login::OpenA2D2Packer::Sources sources;
    sources.ecdh = [](const uint8_t*, size_t, std::string& own,
                      std::string& shared) {
      own.assign(25, '\x02');
      shared = kSharedKey;
      return false;
    };
    made->SetSourcesForTesting(sources);
    made->Init();
    return made;
  }();
  return packer;
}

// 0x02 | length | 17 bytes | |reply| sealed under the shared key | 0x03.
std::vector<uint8_t> Seal(const uint8_t* reply, size_t length) {
  std::vector<uint8_t> package(20 + length + 17 + 1);
  int sealed = 0;
  im::basic::UQ_uq_symmetry_encrypt2(
      reply, static_cast<int>(length),
      reinterpret_cast<const uint8_t*>(kSharedKey), package.data() + 20,
      &sealed);
  package.resize(20 + static_cast<size_t>(sealed) + 1);
  package[0] = 0x02;
  package[1] = static_cast<uint8_t>(package.size() >> 8);
  package[2] = static_cast<uint8_t>(package.size());
  package.back() = 0x03;
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 60000)
    return 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  std::vector<uint8_t> package(rest, rest + length);
  if (data[0] & 1)
    package = Seal(rest, length);

  im::basic::YRCopyOnWriteBuffer frame;
  std::string message;
  const int answer = Packer()->Unpack(
      im::basic::YRCopyOnWriteBuffer(package.data(), package.size()), frame,
      message);
  if (answer == 0) {
    uint64_t tiny_id = 0;
    std::string a2, d2, d2_key;
    im::login::OpenA2D2Codec().Decode(frame, tiny_id, a2, d2, d2_key);
  }
  // The frame reader on the raw bytes too.
  uint64_t tiny_id = 0;
  std::string a2, d2, d2_key;
  im::login::OpenA2D2Codec().Decode(
      im::basic::YRCopyOnWriteBuffer(rest, length), tiny_id, a2, d2, d2_key);
  return 0;
}
