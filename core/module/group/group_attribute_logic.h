#ifndef CORE_MODULE_GROUP_GROUP_ATTRIBUTE_LOGIC_H_
#define CORE_MODULE_GROUP_GROUP_ATTRIBUTE_LOGIC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/include/im_observer.h"
#include "core/module/group/codec/group_attribute_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The key and value attributes of the live-broadcast rooms the user is in:
// initialised (replaced), updated, deleted (some or all) and read from the
// service, the last known ones cached per room, and attribute-change
// notices turned into IMGroupObserver::OnGroupAttributeChanged. Every
// request carries the room's recent-member key, which the delegate (the
// live-broadcast room logic, through the group manager) holds for rooms
// the user is in; without it an operation fails with 10007.
//
// Calls reach the service at most 10 writes and 20 reads per fixed window
// of 5000 ms (server-corrected time); more fail with 8511 and do not count.
// Reads the notices start do not count either. The windows last as long as
// the object, across logins.
//
// A get always asks the service; the cache never answers a caller. A
// successful initialise or get of all attributes replaces the room's cache
// entry; updates, deletes and gets of some keys change an entry only when
// there is one.
//
// Every completion runs exactly once, on the logic thread. Uninit (a
// logout) empties the cache, answers the calls still waiting with 6222 and
// drops every late answer. Logic thread only.
class GroupAttributeLogic {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The recent-member key of a room the user is in; false for any other
    // group.
    virtual bool GetRecentMemberKey(const std::string& group_id,
                                    std::string* key) = 0;
  };

  using Attributes = std::map<std::string, std::string>;
  using AttributesCallback = GroupCallback<const Attributes&>;

  static constexpr char kSetAttributeCommand[] = "group_open_svc.set_group_attr";
  static constexpr char kDeleteAttributeCommand[] =
      "group_open_svc.delete_group_attr";
  static constexpr char kGetAttributeCommand[] =
      "group_open_attr_svc.get_group_attr";
  // The frequency limit.
  static constexpr uint64_t kLimitWindowMs = 5000;
  static constexpr uint32_t kMaxWritesPerWindow = 10;
  static constexpr uint32_t kMaxReadsPerWindow = 20;

  // |services| (not owned) outlives the logic.
  explicit GroupAttributeLogic(GroupServices* services);
  GroupAttributeLogic(const GroupAttributeLogic&) = delete;
  GroupAttributeLogic& operator=(const GroupAttributeLogic&) = delete;
  ~GroupAttributeLogic();

  void Init();
  void Uninit();
  // Not owned; null detaches it.
  void SetDelegate(Delegate* delegate);
  void SetGroupObserver(std::weak_ptr<IMGroupObserver> observer);

  void InitGroupAttributes(const std::string& group_id,
                           const Attributes& attributes,
                           GroupCallback<> callback);
  void UpdateGroupAttributes(const std::string& group_id,
                             const Attributes& attributes,
                             GroupCallback<> callback);
  // No key deletes every attribute.
  void DeleteGroupAttributes(const std::string& group_id,
                             const std::vector<std::string>& keys,
                             GroupCallback<> callback);
  // No key gets every attribute. |internal| reads take no permit.
  void GetGroupAttributes(const std::string& group_id,
                          const std::vector<std::string>& keys,
                          AttributesCallback callback,
                          bool internal = false);

  // Drops the room's cached attributes (the user left it).
  void DeleteGroupAttributes(const std::string& group_id);
  void DeleteAllGroupAttributes();
  // An attribute-change notice; |number| is not read.
  void ProcessGroupAttributeNotify(const std::string& group_id,
                                   GroupAttributeChangeType type,
                                   uint64_t number,
                                   const std::vector<std::string>& keys);

  // The cached attributes of a room; null without an entry.
  const Attributes* CachedForTesting(const std::string& group_id) const;

 private:
  // One room's cache entry. The number is sent with every read of the
  // room; nothing sets it, so it stays 0.
  struct GroupAttribute {
    GroupAttribute();
    GroupAttribute(const GroupAttribute& other);
    ~GroupAttribute();

    std::string group_id;
    Attributes attributes;
    uint64_t number = 0;
  };
  // What a write does to the cache once the service agreed.
  enum class Write { kInit, kUpdate, kDelete, kClear };

  // The room's recent-member key; false (and an empty key) without one.
  bool GetKey(const std::string& group_id, std::string* key);
  // Takes one permit of the window; false when none is left.
  bool CheckFrequencyLimit(bool read);

  void SendWrite(Write write,
                 const std::string& group_id,
                 const Attributes& attributes,
                 const std::vector<std::string>& keys,
                 GroupCallback<> callback);
  void HandleWriteResponse(Write write,
                           std::string group_id,
                           Attributes attributes,
                           std::vector<std::string> keys,
                           CompletionId<> completion,
                           int code,
                           const std::string& message,
                           const basic::YRCopyOnWriteBuffer& body);
  void HandleGroupAttributesGetResponse(
      std::string group_id,
      bool all,
      CompletionId<const Attributes&> completion,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  // The completion of the reads notices start.
  void OnGetGroupAttributes(std::string group_id,
                            const int& code,
                            const std::string& message,
                            const Attributes& attributes);
  void NotifyAttributeChanged(const std::string& group_id,
                              const Attributes& attributes);

  GroupServices* const services_;
  const GroupAttributeCodec codec_;
  std::weak_ptr<IMGroupObserver> group_observer_;
  Delegate* delegate_ = nullptr;
  std::map<std::string, GroupAttribute> cache_;
  uint64_t write_window_start_ = 0;
  uint64_t read_window_start_ = 0;
  uint32_t write_count_ = 0;
  uint32_t read_count_ = 0;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupAttributeLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_ATTRIBUTE_LOGIC_H_
