// The peer's raw request: a body written by the test, sent under a command
// of its choice on the library's long connection, as a client that does
// not follow the library's rules would send it. The service stamps it as it
// stamps any request of the logged-in user: this is how a test plays a
// hostile user.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/bind.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "tests/peer/peer_commands.h"

namespace jov_peer {
namespace {

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0)
    return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

void AnswerRaw(Reply reply,
               int code,
               const std::string& message,
               const im::basic::YRCopyOnWriteBuffer& body) {
  reply(code, message,
        jov_test::JsonObject().Int("body_size", static_cast<int64_t>(body.size()))
            .Text());
}

// Runs on the engine's logic thread, where the connection lives.
void SendRaw(const std::string& command,
             const std::string& body,
             const Reply& reply) {
  auto packet = std::make_unique<im::common::Packet>();
  packet->SetCommand(command);
  packet->SetData(im::basic::YRCopyOnWriteBuffer(
      reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  im::common::LongConnection::GetInstance()->Send(
      std::move(packet), imbase::BindOnce(&AnswerRaw, reply));
}

//   send-raw <command> <body hex>
//                              sends the body under the command on the long
//                              connection; answers the service's code and
//                              text, and {"body_size":...} of its answer
JOV_PEER_COMMAND("send-raw", "<command> <body hex>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  std::optional<std::string> body = FromHex(args[1]);
  if (!body)
    return reply.Usage();
  peer.AfterQueuedWork([command = args[0], body = std::move(*body), reply] {
    SendRaw(command, body, reply);
  });
}

}  // namespace
}  // namespace jov_peer
