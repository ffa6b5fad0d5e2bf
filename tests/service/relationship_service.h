#ifndef TESTS_SERVICE_RELATIONSHIP_SERVICE_H_
#define TESTS_SERVICE_RELATIONSHIP_SERVICE_H_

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
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kFriendGetCommand[] = "Sns.FriendGet_PB";
inline constexpr char kFriendGetSpecifiedCommand[] =
    "Sns.FriendGetSpecified_PB";
inline constexpr char kFriendUpdateCommand[] = "Sns.FriendUpdate_PB";
inline constexpr char kFriendAddCommand[] = "Sns.FriendAdd_PB";
inline constexpr char kFriendResponseCommand[] = "Sns.FriendResponse_PB";
inline constexpr char kFriendDeleteCommand[] = "Sns.FriendDelete_PB";
inline constexpr char kFriendCheckCommand[] = "Sns.FriendCheck_PB";
inline constexpr char kPortraitGetAllCommand[] = "Profile.PortraitGetAll_PB";
inline constexpr char kPortraitSetCommand[] = "Profile.PortraitSet_PB";
inline constexpr char kGroupGetCommand[] = "Sns.GroupGet_PB";
inline constexpr char kGroupAddCommand[] = "Sns.GroupAdd_PB";
inline constexpr char kGroupDeleteCommand[] = "Sns.GroupDelete_PB";
inline constexpr char kGroupUpdateCommand[] = "Sns.GroupUpdate_PB";
inline constexpr char kBlackListGetCommand[] = "Sns.BlackListGet_PB";
inline constexpr char kBlackListAddCommand[] = "Sns.BlackListAdd_PB";
inline constexpr char kBlackListDeleteCommand[] = "Sns.BlackListDelete_PB";
inline constexpr char kPendencyGetCommand[] = "Sns.PendencyGet_PB";
inline constexpr char kPendencyReportCommand[] = "Sns.PendencyReport_PB";
inline constexpr char kPendencyDeleteCommand[] = "Sns.PendencyDelete_PB";
inline constexpr char kPeerMuteGetCommand[] =
    "im_open_msg.get_peer_mute_notifications";
inline constexpr char kPeerMuteSetCommand[] =
    "im_open_msg.set_peer_mute_notifications";

// The relationship side of the stand-in service: user profiles, friend
// lists, friend groups, friend applications, black lists and per-peer
// receive options, over LoginService's user directory (a user is known once
// the directory has handed out its tiny id). Made over a StandInService, it
// serves these commands under a ticket LoginService issued, acting for the
// ticket's holder:
//
// "Profile.PortraitSet_PB": sets fields of the holder's profile; a change
//   of standard fields ("Tag_Profile_IM_...") raises the profile's standard
//   sequence, of custom fields its custom sequence (both start at 1).
// "Profile.PortraitGetAll_PB": answers the profile (every field and both
//   sequences) of each known user asked for whose sequences differ from the
//   ones sent: a profile the client holds unchanged is not sent again.
//   Tests can make it name users for a further request (field 2).
// "Sns.FriendAdd_PB": adds a known user to the holder's friend list when
//   that user's "Tag_Profile_IM_AllowType" is "AllowType_Type_AllowAny"
//   (and the holder to the user's list for "Add_Type_Both"); files an
//   application when it is "AllowType_Type_NeedConfirm" or unset (result
//   kApplicationPendingCode); refuses with kAddDeniedCode for
//   "AllowType_Type_DenyAny", kBlockedCode when the user blocks the holder,
//   kAlreadyFriendCode when the user is in the holder's list already.
// "Sns.FriendResponse_PB": answers the application the named user made to
//   the holder (kNoApplicationCode without one): "Response_Action_Agree"
//   puts the holder in the applicant's list (and, for an application of
//   "Add_Type_Both", the applicant in the holder's with the answer's
//   remark), "Response_Action_AgreeAndAdd" does both, "Response_Action_
//   Reject" drops the application.
// "Sns.FriendDelete_PB": removes users from the holder's list
//   ("Delete_Type_Both": the holder from theirs too); kNotFriendCode for a
//   user not in the list.
// "Sns.FriendCheck_PB": the relation of each user: "CheckResult_Type_AWithB"
//   (in the holder's list), "CheckResult_Type_BWithA" (the holder in the
//   user's list), "CheckResult_Type_BothWay" or "CheckResult_Type_NoRelation";
//   "CheckResult_Type_Singal" looks at the holder's list only.
// "Sns.FriendGet_PB": the holder's friend list by pages (start index, page
//   size settable), each friend with its friend fields (remark, groups, add
//   time, source, wording, custom friend fields) and profile fields; the
//   two echo values of a reply are the list's version and its length.
// "Sns.FriendGetSpecified_PB": for each user asked for, the relation word
//   and the fields (friend fields only for a user in the holder's list);
//   kUnknownUserCode for a tiny id the directory did not hand out.
// "Sns.FriendUpdate_PB": changes the remark, groups or custom fields
//   (merged) of a friend in the holder's list (kNotFriendCode otherwise).
// "Sns.GroupGet_PB": the holder's friend groups (those named, or all), each
//   with the tiny ids of the friends in it, in user id order.
// "Sns.GroupAdd_PB": makes a group (kGroupExistsCode in the reply head when
//   it exists) with the members that are friends (kNotFriendCode for the
//   others).
// "Sns.GroupDelete_PB": drops the groups named; friends leave them.
// "Sns.GroupUpdate_PB": renames a group (the new name must be free), and
//   moves friends into or out of it (kNotFriendCode for users not in the
//   list); kNoGroupCode in the reply head for a group that does not exist.
// "Sns.BlackListGet_PB": the users the holder blocked, in user id order, by
//   pages (the page size asked for, or the one set); the sequence is the
//   black list's version.
// "Sns.BlackListAdd_PB", "Sns.BlackListDelete_PB": block and unblock known
//   users (kUnknownUserCode otherwise; kBlockSelfCode for the holder).
// "Sns.PendencyGet_PB": the applications the holder made
//   ("Pendency_Type_SendOut") and received ("Pendency_Type_ComeIn"), by
//   pages, with the number of received ones newer than the holder's read
//   time as unread count.
// "Sns.PendencyReport_PB": sets the holder's read time.
// "Sns.PendencyDelete_PB": drops the application from or to the user named,
//   or both, as the type word says.
// "im_open_msg.get_peer_mute_notifications": every peer for which the
//   holder set an option other than receive, with the version of the
//   options as sequence; nothing but the version when the sequence sent is
//   the current version.
// "im_open_msg.set_peer_mute_notifications": sets the option of the peers
//   named and raises the version.
//
// Notices: once a sink is set, the service sends the notices of what
// changed, from the service (sender tiny id 0), to the users concerned:
// friends added and deleted, applications filed, answered and deleted,
// users blocked and unblocked and the application list read (sub type 32),
// profile changes to the user and to every user who has them as a friend
// (sub type 33), and receive option changes to the user (sub type 98).
// They leave after the reply of the request that caused them.
//
// Unknown tiny ids are answered per user, malformed bodies with the
// transport code LoginService::kBadRequestCode. Every request is recorded.
// State lives as long as any handler does; set-up, scripting and queries
// are thread-safe.
class RelationshipService {
 public:
  // Result codes of single users.
  static constexpr uint64_t kUnknownUserCode = 40001;
  static constexpr uint64_t kNotFriendCode = 40002;
  static constexpr uint64_t kAlreadyFriendCode = 40003;
  static constexpr uint64_t kApplicationPendingCode = 40004;
  static constexpr uint64_t kAddDeniedCode = 40005;
  static constexpr uint64_t kBlockedCode = 40006;
  static constexpr uint64_t kNoApplicationCode = 40007;
  static constexpr uint64_t kBlockSelfCode = 40008;
  // Reply-head codes of the friend group commands.
  static constexpr uint64_t kGroupExistsCode = 40010;
  static constexpr uint64_t kNoGroupCode = 40011;
  // A friend list page holds this many friends unless set otherwise.
  static constexpr size_t kDefaultPageSize = 100;

  // One request as received.
  struct Call {
    std::string command;
    // The ticket's holder.
    std::string user_id;
    // Field 1 of the body.
    uint64_t own_tiny_id = 0;
    // The tiny ids the request names, in wire order.
    std::vector<uint64_t> tiny_ids;
    std::string body;
  };

  // A friend in a list.
  struct Friend {
    std::string remark;
    std::vector<std::string> groups;
    std::map<std::string, std::string> custom_texts;
    std::map<std::string, uint64_t> custom_numbers;
  };

  // Where the service's notices go: |record| for every connection of
  // |user_id|. Called on the service's thread, without the service's lock.
  using NoticeSink =
      std::function<void(const std::string& user_id,
                         const jov::standin::MessageRecord& record)>;

  RelationshipService(StandInService* service, LoginService* login);
  ~RelationshipService();
  RelationshipService(const RelationshipService&) = delete;
  RelationshipService& operator=(const RelationshipService&) = delete;

  // ---- Set-up and scripting ----
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  void SetFriendPageSize(size_t size);
  // The page size of black list and application pages; 0: what the
  // request asks for.
  void SetListPageSize(size_t size);
  // Without a sink, no notice is sent.
  void SetNoticeSink(NoticeSink sink);
  // A profile field, as a PortraitSet would set it.
  void SetProfileText(const std::string& user_id,
                      const std::string& tag,
                      const std::string& text);
  // |other| in |owner|'s friend list.
  void AddToFriendList(const std::string& owner,
                       const std::string& other,
                       const std::string& remark);
  void SetBlocked(const std::string& owner,
                  const std::string& other,
                  bool blocked);
  // The next |times| profile requests also name |tiny_ids| for a further
  // request.
  void AskAgain(std::vector<uint64_t> tiny_ids, int times);

  // ---- Queries ----
  std::optional<std::string> ProfileText(const std::string& user_id,
                                         const std::string& tag) const;
  // Standard and custom sequence.
  std::pair<uint64_t, uint64_t> ProfileSequences(
      const std::string& user_id) const;
  // Whether |other| is in |owner|'s friend list, and as what.
  std::optional<Friend> FriendOf(const std::string& owner,
                                 const std::string& other) const;
  bool IsFriend(const std::string& owner, const std::string& other) const {
    return FriendOf(owner, other).has_value();
  }
  std::vector<std::string> FriendsOf(const std::string& owner) const;
  bool HasApplication(const std::string& from, const std::string& to) const;
  bool IsBlocked(const std::string& owner, const std::string& other) const;
  std::vector<std::string> BlackListOf(const std::string& owner) const;
  // |owner|'s friend groups and their members.
  std::map<std::string, std::vector<std::string>> FriendGroupsOf(
      const std::string& owner) const;
  // The receive option (1 receive, 2 do not receive, 3 without push) that
  // |owner| set for |peer|.
  uint32_t ReceiveOptionOf(const std::string& owner,
                           const std::string& peer) const;
  // How many notices went to the sink.
  size_t notices_sent() const;
  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& command) const;
  // Waits until |condition| holds; it is checked at once and after every
  // request. False on the time-out.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_RELATIONSHIP_SERVICE_H_
