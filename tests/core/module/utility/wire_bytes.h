#ifndef TESTS_CORE_MODULE_UTILITY_WIRE_BYTES_H_
#define TESTS_CORE_MODULE_UTILITY_WIRE_BYTES_H_

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>

// Writing expected protobuf bytes by hand from a field layout: each helper
// is one field as the wire format spells it (tag, then a varint, eight
// little-endian bytes, or a length and the bytes), so that a layout reads as
// nested calls instead of counted lengths. Checked against literal bytes in
// the encoder's tests.

namespace im {
namespace test {
namespace wire {

inline std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// The parts one after another.
inline std::string Cat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts)
    out += part;
  return out;
}

// A varint field (wire type 0).
inline std::string V(uint32_t field, uint64_t value) {
  return Varint(uint64_t{field} << 3) + Varint(value);
}

// A length-delimited field (wire type 2): text, bytes or a nested record.
inline std::string S(uint32_t field, const std::string& bytes) {
  return Varint((uint64_t{field} << 3) | 2) + Varint(bytes.size()) + bytes;
}

// A nested record made of |parts|.
inline std::string M(uint32_t field, std::initializer_list<std::string> parts) {
  return S(field, Cat(parts));
}

// A 64-bit fixed field (wire type 1) holding a double.
inline std::string D(uint32_t field, double value) {
  uint64_t bits = 0;
  memcpy(&bits, &value, sizeof(bits));
  std::string out = Varint((uint64_t{field} << 3) | 1);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// ---- The message record ----

// The numbers of the client information every message record carries, for
// application id 1400000001 on a device that is no iPad.
inline constexpr uint32_t kBusinessNumber = 1023;
inline constexpr uint32_t kServiceAppNumber = 537050854;
inline constexpr uint32_t kRecordAppID = 1400000001;

// The record's client information (field 1.2.1) for a device |platform|
// (0: left out).
inline std::string ClientRecord(uint32_t platform) {
  std::string information =
      Cat({V(1, kBusinessNumber), V(2, kServiceAppNumber)});
  if (platform != 0)
    information += V(3, platform);
  information += Cat({V(5, kRecordAppID), V(6, kServiceAppNumber)});
  return M(1, {S(3, information)});
}

}  // namespace wire
}  // namespace test
}  // namespace im

#endif  // TESTS_CORE_MODULE_UTILITY_WIRE_BYTES_H_
