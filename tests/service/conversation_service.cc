/*
 * Keeps a conversation list for each user, serves it in pages, applies pins and deletes to it, and
 * tells the user's other device about them. Messages and read positions arrive through the public
 * methods or through the hooks that FollowMessages and FollowReads set. Messages, pins and unpins
 * give an entry a new stamp from one counter, and a page returns the entries stamped after the
 * client's timestamp, so the stamp is both sort order and sync position. One lock guards the
 * lists, the counter, the settings and the logs; it is released before replies and notices go out.
 */
#include "tests/service/conversation_service.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "conversation.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

constexpr uint32_t kC2C = 1;
constexpr uint32_t kGroup = 2;
// A pin request with any other operation value is treated as an unpin.
constexpr uint64_t kPinOperation = 1;
constexpr uint64_t kC2CRevokedFlag = 0x8;
constexpr uint64_t kGroupRevokedFlag = 0x2;
// Conversation notice operations.
constexpr uint32_t kNoticeDeleted = 1;
constexpr uint32_t kNoticePinned = 2;
constexpr uint32_t kNoticeUnpinned = 3;

// The prefix keeps a user and a group with the same id apart: "x" becomes "c2c_x" or "group_x".
// Every type but kC2C gets the group prefix, so callers must rule out unknown types first, as
// Change does.
std::string KeyOf(uint32_t type, const std::string& id) {
  return (type == kC2C ? "c2c_" : "group_") + id;
}

}  // namespace

class ConversationService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  void Install();

  // |from_user|: |user_id| sent the message.
  void Touch(const std::string& user_id,
             uint32_t type,
             const std::string& id,
             uint64_t peer_tiny_id,
             const std::string& group_name,
             bool from_user,
             const MessageRecord& record) {
    std::lock_guard<std::mutex> hold(lock());
    // The first message creates the entry; later ones update it in place, so its pin and read
    // position survive.
    ConversationListEntry& entry = lists_[user_id][KeyOf(type, id)];
    entry.type = type;
    if (type == kC2C) {
      entry.peer_user_id = id;
      entry.peer_tiny_id = peer_tiny_id;
    } else {
      entry.group_id = id;
      // A message without a group name must not wipe the name learned from an earlier one.
      if (!group_name.empty())
        entry.group_name = group_name;
    }
    entry.last_message = record;
    entry.last_message_revoked = false;
    // The user's own messages become the last message but never count as unread.
    if (!from_user) {
      // Positions are server times in one-to-one conversations and sequence numbers in groups.
      // Read must be given the same kind, because Recount compares the two directly.
      const auto& routing = record.head().routing();
      entry.received.push_back(type == kC2C ? routing.server_time()
                                            : routing.group_sequence());
      Recount(&entry);
    }
    // The new stamp moves the conversation past every timestamp handed out so far, so the user's
    // next page request returns it again.
    entry.stamp = ++counter_;
    ChangedLocked();
  }

  // |user_id| has read the conversation up to |position|.
  void Read(const std::string& user_id,
            uint32_t type,
            const std::string& id,
            uint64_t position) {
    std::lock_guard<std::mutex> hold(lock());
    auto list = lists_.find(user_id);
    // A read of an unknown conversation is dropped, not remembered: a message that arrives later
    // counts as unread even if its position is lower.
    if (list == lists_.end())
      return;
    auto it = list->second.find(KeyOf(type, id));
    if (it == list->second.end())
      return;
    // A late or repeated report with a smaller position cannot make read messages unread again.
    it->second.read_position = std::max(it->second.read_position, position);
    // The stamp stays as it is, so reading alone neither reorders the list nor brings the
    // conversation back in a page.
    Recount(&it->second);
    ChangedLocked();
  }

  // A routed one-to-one message: the conversation of each party with the
  // other; a group message: the group's conversation of every member.
  void RouteC2C(const std::string& sender,
                const std::string& receiver,
                const MessageRecord& record) {
    // The tiny ids are looked up before Touch takes the lock. The two calls lock separately, so
    // another thread may see one party's list updated before the other's. When someone writes to
    // themselves, both calls reach the same entry and the second one counts the message as unread.
    Touch(sender, kC2C, receiver, login()->TinyIdOf(receiver), std::string(),
          true, record);
    Touch(receiver, kC2C, sender, login()->TinyIdOf(sender), std::string(),
          false, record);
  }
  void RouteGroup(const std::string& group_id,
                  const std::string& group_name,
                  const std::vector<std::string>& members,
                  const MessageRecord& record) {
    // The sender is told apart by the user id in the record's head. Only users in |members| are
    // touched, so a sender missing from it gets no entry.
    const std::string& sender = record.head().information().sender_user_id();
    for (const std::string& member : members)
      Touch(member, kGroup, group_id, 0, group_name, member == sender, record);
  }

  std::vector<ConversationListEntry> ListOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<ConversationListEntry> list;
    auto it = lists_.find(user_id);
    if (it != lists_.end()) {
      for (const auto& entry : it->second)
        list.push_back(entry.second);
    }
    // Newest first. No two entries share a stamp, so the order does not depend on the sort being
    // stable.
    std::sort(list.begin(), list.end(),
              [](const ConversationListEntry& a,
                 const ConversationListEntry& b) { return a.stamp > b.stamp; });
    return list;
  }

  // The state's lock, for the service's own accessors.
  std::mutex& state_lock() const { return lock(); }

  // These fields are public for the outer class, which must hold state_lock() whenever it touches
  // them.
  size_t page_size = 20;
  NoticeSink sink;
  std::vector<ConversationChange> changes;
  std::vector<uint64_t> page_requests;

 protected:
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    jov::standin::ConversationResultReply reply;
    // The step through uint32_t prevents sign extension: -1 is sent as 4294967295, not as the
    // largest 64-bit value.
    reply.set_code(static_cast<uint64_t>(static_cast<uint32_t>(code)));
    reply.set_message(text);
    return reply.SerializeAsString();
  }

 private:
  void AnswerPage(const LoginService::TicketHolder& holder,
                  uint64_t timestamp,
                  Responder& responder);
  // Counts afresh from all received positions, so arrival order does not matter. With 5, 6 and 7
  // received and a read position of 6, unread is 1. The caller holds the lock.
  static void Recount(ConversationListEntry* entry) {
    entry->unread = std::count_if(
        entry->received.begin(), entry->received.end(),
        [entry](uint64_t position) { return position > entry->read_position; });
  }

  // Pins, unpins or deletes; the notice entry of the conversation, or
  // nothing when there is no such conversation.
  void Change(const LoginService::TicketHolder& holder,
              const std::string& operation,
              uint32_t type,
              uint64_t peer_tiny_id,
              const std::string& group_id,
              bool clear_cloud,
              jov::standin::ConversationList* notice_list);
  void Notify(const LoginService::TicketHolder& holder,
              uint64_t connection_id,
              uint32_t operation,
              const jov::standin::ConversationList& list);

  // By user, then by conversation key.
  std::map<std::string, std::map<std::string, ConversationListEntry>> lists_;
  // The next timestamps handed out for pages that were not the last.
  std::map<std::string, std::set<uint64_t>> continuations_;
  // One counter serves all users and only grows, so stamps are unique across lists. The first one
  // given is 1001, which means a request with timestamp 0 sees every entry.
  uint64_t counter_ = 1000;
};

void ConversationService::Core::Install() {
  Register(
      kConversationPageCommand,
      [this](const Request& request, const LoginService::TicketHolder&) {
        jov::standin::ConversationPageRequest body;
        if (!body.ParseFromString(request.body))
          return false;
        std::lock_guard<std::mutex> hold(lock());
        page_requests.push_back(body.timestamp());
        ChangedLocked();
        return true;
      },
      [this](const Request& request, Responder& responder,
             const LoginService::TicketHolder& holder) {
        jov::standin::ConversationPageRequest body;
        // The result is not checked here; this relies on the first callback having refused bodies
        // that do not parse. The pin and delete handlers below do the same.
        body.ParseFromString(request.body);
        AnswerPage(holder, body.timestamp(), responder);
      });
  Register(
      kConversationPinCommand,
      [](const Request& request, const LoginService::TicketHolder&) {
        jov::standin::PinRequest body;
        return body.ParseFromString(request.body);
      },
      [this](const Request& request, Responder& responder,
             const LoginService::TicketHolder& holder) {
        jov::standin::PinRequest body;
        body.ParseFromString(request.body);
        const bool pin = body.operation() == kPinOperation;
        // Collects one entry per applied item, so a request with several items leads to a single
        // notice. Each Change takes the lock by itself; the items are not applied as one step.
        jov::standin::ConversationList notice;
        for (const jov::standin::PinItem& item : body.items()) {
          Change(holder, pin ? "pin" : "unpin",
                 static_cast<uint32_t>(item.type()), item.peer_tiny_id(),
                 item.group_id(), false, &notice);
        }
        jov::standin::ConversationResultReply reply;
        reply.set_code(0);
        // The asking client is answered before the notice is pushed.
        responder.Reply(reply.SerializeAsString());
        Notify(holder, responder.connection_id(),
               pin ? kNoticePinned : kNoticeUnpinned, notice);
      });
  Register(
      kConversationDeleteCommand,
      [](const Request& request, const LoginService::TicketHolder&) {
        jov::standin::DeleteConversationRequest body;
        return body.ParseFromString(request.body);
      },
      [this](const Request& request, Responder& responder,
             const LoginService::TicketHolder& holder) {
        jov::standin::DeleteConversationRequest body;
        body.ParseFromString(request.body);
        jov::standin::ConversationList notice;
        Change(holder, "delete", static_cast<uint32_t>(body.type()),
               body.peer_tiny_id(), body.group_id(), body.clear_cloud() == 1,
               &notice);
        jov::standin::ConversationResultReply reply;
        reply.set_code(0);
        responder.Reply(reply.SerializeAsString());
        Notify(holder, responder.connection_id(), kNoticeDeleted, notice);
      });
}

void ConversationService::Core::AnswerPage(
    const LoginService::TicketHolder& holder,
    uint64_t timestamp,
    Responder& responder) {
  jov::standin::ConversationPageReply reply;
  {
    std::lock_guard<std::mutex> hold(lock());
    std::set<uint64_t>& continuations = continuations_[holder.user_id];
    // A timestamp handed out with an unfinished page marks the request as its follow-up; any other
    // value starts a new round. It is erased on use, so sending the same one again starts over,
    // pinned entries included.
    const bool first_page = continuations.count(timestamp) == 0;
    continuations.erase(timestamp);
    std::vector<const ConversationListEntry*> pinned;
    std::vector<const ConversationListEntry*> changed;
    for (const auto& [key, entry] : lists_[holder.user_id]) {
      // A pinned entry that also changed goes only into |changed|, so no conversation is listed
      // twice. Unchanged pinned ones are added to the first page alone.
      if (entry.stamp > timestamp)
        changed.push_back(&entry);
      else if (first_page && entry.pinned)
        pinned.push_back(&entry);
    }
    auto by_stamp = [](const ConversationListEntry* a,
                       const ConversationListEntry* b) {
      return a->stamp < b->stamp;
    };
    // Oldest first, the reverse of ListOf: the last item of a cut page then carries the highest
    // stamp sent, and the next page can continue from it.
    std::sort(pinned.begin(), pinned.end(), by_stamp);
    std::sort(changed.begin(), changed.end(), by_stamp);
    std::vector<const ConversationListEntry*> all = pinned;
    all.insert(all.end(), changed.begin(), changed.end());
    const bool finished = all.size() <= page_size;
    uint64_t next = timestamp;
    for (size_t i = 0; i < all.size() && i < page_size; ++i) {
      const ConversationListEntry& entry = *all[i];
      // Pinned entries have stamps at or below |timestamp| and must not move it. With 45 entries
      // stamped 1001 to 1045, pages of 20 and timestamp 0, the pages end at 1020 and 1040, and the
      // third sends the last five.
      if (entry.stamp > timestamp)
        next = std::max(next, entry.stamp);
      jov::standin::ConversationPageItem* item = reply.add_items();
      item->set_type(entry.type);
      item->set_pinned(entry.pinned ? 1 : 0);
      if (!entry.group_name.empty())
        item->set_group_name(entry.group_name);
      // The last message also identifies the conversation. An entry without one, such as a pin of
      // a conversation that had no messages, has to name its peer or group itself.
      if (entry.last_message) {
        *item->mutable_last_message() = *entry.last_message;
        if (entry.last_message_revoked) {
          item->set_flags(entry.type == kC2C ? kC2CRevokedFlag
                                             : kGroupRevokedFlag);
        }
      } else if (entry.type == kC2C) {
        item->set_peer_tiny_id(entry.peer_tiny_id);
      } else {
        item->set_group_id(entry.group_id);
      }
    }
    if (finished) {
      // The counter may be ahead of this user's newest stamp because other users share it.
      // Skipping to it is sound: every later change gets a higher stamp.
      next = std::max(timestamp, counter_);
    } else {
      continuations.insert(next);
    }
    reply.set_next_timestamp(next);
    reply.set_finished(finished ? 1 : 0);
    reply.set_code(0);
  }
  responder.Reply(reply.SerializeAsString());
}

void ConversationService::Core::Change(
    const LoginService::TicketHolder& holder,
    const std::string& operation,
    uint32_t type,
    uint64_t peer_tiny_id,
    const std::string& group_id,
    bool clear_cloud,
    jov::standin::ConversationList* notice_list) {
  std::string peer_user_id;
  // Looked up before this object's lock is taken, so the login service is not called while it is
  // held.
  if (type == kC2C)
    peer_user_id = login()->UserIdOf(peer_tiny_id);
  const std::string id = type == kC2C ? peer_user_id : group_id;
  std::lock_guard<std::mutex> hold(lock());
  ConversationChange change;
  change.user_id = holder.user_id;
  change.operation = operation;
  change.type = type;
  change.peer_user_id = peer_user_id;
  change.group_id = type == kC2C ? std::string() : group_id;
  change.clear_cloud = clear_cloud;
  // Logged before any check, so tests also see requests that change nothing. clear_cloud is only
  // recorded; it does not alter the list.
  changes.push_back(change);
  ChangedLocked();
  // An unknown type or a peer that resolves to no user id ends here, without a list change or a
  // notice entry.
  if ((type != kC2C && type != kGroup) || id.empty())
    return;
  std::map<std::string, ConversationListEntry>& list = lists_[holder.user_id];
  const std::string key = KeyOf(type, id);
  auto it = list.find(key);
  if (operation == "delete") {
    // The unread positions and the pin go with the entry, so a later message starts a fresh one.
    // Pages do not report the removal; the client's other device learns of it from the notice.
    if (it != list.end())
      list.erase(it);
  } else {
    if (it == list.end()) {
      // Unpinning an unknown conversation does nothing, while pinning one creates an entry with no
      // last message.
      if (operation != "pin")
        return;
      ConversationListEntry& entry = list[key];
      entry.type = type;
      entry.peer_user_id = peer_user_id;
      entry.peer_tiny_id = peer_tiny_id;
      entry.group_id = change.group_id;
      it = list.find(key);
    }
    it->second.pinned = operation == "pin";
    // Without a new stamp, a client already synced past this entry would not see the changed pin
    // in its next page.
    it->second.stamp = ++counter_;
  }
  jov::standin::ConversationEntry* notice = notice_list->add_conversations();
  notice->set_type(type);
  if (type == kC2C)
    notice->set_peer_tiny_id(peer_tiny_id);
  else
    notice->set_group_id(group_id);
}

void ConversationService::Core::Notify(
    const LoginService::TicketHolder& holder,
    uint64_t connection_id,
    uint32_t operation,
    const jov::standin::ConversationList& list) {
  // The sink is copied under the lock and called after its release, so it may call back into this
  // service without a deadlock.
  NoticeSink sink;
  {
    std::lock_guard<std::mutex> hold(lock());
    sink = this->sink;
  }
  if (!sink || list.conversations_size() == 0)
    return;
  // The notice is a one-to-one record from the user to themselves, hence the same ids on both
  // sides.
  C2CAddress address;
  address.sender_tiny_id = holder.tiny_id;
  address.receiver_tiny_id = holder.tiny_id;
  address.sender_user_id = holder.user_id;
  address.receiver_user_id = holder.user_id;
  RecordNumbers numbers;
  numbers.sub_type = kSubTypeConversationNotice;
  MessageRecord record = MakeC2CRecord(address, numbers);
  SetNotice(&record, kSubTypeConversationNotice,
            MakeConversationNotice(
                operation,
                std::vector<jov::standin::ConversationEntry>(
                    list.conversations().begin(), list.conversations().end())));
  sink(holder.user_id, connection_id, record);
}

ConversationService::ConversationService(StandInService* service,
                                         LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  core_->Install();
}

ConversationService::~ConversationService() = default;

void ConversationService::OnC2CMessage(const std::string& sender_user_id,
                                       const std::string& receiver_user_id,
                                       const MessageRecord& record) {
  core_->RouteC2C(sender_user_id, receiver_user_id, record);
}

// Only the conversation lists change; no message is sent to a connection. |time| also serves as
// the position for unread counting, so a read at the same time covers this text.
void ConversationService::OnC2CText(const std::string& from,
                                    const std::string& to,
                                    uint32_t time,
                                    const std::string& text) {
  LoginService* login = core_->login();
  C2CAddress address;
  address.sender_user_id = from;
  address.receiver_user_id = to;
  address.sender_tiny_id = login->TinyIdOf(from);
  address.receiver_tiny_id = login->TinyIdOf(to);
  RecordNumbers numbers;
  numbers.server_time = time;
  numbers.client_time = time;
  numbers.random = time;
  MessageRecord record = MakeC2CRecord(address, numbers);
  AddText(&record, text);
  OnC2CMessage(from, to, record);
}

void ConversationService::OnGroupMessage(
    const std::string& group_id,
    const std::string& group_name,
    const std::vector<std::string>& member_user_ids,
    const MessageRecord& record) {
  core_->RouteGroup(group_id, group_name, member_user_ids, record);
}

void ConversationService::FollowMessages(MessageService* messages) {
  std::shared_ptr<Core> core = core_;
  // The hook shares ownership of the state, so it stays usable even if this ConversationService is
  // destroyed first. An empty group id marks a one-to-one message.
  messages->AddKeptHook([core](const MessageService::StoredMessage& kept,
                               const std::vector<std::string>& members) {
    if (kept.group_id.empty()) {
      core->RouteC2C(kept.sender, kept.receiver, kept.record);
      return;
    }
    core->RouteGroup(kept.group_id,
                     kept.record.head().content().group().group_name(), members,
                     kept.record);
  });
  // The sink is held by the state it would otherwise keep alive.
  LoginService* login = core->login();
  // This replaces any sink set before. It holds plain pointers, so both services must outlive its
  // use.
  SetNoticeSink([messages, login](const std::string& user_id,
                                  uint64_t except_connection,
                                  const MessageRecord& notice) {
    // The service keeps one device of a user online: the one that asked
    // already knows.
    const uint64_t online = login->OnlineConnectionOf(user_id);
    // If connection 7 asked and is still the online one, nothing is pushed; if 9 has taken its
    // place, 9 gets the notice. Zero is treated as no device online.
    if (online != 0 && online != except_connection)
      messages->PushTo(user_id, notice);
  });
}

void ConversationService::FollowReads(ReadRevokeService* reads) {
  std::shared_ptr<Core> core = core_;
  reads->SetReadHook([core](const std::string& reader, const std::string& peer,
                            const std::string& group_id, uint64_t position) {
    // |position| is passed on unchanged, so it must be a server time for a peer and a sequence
    // number for a group, matching what Touch stored.
    if (group_id.empty())
      core->Read(reader, kC2C, peer, position);
    else
      core->Read(reader, kGroup, group_id, position);
  });
}

void ConversationService::SetPageSize(size_t size) {
  std::lock_guard<std::mutex> hold(core_->state_lock());
  // A size of 0 would never finish a non-empty list: each page would be empty and hand back the
  // same timestamp.
  core_->page_size = size == 0 ? 1 : size;
}

// An empty sink turns notices off; pins and deletes are still applied and answered.
void ConversationService::SetNoticeSink(NoticeSink sink) {
  std::lock_guard<std::mutex> hold(core_->state_lock());
  core_->sink = std::move(sink);
}

void ConversationService::Script(const std::string& command,
                                 const ScriptedAnswer& answer,
                                 int count) {
  core_->Script(command, answer, count);
}

std::vector<ConversationListEntry> ConversationService::ListOf(
    const std::string& user_id) const {
  return core_->ListOf(user_id);
}

std::vector<ConversationChange> ConversationService::changes() const {
  std::lock_guard<std::mutex> hold(core_->state_lock());
  return core_->changes;
}

std::vector<uint64_t> ConversationService::page_requests() const {
  std::lock_guard<std::mutex> hold(core_->state_lock());
  return core_->page_requests;
}

bool ConversationService::WaitUntil(const std::function<bool()>& condition,
                                    std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
