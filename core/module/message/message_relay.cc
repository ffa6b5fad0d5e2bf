/*
 * Sends a list of messages to the service to be kept, and fetches it back later by a key. Both
 * directions take the same path: encode a request, hand it to MessageServices::Send, and let a
 * response handler turn the answer into one call of the caller's callback. ReadReply merges the
 * transport's code and the decoded reply's code into one result, which each handler tests before
 * it looks at the reply. The callback travels inside the bound handler, so requests share no state
 * and several may be under way at once.
 */
#include "core/module/message/message_relay.h"

#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

// Used for transport failures only; a refusal by the service is logged in ReadReply itself.
void LogFailure(int code, const std::string& message) {
  LogFailureLine(
      code, message,
      FormatString("error code:%d|error message:%s", code, message.c_str()));
}

// The outcome of a request whose reply |decode| reads: the transport's code,
// else the reply's; |text| gets the matching message. The reply is null
// when the request failed on the way.
std::unique_ptr<imbase::Value> ReadReply(
    std::unique_ptr<imbase::Value> (MessageRelayCodec::*decode)(
        const basic::YRCopyOnWriteBuffer&),
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body,
    int* result,
    std::string* text) {
  // The body of a failed request is not decoded. The nonzero result is what keeps the handlers
  // away from the null reply.
  if (code != 0) {
    LogFailure(code, message);
    *result = code;
    *text = message;
    return nullptr;
  }
  // The decoded value is read at once without a null check, so a function passed as decode has to
  // report a bad body through relay_key::kCode, not by returning null. A reply without that key
  // counts as code 0, success.
  MessageRelayCodec codec;
  std::unique_ptr<imbase::Value> reply = (codec.*decode)(body);
  *result =
      static_cast<int>(reply->FindUint32Key(relay_key::kCode).value_or(0));
  const std::string* error_message =
      reply->FindStringKey(relay_key::kErrorMessage);
  *text = error_message ? *error_message : std::string();
  // The service's own answer is never work cut short, whatever its code.
  if (*result != 0) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", *result,
                                 text->c_str()));
  }
  return reply;
}

}  // namespace

MessageRelay::MessageRelay(MessageServices* services) : services_(services) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageRelay::~MessageRelay() = default;

void MessageRelay::UploadMessageList(
    const std::vector<std::unique_ptr<Message>>& messages,
    UploadCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MessageRelayCodec codec;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec.EncodeMessageUploadRequest(codec.EncodeMessageList(messages));
  if (!body) {
    JOV_LOG(kError, "invalid message list");
    // Runs before UploadMessageList returns, so the caller must be ready for its callback inside
    // the call.
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "invalid message list", std::string(),
                            std::string());
    return;
  }
  services_->Send(
      kUploadCommand, std::move(*body),
      imbase::BindOnce(&MessageRelay::HandleUploadMessageBufferResponse,
                       weak_factory_.GetWeakPtr(), std::move(callback)));
}

void MessageRelay::HandleUploadMessageBufferResponse(
    UploadCallback callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int result = 0;
  std::string text;
  const std::unique_ptr<imbase::Value> reply =
      ReadReply(&MessageRelayCodec::DecodeMessageUploadResponse, code, message,
                body, &result, &text);
  // This test has to come before the keys are read: after a transport failure the reply is null.
  if (result != 0) {
    std::move(callback).Run(result, text, std::string(), std::string());
    return;
  }
  // A key absent from a successful reply becomes an empty string, still with code 0, so the caller
  // has to check the key it needs.
  const std::string* pb_key = reply->FindStringKey(relay_key::kPbKey);
  const std::string* json_key = reply->FindStringKey(relay_key::kJsonKey);
  std::move(callback).Run(0, text, pb_key ? *pb_key : std::string(),
                          json_key ? *json_key : std::string());
}

void MessageRelay::DownloadMessageList(const std::string& pb_key,
                                       DownloadCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRelayCodec().EncodeMessageDownloadRequest(pb_key);
  if (!body) {
    JOV_LOG(kError, "invalid relay_key");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid relay_key",
                            nullptr);
    return;
  }
  services_->Send(
      kDownloadCommand, std::move(*body),
      imbase::BindOnce(&MessageRelay::HandleDownloadMessageListResponse,
                       weak_factory_.GetWeakPtr(), std::move(callback)));
}

void MessageRelay::HandleDownloadMessageListResponse(
    DownloadCallback callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int result = 0;
  std::string text;
  const std::unique_ptr<imbase::Value> reply =
      ReadReply(&MessageRelayCodec::DecodeMessageDownloadResponse, code,
                message, body, &result, &text);
  if (result != 0) {
    std::move(callback).Run(result, text, nullptr);
    return;
  }
  // Success hands over a buffer even when the reply carries no list: it is then empty. A null list
  // therefore means failure.
  auto list = std::make_unique<basic::YRCopyOnWriteBuffer>();
  if (const imbase::Value::BlobStorage* bytes =
          reply->FindBlobKey(relay_key::kMessageList)) {
    list->AppendData(bytes->data(), bytes->size());
  }
  std::move(callback).Run(0, text, std::move(list));
}

}  // namespace message
}  // namespace im
