// Request frames through Packet (encode and encrypt; decrypt and decode of
// the answer of the same size), side by side with a bare loop of the same
// TEA cipher over the same number of bytes into buffers made beforehand.
// The ratio bare / Packet says how much of the time the framing costs.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "bench/side_by_side.h"
#include "core/basic/hash/qs_crypt.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"

namespace {

using im::basic::QSCrypt;
using im::basic::YRCopyOnWriteBuffer;
using im::common::Packet;

const char kCommand[] = "im_open_msg.msg_send";
const char kSessionKey[] = "0123456789abcdef";
constexpr uint64_t kTinyId = 144115188075855873ull;

// Each benchmark calls this first, and only the first call does the work. The ticket it stores in
// the process-wide SystemConfig carries the key that SessionCrypt uses and the tiny id that Answer
// writes into its frames, so Packet and the bare cipher work with the same session.
void SetUpSession() {
  static bool done = false;
  if (done)
    return;
  done = true;
  im::common::Logger::GetInstance()->SetConsolePrint(false);
  auto ticket = imbase::MakeRefCounted<im::common::Ticket>();
  ticket->sdk_app_id = 1400000001;
  ticket->user_id = "bench";
  ticket->tiny_id = kTinyId;
  ticket->a2 = std::string(64, 'a');
  ticket->d2 = std::string(64, 'd');
  ticket->d2_key = kSessionKey;
  im::common::SystemConfig::GetInstance()->SetLoginUserTicket(ticket);
}

YRCopyOnWriteBuffer Body(size_t size) {
  YRCopyOnWriteBuffer body(size);
  // The step of 31 is odd, so the bytes run through all 256 values before they repeat: 0, 31, 62,
  // and at i = 9 the product 279 is cut to 23.
  for (size_t i = 0; i < size; ++i)
    body.data()[i] = static_cast<uint8_t>(i * 31);
  return body;
}

QSCrypt SessionCrypt() {
  QSCrypt crypt;
  // 16 is the key's length without the zero byte that ends the literal.
  crypt.SetKey(reinterpret_cast<const uint8_t*>(kSessionKey), 16);
  crypt.SetArith(0, 0);
  return crypt;
}

// The inner part of a request with |size| body bytes: what the cipher
// covers in each frame.
size_t InnerLength(size_t size) {
  // One request is really encoded, and its head's length is read only after Encode has succeeded,
  // so the bare loop follows the size Packet produces rather than a constant kept here by hand.
  Packet packet;
  packet.SetCommand(kCommand);
  packet.SetData(Body(size));
  YRCopyOnWriteBuffer frame;
  if (!packet.Encode(frame))
    abort();
  return packet.req_head()->GetEncLength() + 4 + size;
}

// Appends the high byte first: 1076 becomes 00 00 04 34.
void PutU32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>(value >> shift));
}

// An answer of type 1 for the bench's user with |size| body bytes.
YRCopyOnWriteBuffer Answer(size_t size) {
  // A length field counts its own four bytes, so an empty string is written as 4 and the
  // 20-character command as 24. The head takes 44 bytes and its length field holds 48. With both
  // length fields the inner part is 52 bytes longer than the body: 1,076 for a body of 1,024.
  std::string head;
  PutU32(&head, 1);  // sequence
  PutU32(&head, 0);  // code
  PutU32(&head, 4);  // message
  PutU32(&head, sizeof(kCommand) - 1 + 4);
  head += kCommand;
  PutU32(&head, 4);  // further string
  PutU32(&head, 0);  // flags
  std::string inner;
  PutU32(&inner, static_cast<uint32_t>(head.size() + 4));
  inner += head;
  PutU32(&inner, static_cast<uint32_t>(size + 4));
  const YRCopyOnWriteBuffer body = Body(size);
  inner.append(body.cdata<char>(), size);

  const QSCrypt crypt = SessionCrypt();
  std::string sealed(crypt.FindEncryptSize(inner.size()), '\0');
  size_t sealed_length = 0;
  crypt.Encrypt(reinterpret_cast<const uint8_t*>(inner.data()), inner.size(),
                reinterpret_cast<uint8_t*>(sealed.data()), sealed_length);
  const std::string user = std::to_string(kTinyId);
  std::string frame;
  // 14 covers the two 4-byte numbers, the two single bytes and the 4-byte user length. The total
  // includes itself. With the 18-digit user number, the sealed part starts at byte 32, which
  // BM_BareDecrypt works out in the same way.
  PutU32(&frame, static_cast<uint32_t>(14 + user.size() + sealed.size()));
  PutU32(&frame, 4000);
  frame.push_back(1);
  frame.push_back(0);
  PutU32(&frame, static_cast<uint32_t>(user.size() + 4));
  frame += user + sealed;
  return YRCopyOnWriteBuffer(frame.data(), frame.size());
}

// The body is made once, outside the timing; the packet and its output frame are new in each
// iteration, so their setup is part of the measured cost.
void BM_PacketEncode(benchmark::State& state) {
  SetUpSession();
  const YRCopyOnWriteBuffer body = Body(state.range(0));
  for (auto _ : state) {
    Packet packet;
    packet.SetCommand(kCommand);
    packet.SetData(body);
    YRCopyOnWriteBuffer frame;
    if (!packet.Encode(frame))
      abort();
    benchmark::DoNotOptimize(frame.cdata());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PacketEncode)->Arg(1024)->Arg(65536);

// The input is as long as the part Packet encrypts, not as long as the body alone, so the time
// missing from this loop is framing and buffer work.
void BM_BareEncrypt(benchmark::State& state) {
  SetUpSession();
  const size_t length = InnerLength(state.range(0));
  const QSCrypt crypt = SessionCrypt();
  const YRCopyOnWriteBuffer input = Body(length);
  std::vector<uint8_t> output(crypt.FindEncryptSize(length));
  for (auto _ : state) {
    size_t written = 0;
    crypt.Encrypt(input.cdata(), length, output.data(), written);
    benchmark::DoNotOptimize(output.data());
  }
  // Counts body bytes, though the cipher covers slightly more, so that the rate is in the same
  // unit as BM_PacketEncode's.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareEncrypt)->Arg(1024)->Arg(65536);

void BM_PacketDecode(benchmark::State& state) {
  SetUpSession();
  const YRCopyOnWriteBuffer frame = Answer(state.range(0));
  for (auto _ : state) {
    Packet packet;
    packet.SetData(frame);
    YRCopyOnWriteBuffer body;
    // The size check shows that the head and the padding were taken off correctly; a wrong frame
    // ends the run instead of giving a meaningless time.
    if (!packet.Decode(body) ||
        body.size() != static_cast<size_t>(state.range(0)))
      abort();
    benchmark::DoNotOptimize(body.cdata());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PacketDecode)->Arg(1024)->Arg(65536);

void BM_BareDecrypt(benchmark::State& state) {
  SetUpSession();
  const YRCopyOnWriteBuffer frame = Answer(state.range(0));
  // The sealed inner part follows the 14-byte head and the user number.
  const size_t head = 14 + std::to_string(kTinyId).size();
  const uint8_t* sealed = frame.cdata() + head;
  const size_t length = frame.size() - head;
  const QSCrypt crypt = SessionCrypt();
  std::vector<uint8_t> output(length);
  for (auto _ : state) {
    // Set again for each call, so that what one call leaves in it cannot shrink the room given to
    // the next.
    size_t room = output.size();
    if (!crypt.Decrypt(sealed, length, output.data(), room))
      abort();
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareDecrypt)->Arg(1024)->Arg(65536);

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf("\nbare cipher time / Packet time (1.00 = framing costs nothing):\n");
  for (const char* size : {"1024", "65536"}) {
    // Forms the "/1024" ending that the library adds to a benchmark's name for its argument; the
    // sizes listed here must match the registered ones.
    const std::string arg = std::string("/") + size;
    const double encode = reporter.Time("BM_PacketEncode" + arg);
    const double encrypt = reporter.Time("BM_BareEncrypt" + arg);
    const double decode = reporter.Time("BM_PacketDecode" + arg);
    const double decrypt = reporter.Time("BM_BareDecrypt" + arg);
    // A pair is printed only when both times are positive, which also keeps the division valid.
    // With 80 ns bare and 100 ns through Packet the ratio is 0.80.
    if (encode > 0 && encrypt > 0)
      printf("  encode+encrypt %6s-byte body: ratio %.2f\n", size,
             encrypt / encode);
    if (decode > 0 && decrypt > 0)
      printf("  decrypt+decode %6s-byte body: ratio %.2f\n", size,
             decrypt / decode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, 5);
}
