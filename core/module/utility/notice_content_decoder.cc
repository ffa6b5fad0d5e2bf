#include "core/module/utility/notice_content_decoder.h"

#include <memory>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/common/jov_error_code.h"
#include "core/module/utility/message_record_reader.h"

namespace im {

namespace {

using basic::CPBMessageDecoder;
using record_reader::ForEach;

constexpr char kDecodeFailed[] = "decode pb failed";
constexpr char kNotLogin[] = "not login";

// Parses |content| into |decoder|; the failure answer when it does not.
bool Parse(const std::string& content,
           CPBMessageDecoder* decoder,
           NoticeContentResult* result) {
  if (!content.empty() && decoder->Decode(content.data(), content.size()))
    return true;
  result->code = common::ERR_DECODE_RESPONSE_FAILED;
  result->message = kDecodeFailed;
  return false;
}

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
    std::vector<ReceiptInfo>* receipts) {
  NoticeContentResult result;
  CPBMessageDecoder notice;
  if (!Parse(content, &notice, &result))
    return result;
  const uint64_t tiny_id = notice.GetUInt64(1);
  ForEach(notice, 4, "receipt",
          [receipts, tiny_id](const CPBMessageDecoder& entry) {
            ReceiptInfo receipt;
            receipt.tiny_id = tiny_id;
            receipt.receipt_timestamp = entry.GetUInt32(2);
            receipts->push_back(std::move(receipt));
          });
  return result;
}

NoticeContentResult DecodeRevokeNoticeContent(uint64_t self_tiny_id,
                                              const std::string& content,
                                              std::vector<MessageKey>* keys) {
  NoticeContentResult result;
  if (self_tiny_id == 0) {
    result.code = common::ERR_NOT_LOGIN;
    result.message = kNotLogin;
    return result;
  }
  CPBMessageDecoder notice;
  if (!Parse(content, &notice, &result))
    return result;
  ForEach(notice, 3, "one-to-one revoked message",
          [keys, self_tiny_id](const CPBMessageDecoder& entry) {
            MessageKey key;
            key.message_type = MessageType::kC2C;
            key.sender_tiny_id = entry.GetUInt64(1);
            key.receiver_tiny_id = entry.GetUInt64(2);
            key.sequence = entry.GetUInt32(3);
            key.random = entry.GetUInt64(4);
            key.server_time = entry.GetUInt64(5);
            key.client_time = entry.GetUInt64(8);
            key.is_message_sender = key.sender_tiny_id == self_tiny_id;
            keys->push_back(std::move(key));
          });
  ForEach(notice, 4, "group revoked message",
          [keys, self_tiny_id](const CPBMessageDecoder& entry) {
            MessageKey key;
            key.message_type = MessageType::kGroup;
            key.group_id = entry.GetStr(1);
            key.sequence = entry.GetUInt32(2);
            key.sender_tiny_id = entry.GetUInt64(5);
            key.client_time = entry.GetUInt64(6);
            key.random = entry.GetUInt64(7);
            key.is_message_sender = key.sender_tiny_id == self_tiny_id;
            keys->push_back(std::move(key));
          });
  return result;
}

}  // namespace im
