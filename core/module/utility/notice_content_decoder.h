#ifndef CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_
#define CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/module_def.h"

// The contents of the notices that no element describes: the read notice
// (sub type 92), the receipt notice (93) and the revoke notice (95). Each
// reader takes the notice's content (`Message::message_content`), appends
// its entries in wire order and answers 0 with an empty message; content
// that is empty or does not parse answers 6001 "decode pb failed" and
// appends nothing. Absent numbers read as 0 and absent texts as empty; an
// entry that does not parse is logged and left out. Stateless.

namespace im {

struct NoticeContentResult {
  int code = 0;
  std::string message;
};

// Read notice: 4 repeated {1 peer tiny id, 2 read time in seconds} and
// 5 repeated {1 group id, 2 read sequence}. One-to-one entries hold the tiny
// id and the read time, group entries the group id and the read sequence.
NoticeContentResult DecodeReadNoticeContent(
    const std::string& content,
    std::vector<C2CUnreadInfo>* c2c_list,
    std::vector<GroupUnreadInfo>* group_list);

// Receipt notice: 1 the reader's tiny id, 4 repeated {2 receipt time in
// seconds}; one receipt per entry of 4, all with the tiny id of 1.
NoticeContentResult DecodeReceiptNoticeContent(
    const std::string& content,
    std::vector<ReceiptInfo>* receipts);

// Revoke notice: 3 repeated one-to-one messages {1 sender tiny id,
// 2 receiver tiny id, 3 sequence, 4 random, 5 server time, 8 client time}
// and 4 repeated group messages {1 group id, 2 sequence, 5 sender tiny id,
// 6 client time, 7 random}; one key each, one-to-one keys first. A key is
// the user's own message when its sender is |self_tiny_id|. Without a
// logged-in user (|self_tiny_id| 0) no key can be told apart: the answer is
// 6014 "not login" and nothing is appended.
NoticeContentResult DecodeRevokeNoticeContent(uint64_t self_tiny_id,
                                              const std::string& content,
                                              std::vector<MessageKey>* keys);

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_
