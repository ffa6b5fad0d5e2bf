/*
 * Stands in for the message side of the service: it takes sends, push acknowledgements, relay
 * lists and deletes from clients, keeps messages and pushes them on. A send is filled in with ids,
 * times and numbers, stored unless online-only, reported to the kept hooks and then queued for its
 * recipients. Queue adds a push to a user's queue and posts Pump, which sends what is due; TakeAck
 * removes a push, and a scheduled check looks again at those still waiting. MessageService
 * forwards to a shared Core, whose state one lock guards; methods ending in Locked expect it held.
 */
#include "tests/service/message_service.h"

#include <algorithm>
#include <deque>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "message_commands.pb.h"
#include "message_delete.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

using jov::standin::MessageRecord;
using Clock = std::chrono::steady_clock;

// Equal to kSubTypeOnlineOnlyGroup in message_records.h, so a change to one has to be made to
// both.
constexpr uint32_t kOnlineOnlyGroupSubType = 94;

// Such a record is pushed but not stored. The presence test on the flag matters: a flag the sender
// left out would normally read as 0 too, and without the test ordinary messages would be taken for
// online-only ones and missing from the history.
bool IsOnlineOnly(const MessageRecord& record) {
  const auto& information = record.head().information();
  return record.head().routing().sub_type() == kOnlineOnlyGroupSubType ||
         (information.has_online_flag() && information.online_flag() == 0);
}

// A group delete must be of kind 2 and name its messages.
bool ParsesGroupDelete(const Request& request,
                       const LoginService::TicketHolder&) {
  // The handler parses the body again without looking at the result, so whatever it relies on has
  // to be tested here.
  jov::standin::GroupMessageDeleteRequest body;
  return body.ParseFromString(request.body) && body.kind() == 2 &&
         body.has_messages();
}

// A send request must also carry its record.
bool ParsesSend(const Request& request, const LoginService::TicketHolder&) {
  jov::standin::SendRequest body;
  return body.ParseFromString(request.body) && body.has_record();
}

}  // namespace

// ---- GroupTable ----

void GroupTable::SetMembers(const std::string& group_id,
                            std::vector<std::string> user_ids) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replaces the whole list. The group's counter in sequences_ is left alone, so numbering goes on
  // across a change of members.
  groups_[group_id] = std::move(user_ids);
}

std::optional<std::vector<std::string>> GroupTable::MembersOf(
    const std::string& group_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  // An unknown group gives nothing, while a group set with no members gives an empty list.
  // KeepGroup tells the two apart: the first is refused as not found, the second as not a member.
  auto it = groups_.find(group_id);
  if (it == groups_.end())
    return std::nullopt;
  return it->second;
}

uint32_t GroupTable::TakeNextMessageSequence(const std::string& group_id) {
  std::lock_guard<std::mutex> hold(lock_);
  // A group without a counter starts from the map's 0, so its first message gets 1 and the next 2.
  // The group need not have been given to SetMembers.
  return ++sequences_[group_id];
}

// ---- GroupServiceMembership ----

std::optional<std::vector<std::string>> GroupServiceMembership::MembersOf(
    const std::string& group_id) const {
  // Asked first because an empty member list alone could not tell an unknown group from one
  // without members, and callers refuse the two with different codes.
  if (!groups_->GroupOf(group_id))
    return std::nullopt;
  std::vector<std::string> user_ids;
  for (const GroupService::Member& member : groups_->MembersOf(group_id))
    user_ids.push_back(member.user_id);
  return user_ids;
}

uint32_t GroupServiceMembership::TakeNextMessageSequence(
    const std::string& group_id) {
  return groups_->TakeNextMessageSequence(group_id);
}

bool GroupServiceMembership::IsAdministrator(const std::string& group_id,
                                             const std::string& user_id) const {
  // Roles are compared by value, so a role numbered above kRoleAdministrator counts as well.
  // Someone who is not a member is not an administrator.
  for (const GroupService::Member& member : groups_->MembersOf(group_id)) {
    if (member.user_id == user_id)
      return member.role >= GroupService::kRoleAdministrator;
  }
  return false;
}

void GroupServiceMembership::MarkRead(const std::string& group_id,
                                      const std::string& user_id,
                                      uint64_t sequence) {
  // The group service takes a 32-bit sequence. The sequences handed out through
  // TakeNextMessageSequence are 32 bits wide, so the cast loses nothing for them.
  groups_->MarkRead(group_id, user_id, static_cast<uint32_t>(sequence));
}

// ---- The service's side ----

class MessageService::Core : public ScriptedHandlers {
 public:
  Core(StandInService* service, LoginService* login, GroupMembership* groups)
      : ScriptedHandlers(service, login),
        groups_(groups),
        random_(std::random_device()()) {}

  // Called by the MessageService constructor once core_ owns the object, and not from the
  // constructor here: Self() relies on shared_from_this, which works only when a shared_ptr
  // already holds the Core.
  void Install() {
    Register(
        kC2CSendCommand, &ParsesSend,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::SendRequest body;
          body.ParseFromString(request.body);
          const uint64_t receiver_tiny =
              body.record().head().content().c2c().receiver_tiny_id();
          const std::string receiver = login()->UserIdOf(receiver_tiny);
          // The client names the receiver by tiny id only. An id without a user is refused before
          // anything is kept or remembered, so sending again after the refusal is judged afresh.
          if (receiver.empty()) {
            responder.Reply(ResultBody<jov::standin::C2CSendReply>(
                kUnknownReceiverCode, "unknown receiver"));
            return;
          }
          // The key is taken from the record as the client sent it, before KeepC2C fills in a
          // missing client time or random. Taken afterwards, a repeated request would not give the
          // same key.
          const std::optional<SendKey> key =
              SendKeyOf(holder.user_id, body.record());
          std::optional<FirstAnswer> answer = FirstAnswerOf(key, c2c_sent_);
          // A repeat skips this block: nothing is stored or queued a second time, and the reply
          // below carries the server time of the first copy. A refused message is not remembered,
          // so its repeat goes through the checks again.
          if (!answer) {
            const std::optional<StoredMessage> kept =
                KeepC2C(holder.user_id, receiver, body.record(),
                        request.connection_id);
            if (!kept) {
              responder.Reply(ResultBody<jov::standin::C2CSendReply>(
                  kMessageTooLargeCode, "message too large"));
              return;
            }
            answer = FirstAnswer{kept->sequence, kept->server_time};
            Remember(key, *answer, &c2c_sent_);
          }
          jov::standin::C2CSendReply reply;
          reply.mutable_result()->set_code(0);
          reply.mutable_result()->set_message("OK");
          reply.set_server_time(answer->server_time);
          responder.Reply(reply.SerializeAsString());
        });
    Register(
        kGroupSendCommand, &ParsesSend,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::SendRequest body;
          body.ParseFromString(request.body);
          const std::string group_id =
              body.record().head().content().group().group_id();
          // Group sends have their own map of answers, so a one-to-one message with the same
          // sender, time and random does not count as a repeat of a group message.
          const std::optional<SendKey> key =
              SendKeyOf(holder.user_id, body.record());
          std::optional<FirstAnswer> answer = FirstAnswerOf(key, group_sent_);
          if (!answer) {
            // KeepGroup sets this on each path that returns nothing, so the 0 is not sent as a
            // refusal.
            int32_t refusal = 0;
            std::optional<StoredMessage> kept =
                KeepGroup(holder.user_id, group_id, body.record(), &refusal);
            if (!kept) {
              responder.Reply(ResultBody<jov::standin::GroupSendReply>(
                  refusal, RefusalText(refusal)));
              return;
            }
            answer = FirstAnswer{kept->sequence, kept->server_time};
            Remember(key, *answer, &group_sent_);
          }
          jov::standin::GroupSendReply reply;
          reply.mutable_result()->set_code(0);
          reply.mutable_result()->set_message("OK");
          reply.set_sequence(answer->sequence);
          reply.set_server_time(answer->server_time);
          responder.Reply(reply.SerializeAsString());
        });
    Register(
        kMessagePushCommand, &Parses<jov::standin::PushAck>,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::PushAck body;
          body.ParseFromString(request.body);
          TakeAck(holder.user_id, request.connection_id, body.session());
          responder.Reply(std::string());
          // With the acknowledged push gone from the queue, the next one can go out at once. When
          // pushes are not pipelined this is what moves the queue on; otherwise the next push
          // would wait for the scheduled check.
          Pump(holder.user_id);
        });
    Register(
        kRelaySaveCommand, &Parses<jov::standin::RelaySaveRequest>,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder&) {
          jov::standin::RelaySaveRequest body;
          body.ParseFromString(request.body);
          jov::standin::RelaySaveReply reply;
          {
            std::lock_guard<std::mutex> hold(lock());
            // The first list saved gets relay-pb-1 and relay-json-1. The list is filed under the
            // first key only, so asking kRelayGetCommand for the second finds nothing.
            const std::string number = std::to_string(next_relay_++);
            reply.set_pb_key("relay-pb-" + number);
            reply.set_json_key("relay-json-" + number);
            relay_lists_[reply.pb_key()] = body.list();
            NotifyLocked();
          }
          reply.set_code(0);
          reply.set_message("");
          responder.Reply(reply.SerializeAsString());
        });
    Register(
        kRelayGetCommand, &Parses<jov::standin::RelayGetRequest>,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder&) {
          jov::standin::RelayGetRequest body;
          body.ParseFromString(request.body);
          jov::standin::RelayGetReply reply;
          std::optional<std::string> list = RelayListOf(body.pb_key());
          // The optional tells a saved list that is empty, which is answered with code 0, from a
          // key that was never handed out.
          if (list) {
            reply.set_code(0);
            reply.set_message("");
            reply.set_list(*list);
          } else {
            reply.set_code(kRelayNotFoundCode);
            reply.set_message("relay list not found");
          }
          responder.Reply(reply.SerializeAsString());
        });
    Register(
        kC2CMessageDeleteCommand, &Parses<jov::standin::C2CMessageDeleteRequest>,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::C2CMessageDeleteRequest body;
          body.ParseFromString(request.body);
          DeleteC2C(holder.user_id, body);
          // Answered with 0 whatever was found: an entry that matches no message of the user is
          // passed over without an error.
          responder.Reply(ResultBody<jov::standin::MessageDeleteReply>(0, "OK"));
        });
    Register(
        kGroupMessageDeleteCommand, &ParsesGroupDelete,
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::GroupMessageDeleteRequest body;
          body.ParseFromString(request.body);
          const int32_t code = DeleteGroup(holder, body.messages());
          responder.Reply(ResultBody<jov::standin::MessageDeleteReply>(
              code, code == 0 ? "OK" : "group messages not deleted"));
        });
  }

  // ---- Deleting from a user's history ----

  void DeleteC2C(const std::string& user_id,
                 const jov::standin::C2CMessageDeleteRequest& body) {
    // The messages of the user each entry's sequence and random name, and
    // the tiny ids of their senders and receivers, from the directory
    // outside the service's lock.
    std::vector<std::vector<uint64_t>> named(body.messages_size());
    // Filled with 0 under the lock just to collect the names, then given the real ids with the
    // lock released. The orders gathered in named stay good in between, because messages_ only
    // ever grows and a message's sender and receiver do not change once stored.
    std::map<std::string, uint64_t> tiny_ids;
    {
      std::lock_guard<std::mutex> hold(lock());
      for (int i = 0; i < body.messages_size(); ++i) {
        const jov::standin::C2CMessageDeleteEntry& entry = body.messages(i);
        for (uint64_t order : C2COrdersNumberedLocked(entry.sequence(),
                                                      entry.random())) {
          const StoredMessage& kept = AtLocked(order);
          // A sequence and random pair can belong to messages between other people. Without this
          // test a user could mark messages they neither sent nor received.
          if (kept.sender != user_id && kept.receiver != user_id)
            continue;
          named[i].push_back(order);
          tiny_ids[kept.sender] = 0;
          tiny_ids[kept.receiver] = 0;
        }
      }
    }
    for (auto& [user, tiny_id] : tiny_ids)
      tiny_id = login()->KnownTinyIdOf(user);
    std::lock_guard<std::mutex> hold(lock());
    for (int i = 0; i < body.messages_size(); ++i) {
      const jov::standin::C2CMessageDeleteEntry& entry = body.messages(i);
      for (uint64_t order : named[i]) {
        StoredMessage& kept = AtLocked(order);
        // Both ids have to match in the direction the message was sent. If user 7 wrote to user 9,
        // an entry with sender 9 and receiver 7 leaves the message alone.
        if (tiny_ids[kept.sender] == entry.sender_tiny_id() &&
            tiny_ids[kept.receiver] == entry.receiver_tiny_id()) {
          // The message stays in the store and is only hidden from this user in C2CMessagesOf; the
          // other party still sees it, and FindC2CMessage still returns it.
          kept.deleted_for.insert(user_id);
        }
      }
    }
    NotifyLocked();
  }

  // 0, or the refusal.
  int32_t DeleteGroup(const LoginService::TicketHolder& holder,
                      const jov::standin::GroupMessageDeleteList& messages) {
    // The request has to name the requester's own tiny id. The checks run in a fixed order, so a
    // request that fails several gets the code of the first: wrong requester, then unknown group,
    // then not a member.
    if (messages.tiny_id() != holder.tiny_id)
      return kNotRequesterCode;
    std::optional<std::vector<std::string>> members;
    if (groups_)
      members = groups_->MembersOf(messages.group_id());
    if (!members)
      return kGroupNotFoundCode;
    if (std::find(members->begin(), members->end(), holder.user_id) ==
        members->end()) {
      return kNotMemberCode;
    }
    // As a set, so a sequence listed twice is looked up once. Sequences the group has no stored
    // message for are skipped, and the answer is still 0.
    const std::set<uint32_t> sequences(messages.sequences().begin(),
                                       messages.sequences().end());
    std::lock_guard<std::mutex> hold(lock());
    for (uint32_t sequence : sequences) {
      for (uint64_t order :
           GroupOrdersNumberedLocked(messages.group_id(), sequence)) {
        AtLocked(order).deleted_for.insert(holder.user_id);
      }
    }
    NotifyLocked();
    return 0;
  }

  // ---- Keeping and routing ----

  static const char* RefusalText(int32_t refusal) {
    switch (refusal) {
      case kNotMemberCode:
        return "not a member";
      case kMessageTooLargeCode:
        return "message too large";
      default:
        return "group not found";
    }
  }

  // Whether every push of |record| fits in a frame the client takes; the
  // numbers the service has yet to fill in count at their longest.
  static bool FitsInPush(MessageRecord record) {
    // The record is a copy, so the longest values written here do not reach the message that gets
    // kept. The pointer into it is not used after the record is moved into the body.
    jov::standin::RoutingHead* routing =
        record.mutable_head()->mutable_routing();
    constexpr uint32_t kLongest = 0xFFFFFFFF;
    if (routing->random() == 0)
      routing->set_random(kLongest);
    // The group sequence is replaced even when set, because KeepGroup overwrites it with the
    // group's next number. A one-to-one sequence from the client is kept, so only a missing one is
    // filled in.
    if (routing->wire_type() == kWireGroup)
      routing->set_group_sequence(kLongest);
    else if (routing->c2c_sequence() == 0)
      routing->set_c2c_sequence(kLongest);
    jov::standin::PushBody body;
    *body.mutable_record() = std::move(record);
    // The longest session there can be: "session-" and the 20 digits of 18446744073709551615, 28
    // characters in all. Sessions are numbered from a 64-bit counter, so no real one is longer.
    body.set_session("session-" + std::to_string(UINT64_MAX));
    body.set_synchronize(1);
    body.set_no_ack(1);
    return StandInService::PushFrameLength(kMessagePushCommand,
                                           body.ByteSizeLong()) <=
           StandInService::kMaxFrameLength;
  }

  // |from_connection|: the connection the sender sent on (0: the service
  // sends in the sender's name). Nothing when the message is too large to
  // be pushed.
  std::optional<StoredMessage> KeepC2C(const std::string& sender,
                                       const std::string& receiver,
                                       MessageRecord record,
                                       uint64_t from_connection) {
    // The ids are looked up before the lock is taken, and the size is checked before anything is
    // drawn or stored, so a message that is refused leaves no trace in the store or the queues.
    const uint64_t sender_tiny = login()->TinyIdOf(sender);
    const uint64_t receiver_tiny = login()->TinyIdOf(receiver);
    jov::standin::MessageHead* head = record.mutable_head();
    jov::standin::RoutingHead* routing = head->mutable_routing();
    // The service decides the wire type, the server time and who the record is from and to,
    // whatever the client wrote there. The sub type and client time are only filled in when they
    // are 0.
    routing->set_wire_type(kWireC2C);
    if (routing->sub_type() == 0)
      routing->set_sub_type(kSubTypeNormal);
    routing->set_server_time(NowSeconds());
    if (routing->client_time() == 0)
      routing->set_client_time(routing->server_time());
    jov::standin::C2CRouting* c2c = head->mutable_content()->mutable_c2c();
    c2c->set_sender_tiny_id(sender_tiny);
    c2c->set_receiver_tiny_id(receiver_tiny);
    head->mutable_information()->set_sender_user_id(sender);
    if (!FitsInPush(record))
      return std::nullopt;

    StoredMessage kept;
    {
      std::lock_guard<std::mutex> hold(lock());
      // Zero stands for not set in both fields. They have to be settled before Describe copies the
      // record, or the stored message and the pushed one would carry different numbers.
      if (routing->c2c_sequence() == 0)
        routing->set_c2c_sequence(Draw());
      if (routing->random() == 0)
        routing->set_random(Draw());
      kept = Describe(record, sender, receiver, std::string(),
                      routing->c2c_sequence());
      // An online-only message is described and pushed but never goes through StoreLocked, which
      // is where a message gets its order. Kept takes order 0 to mean that it was not stored.
      if (!IsOnlineOnly(record))
        StoreLocked(&kept);
      NotifyLocked();
    }
    // Called after the lock is released and before the pushes are queued, so a hook can look the
    // message up and finds it stored while its own pushes do not exist yet.
    Kept(kept, {});
    Queue(receiver, record, PushOptions());
    // The sender's other device gets its copy.
    const uint64_t sender_connection = login()->OnlineConnectionOf(sender);
    // No copy goes to the connection the message came from, as that client already has it. A
    // message to oneself is not copied either, since the receiver's push already reaches the same
    // user. With from_connection 0 the copy goes to the sender whenever they are online.
    if (sender != receiver && sender_connection != 0 &&
        sender_connection != from_connection) {
      MessageRecord copy = record;
      copy.mutable_head()->mutable_routing()->set_wire_type(kWireC2CCopy);
      jov::standin::C2CRouting* swapped =
          copy.mutable_head()->mutable_content()->mutable_c2c();
      // The copy names the two users the other way round from the original: a message from 7 to 9
      // is copied with sender 9 and receiver 7. The routing numbers stay the same, so the device
      // can tell it is the same message.
      swapped->set_sender_tiny_id(receiver_tiny);
      swapped->set_receiver_tiny_id(sender_tiny);
      Queue(sender, copy, PushOptions());
    }
    return kept;
  }

  std::optional<StoredMessage> KeepGroup(const std::string& sender,
                                         const std::string& group_id,
                                         MessageRecord record,
                                         int32_t* refusal) {
    // Without a GroupMembership there are no groups, and each group send ends in
    // kGroupNotFoundCode. The calls on groups_ further down are reached only when it is set.
    std::optional<std::vector<std::string>> members;
    if (groups_)
      members = groups_->MembersOf(group_id);
    if (!members) {
      *refusal = kGroupNotFoundCode;
      return std::nullopt;
    }
    if (std::find(members->begin(), members->end(), sender) ==
        members->end()) {
      *refusal = kNotMemberCode;
      return std::nullopt;
    }
    jov::standin::MessageHead* head = record.mutable_head();
    jov::standin::RoutingHead* routing = head->mutable_routing();
    routing->set_wire_type(kWireGroup);
    if (routing->sub_type() == 0)
      routing->set_sub_type(kSubTypeNormal);
    routing->set_server_time(NowSeconds());
    if (routing->client_time() == 0)
      routing->set_client_time(routing->server_time());
    jov::standin::GroupRouting* group =
        head->mutable_content()->mutable_group();
    group->set_group_id(group_id);
    group->set_sender_tiny_id(login()->TinyIdOf(sender));
    head->mutable_information()->set_sender_user_id(sender);
    if (!FitsInPush(record)) {
      *refusal = kMessageTooLargeCode;
      return std::nullopt;
    }

    // Taken only after the checks have passed, so a refused message does not use up a number and
    // the group's sequence has no gap from it. An online-only message does take one.
    const uint32_t sequence = groups_->TakeNextMessageSequence(group_id);
    // A member has read what they sent.
    groups_->MarkRead(group_id, sender, sequence);
    StoredMessage kept;
    {
      std::lock_guard<std::mutex> hold(lock());
      if (routing->random() == 0)
        routing->set_random(Draw());
      // Written even if the client sent a value. The record has to carry it before Describe and
      // Queue read the record.
      routing->set_group_sequence(sequence);
      kept = Describe(record, sender, std::string(), group_id,
                      routing->group_sequence());
      if (!IsOnlineOnly(record))
        StoreLocked(&kept);
      NotifyLocked();
    }
    Kept(kept, *members);
    // The sender is a member too and gets the same push as the others, on whichever connection
    // they are online with. There is no separate copy as in KeepC2C.
    for (const std::string& member : *members)
      Queue(member, record, PushOptions());
    return kept;
  }

  // Tells the kept hook of a message that was kept.
  void Kept(const StoredMessage& kept,
            const std::vector<std::string>& members) {
    // The hooks are copied under the lock and run without it, so that a hook may call back into
    // the service; the lock is a plain std::mutex and cannot be taken twice by one thread. For a
    // one-to-one message the list of members is empty.
    std::vector<KeptHook> hooks;
    {
      std::lock_guard<std::mutex> hold(lock());
      hooks = kept_hooks_;
    }
    if (kept.order == 0)
      return;
    for (const KeptHook& hook : hooks)
      hook(kept, members);
  }

  // Takes a snapshot of a finished record. The sequence is passed in because it sits in a
  // different field for one-to-one and group messages, and an empty group id is what StoreLocked
  // takes as one-to-one.
  static StoredMessage Describe(const MessageRecord& record,
                                const std::string& sender,
                                const std::string& receiver,
                                const std::string& group_id,
                                uint32_t sequence) {
    StoredMessage kept;
    kept.record = record;
    kept.sender = sender;
    kept.receiver = receiver;
    kept.group_id = group_id;
    kept.sequence = sequence;
    kept.random = record.head().routing().random();
    kept.client_time = record.head().routing().client_time();
    kept.server_time = record.head().routing().server_time();
    return kept;
  }

  // ---- Pushes ----

  // Queues a push for |user_id|; its session. Any thread.
  std::string Queue(const std::string& user_id,
                    const MessageRecord& record,
                    const PushOptions& options) {
    Outgoing push;
    push.record = record;
    push.no_ack = options.no_ack;
    {
      std::lock_guard<std::mutex> hold(lock());
      // Fixed when the push is queued, so a later change of the setting leaves waiting pushes as
      // they are. Group pushes are not affected by it.
      push.once = c2c_left_to_synchronization_ &&
                  record.head().routing().wire_type() != kWireGroup;
      // An offline user gets such a push neither now nor later, so it is not queued. The empty
      // string tells the caller that there is no session to wait for.
      if (push.once && login()->OnlineConnectionOf(user_id) == 0)
        return std::string();
      push.session = "session-" + std::to_string(next_session_++);
      jov::standin::PushBody body;
      *body.mutable_record() = record;
      body.set_session(push.session);
      if (options.synchronize)
        body.set_synchronize(1);
      if (options.no_ack)
        body.set_no_ack(1);
      // Serialised once, so every sending of this push has the same session and the same bytes,
      // and an acknowledgement of any of them settles it.
      push.body = body.SerializeAsString();
      // A push the client cannot take would hold up every push after it.
      if (StandInService::PushFrameLength(kMessagePushCommand,
                                          push.body.size()) >
          StandInService::kMaxFrameLength) {
        return std::string();
      }
      queues_[user_id].items.push_back(push);
      NotifyLocked();
    }
    // Posted rather than called, because Queue may run on any thread while Pump belongs to the
    // service thread. It comes after the lock is released.
    PumpSoon(user_id);
    return push.session;
  }

  void PumpSoon(const std::string& user_id) {
    // A weak pointer, so a waiting task does not keep the Core alive, and one that runs after the
    // Core is gone does nothing.
    std::weak_ptr<Core> weak = Self();
    service()->Post([weak, user_id] {
      if (std::shared_ptr<Core> core = weak.lock())
        core->Pump(user_id);
    });
  }

  // Sends what is due of the user's queue. Service thread.
  void Pump(const std::string& user_id) {
    // Zero means offline: nothing is sent, but the queue is kept and a check is still scheduled.
    // That is how pushes queued for an offline user go out after they come online.
    const uint64_t connection = login()->OnlineConnectionOf(user_id);
    std::vector<std::string> bodies;
    {
      std::lock_guard<std::mutex> hold(lock());
      PushQueue& queue = queues_[user_id];
      if (connection != 0 && !queue.held) {
        const Clock::time_point now = Clock::now();
        // Without pipelining, the first push awaiting acknowledgement stops the walk. With A
        // needing none and B and C needing one, the first call sends A, drops it, sends B and
        // stops; C goes out after B is acknowledged. With pipelining all three go out in one call.
        for (auto it = queue.items.begin(); it != queue.items.end();) {
          // With a delay of 200 ms, a push sent at 0 is passed over at 150 and sent again from 200
          // on. One that was never sent is due at once.
          const bool due =
              it->sendings == 0 || now - it->last_sent >= redelivery_delay_;
          // Such a push stays in the queue for one delay after its only sending, so an
          // acknowledgement can still match it. Then it makes way for the next.
          if (due && it->once && it->sendings != 0) {
            // Not acknowledged: left to synchronisation.
            it = queue.items.erase(it);
            continue;
          }
          if (!due) {
            if (!pipelined_)
              break;
            ++it;
            continue;
          }
          SendLocked(user_id, connection, &queue, &*it, &bodies);
          // Nothing will acknowledge it, so it leaves the queue as soon as it has been sent, or
          // lost by LoseNextPushes, and does not stop the pushes behind it.
          if (it->no_ack) {
            it = queue.items.erase(it);
            continue;
          }
          if (!pipelined_)
            break;
          ++it;
        }
      }
      ScheduleCheckLocked(user_id, &queue);
      NotifyLocked();
    }
    // The bodies are gathered under the lock and sent after it is released, in the order in which
    // SendLocked recorded them.
    for (const std::string& body : bodies)
      service()->SendPush(connection, kMessagePushCommand, body);
  }

  void Release(const std::string& user_id, bool reversed) {
    const uint64_t connection = login()->OnlineConnectionOf(user_id);
    std::vector<std::string> bodies;
    {
      std::lock_guard<std::mutex> hold(lock());
      PushQueue& queue = queues_[user_id];
      queue.held = false;
      if (connection != 0) {
        // Pointers into the deque hold here because nothing is added or erased until the loop over
        // them is done. Everything not yet sent goes out in one burst, pipelined or not; pushes
        // sent before the hold are left to the redelivery check.
        std::vector<Outgoing*> unsent;
        for (Outgoing& push : queue.items) {
          if (push.sendings == 0)
            unsent.push_back(&push);
        }
        // Only the order of sending is turned round: held pushes 1, 2, 3 go out as 3, 2, 1, but
        // stay in the queue as 1, 2, 3 and are sent again in that order.
        if (reversed)
          std::reverse(unsent.begin(), unsent.end());
        for (Outgoing* push : unsent)
          SendLocked(user_id, connection, &queue, push, &bodies);
        // Each push that needs no acknowledgement has just been sent, or was lost on purpose, so
        // none of them is dropped unsent.
        queue.items.erase(
            std::remove_if(queue.items.begin(), queue.items.end(),
                           [](const Outgoing& push) { return push.no_ack; }),
            queue.items.end());
      }
      ScheduleCheckLocked(user_id, &queue);
      NotifyLocked();
    }
    for (const std::string& body : bodies)
      service()->SendPush(connection, kMessagePushCommand, body);
  }

  void TakeAck(const std::string& user_id,
               uint64_t connection_id,
               const std::string& session) {
    Ack ack{user_id, connection_id, session, false};
    {
      std::lock_guard<std::mutex> hold(lock());
      PushQueue& queue = queues_[user_id];
      // Only this user's own queue is searched. A second acknowledgement of the same session finds
      // the push already gone and is recorded with matched false, as is one for another user's
      // session.
      ack.matched = std::any_of(
          queue.items.begin(), queue.items.end(),
          [&session](const Outgoing& push) { return push.session == session; });
    }
    std::function<void(const Ack&)> hook;
    {
      std::lock_guard<std::mutex> hold(lock());
      // Run without the lock, so the hook may call the service. The push is still in the queue at
      // this point and counts in UnacknowledgedPushes until the hook has returned.
      hook = ack_hook_;
    }
    if (hook)
      hook(ack);
    std::lock_guard<std::mutex> hold(lock());
    PushQueue& queue = queues_[user_id];
    queue.items.erase(
        std::remove_if(
            queue.items.begin(), queue.items.end(),
            [&session](const Outgoing& push) { return push.session == session; }),
        queue.items.end());
    acks_.push_back(ack);
    NotifyLocked();
  }

  // ---- Scripting and queries ----

  void SetRedeliveryDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> hold(lock());
    // Takes effect the next time a queue is looked at. A check that is already posted keeps the
    // time it was posted with.
    redelivery_delay_ = delay;
  }
  void DuplicateNextPushes(const std::string& user_id, int count) {
    std::lock_guard<std::mutex> hold(lock());
    // Counts add up: asking for 2 and then 3 leaves 5 pushes to duplicate. Only the first sending
    // of a push uses one up.
    queues_[user_id].duplicate_next += count;
  }
  void LoseNextPushes(const std::string& user_id, int count) {
    std::lock_guard<std::mutex> hold(lock());
    queues_[user_id].lose_next += count;
  }
  void HoldPushes(const std::string& user_id) {
    std::lock_guard<std::mutex> hold(lock());
    // Stops redelivery as well as first sendings, until Release. Pushes can still be queued and
    // acknowledged meanwhile.
    queues_[user_id].held = true;
  }
  void SetPipelined(bool pipelined) {
    std::lock_guard<std::mutex> hold(lock());
    pipelined_ = pipelined;
  }
  void SetAckHook(std::function<void(const Ack&)> hook) {
    std::lock_guard<std::mutex> hold(lock());
    ack_hook_ = std::move(hook);
  }
  void AddKeptHook(KeptHook hook) {
    std::lock_guard<std::mutex> hold(lock());
    kept_hooks_.push_back(std::move(hook));
  }
  void SetC2CPushesLeftToSynchronization(bool left) {
    std::lock_guard<std::mutex> hold(lock());
    c2c_left_to_synchronization_ = left;
  }
  void SetChangeHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(lock());
    // The hook runs inside NotifyLocked with the lock held, so it must not call a method that
    // takes the lock; it would wait for itself.
    change_hook_ = std::move(hook);
  }

  std::vector<StoredMessage> C2CMessagesOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<StoredMessage> found;
    for (uint64_t order : OrdersOf(c2c_orders_, user_id)) {
      const StoredMessage& kept = ReadLocked(order);
      // Messages this user deleted are left out here, on reading. The index and the store still
      // hold them.
      if (kept.deleted_for.count(user_id) == 0)
        found.push_back(kept);
    }
    return found;
  }

  std::vector<StoredMessage> GroupMessagesOf(const std::string& group_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<StoredMessage> found;
    for (uint64_t order : OrdersOf(group_orders_, group_id))
      found.push_back(ReadLocked(order));
    return found;
  }

  std::optional<StoredMessage> FindC2CMessage(const std::string& sender,
                                              const std::string& receiver,
                                              uint32_t sequence,
                                              uint32_t random) const {
    std::lock_guard<std::mutex> hold(lock());
    // The pair is not unique across senders, so the candidates are narrowed down by both users.
    // The earliest kept match wins.
    for (uint64_t order : C2COrdersNumberedLocked(sequence, random)) {
      const StoredMessage& kept = ReadLocked(order);
      if (kept.sender == sender && kept.receiver == receiver)
        return kept;
    }
    return std::nullopt;
  }

  std::optional<StoredMessage> FindGroupMessage(const std::string& group_id,
                                                uint32_t sequence) const {
    std::lock_guard<std::mutex> hold(lock());
    const Orders& orders = GroupOrdersNumberedLocked(group_id, sequence);
    if (orders.empty())
      return std::nullopt;
    return ReadLocked(orders.front());
  }

  std::optional<StoredMessage> FindMessage(
      const std::function<bool(const StoredMessage&)>& match) const {
    std::lock_guard<std::mutex> hold(lock());
    // Walks the whole store from the oldest message on. The match function runs with the lock
    // held, so it must not call back into the service. The result is a copy, as a reference could
    // dangle once the store grows.
    for (const StoredMessage& kept : messages_) {
      ++messages_read_;
      if (match(kept))
        return kept;
    }
    return std::nullopt;
  }

  std::map<uint64_t, StoredMessage> MessagesByOrder(
      const std::set<uint64_t>& orders) const {
    std::lock_guard<std::mutex> hold(lock());
    std::map<uint64_t, StoredMessage> found;
    for (uint64_t order : orders) {
      // Order 0 and orders past the end are left out of the result without an error, so a caller
      // has to compare the keys with what it asked for.
      if (!IsKeptLocked(order))
        continue;
      ++messages_read_by_order_;
      found.emplace(order, ReadLocked(order));
    }
    return found;
  }

  size_t MessagesReadByOrder() const {
    std::lock_guard<std::mutex> hold(lock());
    return messages_read_by_order_;
  }

  size_t MessagesRead() const {
    std::lock_guard<std::mutex> hold(lock());
    return messages_read_;
  }

  bool MarkRevoked(uint64_t order, uint32_t revoke_time) {
    std::lock_guard<std::mutex> hold(lock());
    if (!IsKeptLocked(order))
      return false;
    StoredMessage& kept = AtLocked(order);
    // The first revocation counts. Revoking at 100 and again at 200 leaves the time at 100 and
    // returns true both times; false means only that no such message is kept.
    if (!kept.revoked) {
      kept.revoked = true;
      kept.revoke_time = revoke_time;
      NotifyLocked();
    }
    return true;
  }

  std::optional<std::string> RelayListOf(const std::string& pb_key) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = relay_lists_.find(pb_key);
    if (it == relay_lists_.end())
      return std::nullopt;
    return it->second;
  }

  std::vector<SentPush> pushes() const {
    std::lock_guard<std::mutex> hold(lock());
    return pushes_;
  }
  std::vector<Ack> acks() const {
    std::lock_guard<std::mutex> hold(lock());
    return acks_;
  }
  size_t UnacknowledgedPushes(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = queues_.find(user_id);
    // Counts what waits in the queue, including pushes that are held or have not been sent yet. A
    // user without a queue has 0, and asking does not create one.
    return it == queues_.end() ? 0 : it->second.items.size();
  }

  std::vector<MessageRecord> UnacknowledgedPushRecords(
      const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<MessageRecord> records;
    auto it = queues_.find(user_id);
    if (it != queues_.end()) {
      for (const Outgoing& push : it->second.items)
        records.push_back(push.record);
    }
    return records;
  }

 private:
  struct Outgoing {
    std::string session;
    std::string body;
    MessageRecord record;
    bool no_ack = false;
    // Sent at most once (SetC2CPushesLeftToSynchronization).
    bool once = false;
    // Counts the sendings made so far, a lost one included. 0 marks a push that has never gone
    // out, which Pump and Release rely on.
    int sendings = 0;
    // Read from a steady clock, so a change of the system time neither hurries nor delays a
    // redelivery. It means nothing while sendings is 0.
    Clock::time_point last_sent;
  };

  struct PushQueue {
    std::deque<Outgoing> items;
    bool held = false;
    int duplicate_next = 0;
    int lose_next = 0;
    // True while a check is posted and has not run yet, so that a queue has at most one check
    // waiting.
    bool check_scheduled = false;
  };

  // ---- The store and its indexes (with the lock held) ----

  using Orders = std::vector<uint64_t>;

  // Keeps |kept| under the next order, and files it under its users or
  // group and under the numbers that name it.
  void StoreLocked(StoredMessage* kept) {
    // Orders start at 1, which leaves 0 free to mean not kept. It is set before the copy below, so
    // the caller's message and the stored one both carry it.
    kept->order = messages_.size() + 1;
    messages_.push_back(*kept);
    if (kept->group_id.empty()) {
      c2c_orders_[kept->sender].push_back(kept->order);
      // A message to oneself would otherwise be listed twice in that user's history.
      if (kept->receiver != kept->sender)
        c2c_orders_[kept->receiver].push_back(kept->order);
      c2c_numbered_[{kept->sequence, kept->random}].push_back(kept->order);
    } else {
      group_orders_[kept->group_id].push_back(kept->order);
      group_numbered_[{kept->group_id, kept->sequence}].push_back(kept->order);
    }
  }

  bool IsKeptLocked(uint64_t order) const {
    return order != 0 && order <= messages_.size();
  }
  // The order must have passed IsKeptLocked or come from an index. The reference is good only
  // until the next message is stored, since the vector may move, so it must not outlive the lock.
  StoredMessage& AtLocked(uint64_t order) {
    ++messages_read_;
    return messages_[order - 1];
  }
  const StoredMessage& ReadLocked(uint64_t order) const {
    ++messages_read_;
    return messages_[order - 1];
  }

  template <typename Key>
  static const Orders& OrdersOf(const std::map<Key, Orders>& index,
                                const typename std::map<Key, Orders>::key_type& key) {
    // Lets callers loop over the result without a test for a missing key. The reference points at
    // the stored list or at this empty one, never at the key, so a temporary key is fine.
    static const Orders kNone;
    auto it = index.find(key);
    return it == index.end() ? kNone : it->second;
  }
  // The one-to-one messages of |sequence| and |random|, in order, whoever
  // sent them.
  const Orders& C2COrdersNumberedLocked(uint32_t sequence,
                                        uint32_t random) const {
    return OrdersOf(c2c_numbered_, std::make_pair(sequence, random));
  }
  // The group's messages of |sequence|, in order.
  const Orders& GroupOrdersNumberedLocked(const std::string& group_id,
                                          uint32_t sequence) const {
    return OrdersOf(group_numbered_, std::make_pair(group_id, sequence));
  }

  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    // The reply types differ in shape: sends and deletes carry a result head, the relay replies
    // hold code and text directly. A new command that is to answer with a code needs a branch
    // here, or its body comes out empty.
    if (command == kC2CSendCommand)
      return ResultBody<jov::standin::C2CSendReply>(code, text);
    if (command == kGroupSendCommand)
      return ResultBody<jov::standin::GroupSendReply>(code, text);
    if (command == kRelaySaveCommand) {
      jov::standin::RelaySaveReply reply;
      // The relay replies hold the code unsigned, so a negative one wraps round: -1 becomes
      // 4294967295.
      reply.set_code(static_cast<uint32_t>(code));
      reply.set_message(text);
      return reply.SerializeAsString();
    }
    if (command == kC2CMessageDeleteCommand || command == kGroupMessageDeleteCommand)
      return ResultBody<jov::standin::MessageDeleteReply>(code, text);
    if (command == kRelayGetCommand) {
      jov::standin::RelayGetReply reply;
      reply.set_code(static_cast<uint32_t>(code));
      reply.set_message(text);
      return reply.SerializeAsString();
    }
    return std::string();
  }

  // With the lock held: wakes WaitUntil and runs the change hook.
  void NotifyLocked() {
    ChangedLocked();
    if (change_hook_)
      change_hook_();
  }

  std::shared_ptr<Core> Self() {
    return std::static_pointer_cast<Core>(shared_from_this());
  }

  uint32_t Draw() {
    uint32_t value = 0;
    // Zero is drawn again because the routing fields use it for not set. The generator is shared,
    // so callers hold the lock.
    while (value == 0)
      value = static_cast<uint32_t>(random_());
    return value;
  }

  void SendLocked(const std::string& user_id,
                  uint64_t connection,
                  PushQueue* queue,
                  Outgoing* push,
                  std::vector<std::string>* bodies) {
    // A lost push is marked as sent but gives no body and no entry in pushes_. It is then
    // redelivered like one whose acknowledgement never came, and that sending is recorded with
    // number 2. Losing comes before duplicating: with one of each asked for, the first new push is
    // lost and the second is sent twice.
    if (push->sendings == 0 && queue->lose_next > 0) {
      --queue->lose_next;
      ++push->sendings;
      push->last_sent = Clock::now();
      return;
    }
    int times = 1;
    if (push->sendings == 0 && queue->duplicate_next > 0) {
      --queue->duplicate_next;
      times = 2;
    }
    for (int i = 0; i < times; ++i) {
      ++push->sendings;
      push->last_sent = Clock::now();
      // A duplicated push is recorded twice, with sending numbers 1 and 2 and the same session,
      // and one acknowledgement removes it.
      bodies->push_back(push->body);
      pushes_.push_back(
          SentPush{user_id, connection, push->session, push->record,
                   push->sendings});
    }
  }

  // While pushes wait, the queue is looked at again after the redelivery
  // delay.
  void ScheduleCheckLocked(const std::string& user_id, PushQueue* queue) {
    // A single check serves the whole queue, so a redelivery can come later than the delay. With
    // 200 ms, A sent at 0 and B at 100, the check at 200 finds B not due and the next one, at 400,
    // sends it again.
    if (queue->items.empty() || queue->check_scheduled)
      return;
    queue->check_scheduled = true;
    std::weak_ptr<Core> weak = Self();
    service()->Post(
        [weak, user_id] {
          std::shared_ptr<Core> core = weak.lock();
          if (!core)
            return;
          {
            std::lock_guard<std::mutex> hold(core->lock());
            // Cleared before Pump runs, since Pump ends by scheduling the next check and would
            // otherwise find one still marked as waiting; redelivery would stop.
            core->queues_[user_id].check_scheduled = false;
          }
          core->Pump(user_id);
        },
        redelivery_delay_);
  }

  // A client sends a message again, as the same request, when the answer
  // to the first copy is late or lost. A message of a sender is named by
  // the sender, the client's time and the random the client drew (the
  // parts of its message id), so a copy with the same three is the same
  // message: it is kept and routed once, and every copy is answered as the
  // first was.
  struct SendKey {
    std::string sender;
    uint32_t client_time = 0;
    uint32_t random = 0;
    // Compares the three parts in turn, which gives the map a strict order in which keys are equal
    // only when all three are.
    bool operator<(const SendKey& other) const {
      return std::tie(sender, client_time, random) <
             std::tie(other.sender, other.client_time, other.random);
    }
  };
  struct FirstAnswer {
    uint32_t sequence = 0;
    uint32_t server_time = 0;
  };
  using SentMessages = std::map<SendKey, FirstAnswer>;

  // Nothing for a record without the client's random (the service draws
  // one): such copies cannot be told apart.
  static std::optional<SendKey> SendKeyOf(const std::string& sender,
                                          const MessageRecord& record) {
    const jov::standin::RoutingHead& routing = record.head().routing();
    if (routing.random() == 0)
      return std::nullopt;
    return SendKey{sender, routing.client_time(), routing.random()};
  }

  std::optional<FirstAnswer> FirstAnswerOf(const std::optional<SendKey>& key,
                                           const SentMessages& sent) const {
    if (!key)
      return std::nullopt;
    // Takes the lock for itself, so it must be called without it, as must Remember.
    std::lock_guard<std::mutex> hold(lock());
    auto it = sent.find(*key);
    if (it == sent.end())
      return std::nullopt;
    return it->second;
  }

  void Remember(const std::optional<SendKey>& key,
                const FirstAnswer& answer,
                SentMessages* sent) {
    if (!key)
      return;
    std::lock_guard<std::mutex> hold(lock());
    // emplace leaves an entry that is already there as it is, so the first answer stands.
    sent->emplace(*key, answer);
  }

  // May be null, in which case group sends and group deletes are refused as group not found. Not
  // owned here.
  GroupMembership* const groups_;
  std::mt19937 random_;
  // Sends answered so far, one-to-one and group.
  SentMessages c2c_sent_;
  SentMessages group_sent_;
  // Everything kept, in order: the message of order n at n - 1. Each
  // lookup and delete finds its messages through the indexes below, at a
  // cost that does not grow with the store.
  std::vector<StoredMessage> messages_;
  // The orders of each user's one-to-one messages, sent or received.
  std::map<std::string, Orders> c2c_orders_;
  // The orders of each group's messages.
  std::map<std::string, Orders> group_orders_;
  // One-to-one messages by sequence and random; group messages by group and
  // sequence.
  std::map<std::pair<uint32_t, uint32_t>, Orders> c2c_numbered_;
  std::map<std::pair<std::string, uint32_t>, Orders> group_numbered_;
  // Kept messages the lookups by order have read; kept messages every
  // lookup and delete has read.
  mutable size_t messages_read_by_order_ = 0;
  mutable size_t messages_read_ = 0;
  // From the key handed out by kRelaySaveCommand to the list as it was sent. Entries are not
  // removed.
  std::map<std::string, std::string> relay_lists_;
  uint64_t next_relay_ = 1;
  uint64_t next_session_ = 1;
  std::map<std::string, PushQueue> queues_;
  bool pipelined_ = false;
  std::chrono::milliseconds redelivery_delay_ = kDefaultRedeliveryDelay;
  std::function<void(const Ack&)> ack_hook_;
  std::function<void()> change_hook_;
  std::vector<KeptHook> kept_hooks_;
  bool c2c_left_to_synchronization_ = false;
  // One entry for each body handed to the connection, repeats included, so it can be longer than
  // the number of pushes queued.
  std::vector<SentPush> pushes_;
  std::vector<Ack> acks_;
};

// ---- MessageService ----

MessageService::MessageService(StandInService* service,
                               LoginService* login,
                               GroupMembership* groups)
    : core_(std::make_shared<Core>(service, login, groups)) {
  // Needs core_ to be set already, so it cannot move into the constructor of Core.
  core_->Install();
}

MessageService::~MessageService() = default;

MessageService::StoredMessage MessageService::SendC2CAs(
    const std::string& from,
    const std::string& to,
    jov::standin::MessageRecord record) {
  // Goes straight to KeepC2C, past the check for repeated sends, so two calls with the same record
  // keep two messages. The 0 is no connection, so a sender who is online gets a copy. A message
  // too large comes back as a default StoredMessage.
  std::optional<StoredMessage> kept =
      core_->KeepC2C(from, to, std::move(record), 0);
  return kept ? *kept : StoredMessage();
}

std::optional<MessageService::StoredMessage> MessageService::SendGroupAs(
    const std::string& from,
    const std::string& group_id,
    jov::standin::MessageRecord record) {
  // Required by KeepGroup but not passed on: the caller sees only that nothing was kept, not why.
  int32_t refusal = 0;
  return core_->KeepGroup(from, group_id, std::move(record), &refusal);
}

std::string MessageService::PushTo(const std::string& user_id,
                                   const jov::standin::MessageRecord& record,
                                   const PushOptions& options) {
  // Pushes without storing anything or telling the kept hooks. An empty string means that the push
  // was not queued.
  return core_->Queue(user_id, record, options);
}

void MessageService::PushRawBody(const std::string& user_id,
                                 const std::string& body) {
  StandInService* service = core_->service();
  LoginService* login = core_->login();
  // Bypasses the queue: the body gets no session, is not recorded in pushes_, is not sent again
  // and is dropped if the user is offline when the task runs. The task holds plain pointers, so
  // the service and the login service have to outlive it.
  service->Post([service, login, user_id, body] {
    const uint64_t connection = login->OnlineConnectionOf(user_id);
    if (connection != 0)
      service->SendPush(connection, kMessagePushCommand, body);
  });
}

void MessageService::SetRedeliveryDelay(std::chrono::milliseconds delay) {
  core_->SetRedeliveryDelay(delay);
}

void MessageService::DuplicateNextPushes(const std::string& user_id,
                                         int count) {
  core_->DuplicateNextPushes(user_id, count);
}

void MessageService::LoseNextPushes(const std::string& user_id, int count) {
  core_->LoseNextPushes(user_id, count);
}

void MessageService::HoldPushes(const std::string& user_id) {
  core_->HoldPushes(user_id);
}

void MessageService::ReleasePushes(const std::string& user_id, bool reversed) {
  // Release sends, so it runs on the service thread. The hold is therefore still in place when
  // this returns, and ends when the task runs.
  std::weak_ptr<Core> weak = core_;
  core_->service()->Post([weak, user_id, reversed] {
    if (std::shared_ptr<Core> core = weak.lock())
      core->Release(user_id, reversed);
  });
}

void MessageService::SetPipelined(bool pipelined) {
  core_->SetPipelined(pipelined);
}

void MessageService::SetAckHook(std::function<void(const Ack&)> hook) {
  core_->SetAckHook(std::move(hook));
}

void MessageService::AddKeptHook(KeptHook hook) {
  core_->AddKeptHook(std::move(hook));
}

void MessageService::SetC2CPushesLeftToSynchronization(bool left) {
  core_->SetC2CPushesLeftToSynchronization(left);
}

void MessageService::SetChangeHook(std::function<void()> hook) {
  core_->SetChangeHook(std::move(hook));
}

void MessageService::Script(const std::string& command,
                            const ScriptedAnswer& answer,
                            int count) {
  core_->Script(command, answer, count);
}

std::vector<MessageService::StoredMessage> MessageService::C2CMessagesOf(
    const std::string& user_id) const {
  return core_->C2CMessagesOf(user_id);
}

std::vector<MessageService::StoredMessage> MessageService::GroupMessagesOf(
    const std::string& group_id) const {
  return core_->GroupMessagesOf(group_id);
}

std::optional<std::string> MessageService::RelayListOf(
    const std::string& pb_key) const {
  return core_->RelayListOf(pb_key);
}

std::optional<MessageService::StoredMessage> MessageService::FindC2CMessage(
    const std::string& sender,
    const std::string& receiver,
    uint32_t sequence,
    uint32_t random) const {
  return core_->FindC2CMessage(sender, receiver, sequence, random);
}

std::optional<MessageService::StoredMessage> MessageService::FindGroupMessage(
    const std::string& group_id,
    uint32_t sequence) const {
  return core_->FindGroupMessage(group_id, sequence);
}

std::optional<MessageService::StoredMessage> MessageService::FindMessage(
    const std::function<bool(const StoredMessage&)>& match) const {
  return core_->FindMessage(match);
}

std::map<uint64_t, MessageService::StoredMessage>
MessageService::MessagesByOrder(const std::set<uint64_t>& orders) const {
  return core_->MessagesByOrder(orders);
}

size_t MessageService::MessagesReadByOrder() const {
  return core_->MessagesReadByOrder();
}

size_t MessageService::MessagesRead() const {
  return core_->MessagesRead();
}

bool MessageService::MarkRevoked(uint64_t order, uint32_t revoke_time) {
  return core_->MarkRevoked(order, revoke_time);
}

std::vector<MessageService::SentPush> MessageService::pushes() const {
  return core_->pushes();
}

std::vector<MessageService::Ack> MessageService::acks() const {
  return core_->acks();
}

size_t MessageService::UnacknowledgedPushes(const std::string& user_id) const {
  return core_->UnacknowledgedPushes(user_id);
}

std::vector<jov::standin::MessageRecord>
MessageService::UnacknowledgedPushRecords(const std::string& user_id) const {
  return core_->UnacknowledgedPushRecords(user_id);
}

bool MessageService::WaitUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
