/*
 * Supplies the one-to-one parts of a paged cloud fetch whose shared steps live in
 * CloudMessageFetch. A request passes the base's Begin, then waits for an asynchronous lookup of
 * the peer's tiny id, and only then reaches RequestPage. The state of one fetch travels in its
 * Parameter, which is handed on from step to step rather than kept in a member.
 */
#include "core/module/message/c2c_cloud_message.h"

#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/c2c_cloud_message_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

}  // namespace

C2CCloudMessage::C2CCloudMessage(MessageServices* services)
    : CloudMessageFetch(services, kCommand, ConversationType::kC2C) {}

C2CCloudMessage::~C2CCloudMessage() = default;

void C2CCloudMessage::Uninit() {
  CloudMessageFetch::Uninit();
  // Drops the answer of a tiny id lookup still under way, so OnGetTinyIDFromUserID no longer runs
  // and starts no page after this point.
  weak_factory_.InvalidateWeakPtrs();
}

void C2CCloudMessage::GetCloudMessage(const std::string& user_id,
                                      const MessageListGetOption& option,
                                      CloudMessageCallback completion) {
  // The completion is moved into Begin, so a null parameter ends the call here with nothing left
  // to report through.
  ParameterPtr parameter =
      Begin(user_id, "userID empty", option, std::move(completion));
  if (!parameter)
    return;
  services()->GetTinyIDByUserID(
      {user_id},
      imbase::BindOnce(&C2CCloudMessage::OnGetTinyIDFromUserID,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void C2CCloudMessage::OnGetTinyIDFromUserID(
    ParameterPtr parameter,
    const std::map<std::string, uint64_t>& ids) {
  auto it = ids.find(parameter->conversation_id);
  if (it == ids.end()) {
    LogFailureLine(FormatString("get tinyid by userid:%s failed",
                                parameter->conversation_id.c_str()));
    parameter->completion.Run(common::ERR_GET_TINY_ID_FAILED,
                              "get tinyid by userid failed", {});
    return;
  }
  // Must be set before RequestPage, since EncodePage copies it into the request's identity.
  parameter->peer_tiny_id = it->second;
  RequestPage(std::move(parameter));
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> C2CCloudMessage::EncodePage(
    const Parameter& parameter,
    Failure* failure) {
  // Works on a copy so that the caller's full count stays in the parameter for later pages. Each
  // page asks only for what is still lacking: with a count of 20 and 15 collected, it asks for 5.
  // The subtraction is unsigned and relies on collected not exceeding count.
  MessageListGetOption page_option = parameter.option;
  page_option.count = parameter.option.count -
                      static_cast<uint32_t>(parameter.collected.size());
  C2CCloudMessageCodec::Identity identity;
  identity.self_tiny_id = parameter.self_tiny_id;
  identity.peer_tiny_id = parameter.peer_tiny_id;
  identity.sdk_app_id = services()->GetSdkAppID();
  identity.now = services()->GetSyncTime();
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      C2CCloudMessageCodec().Encode(identity, page_option);
  // The null body is still returned; the code set in failure tells why.
  if (!body) {
    JOV_LOG(kError, "pb encode failed");
    failure->code = common::ERR_ENCODE_REQUEST_FAILED;
  }
  return body;
}

CloudMessageFetch::Failure C2CCloudMessage::DecodePage(
    const Parameter& parameter,
    const basic::YRCopyOnWriteBuffer& body,
    MessageList* page,
    bool* complete) {
  Failure failure;
  if (!C2CCloudMessageCodec().Decode(body, parameter.self_tiny_id, complete,
                                     page)) {
    failure.code = common::ERR_DECODE_RESPONSE_FAILED;
    failure.message = "pb decode failed";
    JOV_LOG(kError, FormatString("error code:%d|error message:%s",
                                 failure.code, failure.message.c_str()));
  }
  return failure;
}

void C2CCloudMessage::SetReadFlags(const Conversation* conversation,
                                   const MessageList& messages) {
  // Without a conversation both limits are 0, so a received message with a nonzero time counts as
  // unread, and a sent one as not read by the peer. The limits are inclusive: with a read time of
  // 100, a message at 100 is read and one at 101 is not.
  const uint64_t read_time = conversation ? conversation->c2c_read_timestamp : 0;
  const uint64_t receipt_time =
      conversation ? conversation->c2c_receipt_timestamp : 0;
  for (const std::shared_ptr<Message>& item : messages) {
    const uint64_t time = GetMessageTime(item.get());
    if (item->is_message_sender) {
      item->is_self_read = true;
      item->is_peer_read = time <= receipt_time;
    } else {
      item->is_self_read = time <= read_time;
      item->is_peer_read = true;
    }
  }
}

}  // namespace message
}  // namespace im
