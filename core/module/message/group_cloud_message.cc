/*
 * Supplies the group-specific steps of a paged fetch: which range of sequences to ask for, how to
 * read a page, and which messages count as read. A public call has Begin make the parameter and
 * hands it to RequestPage. EncodePage works out the request from the position and the number of
 * messages still missing, and DecodePage trims the page to the messages beyond that position. The
 * two must agree, because the extra message EncodePage asks for toward older messages is the one
 * DecodePage removes.
 */
#include "core/module/message/group_cloud_message.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/group_cloud_message_codec.h"

namespace im {
namespace message {

GroupCloudMessage::GroupCloudMessage(MessageServices* services)
    : CloudMessageFetch(services, kCommand, ConversationType::kGroup) {}

GroupCloudMessage::~GroupCloudMessage() = default;

void GroupCloudMessage::GetCloudMessage(const std::string& group_id,
                                        const MessageListGetOption& option,
                                        CloudMessageCallback completion) {
  // Begin takes over |completion|, so with a null parameter there is nothing left to request or
  // answer here.
  ParameterPtr parameter =
      Begin(group_id, "groupID empty", option, std::move(completion));
  if (parameter)
    RequestPage(std::move(parameter));
}

void GroupCloudMessage::GetCloudMessageReportingUnknown(
    const std::string& group_id,
    const MessageListGetOption& option,
    CloudMessageReportingUnknownCallback completion) {
  ParameterPtr parameter =
      Begin(group_id, "groupID empty", option, std::move(completion));
  if (parameter)
    RequestPage(std::move(parameter));
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> GroupCloudMessage::EncodePage(
    const Parameter& parameter,
    Failure* failure) {
  const MessageListGetOption& option = parameter.option;
  // At least one message must still be missing: the subtraction below is unsigned, and more
  // messages collected than asked for would wrap it to a huge count.
  CHECK_LT(parameter.collected.size(), option.count);
  uint64_t count = option.count - parameter.collected.size();
  // Stays 0 toward older messages without a position, which asks for the newest ones.
  uint64_t end_sequence = 0;
  if (option.from_position) {
    // With 20 messages missing from sequence 100, older asks for 21 messages ending at 100, and
    // newer for 20 ending at 120, which are 101 to 120.
    if (option.to_older_message) {
      // The page ends at the position itself, which the reply drops.
      end_sequence = option.from_position->sequence;
      ++count;
    } else {
      end_sequence = option.from_position->sequence + count;
    }
  } else if (!option.to_older_message) {
    // Null with |failure| untouched means there is nothing to request; a failed encoding also
    // returns null but sets a code.
    return nullptr;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      GroupCloudMessageCodec().Encode(parameter.conversation_id, end_sequence,
                                      count);
  if (!body) {
    JOV_LOG(kError, "pb encode failed");
    failure->code = common::ERR_ENCODE_REQUEST_FAILED;
  }
  return body;
}

CloudMessageFetch::Failure GroupCloudMessage::DecodePage(
    const Parameter& parameter,
    const basic::YRCopyOnWriteBuffer& body,
    MessageList* page,
    bool* complete) {
  std::unique_ptr<imbase::Value> reply = GroupCloudMessageCodec().Decode(
      body, parameter.self_tiny_id, page, complete);
  Failure failure;
  failure.code = static_cast<int>(
      reply->FindUint32Key(group_fetch_key::kCode).value_or(0));
  // On failure the page is left as decoded, neither given group ids nor trimmed.
  if (failure.code != 0) {
    const std::string* text =
        reply->FindStringKey(group_fetch_key::kErrorMessage);
    failure.message = text ? *text : std::string();
    const std::string line = common::util::FormatString(
        "error code:%d|error message:%s", failure.code,
        failure.message.c_str());
    JOV_LOG(kError, line);
    services()->ReportOnlineLog(line);
    return failure;
  }
  for (const std::shared_ptr<Message>& message : *page) {
    if (message->group_id.empty())
      message->group_id = parameter.conversation_id;
  }
  if (const MessageKey* position = parameter.option.from_position.get()) {
    const bool older = parameter.option.to_older_message;
    const uint64_t from = position->sequence;
    // From sequence 100, older keeps 99 and below and newer keeps 101 and above. remove_if keeps
    // the order of the messages that stay.
    page->erase(
        std::remove_if(page->begin(), page->end(),
                       [older, from](const std::shared_ptr<Message>& message) {
                         return older ? message->sequence >= from
                                      : message->sequence <= from;
                       }),
        page->end());
  }
  return failure;
}

void GroupCloudMessage::SetReadFlags(const Conversation* conversation,
                                     const MessageList& messages) {
  // Without a conversation the read sequence is 0, so a received message with any higher sequence
  // is marked unread.
  const uint64_t read_sequence =
      conversation ? conversation->group_read_sequence : 0;
  for (const std::shared_ptr<Message>& item : messages)
    item->is_self_read = item->is_message_sender || item->sequence <= read_sequence;
}

}  // namespace message
}  // namespace im
