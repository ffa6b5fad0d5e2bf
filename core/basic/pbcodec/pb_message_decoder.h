#ifndef CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_
#define CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace im {
namespace basic {

class CPBMessageDecoder;
class CPBMessageEncoder;

// Value types an encoder records for a field; they choose the wire form.
enum PBValueType : uint32_t {
  kPBValueNone = 0,  // filled by decoding
  kPBValueBool = 1,
  kPBValueInt32 = 2,
  kPBValueUInt32 = 3,
  kPBValueInt64 = 4,
  kPBValueUInt64 = 5,
  kPBValueFloat = 6,
  kPBValueDouble = 7,
  kPBValueBytes = 8,
  kPBValueMessage = 9,
  kPBValueFixed32 = 10,
};

// Everything stored for one field number.
struct TLVIterm {
  TLVIterm();
  TLVIterm(const TLVIterm& other);
  TLVIterm& operator=(const TLVIterm& other);
  ~TLVIterm();

  uint32_t field_number = 0;
  uint32_t value_type = kPBValueNone;
  // Varints as read or added; fixed 64-bit values as their bits; fixed 32-bit
  // values widened without sign; a double as its bits; a bool as 0 or 1.
  std::vector<uint64_t> numbers;
  // Length-delimited values: text, raw bytes or nested encodings.
  std::vector<std::string> strings;
  // Nested messages being built.
  std::vector<std::shared_ptr<CPBMessageEncoder>> encoders;
  // Nested messages already decoded from |strings|.
  std::vector<std::shared_ptr<CPBMessageDecoder>> decoders;
};

// Reads protobuf wire data by field number, without generated classes.
// Readers never fail: an absent field reads as false, 0 or an empty string.
// A decoder is confined to the task that uses it.
class CPBMessageDecoder {
 public:
  CPBMessageDecoder();
  CPBMessageDecoder(const CPBMessageDecoder&) = delete;
  CPBMessageDecoder& operator=(const CPBMessageDecoder&) = delete;
  virtual ~CPBMessageDecoder();

  // Parses wire data into the fields; true when the whole input is a well
  // formed message. Null data or a length of 0 is refused. Fields parsed
  // before a failure stay; callers discard a decoder whose Decode failed.
  // Fields of several calls accumulate.
  bool Decode(const uint8_t* data, size_t length);
  bool Decode(const char* data, size_t length) {
    return Decode(reinterpret_cast<const uint8_t*>(data), length);
  }

  bool Has(uint32_t field) const;

  // The field's first number, cast to the type.
  bool GetBool(uint32_t field) const;
  int32_t GetInt32(uint32_t field) const;
  uint32_t GetUInt32(uint32_t field) const;
  int64_t GetInt64(uint32_t field) const;
  uint64_t GetUInt64(uint32_t field) const;
  double GetDouble(uint32_t field) const;
  // The field's first length-delimited value; a shared empty string when
  // there is none.
  const std::string& GetStr(uint32_t field) const;

  uint32_t GetRepeatUInt32Count(uint32_t field) const;
  uint32_t GetRepeatUInt32(uint32_t field, uint32_t index) const;
  uint32_t GetRepeatUInt64Count(uint32_t field) const;
  uint64_t GetRepeatUInt64(uint32_t field, uint32_t index) const;
  uint32_t GetRepeatStrCount(uint32_t field) const;
  const std::string& GetRepeatStr(uint32_t field, uint32_t index) const;

  // The field's nested message, decoded on first use and cached; null when
  // absent or when it does not decode (an empty nested message included).
  std::shared_ptr<CPBMessageDecoder> GetSubMessage(uint32_t field) const;
  // Decodes every length-delimited value of the field once and returns how
  // many decoded; values that do not decode are skipped. Ask the count before
  // the elements: indices count only the decoded ones.
  uint32_t GetRepeatSubMessageCount(uint32_t field) const;
  std::shared_ptr<CPBMessageDecoder> GetRepeatSubMessage(uint32_t field,
                                                         uint32_t index) const;

 protected:
  const TLVIterm* FindItem(uint32_t field) const;
  TLVIterm& GetOrCreateItem(uint32_t field);
  void MarkPresent(uint32_t field);

  // Ascending by field number. Mutable only for the cache of decoded nested
  // messages that the const readers fill.
  mutable std::map<uint32_t, TLVIterm> items_;
  // Bit n set when field n (below 64) occurred.
  uint64_t presence_mask_ = 0;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_
