/*
 * Serves read reports and message revokes for one-to-one chats and groups. Install ties each
 * command to a handler that parses the body and calls the method doing the work: it checks the
 * request, changes the read position or the stored message, pushes notices through MessageService
 * and returns the reply bytes. Read positions, the time limit, the hook and the random generator
 * share the lock from ScriptedHandlers. Helpers such as Read, TooOld and C2CNotice take that lock
 * themselves, so the methods let go of it before calling them.
 */
#include "tests/service/read_revoke_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "message.pb.h"
#include "read_revoke.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

using jov::standin::MessageRecord;
using StoredMessage = MessageService::StoredMessage;

}  // namespace

// Joins three sources: LoginService maps user ids to tiny ids and connections, MessageService
// keeps the messages, and GroupMembership knows the members. Only the read positions are kept
// here.
class ReadRevokeService::Core : public ScriptedHandlers {
 public:
  // groups may be null: each group request is then refused as "group not found". messages is used
  // without a check and must be given.
  Core(StandInService* service,
       LoginService* login,
       MessageService* messages,
       GroupMembership* groups)
      : ScriptedHandlers(service, login),
        messages_(messages),
        groups_(groups),
        random_(std::random_device()()) {}

  void SetReadHook(ReadHook hook) {
    std::lock_guard<std::mutex> hold(lock());
    read_hook_ = std::move(hook);
  }

  // Parses is given the same message type that the handler then reads, so the two must be changed
  // together; the handler does not look at the result of its own parse. The two group revoke
  // handlers pass no connection id, since their methods leave no connection out.
  void Install() {
    Register(kC2CReadReportCommand, &Parses<jov::standin::C2CReadReport>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               jov::standin::C2CReadReport body;
               body.ParseFromString(request.body);
               responder.Reply(
                   ReadC2C(holder.user_id, request.connection_id, body));
             });
    Register(kGroupReadReportCommand, &Parses<jov::standin::GroupReadReport>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               jov::standin::GroupReadReport body;
               body.ParseFromString(request.body);
               responder.Reply(
                   ReadGroup(holder.user_id, request.connection_id, body));
             });
    Register(kC2CRevokeCommand, &Parses<jov::standin::C2CRevokeRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               jov::standin::C2CRevokeRequest body;
               body.ParseFromString(request.body);
               responder.Reply(
                   RevokeC2C(holder.user_id, request.connection_id, body));
             });
    Register(kGroupRevokeCommand, &Parses<jov::standin::GroupRevokeRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               jov::standin::GroupRevokeRequest body;
               body.ParseFromString(request.body);
               responder.Reply(RevokeGroup(holder.user_id, body));
             });
    Register(kGroupRevokeListCommand,
             &Parses<jov::standin::GroupRevokeListRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               jov::standin::GroupRevokeListRequest body;
               body.ParseFromString(request.body);
               responder.Reply(ListRevokes(holder.user_id, body));
             });
  }

  void SetRevokeTimeLimit(std::chrono::seconds limit) {
    std::lock_guard<std::mutex> hold(lock());
    revoke_time_limit_ = limit;
  }

  // Empty until the reader has reported on this peer, which keeps "no report" apart from a
  // reported time of 0.
  std::optional<uint32_t> C2CReadTimeOf(const std::string& reader,
                                        const std::string& peer) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = c2c_reads_.find({reader, peer});
    if (it == c2c_reads_.end())
      return std::nullopt;
    return it->second;
  }

  std::optional<uint64_t> GroupReadSequenceOf(
      const std::string& user_id,
      const std::string& group_id) const {
    std::lock_guard<std::mutex> hold(lock());
    // The user comes first in the key, then the group; ReadGroup writes it in the same order.
    auto it = group_reads_.find({user_id, group_id});
    if (it == group_reads_.end())
      return std::nullopt;
    return it->second;
  }

 private:
  // ---- Read positions ----

  std::string ReadC2C(const std::string& reader,
                      uint64_t connection_id,
                      const jov::standin::C2CReadReport& body) {
    const std::string peer =
        login()->UserIdOf(body.position().peer_tiny_id());
    // An unknown tiny id gives an empty user id. Returning here leaves the positions, the hook and
    // the other device untouched.
    if (peer.empty()) {
      return ResultBody<jov::standin::ReadReportReply>(
          MessageService::kUnknownReceiverCode, "unknown peer");
    }
    const uint32_t read_time = body.position().read_time();
    {
      // The block ends the lock before Read, which takes it again; holding on to it would
      // deadlock. The newest report replaces the position even when its time is earlier.
      std::lock_guard<std::mutex> hold(lock());
      c2c_reads_[{reader, peer}] = read_time;
      ChangedLocked();
    }
    // The empty group id tells the hook that this is a one-to-one read; ReadGroup leaves the peer
    // empty instead.
    Read(reader, peer, std::string(), read_time);
    const uint64_t reader_tiny = login()->TinyIdOf(reader);
    TellOtherConnection(reader, connection_id,
                        MakeReadNotice({{body.position().peer_tiny_id(),
                                         read_time}},
                                       {}));
    // The peer hears of the read only if the report asked for a receipt. The notice runs from
    // reader to peer, the reverse of the messages that were read.
    if (body.position().receipt() != 0) {
      MessageRecord receipt = C2CNotice(reader, peer);
      SetNotice(&receipt, kSubTypeReceiptNotice,
                MakeReceiptNotice(reader_tiny, {read_time}));
      messages_->PushTo(peer, receipt);
    }
    return ResultBody<jov::standin::ReadReportReply>(0, "OK");
  }

  std::string ReadGroup(const std::string& user_id,
                        uint64_t connection_id,
                        const jov::standin::GroupReadReport& body) {
    // Checked before anything is stored, so a refused report leaves no read position behind.
    const int32_t refusal = MembershipRefusal(body.group_id(), user_id);
    if (refusal != 0) {
      return ResultBody<jov::standin::ReadReportReply>(
          refusal, refusal == kNotMemberCode ? "not a member"
                                             : "group not found");
    }
    {
      std::lock_guard<std::mutex> hold(lock());
      group_reads_[{user_id, body.group_id()}] = body.read_sequence();
      ChangedLocked();
    }
    // The member's own record says how far the member read.
    if (groups_)
      groups_->MarkRead(body.group_id(), user_id, body.read_sequence());
    // Comes after the position is stored and the member is marked, so the hook finds both up to
    // date.
    Read(user_id, std::string(), body.group_id(), body.read_sequence());
    TellOtherConnection(
        user_id, connection_id,
        MakeReadNotice({}, {{body.group_id(),
                             static_cast<uint32_t>(body.read_sequence())}}));
    return ResultBody<jov::standin::ReadReportReply>(0, "OK");
  }

  // Copies the hook out and runs it unlocked, so that it may call C2CReadTimeOf or SetReadHook,
  // which need the same lock.
  void Read(const std::string& reader,
            const std::string& peer,
            const std::string& group_id,
            uint64_t position) {
    ReadHook hook;
    {
      std::lock_guard<std::mutex> hold(lock());
      hook = read_hook_;
    }
    if (hook)
      hook(reader, peer, group_id, position);
  }

  // A read position goes to the reader's other device, if it is there.
  void TellOtherConnection(const std::string& user_id,
                           uint64_t connection_id,
                           const jov::standin::ReadNotice& notice) {
    const uint64_t online = login()->OnlineConnectionOf(user_id);
    // 0 means the user is not online. If connection 7 reports and the online one is 7, nothing is
    // sent, as that device already knows; if it is 9, the notice goes out.
    if (online == 0 || online == connection_id)
      return;
    // The user stands as both sender and receiver, since the notice concerns nobody else.
    MessageRecord record = C2CNotice(user_id, user_id);
    SetNotice(&record, kSubTypeReadNotice, notice);
    messages_->PushTo(user_id, record);
  }

  // ---- Revokes ----

  std::string RevokeC2C(const std::string& requester,
                        uint64_t connection_id,
                        const jov::standin::C2CRevokeRequest& body) {
    const jov::standin::C2CRevokedMessage& named = body.message();
    const std::string sender = login()->UserIdOf(named.sender_tiny_id());
    const std::string receiver = login()->UserIdOf(named.receiver_tiny_id());
    // The message must match on both users, the sequence and the random number. The result is a
    // copy, which the check on its revoked flag below relies on.
    std::optional<StoredMessage> kept = messages_->FindC2CMessage(
        sender, receiver, named.sequence(), named.random());
    int32_t code = 0;
    std::string text = "OK";
    // The order of the checks decides the code: a message that is both too old and someone else's
    // is reported as not the requester's.
    if (!kept || sender.empty()) {
      code = kMessageNotFoundCode;
      text = "message not found";
    } else if (kept->sender != requester) {
      code = kNotSenderCode;
      text = "only the sender may revoke";
    } else if (TooOld(*kept)) {
      code = kRevokeTimeLimitCode;
      text = "revoke time limit exceeded";
    } else if (messages_->MarkRevoked(kept->order, NowSeconds()) &&
               !kept->revoked) {
      // kept was read before MarkRevoked, so its flag shows the earlier state. Revoking a message
      // a second time therefore still answers 0 but sends no second notice.
      TellC2CRevoke(*kept, connection_id);
    }
    return ResultBody<jov::standin::C2CRevokeReply>(code, text);
  }

  void TellC2CRevoke(const StoredMessage& kept, uint64_t connection_id) {
    // One notice body serves both pushes; only the record around it differs.
    jov::standin::RevokeNotice notice;
    jov::standin::C2CRevoked* revoked = notice.add_c2c();
    revoked->set_sender_tiny_id(login()->TinyIdOf(kept.sender));
    revoked->set_receiver_tiny_id(login()->TinyIdOf(kept.receiver));
    revoked->set_sequence(kept.sequence);
    revoked->set_random(kept.random);
    revoked->set_server_time(kept.server_time);
    revoked->set_client_time(kept.client_time);
    MessageRecord record = C2CNotice(kept.sender, kept.receiver);
    SetNotice(&record, kSubTypeRevokeNotice, notice);
    messages_->PushTo(kept.receiver, record);
    // The sender's other device hears of it as of its own message.
    const uint64_t online = login()->OnlineConnectionOf(kept.sender);
    // The connection that asked has its answer in the reply, so only another connection of the
    // sender is told.
    if (online != 0 && online != connection_id) {
      C2CAddress address;
      address.sender_tiny_id = login()->TinyIdOf(kept.sender);
      address.receiver_tiny_id = login()->TinyIdOf(kept.receiver);
      // NoticeNumbers draws no sequence, so this record keeps the default one, unlike the
      // receiver's, for which C2CNotice draws one.
      MessageRecord copy = MakeC2CCopyRecord(address, NoticeNumbers());
      SetNotice(&copy, kSubTypeRevokeNotice, notice);
      messages_->PushTo(kept.sender, copy);
    }
  }

  std::string RevokeGroup(const std::string& requester,
                          const jov::standin::GroupRevokeRequest& body) {
    const std::string& group_id = body.group_id();
    const int32_t refusal = MembershipRefusal(group_id, requester);
    // A refusal concerns the whole request and stands in the reply's result. Problems with the
    // message itself go into the entry built at the end.
    if (refusal != 0) {
      return ResultBody<jov::standin::GroupRevokeReply>(
          refusal, refusal == kNotMemberCode ? "not a member"
                                             : "group not found");
    }
    std::optional<StoredMessage> kept =
        messages_->FindGroupMessage(group_id, body.sequence());
    int32_t code = 0;
    if (!kept) {
      code = kMessageNotFoundCode;
    } else if (kept->sender != requester &&
               !groups_->IsAdministrator(group_id, requester)) {
      // groups_ can be used without a null check by now, because MembershipRefusal has already
      // turned a null one into a refusal.
      code = kNoPermissionCode;
    } else if (TooOld(*kept)) {
      code = kRevokeTimeLimitCode;
    } else if (messages_->MarkRevoked(kept->order, NowSeconds()) &&
               !kept->revoked) {
      // As in RevokeC2C, a message that was already revoked keeps code 0 and is not announced
      // again.
      TellGroupRevoke(*kept, requester);
    }
    jov::standin::GroupRevokeReply reply;
    // The overall result stays 0 even when the revoke failed; the code that counts is in the
    // entry. For an unknown sequence the reply has result 0 and one message with
    // kMessageNotFoundCode.
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("OK");
    jov::standin::GroupRevokeResult* result = reply.add_messages();
    result->set_sequence(body.sequence());
    result->set_code(static_cast<uint32_t>(code));
    return reply.SerializeAsString();
  }

  void TellGroupRevoke(const StoredMessage& kept, const std::string& revoker) {
    jov::standin::RevokeNotice notice;
    jov::standin::GroupRevoked* revoked = notice.add_groups();
    revoked->set_group_id(kept.group_id);
    revoked->set_sequence(kept.sequence);
    revoked->set_sender_tiny_id(login()->TinyIdOf(kept.sender));
    revoked->set_client_time(kept.client_time);
    revoked->set_random(kept.random);
    // Stamped with its revoker: the message's sender, or the group's owner
    // or an administrator.
    GroupAddress address;
    address.group_id = kept.group_id;
    address.sender_tiny_id = login()->TinyIdOf(revoker);
    address.sender_user_id = revoker;
    MessageRecord record = MakeGroupRecord(address, NoticeNumbers());
    SetNotice(&record, kSubTypeRevokeNotice, notice);
    std::optional<std::vector<std::string>> members =
        groups_->MembersOf(kept.group_id);
    // The revoker is a member too and gets the notice like the others. If the group is gone by
    // now, the list is empty and nothing is pushed.
    for (const std::string& member : members.value_or(
             std::vector<std::string>()))
      messages_->PushTo(member, record);
  }

  std::string ListRevokes(const std::string& user_id,
                          const jov::standin::GroupRevokeListRequest& body) {
    const int32_t refusal = MembershipRefusal(body.group_id(), user_id);
    if (refusal != 0) {
      return ResultBody<jov::standin::GroupRevokeListReply>(
          refusal, refusal == kNotMemberCode ? "not a member"
                                             : "group not found");
    }
    jov::standin::GroupRevokeListReply reply;
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("OK");
    uint32_t listed = 0;
    for (const StoredMessage& kept : messages_->GroupMessagesOf(body.group_id())) {
      // Both ends of the range count: with start 100 and end 200, revokes at 100 and at 200 are
      // listed and one at 201 is not.
      if (!kept.revoked || kept.revoke_time < body.start_time() ||
          kept.revoke_time > body.end_time()) {
        continue;
      }
      // Compares before adding, and only for messages that matched. With a count of 2, listed is 0
      // and 1 for the two that are added and stops the loop at 2; a count of 0 gives an empty list
      // with result 0.
      if (listed++ == body.count())
        break;
      // Each revoke gets a notice of its own holding a single message, so a reader has to walk
      // through the notices.
      jov::standin::ListedRevoke* revoked =
          reply.add_notices()->mutable_body()->add_messages();
      revoked->set_sequence(kept.sequence);
      revoked->set_sender_tiny_id(login()->TinyIdOf(kept.sender));
      revoked->set_client_time(kept.client_time);
      revoked->set_random(kept.random);
    }
    return reply.SerializeAsString();
  }

  // ---- Helpers ----

  // 0, or why |user_id| may not act on the group.
  int32_t MembershipRefusal(const std::string& group_id,
                            const std::string& user_id) const {
    std::optional<std::vector<std::string>> members;
    if (groups_)
      members = groups_->MembersOf(group_id);
    // Taken for a null groups_ as well as for a group that MembersOf does not know.
    if (!members)
      return kGroupNotFoundCode;
    if (std::find(members->begin(), members->end(), user_id) ==
        members->end()) {
      return kNotMemberCode;
    }
    return 0;
  }

  bool TooOld(const StoredMessage& kept) {
    std::lock_guard<std::mutex> hold(lock());
    // A message exactly at the limit is too old: with a limit of 120 s and a server time of 1000,
    // a revoke at 1119 passes and one at 1120 is refused. Both times become signed seconds before
    // the subtraction, so a server time ahead of the clock gives a negative age instead of a huge
    // one.
    return std::chrono::seconds(NowSeconds()) -
               std::chrono::seconds(kept.server_time) >=
           revoke_time_limit_;
  }

  // Must be called without the lock, which it takes for Draw. Both times come from one clock
  // reading, so they are equal.
  RecordNumbers NoticeNumbers() {
    RecordNumbers numbers;
    std::lock_guard<std::mutex> hold(lock());
    numbers.random = Draw();
    numbers.server_time = NowSeconds();
    numbers.client_time = numbers.server_time;
    return numbers;
  }

  // A one-to-one notice from |from| to |to|, its content still to set.
  MessageRecord C2CNotice(const std::string& from, const std::string& to) {
    C2CAddress address;
    address.sender_tiny_id = login()->TinyIdOf(from);
    address.receiver_tiny_id = login()->TinyIdOf(to);
    address.sender_user_id = from;
    address.receiver_user_id = to;
    RecordNumbers numbers = NoticeNumbers();
    {
      // A second, separate lock: NoticeNumbers has taken and released its own, and Draw needs the
      // lock held because the generator is shared between handlers.
      std::lock_guard<std::mutex> hold(lock());
      numbers.sequence = Draw();
    }
    return MakeC2CRecord(address, numbers);
  }

  // With the lock held.
  uint32_t Draw() {
    uint32_t value = 0;
    // Draws again on 0, so a notice's random number and drawn sequence lie between 1 and
    // 4294967295.
    while (value == 0)
      value = static_cast<uint32_t>(random_());
    return value;
  }

  // Picks the reply type that belongs to the command. Both read report commands share
  // ReadReportReply, which is also what a command not named here would get, so a new command with
  // its own reply type needs a branch.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    if (command == kC2CRevokeCommand)
      return ResultBody<jov::standin::C2CRevokeReply>(code, text);
    if (command == kGroupRevokeCommand)
      return ResultBody<jov::standin::GroupRevokeReply>(code, text);
    if (command == kGroupRevokeListCommand)
      return ResultBody<jov::standin::GroupRevokeListReply>(code, text);
    return ResultBody<jov::standin::ReadReportReply>(code, text);
  }

  // Neither this nor groups_ is owned: Core does not delete them, and both must live as long as
  // handlers can run.
  MessageService* const messages_;
  GroupMembership* const groups_;
  // Not thread-safe by itself; used only through Draw, under the lock.
  std::mt19937 random_;
  std::chrono::seconds revoke_time_limit_ = kDefaultRevokeTimeLimit;
  // Read positions by (reader, peer) and by (user, group).
  std::map<std::pair<std::string, std::string>, uint32_t> c2c_reads_;
  std::map<std::pair<std::string, std::string>, uint64_t> group_reads_;
  // May be empty, in which case Read does nothing.
  ReadHook read_hook_;
};

ReadRevokeService::ReadRevokeService(StandInService* service,
                                     LoginService* login,
                                     MessageService* messages,
                                     GroupMembership* groups)
    : core_(std::make_shared<Core>(service, login, messages, groups)) {
  // Runs once Core is complete, because the handlers capture its this pointer and use the members
  // set by its constructor.
  core_->Install();
}

ReadRevokeService::~ReadRevokeService() = default;

// Applies to revokes checked from now on, including those of messages already sent, since the age
// is worked out at each request.
void ReadRevokeService::SetRevokeTimeLimit(std::chrono::seconds limit) {
  core_->SetRevokeTimeLimit(limit);
}

void ReadRevokeService::SetReadHook(ReadHook hook) {
  core_->SetReadHook(std::move(hook));
}

void ReadRevokeService::Script(const std::string& command,
                               const ScriptedAnswer& answer,
                               int count) {
  core_->Script(command, answer, count);
}

std::optional<uint32_t> ReadRevokeService::C2CReadTimeOf(
    const std::string& reader,
    const std::string& peer) const {
  return core_->C2CReadTimeOf(reader, peer);
}

std::optional<uint64_t> ReadRevokeService::GroupReadSequenceOf(
    const std::string& user_id,
    const std::string& group_id) const {
  return core_->GroupReadSequenceOf(user_id, group_id);
}

bool ReadRevokeService::WaitUntil(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
