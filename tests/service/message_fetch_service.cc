#include "tests/service/message_fetch_service.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "message_fetch.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

using jov::standin::MessageRecord;
using StoredMessage = MessageService::StoredMessage;

constexpr char kLongPollingKeyPrefix[] = "lp_";
// The most messages one fetch answers, whatever it asks for.
constexpr uint64_t kMaxFetchCount = 1000;
// The result code of a one-to-one cloud fetch whose frame does not unpack or parse, or whose head
// names another user than the ticket's.
constexpr uint32_t kRefusedFrameCode = 20010;
// How a fetched message that was deleted or revoked is marked: a one-to-one
// item's flag, a group record's status mark.
constexpr uint32_t kRambleDeletedFlag = 4;
constexpr uint32_t kRambleRevokedFlag = 8;
// Synchronisation replies set this mark too: they carry bare records, with no item around them to
// hold a flag.
constexpr uint32_t kDeletedMark = 1;
constexpr uint32_t kRevokedMark = 2;

// The caller makes sure that four bytes follow |at|. The cast to uint8_t matters where char is
// signed: a byte of 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the bytes already
// shifted in. The bytes 00 00 01 02 give 258.
uint32_t ReadBigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void AppendBigEndian32(uint32_t value, std::string* out) {
  // The shift is signed so that the loop can end by going from 0 to -8; an unsigned one would wrap
  // round and never fall below 0.
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A cookie is the order of the last message a page passed, so order 42 becomes "c42". PositionOf
// reads it back, and the two must change together.
std::string CookieOf(uint64_t order) {
  return "c" + std::to_string(order);
}

// The order a cookie names; 0 for an empty or unknown one.
uint64_t PositionOf(const std::string& cookie) {
  // A lone "c" is refused here as well. Position 0 lies before every kept message, since Keep
  // drops those of order 0, so an unknown cookie starts the synchronisation from the beginning.
  if (cookie.size() < 2 || cookie[0] != 'c')
    return 0;
  uint64_t order = 0;
  for (size_t i = 1; i < cookie.size(); ++i) {
    if (cookie[i] < '0' || cookie[i] > '9')
      return 0;
    // For "c42" the value goes 0, 4, 42. One character that is not a digit, as in "c4x", voids the
    // whole cookie instead of yielding 4.
    order = order * 10 + static_cast<uint64_t>(cookie[i] - '0');
  }
  return order;
}

// The key of a message the client names in a removal.
using RemovalKey = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t>;

}  // namespace

// Both lengths come first, four bytes each, and then the head and the body. A head of 3 bytes and
// a body of 5 make a frame of 16, with the body starting at offset 11.
std::string PackRambleFrame(const std::string& head, const std::string& body) {
  std::string frame;
  AppendBigEndian32(static_cast<uint32_t>(head.size()), &frame);
  AppendBigEndian32(static_cast<uint32_t>(body.size()), &frame);
  return frame + head + body;
}

// Leaves |head| and |body| untouched when it returns false.
bool UnpackRambleFrame(const std::string& frame,
                       std::string* head,
                       std::string* body) {
  if (frame.size() < 8)
    return false;
  // Held in 64 bits so that the sum below cannot wrap: two lengths near the 32-bit limit would
  // otherwise add up to a small number and could match the frame's size.
  const uint64_t head_size = ReadBigEndian32(frame, 0);
  const uint64_t body_size = ReadBigEndian32(frame, 4);
  // The sizes must match exactly, so a frame with trailing bytes is refused just as a truncated
  // one is.
  if (8 + head_size + body_size != frame.size())
    return false;
  *head = frame.substr(8, head_size);
  *body = frame.substr(8 + head_size, body_size);
  return true;
}

// The state behind the handlers and the hook. The fields after |groups_| are guarded by lock(),
// and methods ending in Locked expect the caller to hold it. Calls to the login service, the
// message service, the group membership, the observer and the responders are made with the lock
// released; keep it so, because the hook comes in from the message service and takes this lock.
class MessageFetchService::Core : public ScriptedHandlers {
 public:
  Core(StandInService* service,
       LoginService* login,
       MessageService* messages,
       GroupMembership* groups)
      : ScriptedHandlers(service, login), messages_(messages), groups_(groups) {}

  // Each handler first counts the request through Observe and then answers. Four of them reply
  // before returning, while Poll may keep a copy of the responder and reply later.
  void Install() {
    Register(kSyncCommand, &Parses<jov::standin::SyncRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               Observe(kSyncCommand, holder.user_id);
               jov::standin::SyncRequest body;
               body.ParseFromString(request.body);
               responder.Reply(
                   SyncPage(holder.user_id, request.device_id, body.cookie()));
             });
    Register(kRemoveCommand, &Parses<jov::standin::RemoveRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               Observe(kRemoveCommand, holder.user_id);
               jov::standin::RemoveRequest body;
               body.ParseFromString(request.body);
               // The keys are recorded before the reply goes out, so a client that has seen the
               // reply no longer gets those messages from a synchronisation.
               Remove(holder.user_id, body);
               responder.Reply(
                   ResultBody<jov::standin::SyncReply>(0, std::string()));
             });
    Register(kRambleCommand, &Parses<jov::standin::RambleRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               Observe(kRambleCommand, holder.user_id);
               jov::standin::RambleRequest body;
               body.ParseFromString(request.body);
               responder.Reply(Ramble(holder, body));
             });
    Register(kGroupFetchCommand, &Parses<jov::standin::GroupFetchRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               Observe(kGroupFetchCommand, holder.user_id);
               jov::standin::GroupFetchRequest body;
               body.ParseFromString(request.body);
               responder.Reply(GroupFetch(holder.user_id, body));
             });
    Register(kLongPollingCommand, &Parses<jov::standin::LongPollingRequest>,
             [this](const Request& request, Responder& responder,
                    const LoginService::TicketHolder& holder) {
               Observe(kLongPollingCommand, holder.user_id);
               jov::standin::LongPollingRequest body;
               body.ParseFromString(request.body);
               Poll(body, responder);
             });
  }

  // ---- The truth, as MessageService keeps it ----

  void Keep(const StoredMessage& kept) {
    // One immutable copy is shared by all the lists it is filed in. Later changes to the message
    // do not show in it, which is why replies look up its present state with AsTheyAreNow.
    auto shared = std::make_shared<const StoredMessage>(kept);
    std::vector<Held> answer;
    // Online-only messages are not kept for later.
    if (kept.order == 0)
      return;
    {
      std::lock_guard<std::mutex> hold(lock());
      if (!kept.group_id.empty()) {
        // Filed before the polls are taken out, under the same lock, so that AnswerPoll finds the
        // message when it reads the group.
        groups_kept_[kept.group_id][kept.sequence] = shared;
        // Held polls of the group are answered from the service thread.
        for (auto it = held_.begin(); it != held_.end();) {
          if (it->group_id == kept.group_id) {
            answer.push_back(*it);
            it = held_.erase(it);
          } else {
            ++it;
          }
        }
      } else {
        InsertByOrder(&by_user_[kept.sender], shared);
        // A message to oneself is filed once; a second entry would make a synchronisation deliver
        // it twice.
        if (kept.receiver != kept.sender)
          InsertByOrder(&by_user_[kept.receiver], shared);
        InsertByOrder(&by_conversation_[ConversationOf(kept.sender,
                                                       kept.receiver)],
                      shared);
      }
      ChangedLocked();
    }
    for (Held& poll : answer) {
      // The task holds the core weakly, so a poll waiting in the queue does not keep it alive; if
      // the core is gone by then, the task does nothing.
      std::weak_ptr<Core> weak = Self();
      service()->Post([weak, poll] {
        if (std::shared_ptr<Core> core = weak.lock())
          core->AnswerPoll(poll);
      });
    }
  }

  // ---- Scripting and observation ----

  void SetSyncPageSize(size_t size) {
    std::lock_guard<std::mutex> hold(lock());
    // At least 1, because with a page size of 0 SyncPage would pass no message, return the same
    // cookie and never report the end.
    page_size_ = std::max<size_t>(size, 1);
  }
  void SetDeliveredPerPeer(size_t count) {
    std::lock_guard<std::mutex> hold(lock());
    // 0 sets no limit; see the trimming in SyncPage.
    delivered_per_peer_ = count;
  }
  void SetLongPollingInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> hold(lock());
    // Only the interval announced to clients in poll replies. How long a poll is held comes from
    // the request's own time_interval.
    polling_interval_ = interval;
  }
  void SetRequestObserver(
      std::function<void(const std::string&, const std::string&)> observer) {
    std::lock_guard<std::mutex> hold(lock());
    request_observer_ = std::move(observer);
  }
  // Nothing until the device has synchronised once. After that, the furthest order reached, which
  // may be 0 when there was nothing to fetch.
  std::optional<uint64_t> SyncPositionOf(const std::string& user_id,
                                         const std::string& device_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = device_positions_.find({user_id, device_id});
    if (it == device_positions_.end())
      return std::nullopt;
    return it->second;
  }
  std::vector<std::string> SyncCookiesSentBy(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = cookies_sent_.find(user_id);
    return it == cookies_sent_.end() ? std::vector<std::string>() : it->second;
  }
  std::vector<jov::standin::RemoveKey> RemovedOf(
      const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = removed_keys_.find(user_id);
    return it == removed_keys_.end() ? std::vector<jov::standin::RemoveKey>()
                                     : it->second;
  }
  size_t RequestCount(const std::string& command) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = request_counts_.find(command);
    return it == request_counts_.end() ? 0 : it->second;
  }
  size_t HeldPolls() const {
    std::lock_guard<std::mutex> hold(lock());
    return held_.size();
  }

 private:
  using Shared = std::shared_ptr<const StoredMessage>;

  // A long-polling request waiting for a message.
  struct Held {
    // 0 marks a poll that was never parked and is answered at once; parked polls are numbered from
    // 1.
    uint64_t id = 0;
    std::string group_id;
    // The key as the client sent it, returned unchanged as the key of its next poll.
    std::string key;
    // The last sequence the client has; messages above it are new to it. 0 is a first request.
    uint32_t sequence = 0;
    // Shared because a Held is copied into the list, out of it and into posted tasks, and all
    // copies must answer through the same responder.
    std::shared_ptr<Responder> responder;
  };

  // Works only once a shared_ptr owns the core, so it must not be called from the constructor.
  std::shared_ptr<Core> Self() {
    return std::static_pointer_cast<Core>(shared_from_this());
  }

  // Puts the smaller id first so that both directions share one key: a message from "bob" to
  // "alice" and its answer both go under ("alice", "bob").
  static std::pair<std::string, std::string> ConversationOf(
      const std::string& a,
      const std::string& b) {
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  }

  // Keeps the list ascending by order even when messages arrive out of turn. The binary search in
  // SyncPage and the ranges cut in Ramble depend on it.
  static void InsertByOrder(std::vector<Shared>* list, const Shared& kept) {
    auto at = std::upper_bound(
        list->begin(), list->end(), kept->order,
        [](uint64_t order, const Shared& other) { return order < other->order; });
    list->insert(at, kept);
  }

  void Observe(const std::string& command, const std::string& user_id) {
    std::function<void(const std::string&, const std::string&)> observer;
    {
      std::lock_guard<std::mutex> hold(lock());
      ++request_counts_[command];
      // Copied so that it can be called after the lock is released: an observer that asks for
      // RequestCount, say, would otherwise block on this mutex. The count is already raised when
      // it runs.
      observer = request_observer_;
      ChangedLocked();
    }
    if (observer)
      observer(command, user_id);
  }

  // Wraps a bare result in the reply type of |command|, so that a client parses a refusal like any
  // other answer. A new command needs its case here, or its body comes out empty. Removals share
  // the synchronisation's reply type.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    if (command == kSyncCommand || command == kRemoveCommand)
      return ResultBody<jov::standin::SyncReply>(code, text);
    if (command == kRambleCommand)
      return ResultBody<jov::standin::RambleReply>(code, text);
    if (command == kGroupFetchCommand)
      return ResultBody<jov::standin::GroupFetchReply>(code, text);
    if (command == kLongPollingCommand)
      return ResultBody<jov::standin::LongPollingReply>(code, text);
    return std::string();
  }

  // ---- One-to-one synchronisation ----

  std::string SyncPage(const std::string& user_id,
                       const std::string& device_id,
                       const std::string& cookie) {
    std::vector<Shared> page;
    uint64_t last = 0;
    bool nothing_further = false;
    size_t delivered_per_peer = 0;
    {
      std::lock_guard<std::mutex> hold(lock());
      delivered_per_peer = delivered_per_peer_;
      // Recorded as received, before it is read, so empty and unknown cookies are listed too.
      cookies_sent_[user_id].push_back(cookie);
      const uint64_t position = PositionOf(cookie);
      const std::vector<Shared>& store = by_user_[user_id];
      // The first message after the cookie's position. The one the cookie names was passed by the
      // page before and is not sent again.
      auto it = std::upper_bound(
          store.begin(), store.end(), position,
          [](uint64_t order, const Shared& kept) {
            return order < kept->order;
          });
      // With nothing new the reply names the position it was given, so the client stays where it
      // is.
      last = position;
      // With orders 3, 5 and 9 and a page size of 1, the cookie "c3" yields message 5 and the
      // cookie "c5". Had 5 been removed, it would be passed without filling the page, and the
      // reply would hold 9 and "c9".
      for (; it != store.end() && page.size() < page_size_; ++it) {
        last = (*it)->order;
        if (!IsRemovedLocked(user_id, **it))
          page.push_back(*it);
      }
      // Tells whether the list was walked to its end, not whether the page is full. When only
      // removed messages remain after a full page this is still false, and the next page comes
      // back empty with the end reported.
      nothing_further = it == store.end();
      uint64_t& furthest = device_positions_[{user_id, device_id}];
      // A device that synchronises again from an old cookie does not move its recorded position
      // back.
      furthest = std::max(furthest, last);
      ChangedLocked();
    }
    // A message the user took out of its history travels marked deleted,
    // as the cloud fetches show it, and counts as read.
    const std::map<uint64_t, StoredMessage> now = AsTheyAreNow(page);
    auto deleted = [&](const Shared& kept) {
      return StateFor(user_id, now, *kept) == FetchedState::kDeleted;
    };

    // One entry per peer, in the order of its first message.
    std::vector<std::string> peers;
    std::map<std::string, std::vector<Shared>> by_peer;
    for (const Shared& kept : page) {
      const std::string& peer =
          kept->sender == user_id ? kept->receiver : kept->sender;
      if (by_peer.find(peer) == by_peer.end())
        peers.push_back(peer);
      by_peer[peer].push_back(kept);
    }
    jov::standin::SyncReply reply;
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("");
    reply.set_cookie(CookieOf(last));
    // 2 tells the client that it has everything; 0 tells it to ask again with the new cookie.
    reply.set_sync_flag(nothing_further ? 2 : 0);
    for (const std::string& peer : peers) {
      const std::vector<Shared>& messages = by_peer[peer];
      jov::standin::SyncPeer* entry = reply.add_peers();
      entry->set_peer_tiny_id(login()->TinyIdOf(peer));
      entry->set_read_timestamp(0);
      // Counts the peer's messages on this page, including those the limit below leaves out. What
      // the user sent to others is not counted, but a message to oneself is, since its receiver is
      // the user.
      uint32_t unread = 0;
      for (const Shared& kept : messages)
        unread += kept->receiver == user_id && !deleted(kept);
      entry->set_unread(unread);
      const StoredMessage& newest = *messages.back();
      entry->mutable_newest()->set_time(newest.server_time);
      entry->mutable_newest()->set_sequence(newest.sequence);
      entry->mutable_newest()->set_random(newest.random);
      // Only the last |delivered_per_peer| messages are sent in full, and the number left out is
      // announced. Of 5 messages with a limit of 2, |first| is 3: the entry announces 3 and
      // carries those at indexes 3 and 4.
      size_t first = 0;
      if (delivered_per_peer != 0 && messages.size() > delivered_per_peer)
        first = messages.size() - delivered_per_peer;
      entry->set_announced(static_cast<uint32_t>(first));
      for (size_t i = first; i < messages.size(); ++i) {
        MessageRecord* record = entry->add_messages();
        *record = messages[i]->record;
        if (deleted(messages[i])) {
          record->mutable_head()->mutable_information()->set_status_mark(
              kDeletedMark);
        }
      }
    }
    return reply.SerializeAsString();
  }

  // Compares sender and receiver tiny ids, sequence and random, which are all a removal names; the
  // order is not part of it. Only synchronisation asks this, so a removed message still turns up
  // in the cloud fetch.
  bool IsRemovedLocked(const std::string& user_id,
                       const StoredMessage& kept) const {
    auto it = removed_.find(user_id);
    if (it == removed_.end())
      return false;
    const auto& c2c = kept.record.head().content().c2c();
    return it->second.count(RemovalKey{c2c.sender_tiny_id(),
                                       c2c.receiver_tiny_id(), kept.sequence,
                                       kept.random}) != 0;
  }

  void Remove(const std::string& user_id,
              const jov::standin::RemoveRequest& body) {
    std::lock_guard<std::mutex> hold(lock());
    for (const jov::standin::RemoveKey& key : body.keys()) {
      // The set answers the lookup and absorbs repeated keys, while the list beside it keeps each
      // key as it came, repeats included, for RemovedOf.
      removed_[user_id].insert(RemovalKey{key.sender_tiny_id(),
                                          key.receiver_tiny_id(),
                                          key.sequence(), key.random()});
      removed_keys_[user_id].push_back(key);
    }
    ChangedLocked();
  }

  // ---- What became of a fetched message ----

  enum class FetchedState { kKept, kDeleted, kRevoked };

  // The kept messages of |items| as the service holds them now (revoked,
  // deleted by some): asked for without this side's lock, which the
  // service's kept-message hook takes under its own.
  std::map<uint64_t, StoredMessage> AsTheyAreNow(
      const std::vector<Shared>& items) const {
    std::set<uint64_t> orders;
    for (const Shared& kept : items)
      orders.insert(kept->order);
    return messages_->MessagesByOrder(orders);
  }

  // How |kept| is shown to |user_id|: deleted when the user took it out of
  // its history, revoked when its sender did.
  static FetchedState StateFor(const std::string& user_id,
                               const std::map<uint64_t, StoredMessage>& now,
                               const StoredMessage& kept) {
    // A message the service no longer returns is shown as it was filed. Deletion is tested before
    // revocation, so a message that is both is shown as deleted.
    auto found = now.find(kept.order);
    if (found == now.end())
      return FetchedState::kKept;
    if (found->second.deleted_for.count(user_id) != 0)
      return FetchedState::kDeleted;
    return found->second.revoked ? FetchedState::kRevoked
                                 : FetchedState::kKept;
  }

  // ---- One-to-one cloud fetch ----

  std::string Ramble(const LoginService::TicketHolder& holder,
                     const jov::standin::RambleRequest& request) {
    std::string head_bytes;
    std::string body_bytes;
    jov::standin::RambleRequestHead head;
    jov::standin::RambleRequestBody body;
    // The lengths are checked before either part is parsed. The head must also name the ticket's
    // own tiny id, so that a user cannot fetch a conversation in another's name.
    if (!UnpackRambleFrame(request.outer().inner().frame(), &head_bytes,
                           &body_bytes) ||
        !head.ParseFromString(head_bytes) ||
        !body.ParseFromString(body_bytes) ||
        head.route().self_tiny_id() != holder.tiny_id) {
      return ResultBody<jov::standin::RambleReply>(kRefusedFrameCode,
                                                   "bad frame");
    }
    const std::string peer = login()->UserIdOf(head.route().peer_tiny_id());
    const jov::standin::RamblePosition& position = body.range().position();
    // Only 5 asks for newer messages; any other value, including an unset one, goes back in time.
    const bool older = body.direction().direction().direction() != 5;
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>(body.range().count(), kMaxFetchCount));

    std::vector<Shared> items;
    bool complete = true;
    {
      std::lock_guard<std::mutex> hold(lock());
      const std::vector<Shared>& conversation =
          by_conversation_[ConversationOf(holder.user_id, peer)];
      // Time, sequence and random must all match. The position is then a message the client
      // already has, and the range stops just short of it on either side.
      auto exact = std::find_if(
          conversation.begin(), conversation.end(),
          [&position](const Shared& kept) {
            return kept->server_time == position.time() &&
                   kept->sequence == position.sequence() &&
                   kept->random == position.random();
          });
      // A position that names no message is a time, whose own second
      // belongs to the range.
      size_t begin = 0;
      size_t end = 0;
      if (older) {
        // With a match at index 3 and a count of 2, |end| is 3 and |begin| is 1, so messages 1 and
        // 2 are sent and |complete| is false because message 0 remains.
        end = exact != conversation.end()
                  ? static_cast<size_t>(exact - conversation.begin())
                  : static_cast<size_t>(
                        std::find_if(conversation.begin(), conversation.end(),
                                     [&position](const Shared& kept) {
                                       return kept->server_time >
                                              position.time();
                                     }) -
                        conversation.begin());
        begin = end > count ? end - count : 0;
        complete = begin == 0;
      } else {
        // With 5 messages, a match at index 3 and a count of 2, |begin| is 4 and |end| is cut from
        // 6 to 5, so one message is sent and |complete| is true. A match on the last message gives
        // an empty range, also complete.
        begin = exact != conversation.end()
                    ? static_cast<size_t>(exact - conversation.begin()) + 1
                    : static_cast<size_t>(
                          std::find_if(conversation.begin(),
                                       conversation.end(),
                                       [&position](const Shared& kept) {
                                         return kept->server_time >=
                                                position.time();
                                       }) -
                          conversation.begin());
        end = std::min(conversation.size(), begin + count);
        complete = end == conversation.size();
      }
      // Only shared pointers are copied under the lock; the records are copied into the reply
      // after it is released.
      items.assign(conversation.begin() + begin, conversation.begin() + end);
    }

    jov::standin::RambleReplyHead reply_head;
    reply_head.mutable_result()->set_code(0);
    reply_head.mutable_result()->set_message("");
    jov::standin::RambleReplyBody reply_body;
    reply_body.mutable_state()->set_complete(complete);
    jov::standin::RambleItems* list = reply_body.mutable_list();
    const std::map<uint64_t, StoredMessage> now = AsTheyAreNow(items);
    for (const Shared& kept : items) {
      jov::standin::RambleItem* item = list->add_items();
      const FetchedState state = StateFor(holder.user_id, now, *kept);
      item->mutable_information()->set_flag(
          state == FetchedState::kDeleted
              ? kRambleDeletedFlag
              : (state == FetchedState::kRevoked ? kRambleRevokedFlag : 0));
      *item->mutable_message() = kept->record;
    }
    // The outer reply and the head inside the frame each carry a result of their own, and both are
    // set to success here.
    jov::standin::RambleReply reply;
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("");
    reply.set_frame(PackRambleFrame(reply_head.SerializeAsString(),
                                    reply_body.SerializeAsString()));
    return reply.SerializeAsString();
  }

  // ---- Group cloud fetch ----

  std::string GroupFetch(const std::string& user_id,
                         const jov::standin::GroupFetchRequest& request) {
    // Without a group membership every group counts as not found. An unknown group is told apart
    // from a group the user is not in by the two codes below.
    std::optional<std::vector<std::string>> members =
        groups_ ? groups_->MembersOf(request.group_id()) : std::nullopt;
    if (!members) {
      return ResultBody<jov::standin::GroupFetchReply>(
          MessageService::kGroupNotFoundCode, "group not found");
    }
    if (std::find(members->begin(), members->end(), user_id) ==
        members->end()) {
      return ResultBody<jov::standin::GroupFetchReply>(
          MessageService::kNotMemberCode, "not a member");
    }
    const uint64_t count = std::min<uint64_t>(request.count(), kMaxFetchCount);
    jov::standin::GroupFetchReply reply;
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("");
    bool complete = true;
    std::vector<Shared> items;
    {
      std::lock_guard<std::mutex> hold(lock());
      const std::map<uint32_t, Shared>& group =
          groups_kept_[request.group_id()];
      // The end sequence itself is included, hence upper_bound. It is capped before the cast,
      // since 2^32 + 5 would otherwise shrink to 5 and cut off the newer messages.
      auto end = request.has_end_sequence()
                     ? group.upper_bound(static_cast<uint32_t>(
                           std::min<uint64_t>(request.end_sequence(),
                                              UINT32_MAX)))
                     : group.end();
      auto it = end;
      uint64_t taken = 0;
      // Walks back from the end, so the reply runs from newest to oldest. With sequences 1 to 5,
      // an end of 3 and a count of 2, it sends 3 and then 2. The answer is not complete, as 1
      // remains below and 4 and 5 above.
      while (it != group.begin() && taken < count) {
        --it;
        items.push_back(it->second);
        ++taken;
      }
      // Nothing further on either side of what was answered.
      complete = it == group.begin() && end == group.end();
    }
    const std::map<uint64_t, StoredMessage> now = AsTheyAreNow(items);
    for (const Shared& kept : items) {
      MessageRecord* record = reply.add_messages();
      *record = kept->record;
      const FetchedState state = StateFor(user_id, now, *kept);
      if (state != FetchedState::kKept) {
        record->mutable_head()->mutable_information()->set_status_mark(
            state == FetchedState::kDeleted ? kDeletedMark : kRevokedMark);
      }
    }
    reply.set_complete(complete ? 1 : 0);
    return reply.SerializeAsString();
  }

  // ---- Long polling ----

  void Poll(const jov::standin::LongPollingRequest& request,
            Responder& responder) {
    const std::string& key = request.key();
    // Less the terminating zero, so 3. A key shorter than the prefix does not compare equal, and
    // "lp_" alone leaves an empty group id, which is refused below.
    const size_t prefix = sizeof(kLongPollingKeyPrefix) - 1;
    const std::string group_id =
        key.compare(0, prefix, kLongPollingKeyPrefix) == 0 ? key.substr(prefix)
                                                           : std::string();
    if (group_id.empty() || !groups_ || !groups_->MembersOf(group_id)) {
      responder.Reply(ResultBody<jov::standin::LongPollingReply>(
          MessageService::kGroupNotFoundCode, "group not found"));
      return;
    }
    Held poll;
    poll.group_id = group_id;
    poll.key = key;
    poll.sequence = request.sequence();
    // A copy on the heap, as the reply may have to go out long after this handler has returned.
    poll.responder = std::make_shared<Responder>(responder);
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard<std::mutex> hold(lock());
      const std::map<uint32_t, Shared>& group = groups_kept_[group_id];
      // A first request starts at the newest message; a request that has
      // something to take gets it at once.
      if (poll.sequence != 0 &&
          group.upper_bound(poll.sequence) == group.end()) {
        // Parked under the same lock as the check for newer messages. Otherwise a message kept
        // between the two would find no poll to wake, and the client would wait for the time-out.
        poll.id = next_poll_id_++;
        held_.push_back(poll);
        wait = std::chrono::milliseconds(request.time_interval());
        ChangedLocked();
      }
    }
    if (poll.id == 0) {
      AnswerPoll(poll);
      return;
    }
    std::weak_ptr<Core> weak = Self();
    const uint64_t id = poll.id;
    // The task carries only the id. If a message has taken the poll in the meantime, ExpirePoll
    // finds nothing under it and leaves it alone.
    service()->Post(
        [weak, id] {
          if (std::shared_ptr<Core> core = weak.lock())
            core->ExpirePoll(id);
        },
        wait);
  }

  // Whoever takes the poll out of |held_| under the lock answers it, either this or Keep, so it
  // gets one reply and not two.
  void ExpirePoll(uint64_t id) {
    std::optional<Held> poll;
    {
      std::lock_guard<std::mutex> hold(lock());
      auto it = std::find_if(held_.begin(), held_.end(),
                             [id](const Held& held) { return held.id == id; });
      if (it == held_.end())
        return;
      poll = *it;
      held_.erase(it);
      ChangedLocked();
    }
    // Usually finds nothing newer, and the reply then carries no messages and repeats the poll's
    // own sequence.
    AnswerPoll(*poll);
  }

  // Service thread.
  void AnswerPoll(const Held& poll) {
    jov::standin::LongPollingReply reply;
    reply.mutable_result()->set_code(0);
    reply.mutable_result()->set_message("");
    {
      // The group is read now and not when the poll was woken, so messages kept in between go out
      // in the same reply.
      std::lock_guard<std::mutex> hold(lock());
      const std::map<uint32_t, Shared>& group = groups_kept_[poll.group_id];
      uint32_t next = poll.sequence;
      if (poll.sequence == 0) {
        // A first request gets no messages, only the newest sequence to continue from, or 0 while
        // the group is empty.
        next = group.empty() ? 0 : group.rbegin()->first;
      } else {
        // A poll at sequence 7 in a group that has reached 9 gets messages 8 and 9 and is told to
        // continue from 9.
        for (auto it = group.upper_bound(poll.sequence); it != group.end();
             ++it) {
          *reply.add_messages() = it->second->record;
          next = it->first;
        }
      }
      reply.set_next_key(poll.key);
      reply.set_next_sequence(next);
      reply.set_next_time_interval(
          static_cast<uint32_t>(polling_interval_.count()));
    }
    poll.responder->Reply(reply.SerializeAsString());
  }

  // Neither pointer is owned. |groups_| may be null, in which case group fetches and polls are
  // refused; |messages_| is used without a check.
  MessageService* const messages_;
  GroupMembership* const groups_;
  size_t page_size_ = 100;
  size_t delivered_per_peer_ = 0;
  std::chrono::milliseconds polling_interval_{5000};
  std::function<void(const std::string&, const std::string&)>
      request_observer_;
  // One-to-one messages by user and by conversation, in the service's
  // order; group messages by group and sequence.
  std::map<std::string, std::vector<Shared>> by_user_;
  std::map<std::pair<std::string, std::string>, std::vector<Shared>>
      by_conversation_;
  std::map<std::string, std::map<uint32_t, Shared>> groups_kept_;
  // By user and device, the furthest order a synchronisation has reached.
  std::map<std::pair<std::string, std::string>, uint64_t> device_positions_;
  std::map<std::string, std::vector<std::string>> cookies_sent_;
  std::map<std::string, std::set<RemovalKey>> removed_;
  std::map<std::string, std::vector<jov::standin::RemoveKey>> removed_keys_;
  std::map<std::string, size_t> request_counts_;
  // Polls waiting for a message; each leaves the list when its group gets one or when its time is
  // up.
  std::vector<Held> held_;
  uint64_t next_poll_id_ = 1;
};

// ---- MessageFetchService ----

MessageFetchService::MessageFetchService(StandInService* service,
                                         LoginService* login,
                                         MessageService* messages,
                                         GroupMembership* groups)
    : core_(std::make_shared<Core>(service, login, messages, groups)) {
  // Done after make_shared and not in Core's constructor, because the core hands out pointers to
  // itself, which needs an owning shared_ptr to exist.
  core_->Install();
  // The hook stays with the message service, so it holds the core weakly: it does not prolong the
  // core's life and does nothing once the core is gone.
  std::weak_ptr<Core> weak = core_;
  messages->AddKeptHook([weak](const StoredMessage& kept,
                               const std::vector<std::string>&) {
    if (std::shared_ptr<Core> core = weak.lock())
      core->Keep(kept);
  });
}

MessageFetchService::~MessageFetchService() = default;

void MessageFetchService::SetSyncPageSize(size_t messages) {
  core_->SetSyncPageSize(messages);
}

void MessageFetchService::SetDeliveredPerPeer(size_t messages) {
  core_->SetDeliveredPerPeer(messages);
}

void MessageFetchService::SetLongPollingInterval(
    std::chrono::milliseconds interval) {
  core_->SetLongPollingInterval(interval);
}

// Goes to the scripting that Core inherits from ScriptedHandlers, as WaitUntil does.
void MessageFetchService::Script(const std::string& command,
                                 const ScriptedAnswer& answer,
                                 int count) {
  core_->Script(command, answer, count);
}

void MessageFetchService::SetRequestObserver(
    std::function<void(const std::string&, const std::string&)> observer) {
  core_->SetRequestObserver(std::move(observer));
}

std::optional<uint64_t> MessageFetchService::SyncPositionOf(
    const std::string& user_id,
    const std::string& device_id) const {
  return core_->SyncPositionOf(user_id, device_id);
}

std::vector<std::string> MessageFetchService::SyncCookiesSentBy(
    const std::string& user_id) const {
  return core_->SyncCookiesSentBy(user_id);
}

std::vector<jov::standin::RemoveKey> MessageFetchService::RemovedOf(
    const std::string& user_id) const {
  return core_->RemovedOf(user_id);
}

size_t MessageFetchService::RequestCount(const std::string& command) const {
  return core_->RequestCount(command);
}

size_t MessageFetchService::HeldPolls() const {
  return core_->HeldPolls();
}

bool MessageFetchService::WaitUntil(const std::function<bool()>& condition,
                                    std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
