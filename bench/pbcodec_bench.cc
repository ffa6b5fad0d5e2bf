// Encoding and decoding message bodies with the field-number codec, side by
// side with protobuf-lite classes that protoc generated for the same message
// shapes (proto/pbcodec_bench.proto): a message-send request, and a page of
// a member list with many small nested records. Both sides do the same work per
// iteration: encoding starts from the caller's own record and ends with the
// body in a string of its exact size; decoding starts from the body and ends
// with every field read back into the caller's record. Each side builds a new
// message object per iteration, as a codec call does. Protobuf-lite's coded
// streams driven by hand over the request's fields are shown as a floor.
//
// The ratios printed at the end are throughputs, codec over generated
// classes (above 1: the codec is faster), from medians of interleaved
// repetitions.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include "bench/side_by_side.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "pbcodec_bench.pb.h"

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
  // The decoders fill this from a braced list, so the order of the fields matters: type, then
  // content.
  uint32_t type = 0;
  std::string content;

  // Compares field by field; AllSidesAgree relies on it to tell whether a decoded record equals
  // the one that was encoded.
  bool operator==(const Element&) const = default;
};

struct Request {
  uint64_t to_tiny_id = 0;
  uint32_t sequence = 0;
  uint32_t random = 0;
  uint64_t client_time = 0;
  std::vector<Element> elements;
  std::string push_description;
  bool online_only = false;

  bool operator==(const Request&) const = default;
};

// Built on the first call and shared afterwards. AllSidesAgree makes that first call before
// anything is timed, so calling this inside a benchmark loop does not measure the construction.
const Request& TheRequest() {
  static const Request request = [] {
    Request r;
    // This value is 2 to the power 57 and takes nine varint bytes, while the sequence takes three
    // and the random and the time five each, so the varint code is tried at several lengths.
    r.to_tiny_id = 144115188075855872ull;
    r.sequence = 48211;
    r.random = 3735928559u;
    r.client_time = 1700000000;
    r.elements = {{1, std::string(120, 't')}, {2, std::string(40, 'c')}};
    r.push_description = "You have a new message";
    r.online_only = false;
    return r;
  }();
  return request;
}

// A page of a group's member list: fifty members with a tiny id, a role, a
// join time and a short name card.
struct Member {
  // ThePage and both page decoders fill the fields by position, so a change of their order must be
  // made in those lists too.
  uint64_t tiny_id = 0;
  uint32_t role = 0;
  uint64_t join_time = 0;
  std::string name_card;

  bool operator==(const Member&) const = default;
};

struct MemberPage {
  uint64_t group_code = 0;
  std::vector<Member> members;
  uint32_t next_sequence = 0;
  bool finished = false;

  bool operator==(const MemberPage&) const = default;
};

const MemberPage& ThePage() {
  static const MemberPage page = [] {
    MemberPage p;
    p.group_code = 3000123456ull;
    for (uint32_t i = 0; i < 50; ++i) {
      // Role 300 goes to every third member starting with the first, 17 of the 50; the others get
      // 200. The tiny ids are 7,919 apart and the join times an hour apart, so neighbouring
      // records differ in each field but often share a role.
      p.members.push_back({144115188075855872ull + i * 7919,
                           i % 3 ? 200u : 300u, 1690000000ull + i * 3600,
                           "member" + std::to_string(i)});
    }
    p.next_sequence = 51;
    p.finished = true;
    return p;
  }();
  return page;
}

// ---------------------------------------------------------------------------
// The field-number codec.

std::string EncodeWithCodec(const Request& request) {
  // The fields are added in the number order the other sides write them in, because AllSidesAgree
  // compares the encoded bytes and not just the values.
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, request.to_tiny_id);
  encoder.AddUInt32(2, request.sequence);
  encoder.AddUInt32(3, request.random);
  encoder.AddUInt64(4, request.client_time);
  for (const Element& element : request.elements) {
    // Called once per element with the same field number, which is how a repeated field is made.
    // The nested encoder is filled after it has been added to its parent.
    auto nested = encoder.AddSubMessage(5);
    nested->AddUInt32(1, element.type);
    nested->AddStr(2, element.content);
  }
  encoder.AddStr(6, request.push_description);
  encoder.AddBool(7, request.online_only);
  // The size is asked for only after the last field and the last nested record are in, since the
  // string is made exactly that long and Encode writes into it without growing it.
  std::string out(encoder.BytesSize(), '\0');
  if (!encoder.Encode(out.data(), out.size()))
    abort();
  return out;
}

Request DecodeWithCodec(const std::string& bytes) {
  Request request;
  CPBMessageDecoder decoder;
  if (!decoder.Decode(bytes.data(), bytes.size()))
    abort();
  request.to_tiny_id = decoder.GetUInt64(1);
  request.sequence = decoder.GetUInt32(2);
  request.random = decoder.GetUInt32(3);
  request.client_time = decoder.GetUInt64(4);
  // Elements are reached by field number and index, from 0 to the count less one; the count also
  // lets the vector allocate once. A body without field 5 gives an empty list if the count is 0.
  const uint32_t count = decoder.GetRepeatSubMessageCount(5);
  request.elements.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto element = decoder.GetRepeatSubMessage(5, i);
    request.elements.push_back({element->GetUInt32(1), element->GetStr(2)});
  }
  request.push_description = decoder.GetStr(6);
  request.online_only = decoder.GetBool(7);
  return request;
}

// The same steps as for a request, but with fifty nested encoders of four fields each, so the cost
// of making and sizing nested messages weighs far more here.
std::string EncodeWithCodec(const MemberPage& page) {
  CPBMessageEncoder encoder;
  encoder.AddUInt64(1, page.group_code);
  for (const Member& member : page.members) {
    auto nested = encoder.AddSubMessage(2);
    nested->AddUInt64(1, member.tiny_id);
    nested->AddUInt32(2, member.role);
    nested->AddUInt64(3, member.join_time);
    nested->AddStr(4, member.name_card);
  }
  encoder.AddUInt32(3, page.next_sequence);
  encoder.AddBool(4, page.finished);
  // Taken after all members are filled in, for the same reason as in the request's encoder.
  std::string out(encoder.BytesSize(), '\0');
  if (!encoder.Encode(out.data(), out.size()))
    abort();
  return out;
}

MemberPage DecodePageWithCodec(const std::string& bytes) {
  MemberPage page;
  CPBMessageDecoder decoder;
  if (!decoder.Decode(bytes.data(), bytes.size()))
    abort();
  page.group_code = decoder.GetUInt64(1);
  const uint32_t count = decoder.GetRepeatSubMessageCount(2);
  page.members.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto member = decoder.GetRepeatSubMessage(2, i);
    // Reads the four fields in the order Member declares them; the getter's type must fit both the
    // field number and the member it fills.
    page.members.push_back({member->GetUInt64(1), member->GetUInt32(2),
                            member->GetUInt64(3), member->GetStr(4)});
  }
  page.next_sequence = decoder.GetUInt32(3);
  page.finished = decoder.GetBool(4);
  return page;
}

// ---------------------------------------------------------------------------
// Generated protobuf-lite classes.

std::string EncodeWithGenerated(const Request& request) {
  // The setters copy the record's strings into the message, and SerializeToString then sizes and
  // fills the output, so this side too starts from the caller's record and ends with a string of
  // its own.
  jov_bench::BenchRequest message;
  message.set_to_tiny_id(request.to_tiny_id);
  message.set_sequence(request.sequence);
  message.set_random(request.random);
  message.set_client_time(request.client_time);
  for (const Element& element : request.elements) {
    // The message owns the element that add_elements returns; the pointer is used only to fill it
    // and must not be deleted.
    jov_bench::BenchElement* nested = message.add_elements();
    nested->set_type(element.type);
    nested->set_content(element.content);
  }
  message.set_push_description(request.push_description);
  // Set even though the value is false. The hand-written encoder writes this field without a
  // condition, so if this side left a false out, its bytes would be two shorter and the check in
  // main would fail.
  message.set_online_only(request.online_only);
  std::string out;
  if (!message.SerializeToString(&out))
    abort();
  return out;
}

Request DecodeWithGenerated(const std::string& bytes) {
  Request request;
  jov_bench::BenchRequest message;
  if (!message.ParseFromString(bytes))
    abort();
  request.to_tiny_id = message.to_tiny_id();
  request.sequence = message.sequence();
  request.random = message.random();
  request.client_time = message.client_time();
  request.elements.reserve(message.elements_size());
  for (const jov_bench::BenchElement& element : message.elements())
    request.elements.push_back({element.type(), element.content()});
  request.push_description = message.push_description();
  request.online_only = message.online_only();
  return request;
}

// Must set the same fields under the same numbers as the codec's page encoder; PageSidesAgree
// compares the two byte for byte.
std::string EncodeWithGenerated(const MemberPage& page) {
  jov_bench::BenchMemberPage message;
  message.set_group_code(page.group_code);
  for (const Member& member : page.members) {
    jov_bench::BenchMember* nested = message.add_members();
    nested->set_tiny_id(member.tiny_id);
    nested->set_role(member.role);
    nested->set_join_time(member.join_time);
    nested->set_name_card(member.name_card);
  }
  message.set_next_sequence(page.next_sequence);
  message.set_finished(page.finished);
  std::string out;
  if (!message.SerializeToString(&out))
    abort();
  return out;
}

MemberPage DecodePageWithGenerated(const std::string& bytes) {
  MemberPage page;
  jov_bench::BenchMemberPage message;
  if (!message.ParseFromString(bytes))
    abort();
  page.group_code = message.group_code();
  page.members.reserve(message.members_size());
  for (const jov_bench::BenchMember& member : message.members()) {
    // Copies each name card out of the parsed message, which is destroyed on return, so the page
    // keeps nothing that points into it.
    page.members.push_back({member.tiny_id(), member.role(), member.join_time(),
                            member.name_card()});
  }
  page.next_sequence = message.next_sequence();
  page.finished = message.finished();
  return page;
}

// ---------------------------------------------------------------------------
// Coded streams driven by hand.

size_t ElementSize(const Element& element) {
  // Gives the length of an element's contents without its own tag and length prefix. Each 1 is a
  // tag, a single byte because field numbers up to 15 fit in one. Type 1 with 120 characters gives
  // 1 + 1 + 1 + 1 + 120 = 124.
  return 1 + CodedOutputStream::VarintSize32(element.type) + 1 +
         CodedOutputStream::VarintSize32(
             static_cast<uint32_t>(element.content.size())) +
         element.content.size();
}

std::string EncodeByHand(const Request& request) {
  // Must count exactly what is written below, as the output array cannot grow and a surplus would
  // stay as zero bytes at the end. The last 2 is the flag's tag and value. For TheRequest these
  // fields take 52 bytes, and the elements add 126 and 46, 224 in all.
  size_t size = 1 + CodedOutputStream::VarintSize64(request.to_tiny_id) + 1 +
                CodedOutputStream::VarintSize32(request.sequence) + 1 +
                CodedOutputStream::VarintSize32(request.random) + 1 +
                CodedOutputStream::VarintSize64(request.client_time) + 1 +
                CodedOutputStream::VarintSize32(
                    static_cast<uint32_t>(request.push_description.size())) +
                request.push_description.size() + 2;
  for (const Element& element : request.elements) {
    const size_t element_size = ElementSize(element);
    // Adds the element's tag and its length prefix to its contents: 1 + 1 + 124 = 126 for the
    // first element of TheRequest.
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
    // The length must come before the contents, so ElementSize is worked out again here rather
    // than kept from the sizing loop.
    output.WriteVarint32(static_cast<uint32_t>(ElementSize(element)));
    WireFormatLite::WriteUInt32(1, element.type, &output);
    WireFormatLite::WriteString(2, element.content, &output);
  }
  WireFormatLite::WriteString(6, request.push_description, &output);
  WireFormatLite::WriteBool(7, request.online_only, &output);
  // Makes the stream hand over what it still buffers, so the string is complete before it is
  // returned and does not depend on when the stream is destroyed.
  output.Trim();
  return out;
}

// Reads fields until ReadTag gives 0, which it does at the limit the caller has pushed. Without
// that limit the loop would run on into the request's next field and take it for part of the
// element. Returns false when a value cannot be read or skipped.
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
        // A field with another number is passed over by its wire type, so an element with added
        // fields can still be read.
        if (!WireFormatLite::SkipField(input, tag))
          return false;
    }
  }
}

// Walks the bytes once and stores each field as it comes, so the order of the fields does not
// matter. The stream reads straight from the string's memory, which must stay in place until the
// loop ends.
Request DecodeByHand(const std::string& bytes) {
  Request request;
  CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  for (;;) {
    const uint32_t tag = input.ReadTag();
    if (tag == 0)
      break;
    // Each case reports through this flag, so a failed read ends the program at one place after
    // the switch.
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
          // Confines ReadElement to this element's bytes, 124 for the first one of TheRequest.
          // PopLimit then restores the outer limit; without it the loop would see tag 0 and stop
          // after the first element.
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
        // The flag travels as a varint, and a value other than 0 counts as true.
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

// ---------------------------------------------------------------------------

void BM_Encode_Codec(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from dropping a result that nobody reads. The returned string
  // is also destroyed within the iteration, so freeing it is timed on each side alike.
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWithCodec(TheRequest()));
}
BENCHMARK(BM_Encode_Codec);

void BM_Encode_Generated(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWithGenerated(TheRequest()));
}
BENCHMARK(BM_Encode_Generated);

void BM_Encode_CodedStreamByHand(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeByHand(TheRequest()));
}
BENCHMARK(BM_Encode_CodedStreamByHand);

void BM_Decode_Codec(benchmark::State& state) {
  // Made once, outside the timing. The three request decoders get their input from the same
  // encoder, so a difference between them comes from the decoding alone.
  const std::string bytes = EncodeByHand(TheRequest());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeWithCodec(bytes));
}
BENCHMARK(BM_Decode_Codec);

void BM_Decode_Generated(benchmark::State& state) {
  const std::string bytes = EncodeByHand(TheRequest());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeWithGenerated(bytes));
}
BENCHMARK(BM_Decode_Generated);

void BM_Decode_CodedStreamByHand(benchmark::State& state) {
  const std::string bytes = EncodeByHand(TheRequest());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodeByHand(bytes));
}
BENCHMARK(BM_Decode_CodedStreamByHand);

void BM_EncodePage_Codec(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWithCodec(ThePage()));
}
BENCHMARK(BM_EncodePage_Codec);

void BM_EncodePage_Generated(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWithGenerated(ThePage()));
}
BENCHMARK(BM_EncodePage_Generated);

void BM_DecodePage_Codec(benchmark::State& state) {
  // The page has no hand-written encoder, so the generated classes supply the bytes for both page
  // decoders.
  const std::string bytes = EncodeWithGenerated(ThePage());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodePageWithCodec(bytes));
}
BENCHMARK(BM_DecodePage_Codec);

void BM_DecodePage_Generated(benchmark::State& state) {
  const std::string bytes = EncodeWithGenerated(ThePage());
  for (auto _ : state)
    benchmark::DoNotOptimize(DecodePageWithGenerated(bytes));
}
BENCHMARK(BM_DecodePage_Generated);

// Every side must write the same bytes and read back the same record, or the
// comparison means nothing.
bool PageSidesAgree() {
  // The generated classes' bytes serve as the reference here: the codec must write the same ones,
  // and both decoders must rebuild the page from them.
  const MemberPage& page = ThePage();
  const std::string bytes = EncodeWithGenerated(page);
  return EncodeWithCodec(page) == bytes && DecodePageWithCodec(bytes) == page &&
         DecodePageWithGenerated(bytes) == page;
}

// The hand-written encoder's bytes are the reference for the request. The checks stop at the first
// mismatch, and the page is checked last.
bool AllSidesAgree() {
  const Request& request = TheRequest();
  const std::string bytes = EncodeByHand(request);
  return EncodeWithCodec(request) == bytes &&
         EncodeWithGenerated(request) == bytes &&
         DecodeWithCodec(bytes) == request &&
         DecodeWithGenerated(bytes) == request &&
         DecodeByHand(bytes) == request && PageSidesAgree();
}

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  struct Pair {
    // The names in ours and baseline must equal the registered benchmark names, so renaming a
    // benchmark means changing the table as well. The target is only printed beside the ratio;
    // nothing here compares the two.
    const char* what;
    const char* ours;
    const char* baseline;
    const char* target;
  };
  static const Pair kPairs[] = {
      {"decode vs generated", "BM_Decode_Codec", "BM_Decode_Generated",
       "target >= 0.5"},
      {"encode vs generated", "BM_Encode_Codec", "BM_Encode_Generated",
       "target >= 0.5"},
      {"member page decode", "BM_DecodePage_Codec", "BM_DecodePage_Generated",
       "same aim"},
      {"member page encode", "BM_EncodePage_Codec", "BM_EncodePage_Generated",
       "same aim"},
      {"decode vs coded streams", "BM_Decode_Codec",
       "BM_Decode_CodedStreamByHand", "floor, no target"},
      {"encode vs coded streams", "BM_Encode_Codec",
       "BM_Encode_CodedStreamByHand", "floor, no target"},
  };
  printf(
      "\nfield-number codec / baseline (throughput ratio, above 1: codec "
      "faster)\n");
  for (const Pair& pair : kPairs) {
    const double ours = reporter.Time(pair.ours);
    const double baseline = reporter.Time(pair.baseline);
    if (ours > 0 && baseline > 0) {
      // The times are per iteration, so a throughput ratio is the baseline's time over the
      // codec's: 300 ns for the codec against 150 ns gives 0.50, half as fast.
      printf("  %-26s %6.2f  (%.0f ns vs %.0f ns; %s)\n", pair.what,
             baseline / ours, ours, baseline, pair.target);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any benchmark runs; on a mismatch the program ends with status 1 and prints no
  // timings.
  if (!AllSidesAgree()) {
    fprintf(stderr,
            "the codec, the generated classes and the coded streams "
            "disagree on the bytes or the record\n");
    return 1;
  }
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios, /*repetitions=*/9);
}
