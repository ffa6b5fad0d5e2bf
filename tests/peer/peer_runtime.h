#ifndef TESTS_PEER_PEER_RUNTIME_H_
#define TESTS_PEER_PEER_RUNTIME_H_

#include <string>
#include <vector>

#include "tests/peer/peer_commands.h"

// The peer's machinery behind peer_commands.h: its output, the command
// registry and the replies still owed.

namespace jov_peer {

// Writes one line (a "\n" is added) to stdout and flushes it; lines of
// different threads never interleave.
void PrintLine(const std::string& line);

// Prints "event <name> <details_json>".
void PrintEvent(const std::string& name, const std::string& details_json);

struct CommandEntry {
  std::string usage;
  CommandFunction run = nullptr;
};

// The command registered under |name|; null when none is.
const CommandEntry* FindCommand(const std::string& name);
// Names that were registered more than once.
std::vector<std::string> DuplicateCommandNames();

// A reply for the command |id| |name|, counted among those owed until it is
// answered.
Reply NewReply(const std::string& id,
               const std::string& name,
               const std::string& usage);

// Answers every reply still owed with kNeverAnswered, each after a
// peer.NeverAnswered event.
void AnswerOwedReplies(const std::string& why);

}  // namespace jov_peer

#endif  // TESTS_PEER_PEER_RUNTIME_H_
