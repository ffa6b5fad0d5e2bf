// The received byte stream of the long connection cut into frames: the
// same bytes fed to the packet processor at once and in pieces of arbitrary
// sizes give the same frames, pushes and protocol errors, in the same
// order. The first two bytes pick the piece sizes, the rest is the stream.
// Feeding stops at the first protocol error, after which a connection is
// over.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using im::common::IPacketProccessorObserver;
using im::common::PacketProccessor;

// What the processor reported, in order.
class Recorder : public IPacketProccessorObserver {
 public:
  void OnChannelDisconnected(int code, const std::string& message) override {
    events.push_back("disconnected " + std::to_string(code) + " " + message);
    broken = true;
  }
  void OnPacketEnqueue() override { events.push_back("enqueue"); }
  void OnPacketSent(size_t bytes, uint64_t cost_ms) override {}
  void OnPacketAck(size_t bytes, uint64_t rtt_ms) override {
    events.push_back("ack");
  }
  void OnPacketTimeout(bool is_ping) override {}
  void OnUserSigExpired() override { events.push_back("sig expired"); }
  void OnServerOverload() override { events.push_back("overload"); }
  void OnRecvS2CPacket(size_t bytes,
                       const std::string& command,
                       const YRCopyOnWriteBuffer& body) override {
    std::string text = "push " + std::to_string(bytes) + " " + command + " ";
    if (!body.empty())
      text.append(body.cdata<char>(), body.size());
    events.push_back(text);
  }

  std::vector<std::string> events;
  bool broken = false;
};

std::vector<std::string> Feed(const std::string& stream, uint32_t seed) {
  Recorder recorder;
  PacketProccessor processor;
  processor.SetObserver(&recorder);
  size_t at = 0;
  while (at < stream.size() && !recorder.broken) {
    size_t piece = stream.size() - at;
    if (seed) {
      seed = seed * 1103515245u + 12345u;
      // Mostly small pieces, now and then a large one.
      piece =
          (seed >> 28) == 0 ? 1 + (seed >> 8) % 65536 : 1 + (seed >> 16) % 64;
    }
    piece = std::min(piece, stream.size() - at);
    // A copy of its own, as the channel's read buffer is: a read past it is
    // a sanitizer report.
    const std::string bytes = stream.substr(at, piece);
    processor.OnRead(reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size());
    at += piece;
  }
  processor.SetObserver(nullptr);
  return recorder.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const uint32_t seed = (static_cast<uint32_t>(data[0]) << 8 | data[1]) + 1;
  const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (Feed(stream, seed) != Feed(stream, 0))
    abort();
  return 0;
}
