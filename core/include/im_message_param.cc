/*
 * Implements copying and log texts for the records that message operations take and return.
 * Records whose fields are plain values use defaulted copying. The two that hold an optional key
 * through a unique_ptr, MessageListGetOption and MessageSearchParam, spell out the copy
 * constructor and the assignment so that each copy gets its own key. A field added to either of
 * these must be added to both functions by hand, or copies silently lose it.
 */
#include "core/include/im_message_param.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

MessageResult::MessageResult() = default;
MessageResult::MessageResult(const MessageResult& other) = default;
MessageResult& MessageResult::operator=(const MessageResult& other) = default;
MessageResult::~MessageResult() = default;

DownloadParam::DownloadParam() = default;
DownloadParam::DownloadParam(const DownloadParam& other) = default;
DownloadParam& DownloadParam::operator=(const DownloadParam& other) = default;
DownloadParam::~DownloadParam() = default;

ReceiptInfo::ReceiptInfo() = default;
ReceiptInfo::ReceiptInfo(const ReceiptInfo& other) = default;
ReceiptInfo& ReceiptInfo::operator=(const ReceiptInfo& other) = default;
ReceiptInfo::~ReceiptInfo() = default;

std::string ReceiptInfo::ToString() const {
  // The cast makes the argument match %llu on platforms where uint64_t is unsigned long. The text
  // leaves out tiny_id.
  return FormatString("user_id:%s|receipt_timestamp:%llu", user_id.c_str(),
                      static_cast<unsigned long long>(receipt_timestamp));
}

// MessageListGetOption -------------------------------------------------------

MessageListGetOption::MessageListGetOption() = default;

// A unique_ptr member would delete the defaulted copy, hence the explicit list. Without a start
// position the copy also has none, so it still starts at the newest end.
MessageListGetOption::MessageListGetOption(const MessageListGetOption& other)
    : from_position(other.from_position
                        ? std::make_unique<MessageKey>(*other.from_position)
                        : nullptr),
      to_older_message(other.to_older_message),
      get_cloud_message(other.get_cloud_message),
      count(other.count) {}

MessageListGetOption& MessageListGetOption::operator=(
    const MessageListGetOption& other) {
  // Returning early on self-assignment spares cloning the key only to replace it with an equal
  // one.
  if (this == &other)
    return *this;
  // The clone is complete before the old key is released, so a failed allocation leaves this
  // object unchanged.
  from_position = other.from_position
                      ? std::make_unique<MessageKey>(*other.from_position)
                      : nullptr;
  to_older_message = other.to_older_message;
  get_cloud_message = other.get_cloud_message;
  count = other.count;
  return *this;
}

MessageListGetOption::~MessageListGetOption() = default;

std::string MessageListGetOption::ToString() const {
  // The text is held in a named string because its c_str() must stay valid until FormatString
  // returns. A missing start position is logged as the word nullptr.
  const std::string position =
      from_position ? from_position->ToString() : "nullptr";
  return FormatString(
      "count:%u|to_older_message:%s|get_cloud_message:%s|from_position:<%s>|",
      count, log_text::ConvertBool(to_older_message).c_str(),
      log_text::ConvertBool(get_cloud_message).c_str(), position.c_str());
}

// MessageSearchParam ---------------------------------------------------------

MessageSearchParam::MessageSearchParam() = default;

// Lists are copied by value and the conversation key is cloned, so changing the copy never alters
// the source.
MessageSearchParam::MessageSearchParam(const MessageSearchParam& other)
    : keyword_list(other.keyword_list),
      search_field_list(other.search_field_list),
      sender_list(other.sender_list),
      message_type_list(other.message_type_list),
      conversation_key(
          other.conversation_key
              ? std::make_unique<ConversationKey>(*other.conversation_key)
              : nullptr),
      search_time_position(other.search_time_position),
      search_time_period(other.search_time_period) {}

MessageSearchParam& MessageSearchParam::operator=(
    const MessageSearchParam& other) {
  if (this == &other)
    return *this;
  keyword_list = other.keyword_list;
  search_field_list = other.search_field_list;
  sender_list = other.sender_list;
  message_type_list = other.message_type_list;
  // A null source key clears the key held here: assigning a search over all conversations to one
  // limited to a single conversation lifts that limit.
  conversation_key =
      other.conversation_key
          ? std::make_unique<ConversationKey>(*other.conversation_key)
          : nullptr;
  search_time_position = other.search_time_position;
  search_time_period = other.search_time_period;
  return *this;
}

MessageSearchParam::~MessageSearchParam() = default;

MessageSearchResult::MessageSearchResult() = default;
MessageSearchResult::MessageSearchResult(const MessageSearchResult& other) =
    default;
MessageSearchResult& MessageSearchResult::operator=(
    const MessageSearchResult& other) = default;
MessageSearchResult::~MessageSearchResult() = default;

}  // namespace im
