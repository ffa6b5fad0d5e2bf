#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"
#include "core/module/conversation/conversation_delegate.h"
#include "core/module/conversation/conversation_list_synchronizer.h"
#include "core/module/conversation/conversation_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace conversation {

class ConversationInfoSupplement;
class ConversationNotifyHandler;
class ConversationOperator;
class ConversationStorage;

// The conversation module: the user's conversation list with its unread
// counts, pins, drafts and deletion. The engine owns one and calls it on the
// logic thread, except the two read queries, which any thread may call.
//
// The manager owns the module's components (the list synchronizer, the
// information supplement, the operator, the notification handler and the
// storage of table `session`) and keeps:
//  - a cache of shared conversation records, filled by single loads that
//    are coalesced per conversation (one storage read however many ask),
//    trimmed to the 50 most recently used once it passes 100; components
//    change these records in place and report them back;
//  - change reports, batched: the records changed within 500 ms of the
//    first change are reported once, highest order key (pinned) first;
//  - the total unread count, recounted 250 ms after the last change and
//    reported when it moved;
//  - the read positions per conversation, which callers' threads consult
//    under a mutex to tell whether a message was read.
// Records handed out are deep copies.
//
// Every operation with a callback answers it exactly once, on the logic
// thread; at Uninit the waiting ones answer 6222, and nothing that arrives
// for the previous login afterwards changes anything. A failed storage read
// is answered as a failure, never as "no conversation". The operations are
// virtual so that tests can stand in for the module.
class ConversationManager : public imbase::SupportsWeakPtr<ConversationManager>,
                            public ConversationListSynchronizer::Observer,
                            public ConversationObserver,
                            public ConversationDelegate {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  // The cache is trimmed to kCacheTrimmedSize items once it holds more than
  // kCacheLimit; the read positions likewise.
  static constexpr size_t kCacheLimit = 100;
  static constexpr size_t kCacheTrimmedSize = 50;
  // Milliseconds from the first change to its batch's report, and from the
  // last change to the unread recount.
  static constexpr int64_t kChangeBatchDelayMs = 500;
  static constexpr int64_t kRecountDelayMs = 250;
  // A caller's total unread query reaches storage at most this often.
  static constexpr uint64_t kTotalQueryIntervalMs = 1000;

  // With the library's services.
  ConversationManager();
  explicit ConversationManager(std::unique_ptr<ConversationServices> services);
  ConversationManager(const ConversationManager&) = delete;
  ConversationManager& operator=(const ConversationManager&) = delete;
  ~ConversationManager() override;

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMConversationObserver> observer);
  // Not owned; null detaches them.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  virtual void SetGroupDelegate(IGroupDelegate* delegate);
  virtual void SetMessageDelegate(IMessageDelegate* delegate);

  // Brings the list up to date with the service; the callback runs when
  // the synchronisation ends. A start while one runs is served by the next
  // run.
  virtual void SynchronizeConversationList(Callback<> callback);

  // A page of at most |count| conversations after |order_key| (0: the
  // first page): the page, the order key of the next page, finished.
  virtual void GetConversationList(
      uint64_t order_key,
      uint32_t count,
      Callback<std::vector<std::unique_ptr<Conversation>>,
               const uint64_t&,
               const bool&> callback);
  // Found (stored), and the conversation: a conversation that is not
  // stored is answered with found false and a record holding its key.
  virtual void GetConversation(
      const ConversationKey& key,
      Callback<bool, std::unique_ptr<Conversation>> callback);
  virtual void GetConversations(
      const std::vector<ConversationKey>& keys,
      Callback<std::vector<std::unique_ptr<Conversation>>> callback);
  virtual void PinConversation(const ConversationKey& key,
                               bool pin,
                               Callback<> callback);
  virtual void DeleteConversation(const ConversationKey& key,
                                  bool clear_cloud_message,
                                  Callback<> callback);
  // A null draft clears the conversation's draft.
  virtual void SetDraftMessage(const ConversationKey& key,
                               std::unique_ptr<DraftMessage> draft,
                               Callback<> callback);
  virtual void GetTotalUnreadMessageCount(Callback<const uint64_t&> callback);

  // Any thread.
  virtual bool IsMessageSelfRead(const MessageKey& key);
  virtual bool IsMessagePeerRead(const MessageKey& key);

  // ConversationListSynchronizer::Observer:
  void OnSynchronizeStart() override;
  void OnSynchronizeNewConversation(
      std::shared_ptr<Conversation> conversation) override;
  void OnSynchronizeConversationChanged(
      std::shared_ptr<Conversation> conversation,
      bool pin_changed) override;
  void OnSynchronizeFinished(int code, const std::string& message) override;

  // ConversationObserver:
  void OnNewConversation(std::shared_ptr<Conversation> conversation) override;
  void OnConversationChanged(std::shared_ptr<Conversation> conversation,
                             bool store,
                             bool renew_order_key,
                             bool report) override;
  void OnDeleteConversation(const std::vector<ConversationKey>& keys) override;
  void OnRestoreConversation(
      std::shared_ptr<Conversation> conversation) override;

  // ConversationDelegate:
  void GetConversation(const ConversationKey& key,
                       GetConversationCallback callback) override;
  void GetPinConversations(Completion<ConversationList> callback) override;
  void UpdateConversationLastMessage(
      const ConversationList& conversations) override;
  void ResetC2CConversationUnreadCount() override;

  ConversationServices* services_for_testing() { return services_.get(); }

 private:
  struct ConversationCacheItem {
    ConversationCacheItem();
    ConversationCacheItem(const ConversationCacheItem& other);
    ~ConversationCacheItem();

    std::shared_ptr<Conversation> conversation;
    // Stored in table `session`, not only in memory.
    bool exists = false;
    imbase::TimeTicks last_access_time;
  };
  struct PenddingHandlerItem {
    PenddingHandlerItem();
    PenddingHandlerItem(PenddingHandlerItem&& other);
    ~PenddingHandlerItem();

    std::vector<GetConversationCallback> handlers;
    bool reset_c2c_unread = false;
    // Deleted while loading: the stored row read before is gone.
    bool deleted = false;
  };
  struct MessageReadInfo {
    uint64_t last_access_time = 0;
    uint64_t c2c_read_timestamp = 0;
    uint64_t c2c_receipt_timestamp = 0;
    uint64_t group_read_sequence = 0;
  };

  // Loads one conversation through the cache (coalescing loads of one key).
  void InternalGetConversation(const ConversationKey& key,
                               GetConversationCallback callback);
  void OnGetConversationFromStorage(uint64_t generation,
                                    const ConversationKey& key,
                                    const int& code,
                                    const std::string& message,
                                    std::shared_ptr<Conversation> conversation);
  void OnSupplyConversation(uint64_t generation,
                            const ConversationKey& key,
                            std::shared_ptr<Conversation> conversation,
                            bool exists,
                            ConversationList supplied);
  void OnEngineGetConversation(
      CompletionId<bool, std::unique_ptr<Conversation>> id,
      const int& code,
      const std::string& message,
      std::shared_ptr<Conversation> conversation,
      bool exists);
  void TrimCache();
  void UpdateMessageReadInfo(const Conversation& conversation);

  void OnGetConversationListFromStorage(
      uint64_t generation,
      CompletionId<std::vector<std::unique_ptr<Conversation>>,
                   const uint64_t&,
                   const bool&> id,
      const int& code,
      const std::string& message,
      ConversationList conversations,
      uint64_t next_order_key,
      bool finished);
  void OnSupplyConversationList(
      uint64_t generation,
      CompletionId<std::vector<std::unique_ptr<Conversation>>,
                   const uint64_t&,
                   const bool&> id,
      uint64_t next_order_key,
      bool finished,
      ConversationList conversations);
  void OnGetConversationsFromStorage(
      uint64_t generation,
      CompletionId<std::vector<std::unique_ptr<Conversation>>> id,
      const int& code,
      const std::string& message,
      ConversationList conversations);
  void OnSupplyConversations(
      uint64_t generation,
      CompletionId<std::vector<std::unique_ptr<Conversation>>> id,
      ConversationList conversations);
  void OnGetPinConversationsFromStorage(uint64_t generation,
                                        Completion<ConversationList> callback,
                                        const int& code,
                                        const std::string& message,
                                        ConversationList conversations);
  void OnGetConversationForRestore(std::shared_ptr<Conversation> saved,
                                   const int& code,
                                   const std::string& message,
                                   std::shared_ptr<Conversation> conversation,
                                   bool exists);

  // Marks a cached record stored; false for a record never listed.
  bool PrepareChange(const std::shared_ptr<Conversation>& conversation);
  void NotifyNewConversation(const Conversation& conversation);
  void NotifyConversationChanged();
  void NotifyDeleteConversation(const ConversationKey& key);
  // Flushes the waiting changes; |recount| restarts the unread recount.
  void FlushChangedConversations(bool recount);

  void UpdateTotalUnreadMessageCount();
  void InternalGetTotalUnreadMessageCount();
  void OnGetTotalUnreadMessageCount(uint64_t generation,
                                    const int& code,
                                    const std::string& message,
                                    uint64_t total);
  void OnCallerGetTotalUnreadMessageCount(uint64_t generation,
                                          CompletionId<const uint64_t&> id,
                                          const int& code,
                                          const std::string& message,
                                          uint64_t total);

  void OnUpdateUserInfo(const std::string& user_id,
                        const std::vector<UserInfoItem>& items);
  void OnUpdateGroupInfo(const std::string& group_id,
                         const GroupInfoModifyParam& param);

  std::shared_ptr<IMConversationObserver> LockObserver() const;

  // Declared first: the components and timers use them.
  const std::unique_ptr<ConversationServices> services_;

  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
  std::weak_ptr<IMConversationObserver> conversation_observer_;
  std::unique_ptr<ConversationListSynchronizer> conversation_list_synchronizer_;
  std::unique_ptr<ConversationInfoSupplement> conversation_info_supplement_;
  std::unique_ptr<ConversationOperator> conversation_operator_;
  std::unique_ptr<ConversationNotifyHandler> conversation_notify_handler_;
  std::unique_ptr<ConversationStorage> conversation_storage_;
  std::map<ConversationKey, PenddingHandlerItem> pendding_handler_map_;
  std::map<ConversationKey, ConversationCacheItem> conversation_cache_;
  imbase::OneShotTimer notify_changed_timer_;
  std::map<ConversationKey, std::shared_ptr<Conversation>>
      changed_conversation_map_;
  std::mutex message_read_info_mutex_;
  std::map<ConversationKey, MessageReadInfo> message_read_info_map_;
  uint64_t total_unread_message_count_ = 0;
  uint64_t last_query_total_unread_time_ = 0;
  imbase::OneShotTimer total_unread_timer_;
  // The newest total known from storage (a recount or a caller's query),
  // which throttled queries are answered with.
  bool known_total_valid_ = false;
  uint64_t known_total_ = 0;
  // The completions of the engine's operations in flight.
  PendingCompletions completions_;
  // Tells answers of this login from those of earlier ones.
  uint64_t generation_ = 0;
  bool inited_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_
