#ifndef CORE_MODULE_MESSAGE_RECENT_GROUP_MESSAGES_H_
#define CORE_MODULE_MESSAGE_RECENT_GROUP_MESSAGES_H_

#include <stdint.h>

#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/callback.h"
#include "base/sequence_checker.h"
#include "core/include/im_message.h"

namespace im {
namespace message {

// What the dispatcher lately handed on in groups, for the revokes of a
// member who may revoke only what they sent:
// - the senders, as the service stamped them, of the messages of
//   live-broadcast rooms ("AVChatRoom", "BChatRoom"), which are never
//   stored: a revoke of such a message is judged on what is kept here. At
//   most kMaxMessagesPerRoom messages of each of kMaxRooms rooms are kept;
//   the oldest message, and the room that heard nothing for the longest,
//   are forgotten first.
// - revokes that name a group message not handed on yet (a revoke that
//   came before its message): each waits until the message is handed on,
//   and then hears its stamped sender. Each waits in its revoker's name:
//   at most kMaxWaitingPerRevoker wait for one revoker, whose oldest is
//   dropped first, and at most kMaxWaiting in all, where the oldest of the
//   revoker who holds the most is dropped first. So nobody pushes out the
//   revokes of somebody who holds fewer than they do. Dropped waiters are
//   never told; TakeDroppedCount says how many.
// A message is named by its group, sequence, random and client time.
// Clear (at logout) forgets everything. Logic thread only.
class RecentGroupMessages {
 public:
  static constexpr size_t kMaxRooms = 16;
  static constexpr size_t kMaxMessagesPerRoom = 2000;
  static constexpr size_t kMaxWaiting = 1000;
  static constexpr size_t kMaxWaitingPerRevoker = 50;

  // The message's stamped sender, and whether it is of a live room.
  using ArrivedCallback =
      imbase::OnceCallback<void(const std::string& sender_user_id, bool live)>;

  RecentGroupMessages();
  RecentGroupMessages(const RecentGroupMessages&) = delete;
  RecentGroupMessages& operator=(const RecentGroupMessages&) = delete;
  ~RecentGroupMessages();

  // The dispatcher handed on group message |message|: announced without
  // being stored (|live|), or handed to the storage. The revokes waiting
  // for it hear of it now.
  void OnHandedOn(const Message& message, bool live);

  // Whether a message of |group_id| was handed on as live and the room is
  // still remembered.
  bool IsLiveRoom(const std::string& group_id) const;
  // The stamped sender of the remembered live message |key| names.
  std::optional<std::string> FindLiveSender(const MessageKey& key) const;

  // Runs |arrived| once the message |key| names is handed on, unless it is
  // dropped first (more waiting than the bounds, CancelWait or Clear).
  // |revoker| is the user in whose name it waits. The waiter's serial
  // (never 0), for CancelWait.
  uint64_t WaitFor(const MessageKey& key,
                   const std::string& revoker,
                   ArrivedCallback arrived);
  // Drops the waiter |serial| for |key| unheard, if it still waits.
  void CancelWait(const MessageKey& key, uint64_t serial);

  // How many waiters were dropped to make room since the last call.
  size_t TakeDroppedCount();

  void Clear();

  size_t waiting_for_testing() const { return waiters_.size(); }
  size_t waiting_for_testing(const std::string& revoker) const {
    auto it = by_revoker_.find(revoker);
    return it == by_revoker_.end() ? 0 : it->second.size();
  }

 private:
  // A message within its group: sequence, random, client time.
  using Numbers = std::tuple<uint64_t, uint64_t, uint64_t>;
  // A message of any group.
  using Name = std::tuple<std::string, uint64_t, uint64_t, uint64_t>;

  struct Room {
    Room();
    ~Room();
    std::map<Numbers, std::string> senders;
    std::deque<Numbers> order;
    std::list<std::string>::iterator recency;
  };

  struct Waiter {
    Name name;
    std::string revoker;
    ArrivedCallback arrived;
  };

  static Numbers NumbersOf(const MessageKey& key);
  static Name NameOf(const MessageKey& key);

  void RememberLive(const MessageKey& key, const std::string& sender);
  // Drops |waiter| unheard.
  void Drop(std::map<uint64_t, Waiter>::iterator waiter);
  // Takes the waiter |serial| out of those of |revoker|.
  void RemoveFromRevoker(const std::string& revoker, uint64_t serial);
  // Drops the oldest waiter of |revoker|, which holds one.
  void DropOldestOf(const std::string& revoker);

  std::map<std::string, Room> rooms_;
  // Room ids, the one that heard nothing for the longest first.
  std::list<std::string> room_recency_;
  // The revokes waiting, by serial: the oldest first.
  std::map<uint64_t, Waiter> waiters_;
  // The waiters' serials by the message they wait for.
  std::multimap<Name, uint64_t> by_name_;
  // The waiters' serials by their revoker, the oldest first.
  std::map<std::string, std::set<uint64_t>> by_revoker_;
  size_t dropped_ = 0;
  uint64_t next_serial_ = 1;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_RECENT_GROUP_MESSAGES_H_
