#ifndef TESTS_SERVICE_READ_REVOKE_SERVICE_H_
#define TESTS_SERVICE_READ_REVOKE_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/service/login_service.h"
#include "tests/service/message_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kC2CReadReportCommand[] = "im_open_msg.msg_report";
inline constexpr char kGroupReadReportCommand[] =
    "group_open_svc.group_msg_report";
inline constexpr char kC2CRevokeCommand[] = "im_open_msg.msg_withdraw";
inline constexpr char kGroupRevokeCommand[] = "group_open_svc.group_msg_recall";
inline constexpr char kGroupRevokeListCommand[] =
    "group_open_svc.get_group_notify";

// The read positions and revokes of the stand-in service. Made over a
// StandInService, the LoginService that names users and tickets, and the
// MessageService whose kept messages it reads and revokes (and whose push
// queues tell the users), it registers the handlers of five commands, each
// under a ticket LoginService issued:
//
// "im_open_msg.msg_report" {2: {1 peer tiny id, 2 read time, 3 receipt}}:
//   the reader has read the one-to-one conversation with the peer up to
//   the time. The service keeps the position, tells the reader's other
//   connection (a read notice, sub type 92, from the reader) and, when
//   asked, the peer (a receipt notice, sub type 93, from the reader).
//   Answered {1: {1 0}}.
// "group_open_svc.group_msg_report" {1 group id, 2 read sequence}: the
//   same for a group (a read notice with the group's position); a group
//   GroupMembership does not know is kGroupNotFoundCode, a non-member
//   kNotMemberCode.
// "im_open_msg.msg_withdraw" {3: {1 sender, 2 receiver, 3 sequence,
//   4 random, 5 server time}}: revokes a kept one-to-one message. Only its
//   sender may (kNotSenderCode), within the time limit
//   (kRevokeTimeLimitCode); a message not kept is kMessageNotFoundCode. The
//   receiver, and the sender's other connection, get a revoke notice (sub
//   type 95) from the sender. Answered {3: {1 code, 2 text}}.
// "group_open_svc.group_msg_recall" {1 group id, 2 sequence}: revokes a
//   kept group message. Its sender or an administrator of the group may
//   (else kNoPermissionCode), within the time limit (kRevokeTimeLimitCode);
//   these and a message not kept are the message's own result {2: {1
//   sequence, 2 code}} beside an overall 0; an unknown group and a
//   non-member are the overall result. Every member gets a group revoke
//   notice, from the sender when the sender revoked it, else from the
//   service (tiny id 0).
// "group_open_svc.get_group_notify" {2 group id, 3 start, 4 end, 5 count}:
//   the group's messages revoked at a time from start to end, at most
//   count of them, one notice each {3: {2: {2: {1 sequence, 2 sender,
//   3 client time, 4 random}}}}; only for members.
//
// Everything is kept in memory; set-up, scripting and queries are
// thread-safe.
class ReadRevokeService {
 public:
  static constexpr int32_t kMessageNotFoundCode = 20030;
  static constexpr int32_t kNotSenderCode = 20031;
  static constexpr int32_t kRevokeTimeLimitCode = 10031;
  static constexpr int32_t kNoPermissionCode = 10004;
  static constexpr int32_t kNotMemberCode = 10007;
  static constexpr int32_t kGroupNotFoundCode = 10010;
  static constexpr std::chrono::seconds kDefaultRevokeTimeLimit{120};

  // |messages| and |groups| (not owned; |groups| may be null: no group is
  // known) must outlive the service's thread.
  ReadRevokeService(StandInService* service,
                    LoginService* login,
                    MessageService* messages,
                    GroupMembership* groups = nullptr);
  ~ReadRevokeService();
  ReadRevokeService(const ReadRevokeService&) = delete;
  ReadRevokeService& operator=(const ReadRevokeService&) = delete;

  // ---- Scripting ----
  // A message at least this old (by its server time) is no longer revoked;
  // 0 refuses every one.
  void SetRevokeTimeLimit(std::chrono::seconds limit);
  // The next |count| requests of |command| get |answer|.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  // Runs for every read position kept, on the service's thread: one-to-one
  // (|peer| set, |position| a time) or group (|group_id| set, |position| a
  // sequence). It must call nothing of this service.
  using ReadHook = std::function<void(const std::string& reader,
                                      const std::string& peer,
                                      const std::string& group_id,
                                      uint64_t position)>;
  void SetReadHook(ReadHook hook);

  // ---- Queries ----
  // The time up to which |reader| read the conversation with |peer|, as
  // last reported.
  std::optional<uint32_t> C2CReadTimeOf(const std::string& reader,
                                        const std::string& peer) const;
  // The sequence up to which |user_id| read the group, as last reported.
  std::optional<uint64_t> GroupReadSequenceOf(const std::string& user_id,
                                              const std::string& group_id) const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_READ_REVOKE_SERVICE_H_
