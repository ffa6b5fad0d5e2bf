#ifndef CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_
#define CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_

#include <stddef.h>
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
// entry that does not parse is left out. Stateless.
//
// A receipt or revoke notice is read for at most |max_entries| entries, in
// wire order, those that do not parse included: the entries past the bound
// are only checked to be well formed, never decoded, so a notice as large
// as a push may be costs one pass over its bytes and no more than the
// bound's worth of memory. The result counts what was left out.

namespace im {

struct NoticeContentResult {
  int code = 0;
  std::string message;
  // Entries that did not parse (the reader logs them in one line).
  size_t unreadable = 0;
  // Entries past the bound, not read.
  size_t left_out = 0;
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
    std::vector<ReceiptInfo>* receipts,
    size_t max_entries = SIZE_MAX);

// Revoke notice: 3 repeated one-to-one messages {1 sender tiny id,
// 2 receiver tiny id, 3 sequence, 4 random, 5 server time, 8 client time}
// and 4 repeated group messages {1 group id, 2 sequence, 5 sender tiny id,
// 6 client time, 7 random}; one key each, one-to-one keys first. A key is
// the user's own message when its sender is |self_tiny_id|. Without a
// logged-in user (|self_tiny_id| 0) no key can be told apart: the answer is
// 6014 "not login" and nothing is appended.
NoticeContentResult DecodeRevokeNoticeContent(uint64_t self_tiny_id,
                                              const std::string& content,
                                              std::vector<MessageKey>* keys,
                                              size_t max_entries = SIZE_MAX);

}  // namespace im

#endif  // CORE_MODULE_UTILITY_NOTICE_CONTENT_DECODER_H_
