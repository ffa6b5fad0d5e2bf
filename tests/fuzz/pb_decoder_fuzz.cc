// The protobuf field-number decoder on any bytes: decoding and every getter,
// on nested and repeated messages too, answer without a sanitizer report;
// the field scanner finds the same bytes well formed as the decoder, and an
// input of more values than a level holds is refused whole.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_field_scanner.h"
#include "core/basic/pbcodec/pb_message_decoder.h"

namespace {

using im::basic::CPBMessageDecoder;

// What the getters answered, kept so that no call is optimised away.
volatile uint64_t g_sink;

// Field numbers asked of every message: the small ones messages use, and
// a few far ones.
constexpr uint32_t kFarFields[] = {0,          100, 1000, 65535, (1u << 29) - 1,
                                   0xffffffffu};

void Probe(const CPBMessageDecoder& decoder, int depth);

void ProbeField(const CPBMessageDecoder& decoder, uint32_t field, int depth) {
  uint64_t sink = 0;
  sink += decoder.Has(field);
  sink += decoder.GetBool(field);
  sink += static_cast<uint64_t>(decoder.GetInt32(field));
  sink += decoder.GetUInt32(field);
  sink += static_cast<uint64_t>(decoder.GetInt64(field));
  sink += decoder.GetUInt64(field);
  const double d = decoder.GetDouble(field);
  sink += d == d ? 1 : 0;
  sink += decoder.GetStr(field).size();
  // Each repeated getter up to one past its count.
  const uint32_t u32 = decoder.GetRepeatUInt32Count(field);
  for (uint32_t i = 0; i <= u32 && i < 64; ++i)
    sink += decoder.GetRepeatUInt32(field, i);
  const uint32_t u64 = decoder.GetRepeatUInt64Count(field);
  for (uint32_t i = 0; i <= u64 && i < 64; ++i)
    sink += decoder.GetRepeatUInt64(field, i);
  const uint32_t strs = decoder.GetRepeatStrCount(field);
  for (uint32_t i = 0; i <= strs && i < 64; ++i)
    sink += decoder.GetRepeatStr(field, i).size();
  g_sink = g_sink + sink;
  if (depth >= 3)
    return;
  if (std::shared_ptr<CPBMessageDecoder> sub = decoder.GetSubMessage(field))
    Probe(*sub, depth + 1);
  const uint32_t subs = decoder.GetRepeatSubMessageCount(field);
  for (uint32_t i = 0; i <= subs && i < 16; ++i) {
    if (std::shared_ptr<CPBMessageDecoder> sub =
            decoder.GetRepeatSubMessage(field, i)) {
      Probe(*sub, depth + 1);
    }
  }
}

void Probe(const CPBMessageDecoder& decoder, int depth) {
  for (uint32_t field = 1; field <= 20; ++field)
    ProbeField(decoder, field, depth);
  for (uint32_t field : kFarFields)
    ProbeField(decoder, field, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPBMessageDecoder decoder;
  const bool decoded = decoder.Decode(data, size);
  // The scanner takes exactly what the decoder takes, except an input of
  // more values than one level of the decoder holds, which the decoder
  // refuses whole.
  im::basic::PBFieldScanner scanner(data, size);
  im::basic::PBScannedField field;
  size_t values = 0;
  while (scanner.Next(&field))
    ++values;
  const bool bounded = values <= CPBMessageDecoder::kMaxFieldValues;
  if (decoded != (!scanner.failed() && bounded))
    __builtin_trap();
  if (!bounded && decoder.Has(field.number))
    __builtin_trap();
  // Fields decoded before a failure stay readable too.
  Probe(decoder, 0);
  return 0;
}
