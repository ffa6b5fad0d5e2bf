/*
 * Obtains the signed URLs for one upload over the long connection. RequestSignature() checks the
 * object name and the login ticket, has the codec encode the request and sends it;
 * OnSignatureReply() has the codec turn the answer into a dictionary and copies that into a
 * SignatureInfo. Errors of the arguments, the connection, the decoding and the service all reach
 * the same callback as a non-zero code with an empty SignatureInfo. The redaction helpers keep
 * query strings and user information of these URLs out of the log.
 */
#include "core/common/vardohelper/upload_signature.h"

#include <ctype.h>

#include <memory>
#include <utility>

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

// Sent as fields 1 and 2 of each signature request.
constexpr uint32_t kRequestFirst = 900;
constexpr uint32_t kRequestSecond = 2;

// Reply fields and their dictionary keys.
constexpr char kErrorCode[] = "error_code";
constexpr char kErrorMessage[] = "error_message";
// DecodeSignatureResponse() writes these keys and OnSignatureReply() reads them back by the same
// literals. A key changed on one side only raises no error; the value just arrives empty.
constexpr struct {
  uint32_t field;
  const char* key;
} kReplyStrings[] = {
    {4, "head_url"},   {5, "upload_url"},  {6, "down_url"},     {7, "ci_url"},
    {8, "request_id"}, {9, "renewal_url"}, {10, "renewal_key"},
};

// A URL scheme: a letter, then letters, digits, "+", "-" or ".". Text before
// a "://" that is not one (a path or query that holds a URL) is no scheme.
bool IsScheme(const std::string& text) {
  // The cast matters: passing a negative char to isalpha() or isalnum() is undefined, and bytes
  // above 127 can be negative.
  if (text.empty() || !isalpha(static_cast<unsigned char>(text[0])))
    return false;
  for (char c : text) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
        c != '.') {
      return false;
    }
  }
  return true;
}

// The message may come from the server, so it is escaped before it enters the log.
void LogError(int code, const std::string& message) {
  JOV_LOG(kError, util::FormatString("error_code:%d|error_message:%s", code,
                                     util::EscapeForLog(message).c_str()));
}

// A key that is absent or holds no string reads as empty text.
std::string StringOf(const imbase::Value& value, const char* key) {
  const std::string* text = value.FindStringKey(key);
  return text ? *text : std::string();
}

// A free function that owns the completion, so the UploadSignature that sent the request need not
// outlive the answer. Each path runs the completion exactly once.
void OnSignatureReply(UploadSignature::Callback completion,
                      int code,
                      const std::string& message,
                      const basic::YRCopyOnWriteBuffer& body) {
  // This code tells how the exchange over the connection went; the code inside the reply is
  // checked separately below.
  if (code != 0) {
    LogError(code, message);
    std::move(completion).Run(code, message, SignatureInfo());
    return;
  }
  const imbase::Value reply =
      UploadSignatureCodec().DecodeSignatureResponse(body);
  // A dictionary without the code counts as a decoding failure, so a missing entry can never pass
  // for success.
  const int reply_code = static_cast<int>(
      reply.FindUint32Key(kErrorCode)
          .value_or(static_cast<uint32_t>(ERR_DECODE_RESPONSE_FAILED)));
  if (reply_code != 0) {
    const std::string reply_message = StringOf(reply, kErrorMessage);
    LogError(reply_code, reply_message);
    std::move(completion).Run(reply_code, reply_message, SignatureInfo());
    return;
  }
  SignatureInfo info;
  info.head_url = StringOf(reply, "head_url");
  info.upload_url = StringOf(reply, "upload_url");
  info.download_url = StringOf(reply, "down_url");
  info.ci_url = StringOf(reply, "ci_url");
  info.renewal_url = StringOf(reply, "renewal_url");
  info.renewal_key = StringOf(reply, "renewal_key");
  info.request_id = StringOf(reply, "request_id");
  std::move(completion).Run(0, "update success", info);
}

}  // namespace

// Holds the complete URLs with their queries, and the renewal key. Use ToLogString() for anything
// that goes to the log.
std::string SignatureInfo::ToString() const {
  return "head_url:" + head_url + ", upload_url:" + upload_url +
         ", download_url:" + download_url + ", ci_url:" + ci_url +
         ", renewal_url:" + renewal_url + ", renewal_key:" + renewal_key +
         ", request_id:" + util::EscapeForLog(request_id);
}

// Leaves the renewal key out altogether and passes each URL through RedactUrlForLog().
std::string SignatureInfo::ToLogString() const {
  return "head_url:" + RedactUrlForLog(head_url) +
         ", upload_url:" + RedactUrlForLog(upload_url) +
         ", download_url:" + RedactUrlForLog(download_url) +
         ", ci_url:" + RedactUrlForLog(ci_url) +
         ", renewal_url:" + RedactUrlForLog(renewal_url) +
         ", request_id:" + util::EscapeForLog(request_id);
}

// Keeps scheme, host, port and path, and drops user information, query and fragment; "..." at the
// end shows that something was dropped. After the scheme, "user:pw@host/a?x=1" becomes
// "host/a...".
std::string RedactUrlForLog(const std::string& url) {
  const size_t scheme_end = url.find("://");
  // Text that does not start like a URL cannot be split reliably, so nothing of it is shown; empty
  // text stays empty to tell "absent" from "hidden".
  if (scheme_end == std::string::npos || !IsScheme(url.substr(0, scheme_end)))
    return url.empty() ? std::string() : "...";
  const size_t authority = scheme_end + 3;
  size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string::npos)
    authority_end = url.size();
  std::string host = url.substr(authority, authority_end - authority);
  bool cut = false;
  // The last "@" counts, so user information that itself contains an "@" is removed whole.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) {
    host = host.substr(at + 1);
    cut = true;
  }
  // The search starts at the end of the authority; for a URL without path or query that is the end
  // of the text, and the path part comes out empty.
  size_t path_end = url.find_first_of("?#", authority_end);
  if (path_end == std::string::npos)
    path_end = url.size();
  else
    cut = true;
  return util::EscapeForLog(
      url.substr(0, authority) + host +
      url.substr(authority_end, path_end - authority_end) + (cut ? "..." : ""));
}

UploadSignatureCodec::UploadSignatureCodec() = default;
UploadSignatureCodec::~UploadSignatureCodec() = default;

// The field numbers are the wire format and must agree with the service. The app and user come
// from the caller, while the platform is read from the system configuration here.
basic::YRCopyOnWriteBuffer UploadSignatureCodec::EncodeSignatureRequest(
    uint32_t app_id,
    const std::string& user_id,
    FileType file_type,
    const std::string& object_name) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, kRequestFirst);
  encoder.AddUInt32(2, kRequestSecond);
  encoder.AddUInt32(3, static_cast<uint32_t>(
                           SystemConfig::GetInstance()->GetDevicePlatform()));
  encoder.AddUInt32(4, app_id);
  encoder.AddStr(5, user_id);
  encoder.AddUInt32(6, static_cast<uint32_t>(file_type));
  encoder.AddStr(7, object_name);
  encoder.AddUInt32(8, 0);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      basic::CreateBufferFromEncoder(&encoder);
  // If no buffer could be made, an empty one is returned; the caller gets no other sign of the
  // failure.
  return body ? std::move(*body) : basic::YRCopyOnWriteBuffer();
}

// Each return path sets both the error code and the message, so a caller can test the code first.
// The URL entries exist only when that code is 0.
imbase::Value UploadSignatureCodec::DecodeSignatureResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  imbase::Value reply(imbase::Value::Type::kDict);
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  // A body that cannot be decoded is reported through the same two keys as an error of the
  // service, with a code of the client's own.
  if (!decoder) {
    const char kText[] = "decode response failed";
    JOV_LOG(kError, kText);
    reply.SetUint32Key(kErrorCode, ERR_DECODE_RESPONSE_FAILED);
    reply.SetStringKey(kErrorMessage, kText);
    return reply;
  }
  const uint32_t code = decoder->GetUInt32(1);
  // The service refused: its code and text are handed on, and the remaining fields are not read.
  if (code != 0) {
    const std::string& message = decoder->GetStr(2);
    LogError(static_cast<int>(code), message);
    reply.SetUint32Key(kErrorCode, code);
    reply.SetStringKey(kErrorMessage, message);
    return reply;
  }
  reply.SetUint32Key("expired_time", decoder->GetUInt32(3));
  for (const auto& entry : kReplyStrings)
    reply.SetStringKey(entry.key, decoder->GetStr(entry.field));
  reply.SetUint32Key(kErrorCode, 0);
  reply.SetStringKey(kErrorMessage, "OK");
  return reply;
}

UploadSignature::UploadSignature(LongConnection* connection)
    : connection_(connection) {}

UploadSignature::~UploadSignature() = default;

// Refusals run the completion before this method returns; otherwise it runs when the connection
// answers. Callers must cope with both orders.
void UploadSignature::RequestSignature(FileType file_type,
                                       const std::string& object_name,
                                       Callback completion) {
  if (object_name.empty()) {
    JOV_LOG(kError, "upload signature|filename is empty");
    std::move(completion)
        .Run(ERR_INVALID_PARAMETERS, "file_name can NOT null", SignatureInfo());
    return;
  }
  scoped_refptr<Ticket> ticket =
      SystemConfig::GetInstance()->GetLoginUserTicket();
  // The request names the app and the user, so without a complete login it is not sent.
  if (!ticket || ticket->sdk_app_id == 0 || ticket->user_id.empty()) {
    std::move(completion)
        .Run(ERR_INVALID_PARAMETERS, "ticket is null", SignatureInfo());
    return;
  }
  auto packet = std::make_unique<Packet>();
  packet->SetCommand(kCommand);
  packet->SetData(UploadSignatureCodec().EncodeSignatureRequest(
      ticket->sdk_app_id, ticket->user_id, file_type, object_name));
  // The process-wide connection is looked up per request and not kept from construction.
  LongConnection* connection =
      connection_ ? connection_ : LongConnection::GetInstance();
  connection->Send(std::move(packet),
                   imbase::BindOnce(&OnSignatureReply, std::move(completion)));
}

}  // namespace common
}  // namespace im
