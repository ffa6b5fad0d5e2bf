// Answers of the big-data service: the key answer ("IMBRENTH.GetKeyAndIp")
// and the apply answer ("IMBRENTH.ApplyDownload"). The first input byte
// picks the form of the rest: a key answer; an apply answer as received; or
// the download information of an apply answer, sealed here under the
// download key and put into a framed success answer, so that the
// decryption and the information reader are reached.
// Checked: a failed decoding leaves the record or the URL as it was, a
// success answers 0 "OK", and every server's extra data is lowercase
// hexadecimal text of two digits a byte.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/qep/uq_tea.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/bigdatachannel/big_data_codec.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using im::common::BigDataCodec;
using im::common::DownloadKeyAndAddress;

const char kKey[] = "0123456789abcdef";

// The code of |result|, which must hold a code and a message ("OK" with 0).
int CheckedCode(const imbase::Value& result) {
  const std::optional<int> code = result.FindIntKey("error_code");
  const std::string* message = result.FindStringKey("error_message");
  if (!code || !message || (*code == 0 && *message != "OK"))
    __builtin_trap();
  return *code;
}

DownloadKeyAndAddress Record() {
  DownloadKeyAndAddress record;
  record.ticket = "ticket";
  record.key = kKey;
  record.servers.resize(1);
  record.servers[0].service_type = 77;
  return record;
}

void DecodeKeyAnswer(const YRCopyOnWriteBuffer& reply) {
  DownloadKeyAndAddress record = Record();
  if (CheckedCode(BigDataCodec().DecodeGetDownloadKeyRequest(reply, record))) {
    if (record.ticket != "ticket" || record.key != kKey ||
        record.servers.size() != 1 || record.servers[0].service_type != 77) {
      __builtin_trap();
    }
    return;
  }
  for (const im::common::ServerAddress& server : record.servers) {
    if (server.extra_data.size() % 2 != 0)
      __builtin_trap();
    for (char c : server.extra_data) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        __builtin_trap();
    }
  }
}

void DecodeApplyAnswer(const YRCopyOnWriteBuffer& reply) {
  std::string url = "unchanged";
  if (CheckedCode(
          BigDataCodec().DecodeGetDownloadUrlResponse(reply, Record(), url)) &&
      url != "unchanged") {
    __builtin_trap();
  }
}

// "(" | head length | 0 | {21: {2: 0, 4: |info| sealed}} | ")".
YRCopyOnWriteBuffer SealedApplyAnswer(const YRCopyOnWriteBuffer& info) {
  std::string sealed(info.size() + 17, '\0');
  int sealed_length = 0;
  im::basic::UQ_uq_symmetry_encrypt2(
      info.cdata(), static_cast<int>(info.size()),
      reinterpret_cast<const uint8_t*>(kKey),
      reinterpret_cast<uint8_t*>(sealed.data()), &sealed_length);
  sealed.resize(static_cast<size_t>(sealed_length));
  im::basic::CPBMessageEncoder head;
  std::shared_ptr<im::basic::CPBMessageEncoder> answer = head.AddSubMessage(21);
  answer->AddUInt32(2, 0);
  answer->AddBuf(4, sealed.data(), sealed.size());
  const std::unique_ptr<YRCopyOnWriteBuffer> head_bytes =
      im::basic::CreateBufferFromEncoder(&head);
  if (!head_bytes)
    __builtin_trap();
  std::string frame(1, static_cast<char>(BigDataCodec::kFrameStart));
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>(head_bytes->size() >> shift));
  frame.append(4, '\0');
  frame.append(head_bytes->cdata<char>(), head_bytes->size());
  frame.push_back(static_cast<char>(BigDataCodec::kFrameEnd));
  return YRCopyOnWriteBuffer(frame.data(), frame.size());
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  switch (form % 3) {
    case 0:
      DecodeKeyAnswer(body);
      break;
    case 1:
      DecodeApplyAnswer(body);
      break;
    default:
      DecodeApplyAnswer(SealedApplyAnswer(body));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000)
    return 0;
  return jov_fuzz::FeedBody(data, size, &Feed);
}
