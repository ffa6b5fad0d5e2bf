/*
 * Runs each push operation as one request and one reply on the shared long connection. An
 * operation encodes its parameters, and Send logs the request and hands it over with a static
 * handler that carries the caller's callback. When the reply comes, the handler passes it through
 * Evaluate, which settles on one code and message, and Complete runs the callback with them. The
 * manager keeps no record of requests under way, so operations can overlap and none depends on an
 * earlier one.
 */
#include "core/module/offlinepush/offline_push_manager.h"

#include <stdint.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "base/memory/scoped_refptr.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/ticket.h"
#include "core/common/util/common_util.h"

namespace im {
namespace offlinepush {

namespace {

using common::util::FormatString;

std::string Hex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

// Logs and sends one request. |log_body| false keeps the body (a push
// token) out of the log.
void Send(const char* command,
          basic::YRCopyOnWriteBuffer body,
          bool log_body,
          common::SendPacketCallback completion) {
  if (log_body) {
    JOV_LOG(kTest, FormatString("request|command:%s|pb:%s", command,
                                Hex(body).c_str()));
  } else {
    // The size alone still shows in the log whether a token was encoded at all.
    JOV_LOG(kTest, FormatString("request|command:%s|pb:<%zu bytes withheld>",
                                command, body.size()));
  }
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  // The body is moved away here, so the logging above has to come first.
  packet->SetData(std::move(body));
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

// The outcome of a reply: the transport's failure, or what |decode| reads.
template <typename Decode>
OfflinePushCodec::Result Evaluate(int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body,
                                  Decode decode) {
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), Hex(body).c_str()));
  OfflinePushCodec::Result result;
  // A transport failure wins: the body is not decoded and the transport's own code and message go
  // to the caller.
  if (code != 0) {
    result.code = code;
    result.message = message;
  } else {
    result = decode(body);
  }
  // Covers all three kinds of failure alike: the transport's, a non-zero code in the reply's head,
  // and a body that did not parse.
  if (result.code != 0) {
    JOV_LOG(kError, FormatString("error_code:%d|error_message:%s", result.code,
                                 result.message.c_str()));
  } else {
    // Replaces any text that came with a zero code: a head with 0 and "done" is reported as 0 and
    // "OK".
    result.message = "OK";
  }
  return result;
}

template <typename Callback, typename... Results>
void Complete(Callback callback,
              const OfflinePushCodec::Result& result,
              const Results&... results) {
  // A caller may pass a null callback when it does not need the outcome. |results| is empty except
  // for the get operation, which adds the configuration.
  if (callback)
    std::move(callback).Run(result.code, result.message, results...);
}

}  // namespace

OfflinePushManager::OfflinePushManager() {
  // Lets the manager be made on another thread; the checker binds to the sequence of the first
  // checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}
OfflinePushManager::~OfflinePushManager() = default;

void OfflinePushManager::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void OfflinePushManager::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void OfflinePushManager::SetOfflinePushToken(const OfflinePushToken& token,
                                             Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The false keeps the body out of the log, as it holds the device token.
  Send(kSetTokenCommand,
       EncodeSetTokenRequest(common::SystemConfig::GetInstance()->GetSdkAppID(),
                             token),
       false,
       imbase::BindOnce(&OfflinePushManager::HandleSetTokenResponse,
                        std::move(callback)));
}

void OfflinePushManager::SetOfflinePushConfig(const OfflinePushConfig& config,
                                              Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The parameters are encoded before this call returns, so |config| need not outlive it; only the
  // callback travels on with the request.
  Send(kSetConfigCommand,
       EncodeSetConfigRequest(
           common::SystemConfig::GetInstance()->GetDevicePlatform(), config),
       true,
       imbase::BindOnce(&OfflinePushManager::HandleSetConfigResponse,
                        std::move(callback)));
}

void OfflinePushManager::GetOfflinePushConfig(
    Callback<const OfflinePushConfig&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // The reference held here keeps the ticket alive while its id is read. Without a ticket
  // |tiny_id| stays unset and the request goes out without that field.
  scoped_refptr<common::Ticket> ticket = config->GetLoginUserTicket();
  std::optional<uint64_t> tiny_id;
  if (ticket)
    tiny_id = ticket->tiny_id;
  Send(kGetConfigCommand,
       EncodeGetConfigRequest(tiny_id, config->GetDevicePlatform()), true,
       imbase::BindOnce(&OfflinePushManager::HandleGetConfigResponse,
                        std::move(callback)));
}

void OfflinePushManager::EnterBackground(const EnterBackgroundParam& param,
                                         Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The handler is static and bound without |this|, so nothing here has to stay alive until the
  // reply.
  Send(kEnterBackgroundCommand, EncodeEnterBackgroundRequest(param), true,
       imbase::BindOnce(&OfflinePushManager::HandleEnterBackgroundResponse,
                        std::move(callback)));
}

void OfflinePushManager::EnterForeground(const EnterForegroundParam& param,
                                         Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Send(kEnterForegroundCommand, EncodeEnterForegroundRequest(param), true,
       imbase::BindOnce(&OfflinePushManager::HandleEnterForegroundResponse,
                        std::move(callback)));
}

// static
void OfflinePushManager::HandleSetTokenResponse(
    Callback<> callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // The bound callback is the first parameter because BindOnce puts bound arguments ahead of the
  // three that the connection supplies.
  Complete(std::move(callback),
           Evaluate(code, message, body, &DecodeSetTokenResponse));
}

// static
void OfflinePushManager::HandleSetConfigResponse(
    Callback<> callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // This reply is read for its head alone, so the token decoder serves here too.
  Complete(std::move(callback),
           Evaluate(code, message, body, &DecodeSetTokenResponse));
}

// static
void OfflinePushManager::HandleGetConfigResponse(
    Callback<const OfflinePushConfig&> callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  OfflinePushConfig config;
  // Evaluate calls the lambda before it returns, so capturing the local |config| by reference
  // holds. After a transport failure the lambda does not run at all. A reply with code 0 but no
  // settings record answers success with the default configuration.
  const Result result =
      Evaluate(code, message, body, [&config](const auto& reply) {
        return DecodeGetConfigResponse(reply, &config);
      });
  // A failure answers the default configuration.
  Complete(std::move(callback), result,
           result.code == 0 ? config : OfflinePushConfig());
}

// static
void OfflinePushManager::HandleEnterBackgroundResponse(
    Callback<> callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // A delivered reply whose body does not parse ends here as 6001, although the transport reported
  // 0.
  Complete(std::move(callback),
           Evaluate(code, message, body, &DecodeEnterBackgroundResponse));
}

// static
void OfflinePushManager::HandleEnterForegroundResponse(
    Callback<> callback,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // Evaluate has finished, logging included, before Complete runs the callback, so the log shows
  // the outcome ahead of anything the callback does.
  Complete(std::move(callback),
           Evaluate(code, message, body, &DecodeEnterForegroundResponse));
}

}  // namespace offlinepush
}  // namespace im
