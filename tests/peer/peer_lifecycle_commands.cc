// The peer's commands for the end of a session as a host may end it, and
// for the local writes that must outlive it.
//
//   insert-local-text <user> <text>
//       the engine's InsertLocalMessage of a one-to-one text from the
//       logged-in user to <user>; the result is the stored message, and the
//       event peer.InsertAccepted {"command":...,"id":...} names it as soon
//       as the engine took it
//   uninit-exit
//       the engine's Uninit, called on the command thread; once it returns
//       the answer is printed and the process ends at once with status 0
//       (_exit: nothing else runs, as when a host ends its process right
//       after Uninit)

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "core/include/im_engine.h"
#include "tests/peer/peer_commands.h"
#include "tests/peer/peer_values.h"

namespace jov_peer {
namespace {

JOV_PEER_COMMAND("insert-local-text", "<user> <text>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  auto message = std::make_unique<im::Message>();
  message->message_type = im::MessageType::kC2C;
  message->sender_user_id = peer.engine()->GetLoginUserID();
  message->receiver_user_id = args[0];
  auto text = std::make_unique<im::TextElement>();
  text->content = args[1];
  message->elements.push_back(std::move(text));
  const im::MessageResult accepted = peer.engine()->InsertLocalMessage(
      std::move(message),
      AnswerWith<std::unique_ptr<im::Message>>(
          reply, [](const std::unique_ptr<im::Message>& stored) {
            return stored ? MessageJson(*stored) : std::string("null");
          }));
  TellAccepted(peer, reply, "peer.InsertAccepted", accepted);
}

JOV_PEER_COMMAND("uninit-exit", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.engine()->Uninit();
  reply.Ok();
  _exit(0);
}

}  // namespace
}  // namespace jov_peer
