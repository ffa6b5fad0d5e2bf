// Encoding and decoding a typical request body with the field-number codec,
// side by side with protobuf-lite's coded streams driven by hand over the
// same fields.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using im::basic::CPBMessageDecoder;
using im::basic::CPBMessageEncoder;

// A message-send request: receiver, sequence, random, time, two elements
// (type and content), a push description and a flag.
struct Element {
  uint32_t type;
  std::string content;
};

struct Request {
  uint64_t to_tiny_id = 144115188075855872ull;
  uint32_t sequence = 48211;
  uint32_t random = 3735928559u;
  uint64_t client_time = 1700000000;
  std::vector<Element> elements = {
      {1, std::string(120, 't')},
      {2, std::string(40, 'c')},
  };
  std::string push_description = "You have a new message";
  bool online_only = false;
};

const Request& TheRequest() {
  static const Request request;
  return request;
}

// ---------------------------------------------------------------------------
// Encoding.

std::string EncodeWithCodec(const Request& request) {
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, request.to_tiny_id);
  encoder.AddUInt32(2, request.sequence);
  encoder.AddUInt32(3, request.random);
  encoder.AddUInt64(4, request.client_time);
  for (const Element& element : request.elements) {
    auto nested = encoder.AddSubMessage(5);
    nested->AddUInt32(1, element.type);
    nested->AddStr(2, element.content);
  }
  encoder.AddStr(6, request.push_description);
  encoder.AddBool(7, request.online_only);
  std::string out(encoder.BytesSize(), '\0');
  if (!encoder.Encode(out.data(), out.size()))
    abort();
  return out;
}

size_t ElementSize(const Element& element) {
  return 1 + CodedOutputStream::VarintSize32(element.type) + 1 +
         CodedOutputStream::VarintSize32(
             static_cast<uint32_t>(element.content.size())) +
         element.content.size();
}

std::string EncodeByHand(const Request& request) {
  size_t size = 1 + CodedOutputStream::VarintSize64(request.to_tiny_id) + 1 +
                CodedOutputStream::VarintSize32(request.sequence) + 1 +
                CodedOutputStream::VarintSize32(request.random) + 1 +
                CodedOutputStream::VarintSize64(request.client_time) + 1 +
                CodedOutputStream::VarintSize32(
                    static_cast<uint32_t>(request.push_description.size())) +
                request.push_description.size() + 2;
  for (const Element& element : request.elements) {
    const size_t element_size = ElementSize(element);
    size +=
        1 +
        CodedOutputStream::VarintSize32(static_cast<uint32_t>(element_size)) +
        element_size;
  }
  std::string out(size, '\0');
  ArrayOutputStream stream(out.data(), static_cast<int>(out.size()));
  CodedOutputStream output(&stream);
  WireFormatLite::WriteUInt64(1, request.to_tiny_id, &output);
  WireFormatLite::WriteUInt32(2, request.sequence, &output);
  WireFormatLite::WriteUInt32(3, request.random, &output);
  WireFormatLite::WriteUInt64(4, request.client_time, &output);
  for (const Element& element : request.elements) {
    WireFormatLite::WriteTag(5, WireFormatLite::WIRETYPE_LENGTH_DELIMITED,
                             &output);
    output.WriteVarint32(static_cast<uint32_t>(ElementSize(element)));
    WireFormatLite::WriteUInt32(1, element.type, &output);
    WireFormatLite::WriteString(2, element.content, &output);
  }
  WireFormatLite::WriteString(6, request.push_description, &output);
  WireFormatLite::WriteBool(7, request.online_only, &output);
  output.Trim();
  return out;
}

void BM_EncodeCodec(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWithCodec(TheRequest()));
}
BENCHMARK(BM_EncodeCodec);

void BM_EncodeCodedStreamByHand(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeByHand(TheRequest()));
}
BENCHMARK(BM_EncodeCodedStreamByHand);

// ---------------------------------------------------------------------------
// Decoding.

Request DecodeWithCodec(const std::string& bytes) {
  Request request;
  CPBMessageDecoder decoder;
  if (!decoder.Decode(bytes.data(), bytes.size()))
    abort();
  request.to_tiny_id = decoder.GetUInt64(1);
  request.sequence = decoder.GetUInt32(2);
  request.random = decoder.GetUInt32(3);
  request.client_time = decoder.GetUInt64(4);
  request.elements.clear();
  const uint32_t count = decoder.GetRepeatSubMessageCount(5);
  for (uint32_t i = 0; i < count; ++i) {
    auto element = decoder.GetRepeatSubMessage(5, i);
    request.elements.push_back({element->GetUInt32(1), element->GetStr(2)});
  }
  request.push_description = decoder.GetStr(6);
  request.online_only = decoder.GetBool(7);
  return request;
}

bool ReadElement(CodedInputStream* input, Element* element) {
  for (;;) {
    const uint32_t tag = input->ReadTag();
    if (tag == 0)
      return true;
    switch (WireFormatLite::GetTagFieldNumber(tag)) {
      case 1:
        if (!input->ReadVarint32(&element->type))
          return false;
        break;
      case 2: {
        uint32_t length;
        if (!input->ReadVarint32(&length) ||
            !input->ReadString(&element->content, static_cast<int>(length)))
          return false;
        break;
      }
      default:
        if (!WireFormatLite::SkipField(input, tag))
          return false;
    }
  }
}

Request DecodeByHand(const std::string& bytes) {
  Request request;
  request.elements.clear();
  CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  for (;;) {
    const uint32_t tag = input.ReadTag();
    if (tag == 0)
      break;
    bool ok = true;
    switch (WireFormatLite::GetTagFieldNumber(tag)) {
      case 1:
        ok = input.ReadVarint64(&request.to_tiny_id);
        break;
      case 2:
        ok = input.ReadVarint32(&request.sequence);
        break;
      case 3:
        ok = input.ReadVarint32(&request.random);
        break;
      case 4:
        ok = input.ReadVarint64(&request.client_time);
        break;
      case 5: {
        uint32_t length;
        ok = input.ReadVarint32(&length);
        if (ok) {
          const auto limit = input.PushLimit(static_cast<int>(length));
          Element element;
          ok = ReadElement(&input, &element);
          input.PopLimit(limit);
          request.elements.push_back(std::move(element));
        }
        break;
      }
      case 6: {
        uint32_t length;
        ok = input.ReadVarint32(&length) &&
             input.ReadString(&request.push_description,
                              static_cast<int>(length));
        break;
      }
      case 7: {
        uint64_t value;
        ok = input.ReadVarint64(&value);
        request.online_only = value != 0;
        break;
      }
      default:
        ok = WireFormatLite::SkipField(&input, tag);
    }
    if (!ok)
      abort();
  }
  return request;
}

void BM_DecodeCodec(benchmark::State& state) {
  const std::string bytes = EncodeByHand(TheRequest());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeWithCodec(bytes));
}
BENCHMARK(BM_DecodeCodec);

void BM_DecodeCodedStreamByHand(benchmark::State& state) {
  const std::string bytes = EncodeByHand(TheRequest());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeByHand(bytes));
}
BENCHMARK(BM_DecodeCodedStreamByHand);

// Both sides must agree on the bytes, or the comparison means nothing.
bool SameBytes() {
  const std::string ours = EncodeWithCodec(TheRequest());
  const std::string theirs = EncodeByHand(TheRequest());
  if (ours != theirs)
    return false;
  const Request a = DecodeWithCodec(ours);
  const Request b = DecodeByHand(ours);
  return a.to_tiny_id == b.to_tiny_id && a.sequence == b.sequence &&
         a.random == b.random && a.client_time == b.client_time &&
         a.elements.size() == b.elements.size() &&
         a.elements[1].content == b.elements[1].content &&
         a.push_description == b.push_description;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SameBytes()) {
    fprintf(stderr, "the codec and the hand-written encoding differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
