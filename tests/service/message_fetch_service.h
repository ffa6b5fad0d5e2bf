#ifndef TESTS_SERVICE_MESSAGE_FETCH_SERVICE_H_
#define TESTS_SERVICE_MESSAGE_FETCH_SERVICE_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message.pb.h"
#include "tests/service/login_service.h"
#include "tests/service/message_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kSyncCommand[] = "im_open_msg.msg_sync";
inline constexpr char kRemoveCommand[] = "im_open_msg.msg_remove";
inline constexpr char kRambleCommand[] = "im_open_msg.c2cramble";
inline constexpr char kGroupFetchCommand[] = "group_open_svc.group_msg_get";
inline constexpr char kLongPollingCommand[] =
    "group_open_long_polling_svc.get_msg";

// The frame of "im_open_msg.c2cramble" requests and replies: a 4-byte
// big-endian head length, a 4-byte big-endian body length, the head, the
// body.
std::string PackRambleFrame(const std::string& head, const std::string& body);
// False when the lengths do not add up to the frame's size.
bool UnpackRambleFrame(const std::string& frame,
                       std::string* head,
                       std::string* body);

// The fetching side of the stand-in's messaging: it answers five commands
// from what MessageService keeps (its truth), each under a ticket
// LoginService issued:
//
// "im_open_msg.msg_sync": a user's offline store is every one-to-one
//   message the user sent or received, in the order the service kept them.
//   The cookie names how far a device has read it ("c<order>", empty: from
//   the start); a page holds up to SetSyncPageSize() messages after the
//   cookie, one entry per peer in the order of its first message, with the
//   peer's newest position and the count of messages the user received in
//   the page (the unread count). With SetDeliveredPerPeer(k) only the newest
//   k messages of a peer's entry travel in it; the older ones of the entry
//   are announced (counted) for the client to fetch from the cloud. A
//   message the user took out of its history (a cloud delete) travels
//   marked deleted and is not counted unread. The
//   reply's sync flag is 2 when nothing is stored after the page. Each
//   device (the request's device id) has the cookie the service last handed
//   it, which only ever moves forward; the page itself starts from the
//   request's cookie, so that a client that did not keep a page is given it
//   again.
// "im_open_msg.msg_remove": notices taken out of the offline store; the
//   keys are recorded, and matching messages are no longer synchronised.
// Both cloud fetches show a message as it is now: marked deleted when the
// user who asks took it out of its history, revoked when it was revoked.
// "im_open_msg.c2cramble": the messages of one conversation beyond a
//   position (the message with that time, sequence and random; a position
//   naming none is a time, whose second belongs to the range), in either
//   direction, at most the count asked for, oldest first, with the complete
//   flag when none lie further.
// "group_open_svc.group_msg_get": the newest `count` messages of a group up
//   to the end sequence (the newest when absent), newest first, complete
//   when the group holds none below them or above the end sequence.
//   Members only (MessageService::kNotMemberCode), known groups only
//   (kGroupNotFoundCode).
// "group_open_long_polling_svc.get_msg": one session per group, keyed
//   "lp_<group id>" as the group side hands the keys out. A request at
//   sequence 0 starts at the group's newest message; a later one gets the
//   group's messages above its sequence, or is held until one comes or
//   its time interval runs out (then answered without messages). The reply
//   names the key, the next sequence and the interval of
//   SetLongPollingInterval(). A group the service does not know (any
//   more) answers kGroupNotFoundCode.
//
// Set-up, scripting and observation are thread-safe.
class MessageFetchService {
 public:
  // |messages| and |groups| (not owned) must outlive the service's thread,
  // as must |login|. Follows MessageService through a kept-message hook.
  MessageFetchService(StandInService* service,
                      LoginService* login,
                      MessageService* messages,
                      GroupMembership* groups);
  ~MessageFetchService();
  MessageFetchService(const MessageFetchService&) = delete;
  MessageFetchService& operator=(const MessageFetchService&) = delete;

  // ---- Scripting ----
  void SetSyncPageSize(size_t messages);
  // 0: every message travels in its page.
  void SetDeliveredPerPeer(size_t messages);
  void SetLongPollingInterval(std::chrono::milliseconds interval);
  // The next |count| requests of |command| get |answer|.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  // Runs on the service thread for every request of the five commands,
  // after its ticket was checked and before it is answered.
  void SetRequestObserver(std::function<void(const std::string& command,
                                             const std::string& user_id)>
                              observer);

  // ---- Observation ----
  // How far the device of |user_id| has been handed the offline store: the
  // order of the last message of the furthest page (0: none).
  std::optional<uint64_t> SyncPositionOf(const std::string& user_id,
                                         const std::string& device_id) const;
  // The cookies |user_id| sent, in order, whatever the device.
  std::vector<std::string> SyncCookiesSentBy(const std::string& user_id) const;
  // The keys |user_id| removed, in order.
  std::vector<jov::standin::RemoveKey> RemovedOf(
      const std::string& user_id) const;
  // Requests of |command| served so far.
  size_t RequestCount(const std::string& command) const;
  // Long-polling requests held now.
  size_t HeldPolls() const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_MESSAGE_FETCH_SERVICE_H_
