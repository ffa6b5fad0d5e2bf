#ifndef TESTS_SERVICE_CONVERSATION_SERVICE_H_
#define TESTS_SERVICE_CONVERSATION_SERVICE_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/login_service.h"
#include "tests/service/message_records.h"
#include "tests/service/message_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kConversationPageCommand[] = "Recentcontact.PageGet_PB";
inline constexpr char kConversationPinCommand[] = "Recentcontact.Top_PB";
inline constexpr char kConversationDeleteCommand[] = "Recentcontact.Delete_PB";

// One conversation of a user's list, as the service keeps it.
struct ConversationListEntry {
  // 1 one-to-one, 2 group.
  uint32_t type = 0;
  // The peer of a one-to-one conversation.
  std::string peer_user_id;
  uint64_t peer_tiny_id = 0;
  std::string group_id;
  std::string group_name;
  bool pinned = false;
  // The newest message of the conversation, as routed; none for a
  // conversation pinned before any message.
  std::optional<MessageRecord> last_message;
  bool last_message_revoked = false;
  // Messages from others after the user's read position (see FollowReads).
  uint64_t unread = 0;
  // Where each message from others stands (a group's sequence, a one-to-one
  // message's server time), and how far the user read.
  std::vector<uint64_t> received;
  uint64_t read_position = 0;
  // When it last changed, on the service's change counter.
  uint64_t stamp = 0;
};

// One pin, unpin or delete a user asked for.
struct ConversationChange {
  std::string user_id;
  // "pin", "unpin" or "delete".
  std::string operation;
  uint32_t type = 0;
  std::string peer_user_id;
  std::string group_id;
  bool clear_cloud = false;
};

// The conversation side of the stand-in service: each user's list of
// recent conversations, kept from the messages the service routes (see
// FollowMessages; tests may also call OnC2CMessage and OnGroupMessage, to
// have a user write in another's name), with the pins and deletions the
// users make. Made over a StandInService, it serves under a ticket
// LoginService issued:
//
// "Recentcontact.PageGet_PB": the user's conversations changed after the
//   request's timestamp, oldest change first, page by page (the next
//   timestamp is the change counter of the page's last conversation, field
//   3 is 1 on the last page), and on the first page of a run every pinned
//   conversation besides, so that a client can tell which are pinned. A run
//   goes on with the next timestamps this service handed out for pages that
//   were not the last; any other timestamp starts a run.
// "Recentcontact.Top_PB": pins or unpins the items (a conversation pinned
//   before any message is listed without one).
// "Recentcontact.Delete_PB": removes the conversation from the list.
// Both answer {1001: 0}, and tell the user's other devices through the
// notice sink (a conversation notice, sub type 55, from the user).
//
// Bodies that do not parse answer LoginService::kBadRequestCode; scripted
// answers go out in place of the handlers'. Thread-safe; state outlives
// the object while the service runs.
class ConversationService {
 public:
  // Delivers a notice record from |user_id| to its connections but
  // |except_connection|.
  using NoticeSink = std::function<void(const std::string& user_id,
                                        uint64_t except_connection,
                                        const MessageRecord& notice)>;

  ConversationService(StandInService* service, LoginService* login);
  ~ConversationService();
  ConversationService(const ConversationService&) = delete;
  ConversationService& operator=(const ConversationService&) = delete;

  // ---- Routed messages ----
  // A one-to-one message: the conversation of each party with the other
  // gets it as its last message.
  void OnC2CMessage(const std::string& sender_user_id,
                    const std::string& receiver_user_id,
                    const MessageRecord& record);
  // A one-to-one text message from |from| to |to| at |time| (seconds), as
  // the service would route it: for tests that have a user write in
  // another's name.
  void OnC2CText(const std::string& from,
                 const std::string& to,
                 uint32_t time,
                 const std::string& text);
  // A group message: the group's conversation of every member.
  void OnGroupMessage(const std::string& group_id,
                      const std::string& group_name,
                      const std::vector<std::string>& member_user_ids,
                      const MessageRecord& record);

  // ---- Set-up ----
  // Keeps the lists from what |messages| (not owned; it must outlive the
  // service's thread) keeps, and tells the user's other devices of pins and
  // deletes through its pushes (the device that asked is not told).
  void FollowMessages(MessageService* messages);
  // Keeps the users' read positions from the read reports |reads| (not
  // owned; it must outlive the service's thread) serves.
  void FollowReads(ReadRevokeService* reads);
  // Conversations per page (20 unless set).
  void SetPageSize(size_t size);
  void SetNoticeSink(NoticeSink sink);
  // The next |count| requests of |command| get |answer|.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);

  // ---- Observation ----
  // The user's conversations, most recently changed first.
  std::vector<ConversationListEntry> ListOf(const std::string& user_id) const;
  std::vector<ConversationChange> changes() const;
  // The timestamps of the page requests, in order.
  std::vector<uint64_t> page_requests() const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_CONVERSATION_SERVICE_H_
