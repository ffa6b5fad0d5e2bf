// The data report's bodies from outside the process: the endpoint's reply
// {1: result, 2: error text} and the report body as read back from the cache
// file. The first input byte picks the decoder; the rest is the body.
// Checked: the reply decodes to a dictionary exactly when it parses; a body
// that does not parse appends no record; the records of one that does
// encode to a body that decodes to the same records (the second encoding
// equals the first).

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/datareport/data_report_codec.h"
#include "core/common/datareport/report_data.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using im::common::DataReportCodec;
using im::common::EventData;
using im::common::QualityData;

using Events = std::vector<scoped_refptr<EventData>>;
using Qualities = std::vector<scoped_refptr<QualityData>>;

void DecodeReply(const YRCopyOnWriteBuffer& body) {
  const std::unique_ptr<imbase::Value> reply = DataReportCodec().Decode(body);
  const bool parses = im::basic::CreateDecoderFromBuffer(body) != nullptr;
  if ((reply != nullptr) != parses || (reply && !reply->is_dict()))
    __builtin_trap();
}

std::string Bytes(const std::unique_ptr<YRCopyOnWriteBuffer>& body) {
  return body ? std::string(body->cdata<char>(), body->size()) : std::string();
}

void DecodeCache(const YRCopyOnWriteBuffer& body) {
  DataReportCodec codec;
  // One record each already there: decoding appends after it.
  Events events{imbase::MakeRefCounted<EventData>()};
  Qualities qualities{imbase::MakeRefCounted<QualityData>()};
  if (!codec.Decode(body, events, qualities)) {
    if (events.size() != 1 || qualities.size() != 1)
      __builtin_trap();
    return;
  }
  events.erase(events.begin());
  qualities.erase(qualities.begin());
  const std::string first = Bytes(codec.Encode(events, qualities));
  if (first.empty())
    return;
  Events events_again;
  Qualities qualities_again;
  if (!codec.Decode(YRCopyOnWriteBuffer(first.data(), first.size()),
                    events_again, qualities_again) ||
      events_again.size() != events.size() ||
      qualities_again.size() != qualities.size()) {
    __builtin_trap();
  }
  if (Bytes(codec.Encode(events_again, qualities_again)) != first)
    __builtin_trap();
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  if (form & 1)
    DecodeCache(body);
  else
    DecodeReply(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
