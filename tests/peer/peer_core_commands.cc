// The peer's core commands: logging in and out, who is logged in, the long
// connection, and the end of the session.

#include <string>

#include "core/include/im_engine.h"
#include "tests/peer/peer_commands.h"

namespace jov_peer {
namespace {

const char* StatusName(im::LoginStatus status) {
  switch (status) {
    case im::LoginStatus::kLogined:
      return "logged in";
    case im::LoginStatus::kLogining:
      return "logging in";
    case im::LoginStatus::kUnLogined:
      return "not logged in";
    case im::LoginStatus::kLogouting:
      return "logging out";
  }
  return "unknown";
}

void AnswerSelf(Peer& peer, const Reply& reply) {
  reply.Ok(jov_test::JsonObject()
               .String("user_id", peer.engine()->GetLoginUserID())
               .String("status", StatusName(peer.engine()->GetLoginStatus()))
               .Text());
}

JOV_PEER_COMMAND("login", "<user> <signature>") {
  if (!args.Between(2, 2))
    return reply.Usage();
  peer.engine()->Login(args[0], args[1], Answer(reply));
}

JOV_PEER_COMMAND("logout", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.engine()->Logout(Answer(reply));
}

JOV_PEER_COMMAND("self", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  // A login's answer comes before the engine has taken the user on; the
  // user is read once that work has run.
  if (peer.engine()->GetLoginStatus() == im::LoginStatus::kLogined) {
    peer.AfterQueuedWork([&peer, reply] { AnswerSelf(peer, reply); });
    return;
  }
  AnswerSelf(peer, reply);
}

JOV_PEER_COMMAND("wait-connected", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.AnswerWhen([&peer] { return peer.connected(); }, reply,
                  [](const Reply& reply) { reply.Ok(); });
}

JOV_PEER_COMMAND("reinit", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  peer.Reinit();
  reply.Ok();
}

JOV_PEER_COMMAND("quit", "") {
  if (!args.Between(0, 0))
    return reply.Usage();
  reply.Ok();
  peer.Quit();
}

}  // namespace
}  // namespace jov_peer
