// The field scanner against hand-written wire bytes: what it reports of
// each field, and that it takes exactly what the decoder takes.

#include "core/basic/pbcodec/pb_field_scanner.h"

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/basic/pbcodec/pb_message_decoder.h"

namespace im {
namespace basic {
namespace {

// Taking int lets values above 0x7F stand in the braces without a narrowing error; each is cut to
// one byte here.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// The fields as "<number>:<wire type>=<value or bytes>", and "!" when the
// scan failed.
std::vector<std::string> Scan(const std::string& input) {
  // Fields read before a fault stay in the result, with the "!" after them, so a test can see how
  // far the scan got.
  PBFieldScanner scanner(input.data(), input.size());
  std::vector<std::string> seen;
  PBScannedField field;
  while (scanner.Next(&field)) {
    std::string text =
        std::to_string(field.number) + ":" + std::to_string(field.wire_type) +
        "=";
    // Wire type 2 is described by data and size; the other types reported here carry their number
    // in value.
    if (field.wire_type == 2)
      text += std::string(reinterpret_cast<const char*>(field.data), field.size);
    else
      text += std::to_string(field.value);
    seen.push_back(text);
  }
  if (scanner.failed())
    seen.push_back("!");
  // Nothing more once it has stopped.
  EXPECT_FALSE(scanner.Next(&field));
  return seen;
}

TEST(PBFieldScannerTest, ReportsEachFieldInWireOrder) {
  // The varint 96 01 is 0x16 + (1 << 7) = 150. The fixed64 has its low byte first, so 01 followed
  // by zeros and 80 is 2^63 + 1. Field 4 appears twice and is reported twice, the second time with
  // size 0.
  EXPECT_EQ(Scan(B({0x08, 0x96, 0x01,                          // 1: 150
                    0x22, 0x02, 'h', 'i',                      // 4: "hi"
                    0x11, 1, 0, 0, 0, 0, 0, 0, 0x80,           // 2: fixed64
                    0x1D, 0xFF, 0xFF, 0xFF, 0xFF,              // 3: fixed32
                    0x22, 0x00,                                // 4: ""
                    0x08, 0x01})),                             // 1 again
            (std::vector<std::string>{"1:0=150", "4:2=hi",
                                      "2:1=9223372036854775809",
                                      "3:5=4294967295", "4:2=", "1:0=1"}));
}

TEST(PBFieldScannerTest, TakesWhatTheDecoderTakes) {
  // Each input goes through the scanner and the decoder with one expected answer, so a change to
  // the rules of either must be matched in the other. In the last case the tag 80 80 80 80 10 is
  // 16 << 28 = 2^32, one more than 32 bits hold.
  struct Case {
    const char* name;
    std::string input;
    bool well_formed;
  } cases[] = {
      {"one varint", B({0x08, 0x01}), true},
      {"a closing zero byte", B({0x08, 0x01, 0x00}), true},
      {"a zero byte inside", B({0x08, 0x01, 0x00, 0x08, 0x01}), false},
      {"only a zero byte", B({0x00}), true},
      {"empty", std::string(), false},
      {"a cut varint", B({0x08, 0x80}), false},
      {"a length past the end", B({0x22, 0x05, 0x08}), false},
      {"a cut fixed64", B({0x09, 1, 2, 3}), false},
      {"a cut fixed32", B({0x0D, 1, 2}), false},
      {"field number 0", B({0x02, 0x00}), false},
      {"a start-group tag", B({0x0B, 0x0C}), false},
      {"wire type 6", B({0x0E}), false},
      {"a tag above 32 bits", B({0x80, 0x80, 0x80, 0x80, 0x10, 0x01}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PBFieldScanner scanner(c.input.data(), c.input.size());
    EXPECT_EQ(scanner.SkipToEnd(), c.well_formed);
    CPBMessageDecoder decoder;
    EXPECT_EQ(decoder.Decode(c.input.data(), c.input.size()), c.well_formed);
  }
  // A null pointer is refused even when the stated size is not zero.
  PBFieldScanner null_input(nullptr, 4);
  EXPECT_FALSE(null_input.SkipToEnd());
}

}  // namespace
}  // namespace basic
}  // namespace im
