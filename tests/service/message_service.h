#ifndef TESTS_SERVICE_MESSAGE_SERVICE_H_
#define TESTS_SERVICE_MESSAGE_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "message.pb.h"
#include "tests/service/group_service.h"
#include "tests/service/login_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kC2CSendCommand[] = "im_open_msg.msg_send";
inline constexpr char kGroupSendCommand[] = "group_open_svc.group_msg_send";
inline constexpr char kMessagePushCommand[] = "im_open_push.msg_push";
inline constexpr char kRelaySaveCommand[] = "im_long_msg.save_relay_pb_msg";
inline constexpr char kRelayGetCommand[] = "im_long_msg.get_relay_pb_msg";
inline constexpr char kC2CMessageDeleteCommand[] = "im_open_msg.delete_c2c_ramble";
inline constexpr char kGroupMessageDeleteCommand[] =
    "group_open_svc.delete_group_ramble_msg";

// Who belongs to a group, and the sequence its next message takes. The
// group side of the service answers it (GroupServiceMembership); tests
// without one can use GroupTable.
class GroupMembership {
 public:
  virtual ~GroupMembership() = default;
  // The user ids of the group's members; nothing for a group the service
  // does not know. Any thread.
  virtual std::optional<std::vector<std::string>> MembersOf(
      const std::string& group_id) const = 0;
  // Hands out the sequence of the group's next message, from 1.
  virtual uint32_t TakeNextMessageSequence(const std::string& group_id) = 0;
  // Whether |user_id| administers the group (its owner or an
  // administrator): such a member may revoke anyone's message.
  virtual bool IsAdministrator(const std::string& group_id,
                               const std::string& user_id) const {
    return false;
  }
  // |user_id| has read the group up to |sequence|: a message the user sent,
  // or a read report.
  virtual void MarkRead(const std::string& group_id,
                        const std::string& user_id,
                        uint64_t sequence) {}
};

// The groups of the stand-in's group side. |groups| (not owned) must
// outlive it.
class GroupServiceMembership : public GroupMembership {
 public:
  explicit GroupServiceMembership(GroupService* groups) : groups_(groups) {}
  std::optional<std::vector<std::string>> MembersOf(
      const std::string& group_id) const override;
  uint32_t TakeNextMessageSequence(const std::string& group_id) override;
  bool IsAdministrator(const std::string& group_id,
                       const std::string& user_id) const override;
  void MarkRead(const std::string& group_id,
                const std::string& user_id,
                uint64_t sequence) override;

 private:
  GroupService* const groups_;
};

// Flags of a push: ask for a one-to-one synchronisation; want no
// acknowledgement.
struct PushOptions {
  bool synchronize = false;
  bool no_ack = false;
};

// Groups and their members as a test sets them. Thread-safe.
class GroupTable : public GroupMembership {
 public:
  void SetMembers(const std::string& group_id,
                  std::vector<std::string> user_ids);
  std::optional<std::vector<std::string>> MembersOf(
      const std::string& group_id) const override;
  uint32_t TakeNextMessageSequence(const std::string& group_id) override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<std::string>> groups_;
  std::map<std::string, uint32_t> sequences_;
};

// The messaging side of the stand-in service. Made over a StandInService
// and LoginService (whose user directory names users and whose online
// registrations say where each user is connected), it registers the
// handlers of seven commands, each under a ticket LoginService issued:
//
// "im_open_msg.msg_send": a one-to-one message. The service takes the
//   sender from the ticket (whatever the record claims), gives the message
//   its server time, keeps it, answers {1: result, 5: server time} and
//   pushes it to the receiver, and a copy (wire type 565) to the sender's
//   other connection when there is one. A receiver the directory does not
//   know is answered with kUnknownReceiverCode.
// "group_open_svc.group_msg_send": a group message. A group GroupMembership
//   does not know is answered kGroupNotFoundCode, a sender who is no member
//   kNotMemberCode. The service gives it the group's next sequence (from 1)
//   and its server time, keeps it, answers {1: result, 2: sequence, 3:
//   server time} and pushes it to every member, the sender included.
//   The sequence comes from GroupMembership, so that the group's profile
//   and its messages agree.
//   Online-only messages (sub type 94, or information field 2 set to 0) are
//   pushed and answered but not kept.
// A send of either kind whose push would be longer than the client takes
// (StandInService::kMaxFrameLength) is answered kMessageTooLargeCode, and
// nothing is kept or routed.
// A send of either kind that names a message the sender has sent already
// (the same client time and random from the same sender: the client sent
// the request again because the first answer was late or lost) is kept and
// routed only once; the copy is answered with the first copy's result.
// "im_open_push.msg_push": the acknowledgement of a push ({2: session});
//   answered with an empty body.
// "im_long_msg.save_relay_pb_msg" and "im_long_msg.get_relay_pb_msg": keep
//   a merged-forward list under a new key ("relay-pb-<n>", its JSON twin
//   "relay-json-<n>") and answer it by that key (an unknown key answers
//   kRelayNotFoundCode).
// "im_open_msg.delete_c2c_ramble": takes the one-to-one messages named by
//   their sender's and receiver's tiny ids, sequence and random out of the
//   requester's own history (the peer keeps them). Entries that name no
//   message of the requester are passed over. Answered {1: result}.
// "group_open_svc.delete_group_ramble_msg": takes the group's messages of
//   the sequences out of the requester's history of the group. A body
//   whose kind is not 2 is refused like any malformed body; a tiny id that
//   is not the requester's is answered kNotRequesterCode, a group
//   GroupMembership does not know kGroupNotFoundCode, a requester who is no
//   member kNotMemberCode.
//
// Pushes: each user has a queue of pushes, each with a session of its own.
// By default the service sends a user's pushes one at a time, in order, to
// the connection of the user's online registration, and sends the next once
// the previous is acknowledged. A push not acknowledged within the
// redelivery delay is sent again, to whichever connection the user is then
// registered on; a user who is offline gets the queue when back online.
// Tests can make the service send each push twice, hold a user's pushes
// and release them in reverse order, or send them without waiting for the
// acknowledgements.
//
// Everything is kept in memory, in the order the service assigned it; the
// queries below are what other issues' handlers and the tests compare with.
// Set-up, scripting and observation are thread-safe.
class MessageService {
 public:
  // Result codes in reply bodies.
  static constexpr int32_t kUnknownReceiverCode = 20003;
  static constexpr int32_t kRelayNotFoundCode = 20004;
  static constexpr int32_t kNotRequesterCode = 20005;
  // A message whose push would be longer than the client takes.
  static constexpr int32_t kMessageTooLargeCode = 20006;
  static constexpr int32_t kNotMemberCode = 10007;
  static constexpr int32_t kGroupNotFoundCode = 10010;

  static constexpr std::chrono::milliseconds kDefaultRedeliveryDelay{3000};

  // A message as the service kept it.
  struct StoredMessage {
    // Its place among everything the service kept, from 1.
    uint64_t order = 0;
    // The record as pushed to its receivers.
    jov::standin::MessageRecord record;
    std::string sender;
    // One-to-one: the receiver; group: empty.
    std::string receiver;
    // Group: the group; one-to-one: empty.
    std::string group_id;
    uint32_t sequence = 0;
    uint32_t random = 0;
    uint32_t client_time = 0;
    uint32_t server_time = 0;
    // Revoked by its sender (or a group's administrator), and when.
    bool revoked = false;
    uint32_t revoke_time = 0;
    // The users who took it out of their own history.
    std::set<std::string> deleted_for;
  };

  // One push as sent on a connection.
  struct SentPush {
    std::string user_id;
    uint64_t connection_id = 0;
    std::string session;
    jov::standin::MessageRecord record;
    // The how-many-th sending of this session, from 1.
    int sending = 0;
  };

  // One acknowledgement as received.
  struct Ack {
    std::string user_id;
    uint64_t connection_id = 0;
    std::string session;
    // Whether it named a push still waiting for it.
    bool matched = false;
  };

  // |groups| (not owned, may be null: no group is known) must outlive the
  // service's thread, as must |login|.
  MessageService(StandInService* service,
                 LoginService* login,
                 GroupMembership* groups = nullptr);
  ~MessageService();
  MessageService(const MessageService&) = delete;
  MessageService& operator=(const MessageService&) = delete;

  // ---- Messages the service sends itself ----
  // Keeps and routes a one-to-one message from |from| to |to| as if |from|
  // had sent it: the record's routing, times, ids and sender are filled in
  // (a sequence and random of 0 are drawn); the record as kept. A message
  // too large to be pushed is refused: neither kept nor routed, and the
  // result is empty (order 0).
  StoredMessage SendC2CAs(const std::string& from,
                          const std::string& to,
                          jov::standin::MessageRecord record);
  // The same for a group message from member |from|; nothing when the
  // group is unknown, |from| is no member or the message is too large.
  std::optional<StoredMessage> SendGroupAs(const std::string& from,
                                           const std::string& group_id,
                                           jov::standin::MessageRecord record);
  // Queues |record| as it is for |user_id| (notices, forged records); the
  // push's session. A record whose push would be longer than the client
  // takes is not queued (empty session).
  std::string PushTo(const std::string& user_id,
                     const jov::standin::MessageRecord& record,
                     const PushOptions& options = PushOptions());
  // Writes a push body as it is to the user's connection, outside the queue
  // (nothing waits for its acknowledgement).
  void PushRawBody(const std::string& user_id, const std::string& body);

  // ---- Scripting ----
  void SetRedeliveryDelay(std::chrono::milliseconds delay);
  // The next |count| pushes queued for |user_id| are each sent twice in a
  // row, the first time they are sent.
  void DuplicateNextPushes(const std::string& user_id, int count);
  // The first sending of each of the next |count| pushes queued for
  // |user_id| is lost on the way (counted as sent, never written).
  void LoseNextPushes(const std::string& user_id, int count);
  // Holds the pushes queued for |user_id| from now on; ReleasePushes sends
  // every held push at once, in reverse order when |reversed|.
  void HoldPushes(const std::string& user_id);
  void ReleasePushes(const std::string& user_id, bool reversed);
  // Sends every push as soon as it is queued, without waiting for the
  // acknowledgement of the ones before.
  void SetPipelined(bool pipelined);
  // Runs on the service thread for every acknowledgement, before it is
  // recorded.
  void SetAckHook(std::function<void(const Ack&)> hook);
  // Runs after every change of what the service holds or sent, on the
  // thread that made it, with the service's lock held: it must be quick and
  // call nothing of the service (waking a waiting thread, say).
  void SetChangeHook(std::function<void()> hook);
  // Runs for every message the service keeps (online-only ones are not
  // kept), on the thread that sent it, before its pushes are queued, with
  // the group's members (none for a one-to-one message). The other sides
  // of the service (the conversation lists, the fetches) follow the
  // messages through it, each with a hook of its own, in the order added;
  // a hook must call nothing of this service.
  using KeptHook = std::function<void(const StoredMessage& kept,
                                      const std::vector<std::string>& members)>;
  void AddKeptHook(KeptHook hook);
  // One-to-one pushes go out once, to a user who is online at the time:
  // one that finds the user offline, or that is not acknowledged, is not
  // sent again, and the client finds the message through synchronisation.
  // Group pushes are redelivered as before.
  void SetC2CPushesLeftToSynchronization(bool left);
  // The next |count| requests of |command| get |answer|.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);

  // ---- Queries ----
  // The lookups below, but FindMessage, read only the messages they look
  // for, however many are kept.
  // Every one-to-one message |user_id| sent or received, in order, but
  // those |user_id| deleted.
  std::vector<StoredMessage> C2CMessagesOf(const std::string& user_id) const;
  // Every message of the group, in order, with the members who deleted it.
  std::vector<StoredMessage> GroupMessagesOf(const std::string& group_id) const;
  // The first kept one-to-one message from |sender| to |receiver| of
  // |sequence| and |random|; nothing when there is none.
  std::optional<StoredMessage> FindC2CMessage(const std::string& sender,
                                              const std::string& receiver,
                                              uint32_t sequence,
                                              uint32_t random) const;
  // The first kept message of the group of |sequence|; nothing when there
  // is none.
  std::optional<StoredMessage> FindGroupMessage(const std::string& group_id,
                                                uint32_t sequence) const;
  // The list kept under |pb_key|.
  std::optional<std::string> RelayListOf(const std::string& pb_key) const;
  // The first kept message |match| picks; nothing when none does. It reads
  // every message kept before the one it finds.
  std::optional<StoredMessage> FindMessage(
      const std::function<bool(const StoredMessage&)>& match) const;
  // The kept messages of |orders| as they are now, by order. Each lookup
  // reads only the messages it finds, however many are kept.
  std::map<uint64_t, StoredMessage> MessagesByOrder(
      const std::set<uint64_t>& orders) const;

  // ---- Changing what is kept ----
  // Marks the kept message of |order| revoked at |revoke_time| (seconds),
  // once; false when there is none.
  bool MarkRevoked(uint64_t order, uint32_t revoke_time);

  // ---- Observation ----
  std::vector<SentPush> pushes() const;
  std::vector<Ack> acks() const;
  // How many kept messages MessagesByOrder has read so far: what the
  // fetches' pages cost the service, which must not grow with its store.
  size_t MessagesReadByOrder() const;
  // How many kept messages every lookup and delete, the queries above and
  // the handlers' own, has read so far.
  size_t MessagesRead() const;
  // Pushes queued for |user_id| and not yet acknowledged.
  size_t UnacknowledgedPushes(const std::string& user_id) const;
  // Their records, in order.
  std::vector<jov::standin::MessageRecord> UnacknowledgedPushRecords(
      const std::string& user_id) const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_MESSAGE_SERVICE_H_
