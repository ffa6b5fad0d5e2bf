#include "core/module/message/recent_group_messages.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/common/log/logger.h"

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
  auto found = waiting_.find(NameOf(key));
  if (found == waiting_.end())
    return;
  std::vector<Waiter> waiters = std::move(found->second);
  waiting_.erase(found);
  waiting_count_ -= waiters.size();
  // A waiter may wait anew, or clear everything, while it is told.
  for (Waiter& waiter : waiters)
    std::move(waiter.arrived).Run(message.sender_user_id, live);
}

void RecentGroupMessages::RememberLive(const MessageKey& key,
                                       const std::string& sender) {
  auto [it, added] = rooms_.try_emplace(key.group_id);
  Room& room = it->second;
  if (added) {
    if (rooms_.size() > kMaxRooms) {
      rooms_.erase(room_recency_.front());
      room_recency_.pop_front();
    }
    room.recency = room_recency_.insert(room_recency_.end(), key.group_id);
  } else {
    room_recency_.splice(room_recency_.end(), room_recency_, room.recency);
  }
  const Numbers numbers = NumbersOf(key);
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
                                      ArrivedCallback arrived) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (arrived.is_null())
    return 0;
  if (waiting_count_ >= kMaxWaiting)
    DropOldestWaiter();
  const Name name = NameOf(key);
  const uint64_t serial = next_serial_++;
  waiting_[name].push_back({serial, std::move(arrived)});
  ++waiting_count_;
  waiting_order_.emplace_back(serial, name);
  // The order also lists waiters served since; it is pruned once it holds
  // twice as many as wait.
  if (waiting_order_.size() > 2 * kMaxWaiting) {
    std::deque<std::pair<uint64_t, Name>> pruned;
    for (auto& entry : waiting_order_) {
      auto list = waiting_.find(entry.second);
      if (list != waiting_.end() &&
          std::any_of(list->second.begin(), list->second.end(),
                      [&entry](const Waiter& waiter) {
                        return waiter.serial == entry.first;
                      })) {
        pruned.push_back(std::move(entry));
      }
    }
    waiting_order_ = std::move(pruned);
  }
  return serial;
}

void RecentGroupMessages::CancelWait(const MessageKey& key, uint64_t serial) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto list = waiting_.find(NameOf(key));
  if (list == waiting_.end())
    return;
  auto waiter =
      std::find_if(list->second.begin(), list->second.end(),
                   [serial](const Waiter& w) { return w.serial == serial; });
  if (waiter == list->second.end())
    return;
  list->second.erase(waiter);
  if (list->second.empty())
    waiting_.erase(list);
  --waiting_count_;
}

void RecentGroupMessages::DropOldestWaiter() {
  while (!waiting_order_.empty()) {
    const auto [serial, name] = waiting_order_.front();
    waiting_order_.pop_front();
    auto list = waiting_.find(name);
    if (list == waiting_.end())
      continue;
    auto waiter = std::find_if(
        list->second.begin(), list->second.end(),
        [serial = serial](const Waiter& w) { return w.serial == serial; });
    if (waiter == list->second.end())
      continue;
    list->second.erase(waiter);
    if (list->second.empty())
      waiting_.erase(list);
    --waiting_count_;
    JOV_LOG(kWarn, "revoke waiting for its message dropped, too many wait");
    return;
  }
}

void RecentGroupMessages::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rooms_.clear();
  room_recency_.clear();
  // Dropped unheard: their callbacks are destroyed here.
  std::map<Name, std::vector<Waiter>> waiting = std::move(waiting_);
  waiting_.clear();
  waiting_order_.clear();
  waiting_count_ = 0;
}

}  // namespace message
}  // namespace im
