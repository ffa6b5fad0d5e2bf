/*
 * Remembers who sent live group messages and holds callbacks until a named group message is handed
 * on. OnHandedOn feeds both halves: RememberLive records the sender first, so a callback that
 * calls FindLiveSender can already find it, and the callbacks WaitFor registered for that message
 * run last. A waiter sits in three maps at once, waiters_ by serial, by_name_ by message and
 * by_revoker_ by user, and whatever adds or removes one must change all three.
 */
#include "core/module/message/recent_group_messages.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace im {
namespace message {

RecentGroupMessages::Room::Room() = default;
RecentGroupMessages::Room::~Room() = default;

RecentGroupMessages::RecentGroupMessages() {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

RecentGroupMessages::~RecentGroupMessages() = default;

// static
RecentGroupMessages::Numbers RecentGroupMessages::NumbersOf(
    const MessageKey& key) {
  // The group is left out because each Room has its own map of senders.
  return Numbers(key.sequence, key.random, key.client_time);
}

// static
RecentGroupMessages::Name RecentGroupMessages::NameOf(const MessageKey& key) {
  return Name(key.group_id, key.sequence, key.random, key.client_time);
}

void RecentGroupMessages::OnHandedOn(const Message& message, bool live) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (message.message_type != MessageType::kGroup || message.group_id.empty())
    return;
  const MessageKey key = message.GetMessageKey();
  if (live)
    RememberLive(key, message.sender_user_id);
  auto [first, last] = by_name_.equal_range(NameOf(key));
  // The callbacks are moved out and the maps brought up to date before any callback runs. A
  // WaitFor made from a callback therefore waits for the next handing on, and a Clear made from
  // one does not stop the remaining callbacks.
  std::vector<ArrivedCallback> arrived;
  for (auto it = first; it != last; ++it) {
    // Used without a check for end(): a serial in by_name_ must have its entry in waiters_.
    auto waiter = waiters_.find(it->second);
    arrived.push_back(std::move(waiter->second.arrived));
    RemoveFromRevoker(waiter->second.revoker, waiter->first);
    waiters_.erase(waiter);
  }
  by_name_.erase(first, last);
  // A waiter may wait anew, or clear everything, while it is told.
  for (ArrivedCallback& callback : arrived)
    std::move(callback).Run(message.sender_user_id, live);
}

void RecentGroupMessages::RememberLive(const MessageKey& key,
                                       const std::string& sender) {
  auto [it, added] = rooms_.try_emplace(key.group_id);
  Room& room = it->second;
  if (added) {
    // The new room is counted here but not yet listed in room_recency_, so the front is always
    // another room: a 17th room removes the stalest and leaves 16.
    if (rooms_.size() > kMaxRooms) {
      rooms_.erase(room_recency_.front());
      room_recency_.pop_front();
    }
    room.recency = room_recency_.insert(room_recency_.end(), key.group_id);
  } else {
    // Splicing moves the node without invalidating room.recency.
    room_recency_.splice(room_recency_.end(), room_recency_, room.recency);
  }
  const Numbers numbers = NumbersOf(key);
  // A message handed on again keeps its first sender and place in the order, though its room has
  // already become the most recent. A second entry in order would later evict the sender too
  // early.
  if (!room.senders.emplace(numbers, sender).second)
    return;
  room.order.push_back(numbers);
  if (room.order.size() > kMaxMessagesPerRoom) {
    room.senders.erase(room.order.front());
    room.order.pop_front();
  }
}

bool RecentGroupMessages::IsLiveRoom(const std::string& group_id) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return rooms_.count(group_id) != 0;
}

std::optional<std::string> RecentGroupMessages::FindLiveSender(
    const MessageKey& key) const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto room = rooms_.find(key.group_id);
  if (room == rooms_.end())
    return std::nullopt;
  auto found = room->second.senders.find(NumbersOf(key));
  if (found == room->second.senders.end())
    return std::nullopt;
  return found->second;
}

uint64_t RecentGroupMessages::WaitFor(const MessageKey& key,
                                      const std::string& revoker,
                                      ArrivedCallback arrived) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (arrived.is_null())
    return 0;
  // Room is made at the cost of whoever holds the most: the revoker's own
  // oldest when it holds its share, else the oldest of the greatest holder.
  auto own = by_revoker_.find(revoker);
  if (own != by_revoker_.end() && own->second.size() >= kMaxWaitingPerRevoker) {
    DropOldestOf(revoker);
  } else if (waiters_.size() >= kMaxWaiting) {
    // Not empty here, since kMaxWaiting waiters are held. On a tie the first revoker in map order
    // gives way: with 20 revokers of 50 each, a 21st costs the first one its oldest.
    auto most = by_revoker_.begin();
    for (auto it = by_revoker_.begin(); it != by_revoker_.end(); ++it) {
      if (it->second.size() > most->second.size())
        most = it;
    }
    DropOldestOf(most->first);
  }
  const Name name = NameOf(key);
  const uint64_t serial = next_serial_++;
  waiters_.emplace(serial, Waiter{name, revoker, std::move(arrived)});
  by_name_.emplace(name, serial);
  by_revoker_[revoker].insert(serial);
  return serial;
}

void RecentGroupMessages::CancelWait(const MessageKey& key, uint64_t serial) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto waiter = waiters_.find(serial);
  if (waiter != waiters_.end() && waiter->second.name == NameOf(key))
    Drop(waiter);
}

size_t RecentGroupMessages::TakeDroppedCount() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const size_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

void RecentGroupMessages::DropOldestOf(const std::string& revoker) {
  auto own = by_revoker_.find(revoker);
  if (own == by_revoker_.end() || own->second.empty())
    return;
  // Serials only grow, so the smallest in the set is the oldest waiter.
  auto waiter = waiters_.find(*own->second.begin());
  if (waiter != waiters_.end()) {
    Drop(waiter);
    ++dropped_;
  }
}

void RecentGroupMessages::Drop(std::map<uint64_t, Waiter>::iterator waiter) {
  auto [first, last] = by_name_.equal_range(waiter->second.name);
  for (auto it = first; it != last; ++it) {
    // Several waiters may wait for one message, so the serial picks out the one entry to erase.
    if (it->second == waiter->first) {
      by_name_.erase(it);
      break;
    }
  }
  // Must come before the erase below, which destroys the revoker string passed here by reference.
  RemoveFromRevoker(waiter->second.revoker, waiter->first);
  waiters_.erase(waiter);
}

void RecentGroupMessages::RemoveFromRevoker(const std::string& revoker,
                                            uint64_t serial) {
  auto own = by_revoker_.find(revoker);
  if (own == by_revoker_.end())
    return;
  own->second.erase(serial);
  if (own->second.empty())
    by_revoker_.erase(own);
}

// next_serial_ keeps counting, so a serial from before the call cannot cancel a later waiter.
void RecentGroupMessages::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rooms_.clear();
  room_recency_.clear();
  // Dropped unheard: their callbacks are destroyed here.
  std::map<uint64_t, Waiter> waiters = std::move(waiters_);
  waiters_.clear();
  by_name_.clear();
  by_revoker_.clear();
  dropped_ = 0;
}

}  // namespace message
}  // namespace im
