#ifndef CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_
#define CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/inline_vector.h"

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

// Everything stored for one field number. The values themselves live in the
// message's flat stores, one per kind, where the values of one field are
// contiguous and in the order they arrived; the item says where.
struct TLVIterm {
  uint32_t field_number;
  uint32_t value_type;  // that of the last adder; kPBValueNone when decoded
  // Varints as read or added; fixed 64-bit values as their bits; fixed 32-bit
  // values widened without sign; a double as its bits; a bool as 0 or 1.
  uint32_t number_begin;
  uint32_t number_count;
  // Length-delimited values: text, raw bytes or nested encodings.
  uint32_t string_begin;
  uint32_t string_count;
  // Nested messages being built.
  uint32_t encoder_begin;
  uint32_t encoder_count;
  // 1 + the index of the field's cache of decoded nested messages; 0 while
  // none was asked for.
  uint32_t nested_cache;
};

// Reads protobuf wire data by field number, without generated classes.
// Readers never fail: an absent field reads as false, 0 or an empty string.
// A decoder is confined to the task that uses it.
//
// One message level holds at most kMaxFieldValues values: every value costs
// an entry here whatever its size on the wire (two bytes make a field), so
// a large input of tiny fields would cost far more memory and time than its
// bytes. An input that would take the level past the bound is refused, after
// one pass over its bytes and before any entry is made.
class CPBMessageDecoder {
 public:
  // Far more values than any one level of a real message holds (repeated
  // fields count each value).
  static constexpr uint32_t kMaxFieldValues = 65536;

  CPBMessageDecoder();
  CPBMessageDecoder(const CPBMessageDecoder&) = delete;
  CPBMessageDecoder& operator=(const CPBMessageDecoder&) = delete;
  virtual ~CPBMessageDecoder();

  // Parses wire data into the fields; true when the whole input is a well
  // formed message. Null data or a length of 0 is refused, and so is an
  // input that would take the values held past kMaxFieldValues (then
  // nothing of it is kept). Fields parsed before another failure stay;
  // callers discard a decoder whose Decode failed. Fields of several calls
  // accumulate.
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
  // there is none. The reference stays valid until the message is changed.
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
  // The decoded nested messages of one field: |count| decoders side by side
  // in one allocation, |first| pointing at the first and owning them all.
  struct NestedCache {
    std::shared_ptr<CPBMessageDecoder> first;
    uint32_t count = 0;
  };

  // The item of |field|, or null. Mutable for the nested caches.
  TLVIterm* FindItem(uint32_t field) const;
  // The item that the next value of |field| joins: the last item when it is
  // that field's, a new one otherwise.
  TLVIterm& ItemForAppend(uint32_t field) {
    if (!items_.empty() && items_.back().field_number == field)
      return items_.back();
    return AddItem(field);
  }
  TLVIterm& AddItem(uint32_t field) {
    if (!items_.empty() && field < items_.back().field_number)
      sorted_ = false;
    return items_.emplace_back(TLVIterm{field, kPBValueNone, numbers_.size(), 0,
                                        strings_.size(), 0, encoders_.size(), 0,
                                        0});
  }
  void AppendNumber(uint32_t field, uint64_t value) {
    TLVIterm& item = ItemForAppend(field);
    numbers_.emplace_back(value);
    ++item.number_count;
    MarkPresent(field);
  }
  void MarkPresent(uint32_t field) {
    if (field < 64)
      presence_mask_ |= uint64_t{1} << field;
  }
  // Puts the items in ascending field order, one per field, when values were
  // appended out of order.
  void Sort() const {
    if (!sorted_)
      SortSlow();
  }
  void SortSlow() const;
  // Forgets every field, keeping the storage.
  void Clear();
  // Called before any change: a size that an encoder counted no longer holds,
  // for it or any encoder that holds it.
  void Changed() {
    if (size_valid_)
      InvalidateSize();
  }
  void InvalidateSize();

  // Items in the order the fields arrived, one per run of values of one
  // field; after Sort(), ascending by field number with one item per field.
  // Mutable because the const readers sort.
  mutable internal::InlineVector<TLVIterm, 6> items_;
  mutable internal::InlineVector<uint64_t, 6> numbers_;
  mutable internal::InlineVector<std::string, 2> strings_;
  // Nested encoders, owned by the encoder's blocks of them.
  mutable internal::InlineVector<CPBMessageEncoder*, 2> encoders_;
  // The caches of decoded nested messages, filled by the const readers.
  mutable internal::InlineVector<NestedCache, 1> nested_;
  // Bit n set when field n (below 64) occurred.
  uint64_t presence_mask_ = 0;
  mutable bool sorted_ = true;

  // An encoder's counted size, kept from BytesSize() for Encode() and for the
  // encoder that holds this one, until something changes.
  mutable bool size_valid_ = false;
  mutable uint32_t cached_size_ = 0;
  // The encoder that holds this nested encoder, while it lives.
  CPBMessageDecoder* parent_ = nullptr;
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_PBCODEC_PB_MESSAGE_DECODER_H_
