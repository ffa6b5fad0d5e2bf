/*
 * Turns the raw protobuf content of three kinds of notice into lists that the caller owns. The
 * read notice is decoded whole and its entries are visited with ForEach, while the receipt and
 * revoke notices are scanned field by field, so that entries past a bound can be counted without
 * being decoded. The two scanning readers collect into locals and append to the caller's list only
 * once the scan has ended without failure. BoundedEntries writes its counts straight into the
 * result those readers return.
 */
#include "core/module/utility/notice_content_decoder.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/basic/pbcodec/pb_field_scanner.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_record_reader.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using basic::PBFieldScanner;
using basic::PBScannedField;
using record_reader::ForEach;

constexpr char kDecodeFailed[] = "decode pb failed";
constexpr char kNotLogin[] = "not login";
// Protobuf's wire type for strings, bytes and nested messages; the two tests below treat every
// other wire type as a number.
constexpr uint32_t kWireLengthDelimited = 2;

// The answer to content that does not parse.
NoticeContentResult Failed() {
  NoticeContentResult result;
  result.code = common::ERR_DECODE_RESPONSE_FAILED;
  result.message = kDecodeFailed;
  return result;
}

// Parses |content| into |decoder|; the failure answer when it does not.
bool Parse(const std::string& content,
           CPBMessageDecoder* decoder,
           NoticeContentResult* result) {
  // Content with no bytes is refused before Decode sees it, so it gets the failure answer and not
  // empty lists with code 0.
  if (!content.empty() && decoder->Decode(content.data(), content.size()))
    return true;
  *result = Failed();
  return false;
}

bool IsNumber(const PBScannedField& field) {
  return field.wire_type != kWireLengthDelimited;
}

bool IsBytes(const PBScannedField& field) {
  return field.wire_type == kWireLengthDelimited;
}

// The entries of one notice up to its bound: each one taken is decoded;
// those past the bound and those that do not parse are counted in the
// result.
class BoundedEntries {
 public:
  BoundedEntries(size_t max_entries, NoticeContentResult* result)
      : max_entries_(max_entries), result_(result) {}

  // The entry in |field| decoded; null when past the bound or unreadable.
  std::unique_ptr<CPBMessageDecoder> Take(const PBScannedField& field) {
    if (taken_ >= max_entries_) {
      ++result_->left_out;
      return nullptr;
    }
    // Raised before the decode is tried, so a broken entry uses up a place: with a bound of 2, one
    // broken entry and then two sound ones, only the second is returned and the third is left out.
    ++taken_;
    auto entry = std::make_unique<CPBMessageDecoder>();
    // An empty entry is one of all defaults.
    if (field.size != 0 && !entry->Decode(field.data, field.size)) {
      ++result_->unreadable;
      return nullptr;
    }
    return entry;
  }

  // One line for all the entries of the notice that did not parse.
  void LogUnreadable(const char* name) const {
    if (result_->unreadable == 0)
      return;
    JOV_LOG(kError, common::util::FormatString(
                        "decode record failed|record:%s|count:%zu", name,
                        result_->unreadable));
  }

 private:
  const size_t max_entries_;
  // Borrowed: the reader's local result has to outlive this object.
  NoticeContentResult* const result_;
  size_t taken_ = 0;
};

}  // namespace

NoticeContentResult DecodeReadNoticeContent(
    const std::string& content,
    std::vector<C2CUnreadInfo>* c2c_list,
    std::vector<GroupUnreadInfo>* group_list) {
  NoticeContentResult result;
  CPBMessageDecoder notice;
  if (!Parse(content, &notice, &result))
    return result;
  ForEach(notice, 4, "one-to-one read position",
          [c2c_list](const CPBMessageDecoder& entry) {
            C2CUnreadInfo info;
            info.tiny_id = entry.GetUInt64(1);
            info.message_read_timestamp = entry.GetUInt32(2);
            c2c_list->push_back(std::move(info));
          });
  ForEach(notice, 5, "group read position",
          [group_list](const CPBMessageDecoder& entry) {
            GroupUnreadInfo info;
            info.group_id = entry.GetStr(1);
            info.group_read_sequence = entry.GetUInt32(2);
            group_list->push_back(std::move(info));
          });
  return result;
}

NoticeContentResult DecodeReceiptNoticeContent(
    const std::string& content,
    std::vector<ReceiptInfo>* receipts,
    size_t max_entries) {
  NoticeContentResult result;
  // Optional, so that a first value of 0 is told apart from no value yet and a later field 1
  // cannot replace it.
  std::optional<uint64_t> tiny_id;
  // The times wait here because field 1 may come after the entries of 4, and because a scan that
  // fails later must append nothing.
  std::vector<uint32_t> times;
  BoundedEntries entries(max_entries, &result);
  PBFieldScanner scanner(content.data(), content.size());
  PBScannedField field;
  while (scanner.Next(&field)) {
    if (field.number == 1 && IsNumber(field)) {
      // The first value counts, as for any number read by field.
      if (!tiny_id)
        tiny_id = field.value;
    } else if (field.number == 4 && IsBytes(field)) {
      if (std::unique_ptr<CPBMessageDecoder> entry = entries.Take(field))
        times.push_back(entry->GetUInt32(2));
    }
  }
  // Failed() builds a new answer, so the counts gathered so far are dropped with the entries.
  if (scanner.failed())
    return Failed();
  entries.LogUnreadable("receipt");
  for (uint32_t time : times) {
    ReceiptInfo receipt;
    receipt.tiny_id = tiny_id.value_or(0);
    receipt.receipt_timestamp = time;
    receipts->push_back(std::move(receipt));
  }
  return result;
}

NoticeContentResult DecodeRevokeNoticeContent(uint64_t self_tiny_id,
                                              const std::string& content,
                                              std::vector<MessageKey>* keys,
                                              size_t max_entries) {
  NoticeContentResult result;
  if (self_tiny_id == 0) {
    result.code = common::ERR_NOT_LOGIN;
    result.message = kNotLogin;
    return result;
  }
  // The wire may mix the two kinds, so each gets its own list: fields in the order 4, 3, 4 come
  // out as 3, 4, 4.
  std::vector<MessageKey> c2c_keys;
  std::vector<MessageKey> group_keys;
  // One bound serves both kinds in wire order: with a bound of 2, two group entries followed by a
  // one-to-one entry leave the one-to-one entry out, though its key would have come first.
  BoundedEntries entries(max_entries, &result);
  PBFieldScanner scanner(content.data(), content.size());
  PBScannedField field;
  while (scanner.Next(&field)) {
    // Other fields are skipped before Take, so they neither use up the bound nor show in the
    // counts.
    if (field.number != 3 && field.number != 4)
      continue;
    if (!IsBytes(field))
      continue;
    std::unique_ptr<CPBMessageDecoder> entry = entries.Take(field);
    if (!entry)
      continue;
    MessageKey key;
    if (field.number == 3) {
      key.message_type = MessageType::kC2C;
      key.sender_tiny_id = entry->GetUInt64(1);
      key.receiver_tiny_id = entry->GetUInt64(2);
      key.sequence = entry->GetUInt32(3);
      key.random = entry->GetUInt64(4);
      key.server_time = entry->GetUInt64(5);
      key.client_time = entry->GetUInt64(8);
    } else {
      key.message_type = MessageType::kGroup;
      key.group_id = entry->GetStr(1);
      key.sequence = entry->GetUInt32(2);
      key.sender_tiny_id = entry->GetUInt64(5);
      key.client_time = entry->GetUInt64(6);
      key.random = entry->GetUInt64(7);
    }
    // self_tiny_id is not 0 here, so an entry without a sender, which reads as 0, is never taken
    // for the user's own.
    key.is_message_sender = key.sender_tiny_id == self_tiny_id;
    (field.number == 3 ? c2c_keys : group_keys).push_back(std::move(key));
  }
  if (scanner.failed())
    return Failed();
  entries.LogUnreadable("revoked message");
  // One-to-one keys first.
  for (std::vector<MessageKey>* list : {&c2c_keys, &group_keys}) {
    for (MessageKey& key : *list)
      keys->push_back(std::move(key));
  }
  return result;
}

}  // namespace im
