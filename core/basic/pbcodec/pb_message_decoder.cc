#include "core/basic/pbcodec/pb_message_decoder.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "base/no_destructor.h"
#include "core/basic/pbcodec/pb_field_scanner.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/pbcodec/shared_block.h"

namespace im {
namespace basic {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

const std::string& EmptyStr() {
  static const imbase::NoDestructor<std::string> empty;
  return *empty;
}

const std::string& EmptyRepeatStr() {
  static const imbase::NoDestructor<std::string> empty;
  return *empty;
}

// Moves the values [begin, begin + count) of |from| to the end of |to|.
template <typename T>
void MoveValues(T* from, uint32_t begin, uint32_t count, std::vector<T>* to) {
  for (uint32_t i = 0; i < count; ++i)
    to->push_back(std::move(from[begin + i]));
}

template <typename Store, typename T>
void Refill(Store* store, std::vector<T>* values) {
  store->clear();
  for (T& value : *values)
    store->emplace_back(std::move(value));
}

// What one message level holds, counted on the wire without reading any
// value.
struct ValueCount {
  uint32_t values = 0;
  uint32_t numbers = 0;
  uint32_t strings = 0;
  // Runs of values of one field: the decoder's items.
  uint32_t runs = 0;
};

// Counts the values of |data|, no further than |limit| + 1. Bytes that stop
// being well formed end the count there (the decode then refuses them).
ValueCount CountValues(const uint8_t* data, size_t length, uint32_t limit) {
  ValueCount count;
  const uint8_t* at = data;
  const uint8_t* const end = data + length;
  uint64_t last_field = 0;
  uint64_t tag = 0;
  while (at < end && count.values <= limit && *at != 0 &&
         SkipWireField(end, &at, &tag)) {
    if ((tag & 7) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED)
      ++count.strings;
    else
      ++count.numbers;
    ++count.values;
    if (count.values == 1 || (tag >> 3) != last_field)
      ++count.runs;
    last_field = tag >> 3;
  }
  return count;
}

}  // namespace

CPBMessageDecoder::CPBMessageDecoder() = default;

CPBMessageDecoder::~CPBMessageDecoder() = default;

bool CPBMessageDecoder::Decode(const uint8_t* data, size_t length) {
  if (!data || length == 0)
    return false;
  // The coded stream counts in int.
  if (length > static_cast<size_t>(INT_MAX))
    return false;
  // Every field takes two bytes at least: only an input longer than twice
  // the room left can pass the bound, and only such an input is counted
  // first. Counted, its stores are sized once instead of growing.
  const uint32_t held = numbers_.size() + strings_.size();
  const uint32_t room = held < kMaxFieldValues ? kMaxFieldValues - held : 0;
  if (length / 2 > room) {
    const ValueCount count = CountValues(data, length, room);
    if (count.values > room)
      return false;
    items_.reserve(items_.size() + count.runs);
    numbers_.reserve(numbers_.size() + count.numbers);
    strings_.reserve(strings_.size() + count.strings);
  }
  Changed();
  const int total = static_cast<int>(length);
  CodedInputStream input(data, total);

  for (;;) {
    const int position = input.CurrentPosition();
    if (position == total)
      return true;
    // A tag of 0 is not a field. A single zero byte closing the input is
    // tolerated as an end mark; anywhere else it means the body is cut or
    // damaged, so the decode fails instead of ending early with success.
    if (data[position] == 0)
      return position + 1 == total;

    // Tags and lengths are 32-bit values. The stream's own 32-bit readers
    // keep only the low 32 bits of a longer varint, so both are read whole
    // and refused when they do not fit.
    uint64_t wide_tag = 0;
    if (!input.ReadVarint64(&wide_tag) || wide_tag == 0 ||
        wide_tag > UINT32_MAX) {
      return false;  // A tag varint cut short, zero or too large.
    }
    const uint32_t tag = static_cast<uint32_t>(wide_tag);
    const uint32_t field = WireFormatLite::GetTagFieldNumber(tag);
    if (field == 0)
      return false;

    switch (WireFormatLite::GetTagWireType(tag)) {
      case WireFormatLite::WIRETYPE_VARINT: {
        uint64_t value = 0;
        if (!input.ReadVarint64(&value))
          return false;
        AppendNumber(field, value);
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED64: {
        uint64_t value = 0;
        if (!input.ReadLittleEndian64(&value))
          return false;
        AppendNumber(field, value);
        break;
      }
      case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
        uint64_t size = 0;
        if (!input.ReadVarint64(&size))
          return false;
        const int start = input.CurrentPosition();
        if (size > static_cast<uint64_t>(total - start))
          return false;
        TLVIterm& item = ItemForAppend(field);
        strings_.emplace_back(reinterpret_cast<const char*>(data + start),
                              size);
        ++item.string_count;
        MarkPresent(field);
        input.Skip(static_cast<int>(size));
        break;
      }
      case WireFormatLite::WIRETYPE_FIXED32: {
        uint32_t value = 0;
        if (!input.ReadLittleEndian32(&value))
          return false;
        AppendNumber(field, value);
        break;
      }
      default:
        // Groups are not supported: a start-group tag, and an end-group tag
        // that no start matches, make the body malformed, as do the wire
        // types 6 and 7.
        return false;
    }
  }
}

bool CPBMessageDecoder::Has(uint32_t field) const {
  if (field < 64)
    return (presence_mask_ >> field) & 1;
  return FindItem(field) != nullptr;
}

bool CPBMessageDecoder::GetBool(uint32_t field) const {
  return GetUInt64(field) != 0;
}

int32_t CPBMessageDecoder::GetInt32(uint32_t field) const {
  return static_cast<int32_t>(GetUInt64(field));
}

uint32_t CPBMessageDecoder::GetUInt32(uint32_t field) const {
  return static_cast<uint32_t>(GetUInt64(field));
}

int64_t CPBMessageDecoder::GetInt64(uint32_t field) const {
  return static_cast<int64_t>(GetUInt64(field));
}

uint64_t CPBMessageDecoder::GetUInt64(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  if (!item || item->number_count == 0)
    return 0;
  return numbers_[item->number_begin];
}

double CPBMessageDecoder::GetDouble(uint32_t field) const {
  const uint64_t bits = GetUInt64(field);
  double value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

const std::string& CPBMessageDecoder::GetStr(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  if (!item || item->string_count == 0)
    return EmptyStr();
  return strings_[item->string_begin];
}

uint32_t CPBMessageDecoder::GetRepeatUInt32Count(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  return item ? item->number_count : 0;
}

uint32_t CPBMessageDecoder::GetRepeatUInt32(uint32_t field,
                                            uint32_t index) const {
  return static_cast<uint32_t>(GetRepeatUInt64(field, index));
}

uint32_t CPBMessageDecoder::GetRepeatUInt64Count(uint32_t field) const {
  return GetRepeatUInt32Count(field);
}

uint64_t CPBMessageDecoder::GetRepeatUInt64(uint32_t field,
                                            uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || index >= item->number_count)
    return 0;
  return numbers_[item->number_begin + index];
}

uint32_t CPBMessageDecoder::GetRepeatStrCount(uint32_t field) const {
  const TLVIterm* item = FindItem(field);
  return item ? item->string_count : 0;
}

const std::string& CPBMessageDecoder::GetRepeatStr(uint32_t field,
                                                   uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || index >= item->string_count)
    return EmptyRepeatStr();
  return strings_[item->string_begin + index];
}

std::shared_ptr<CPBMessageDecoder> CPBMessageDecoder::GetSubMessage(
    uint32_t field) const {
  if (!Has(field))
    return nullptr;
  TLVIterm* item = FindItem(field);
  if (!item || item->string_count == 0)
    return nullptr;
  if (item->nested_cache)
    return nested_[item->nested_cache - 1].first;
  const std::string& bytes = strings_[item->string_begin];
  auto decoder = std::make_shared<CPBMessageDecoder>();
  if (!decoder->Decode(bytes.data(), bytes.size()))
    return nullptr;
  nested_.emplace_back(NestedCache{decoder, 1});
  item->nested_cache = nested_.size();
  return decoder;
}

uint32_t CPBMessageDecoder::GetRepeatSubMessageCount(uint32_t field) const {
  TLVIterm* item = FindItem(field);
  if (!item)
    return 0;
  if (item->nested_cache)
    return nested_[item->nested_cache - 1].count;
  if (item->string_count == 0)
    return 0;
  // One allocation for all the elements. A value that does not decode
  // leaves its slot to the next one, so the decoded elements stay side by
  // side and in order.
  std::shared_ptr<CPBMessageDecoder> first =
      internal::MakeSharedObjects<CPBMessageDecoder>(item->string_count);
  uint32_t decoded = 0;
  for (uint32_t i = 0; i < item->string_count; ++i) {
    const std::string& bytes = strings_[item->string_begin + i];
    CPBMessageDecoder& element = first.get()[decoded];
    if (element.Decode(bytes.data(), bytes.size()))
      ++decoded;
    else
      element.Clear();
  }
  if (decoded == 0)
    return 0;
  nested_.emplace_back(NestedCache{std::move(first), decoded});
  item->nested_cache = nested_.size();
  return decoded;
}

std::shared_ptr<CPBMessageDecoder> CPBMessageDecoder::GetRepeatSubMessage(
    uint32_t field,
    uint32_t index) const {
  const TLVIterm* item = FindItem(field);
  if (!item || !item->nested_cache)
    return nullptr;
  const NestedCache& cache = nested_[item->nested_cache - 1];
  if (index >= cache.count)
    return nullptr;
  return std::shared_ptr<CPBMessageDecoder>(cache.first,
                                            cache.first.get() + index);
}

TLVIterm* CPBMessageDecoder::FindItem(uint32_t field) const {
  Sort();
  TLVIterm* begin = items_.begin();
  TLVIterm* end = items_.end();
  TLVIterm* it = std::lower_bound(
      begin, end, field,
      [](const TLVIterm& item, uint32_t f) { return item.field_number < f; });
  return it != end && it->field_number == field ? it : nullptr;
}

void CPBMessageDecoder::SortSlow() const {
  // Runs of one field keep their arrival order, so that the values of a
  // field stay in the order they came and the last adder's type wins.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const TLVIterm& a, const TLVIterm& b) {
                     return a.field_number < b.field_number;
                   });
  std::vector<uint64_t> numbers;
  std::vector<std::string> strings;
  std::vector<CPBMessageEncoder*> encoders;
  numbers.reserve(numbers_.size());
  strings.reserve(strings_.size());
  encoders.reserve(encoders_.size());
  uint32_t merged = 0;
  for (uint32_t i = 0; i < items_.size(); ++i) {
    const TLVIterm run = items_[i];
    TLVIterm* item = merged ? &items_[merged - 1] : nullptr;
    if (!item || item->field_number != run.field_number) {
      item = &items_[merged++];
      *item = TLVIterm{run.field_number,
                       kPBValueNone,
                       static_cast<uint32_t>(numbers.size()),
                       0,
                       static_cast<uint32_t>(strings.size()),
                       0,
                       static_cast<uint32_t>(encoders.size()),
                       0,
                       0};
    }
    MoveValues(numbers_.data(), run.number_begin, run.number_count, &numbers);
    MoveValues(strings_.data(), run.string_begin, run.string_count, &strings);
    MoveValues(encoders_.data(), run.encoder_begin, run.encoder_count,
               &encoders);
    item->number_count += run.number_count;
    item->string_count += run.string_count;
    item->encoder_count += run.encoder_count;
    if (run.value_type != kPBValueNone)
      item->value_type = run.value_type;
    if (run.nested_cache)
      item->nested_cache = run.nested_cache;
  }
  items_.truncate(merged);
  Refill(&numbers_, &numbers);
  Refill(&strings_, &strings);
  Refill(&encoders_, &encoders);
  sorted_ = true;
}

void CPBMessageDecoder::Clear() {
  items_.clear();
  numbers_.clear();
  strings_.clear();
  encoders_.clear();
  nested_.clear();
  presence_mask_ = 0;
  sorted_ = true;
}

void CPBMessageDecoder::InvalidateSize() {
  for (CPBMessageDecoder* message = this; message && message->size_valid_;
       message = message->parent_) {
    message->size_valid_ = false;
  }
}

}  // namespace basic
}  // namespace im
