#ifndef CORE_MODULE_GROUP_GROUP_NOTIFY_HANDLER_H_
#define CORE_MODULE_GROUP_GROUP_NOTIFY_HANDLER_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"
#include "core/module/group/group_services.h"

namespace im {
namespace group {

// Turns the service's group notices into effects. The message module posts
// every notice message on event 10003; the handler takes group tips (sub
// types 20 and 56) and group system notices (23) that come from the service
// (a sender outside the users' tiny ids; others are logged and ignored),
// learns the group's type from its delegate, then for each tips or system
// element tells its observer (the group manager, which keeps storage,
// caches and room state) and then the engine's group observer (the
// application).
//
// The notices of one group are handled one after another in the order they
// came, each after its group's type is known; a notice whose type lookup
// fails is still handled, as a group of unknown type, so that a dismissal
// or a removal is never lost. At most kMaxQueuedNoticesPerGroup notices of
// one group, and kMaxQueuedNotices in all, wait for lookups; more are logged
// and dropped. The bound of a group is well below the one of all groups, so
// that the backlog of one group never costs another its notices.
//
// Init starts and Uninit ends the subscription; Uninit also drops the
// notices still waiting and every late lookup answer. Logic thread only.
class GroupNotifyHandler {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnEnterGroup(const std::string& group_id) = 0;
    virtual void OnLeaveGroup(const std::string& group_id) = 0;
    virtual void OnGroupMemberEnter(
        const std::string& group_id,
        const std::string& group_type,
        const std::vector<GroupMemberInfo>& members) = 0;
    virtual void OnGroupMemberLeave(
        const std::string& group_id,
        const std::string& group_type,
        const std::vector<GroupMemberInfo>& members) = 0;
    virtual void OnGroupInfoChanged(const std::string& group_id,
                                    const std::string& group_type,
                                    const GroupInfoModifyParam& param) = 0;
    virtual void OnGroupMemberInfoChanged(
        const std::string& group_id,
        const std::string& group_type,
        const GroupMemberInfoModifyParam& param) = 0;
    virtual void OnGroupOnlineMemberCountChanged(const std::string& group_id,
                                                 uint32_t count,
                                                 uint32_t expiry) = 0;
    virtual void OnReceiveGroupAttributeNotify(
        const std::string& group_id,
        GroupAttributeChangeType type,
        uint64_t number,
        const std::vector<std::string>& keys) = 0;
  };

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void GetGroupType(const std::string& group_id,
                              GroupCallback<const std::string&> callback) = 0;
  };

  // Notices waiting for their group's type, at most, of one group and of
  // all groups.
  static constexpr size_t kMaxQueuedNoticesPerGroup = 1000;
  static constexpr size_t kMaxQueuedNotices = 10 * kMaxQueuedNoticesPerGroup;

  // |services| (not owned) outlives the handler.
  explicit GroupNotifyHandler(GroupServices* services);
  GroupNotifyHandler(const GroupNotifyHandler&) = delete;
  GroupNotifyHandler& operator=(const GroupNotifyHandler&) = delete;
  ~GroupNotifyHandler();

  void Init();
  void Uninit();
  // Not owned; null detaches them.
  void SetObserver(Observer* observer);
  void SetDelegate(Delegate* delegate);
  void SetGroupObserver(std::weak_ptr<IMGroupObserver> observer);

  // Event 10003; public for tests.
  void OnReceiveGroupNotifyMessage(MessageSource source,
                                   std::shared_ptr<Message> message);

 private:
  // The notices of one group waiting to be handled, oldest first.
  struct GroupQueue {
    GroupQueue();
    ~GroupQueue();

    std::deque<std::shared_ptr<Message>> messages;
    bool looking_up = false;
    // The answer of the lookup for the oldest notice, once it came.
    bool type_known = false;
    std::string group_type;
  };

  // Handles the waiting notices of the group while their types are known,
  // asking for the next type when needed.
  void HandleQueue(const std::string& group_id);
  void HandleGroupType(std::string group_id,
                       const int& code,
                       const std::string& message,
                       const std::string& group_type);
  void HandleGroupNotifyMessage(const std::string& group_type,
                                Message* message);
  void HandleGroupTipsNotify(const std::string& group_id,
                             const std::string& group_type,
                             Message* message);
  void HandleGroupSystemNotify(const std::string& group_id,
                               const std::string& group_type,
                               Message* message);
  GroupMemberInfo CreateGroupMemberInfoWithSelf(const std::string& group_id);

  GroupServices* const services_;
  Observer* observer_ = nullptr;
  Delegate* delegate_ = nullptr;
  std::weak_ptr<IMGroupObserver> group_observer_;
  bool registered_ = false;
  std::map<std::string, GroupQueue> queues_;
  size_t queued_ = 0;
  // Groups whose queue is being handled further up the stack.
  std::set<std::string> handling_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late lookups of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupNotifyHandler> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_NOTIFY_HANDLER_H_
