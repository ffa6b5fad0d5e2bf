#ifndef CORE_MODULE_GROUP_AV_CHAT_ROOM_LOGIC_H_
#define CORE_MODULE_GROUP_AV_CHAT_ROOM_LOGIC_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/av_chat_room_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The live-broadcast rooms ("AVChatRoom") the user is in, kept in memory
// only: each room's recent members (the latest joiners, newest first), its
// owner's member record and its online member count.
//
// - The member list is refreshed from the service
//   ("group_open_svc_extension.get_avchatroom_recent_join_member", page
//   after page) on demand, at most once per request interval (30 s until a
//   reply sets another); in between it is answered from memory, kept
//   current by the join and leave notices of the room. A call made while a
//   refresh runs waits for it. A refresh that fails keeps the list it would
//   have replaced, and the next call asks again.
// - The online count is asked of the service
//   ("group_open_svc.get_online_member_num") at most once a minute, and
//   counts pushed with group tips restart the minute.
// - The owner's record is looked up through the delegate when the user
//   enters a room; until it answers no owner is listed.
//
// The settings replies change (the request interval, the number of recent
// members kept) last as long as the object, across logins. The service
// drives no loop without bound: a refresh reads at most kMaxRecentMemberPages
// pages and keeps at most kMaxRecentMemberCount members.
//
// Every completion runs exactly once, on the logic thread. Uninit (a
// logout) drops every room, answers the calls still waiting with 6222 and
// drops every late answer. Logic thread only.
class AVChatRoomLogic {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The member record of the room's owner.
    virtual void GetGroupOwnerMemberInfo(
        const std::string& group_id,
        GroupCallback<const GroupMemberInfo&> callback) = 0;
  };

  using ListCallback =
      GroupCallback<const uint64_t&, const std::vector<GroupMemberInfo>&>;
  using MembersCallback = GroupCallback<const std::vector<GroupMemberInfo>&>;
  using CountCallback = GroupCallback<uint32_t>;

  static constexpr char kGetRecentMemberCommand[] =
      "group_open_svc_extension.get_avchatroom_recent_join_member";
  static constexpr char kGetOnlineMemberCountCommand[] =
      "group_open_svc.get_online_member_num";
  // Seconds between refreshes of a room's members, until a reply says.
  static constexpr uint32_t kDefaultRecentMemberRequestInterval = 30;
  // Recent members kept when joiners are added, until a larger page comes.
  static constexpr uint32_t kDefaultRecentMemberMaxCount = 30;
  // Seconds the online count is answered from memory.
  static constexpr uint32_t kOnlineMemberCountInterval = 60;
  // Bounds of a refresh, whatever the service answers.
  static constexpr uint32_t kMaxRecentMemberPages = 100;
  static constexpr uint32_t kMaxRecentMemberCount = 1000;

  // |services| (not owned) outlives the logic.
  explicit AVChatRoomLogic(GroupServices* services);
  AVChatRoomLogic(const AVChatRoomLogic&) = delete;
  AVChatRoomLogic& operator=(const AVChatRoomLogic&) = delete;
  ~AVChatRoomLogic();

  void Init();
  void Uninit();
  // Not owned; null detaches it.
  void SetDelegate(Delegate* delegate);

  // The user entered a room: a record under the room's recent-member key
  // (only the key changes for a room already known), and the owner is
  // looked up.
  void AddAVChatRoomInfo(const std::string& group_id,
                         const std::string& recent_member_key);
  // The user left a room; calls waiting for its members answer 10015.
  void DeleteAVChatRoomInfo(const std::string& group_id);
  // Join and leave notices of a room.
  void AddRecentMember(const std::string& group_id,
                       const std::vector<GroupMemberInfo>& members);
  void DeleteRecentMember(const std::string& group_id,
                          const std::vector<GroupMemberInfo>& members);

  // The owner (filter 1 or 2) and the recent members (filter 1 or 4); the
  // next sequence is always 0. 6017 for an empty group id, a room not
  // entered or the administrator filter (3).
  void GetRecentMemberList(const std::string& group_id,
                           GroupMemberFilterFlag filter,
                           ListCallback callback);
  // The owner's and recent members' records among |user_ids|, from memory.
  void GetRecentMembersInfo(const std::string& group_id,
                            const std::vector<std::string>& user_ids,
                            MembersCallback callback);
  // The room's recent-member key; false for a room not entered.
  bool GetRecentMemberKey(const std::string& group_id, std::string* key);
  void GetOnlineMemberCount(const std::string& group_id,
                            CountCallback callback);
  // A count the service told; |second_value| is passed along unread.
  void UpdateOnlineMemberCount(const std::string& group_id,
                               uint32_t count,
                               uint32_t second_value);

  uint32_t recent_member_request_interval() const {
    return recent_member_request_interval_;
  }
  uint32_t recent_member_max_count() const { return recent_member_max_count_; }

 private:
  // A call waiting for a refresh of the room's members.
  struct Waiter {
    GroupMemberFilterFlag filter = GroupMemberFilterFlag{};
    CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion;
  };
  // A join (true) or leave notice that came during a refresh.
  using Notice = std::pair<bool, std::vector<GroupMemberInfo>>;

  struct Room {
    Room();
    ~Room();

    std::string group_id;
    std::string recent_member_key;
    std::vector<GroupMemberInfo> recent_members;
    // Synchronised seconds of the last refresh started.
    uint64_t last_request_time = 0;
    GroupMemberInfo owner;
    uint32_t online_member_count = 0;
    // Synchronised seconds of the last count.
    uint64_t online_count_update_time = 0;

    // The refresh under way (0: none).
    uint64_t refresh_id = 0;
    uint64_t request_time_before = 0;
    uint32_t pages = 0;
    std::vector<GroupMemberInfo> refreshed;
    std::deque<Notice> notices;
    std::vector<Waiter> waiting;
  };

  Room* FindRoom(const std::string& group_id);
  uint64_t NowSeconds();

  void HandleGroupOwnerMemberInfo(std::string group_id,
                                  const int& code,
                                  const std::string& message,
                                  const GroupMemberInfo& owner);
  // A join (true) or leave notice of a room.
  void TakeNotice(const std::string& group_id,
                  bool join,
                  const std::vector<GroupMemberInfo>& members);
  void ApplyJoin(Room* room, const std::vector<GroupMemberInfo>& members);
  void ApplyLeave(Room* room, const std::vector<GroupMemberInfo>& members);

  void RequestRecentMemberList(const Room& room, uint32_t sequence);
  void HandleRecentMemberListResponse(std::string group_id,
                                      uint64_t refresh_id,
                                      int code,
                                      const std::string& message,
                                      const basic::YRCopyOnWriteBuffer& body);
  void HandleIDConvertResponse(std::string group_id,
                               uint64_t refresh_id,
                               const std::map<uint64_t, std::string>& ids);
  // Ends the room's refresh: answers the waiting calls with |code| (from
  // memory on success).
  void FinishRefresh(Room* room, int code, const std::string& message);
  // The answer of a member list from memory.
  std::vector<GroupMemberInfo> NotifyResult(const Room& room,
                                            GroupMemberFilterFlag filter) const;

  void HandleOnlineMemberCountResponse(std::string group_id,
                                       CompletionId<uint32_t> completion,
                                       int code,
                                       const std::string& message,
                                       const basic::YRCopyOnWriteBuffer& body);

  GroupServices* const services_;
  const AVChatRoomCodec codec_;
  Delegate* delegate_ = nullptr;
  std::map<std::string, Room> rooms_;
  uint64_t last_refresh_id_ = 0;
  uint32_t recent_member_request_interval_ =
      kDefaultRecentMemberRequestInterval;
  uint32_t recent_member_max_count_ = kDefaultRecentMemberMaxCount;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<AVChatRoomLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_AV_CHAT_ROOM_LOGIC_H_
