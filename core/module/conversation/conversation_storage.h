#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_STORAGE_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_STORAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/values.h"
#include "core/include/im_conversation.h"
#include "core/module/conversation/conversation_content_codec.h"
#include "core/module/conversation/conversation_delegate.h"
#include "core/module/conversation/conversation_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace conversation {

// The user's conversations in table `session` of "im.db", one row per
// (type, sid): the unread count, the group sequences, read and receipt
// times, the group name, the order key and the content blob (draft and
// at-mentions, ConversationContentCodec). Names, faces, options and last
// messages are not stored; the module fills them in when a record is read.
//
// The order key (`active_time`) is not a time: its low 62 bits hold an order
// sequence that the storage hands out afresh on every insertion and every
// renewal, and bit 62 is the pin flag, so that the list ordered from the
// highest key lists pinned conversations first, each part most recently
// renewed first. The counter is rebuilt from the table by Init; keys are
// handed out only once it is known, so that no key is ever handed out twice
// (operations arriving before then wait, in order). A key is set on the
// caller's record when its statement is issued.
//
// Every operation answers exactly once, on the logic thread: the answer of
// the database, or 6222 for operations still waiting at Uninit (their late
// answers are dropped). Failed reads are answered as failures, never as
// "nothing stored". Logic thread only.
class ConversationStorage
    : public imbase::SupportsWeakPtr<ConversationStorage> {
 public:
  // Keys one by-key statement names.
  static constexpr size_t kMaxKeysPerStatement = 50;

  using ResultCallback = Completion<>;
  // The page, the order key of the next page, finished.
  using PageCallback = Completion<ConversationList, uint64_t, bool>;
  // 0 with null when the conversation is not stored.
  using RecordCallback = Completion<std::shared_ptr<Conversation>>;
  using ListCallback = Completion<ConversationList>;
  using SumCallback = Completion<uint64_t>;

  explicit ConversationStorage(ConversationServices* services);
  ConversationStorage(const ConversationStorage&) = delete;
  ConversationStorage& operator=(const ConversationStorage&) = delete;
  virtual ~ConversationStorage();

  // Init loads the order counter for the logged-in user; Uninit answers
  // what is still waiting with 6222.
  void Init();
  void Uninit();

  // At most |count| (> 0) conversations of type 1 or 2 whose order key is
  // below |order_key| (0: from the top), highest first. Finished when the
  // table had fewer rows than |count| left; a row that is not a valid
  // conversation is left out of the page but never ends the paging.
  void GetConversationList(uint64_t order_key,
                           uint32_t count,
                           PageCallback callback);
  void GetConversation(const ConversationKey& key, RecordCallback callback);
  // The stored conversations of |keys| (kMaxKeysPerStatement per statement),
  // in the order found; a failed statement fails the whole read.
  void GetConversations(const std::vector<ConversationKey>& keys,
                        ListCallback callback);
  void GetPinConversations(ListCallback callback);

  // Inserts (or replaces) the rows of the records, each with a new order
  // key that keeps its pin flag.
  void InsertConversation(const ConversationList& conversations,
                          ResultCallback callback);
  // Writes the record's row (never creating one), with a new order key
  // when |renew_order_key|. A content blob that cannot be written leaves
  // the stored one in place and answers 6017.
  void UpdateConversation(const std::shared_ptr<Conversation>& conversation,
                          bool renew_order_key,
                          ResultCallback callback);
  // Inserts the record with its own order key unless a row of its key
  // exists.
  void RestoreConversation(const std::shared_ptr<Conversation>& conversation,
                           ResultCallback callback);
  void DeleteConversation(const ConversationKey& key, ResultCallback callback);
  // The sum of the unread counts.
  void GetTotalUnreadMessageCount(SumCallback callback);
  // Sets the unread count of every one-to-one conversation to 0.
  void ResetC2CConversationUnreadCount();

  uint64_t max_order_sequence_for_testing() const {
    return max_order_sequence_;
  }

 private:
  enum class State {
    kIdle,     // No user: operations go straight to the database.
    kLoading,  // Init's counter read is under way: operations wait.
    kReady,
  };

  // A by-key read under way.
  struct SearchConversationTask {
    SearchConversationTask();
    ~SearchConversationTask();

    std::vector<ConversationKey> remaining_keys;
    ConversationList conversation_list;
    CompletionId<ConversationList> completion;
  };

  // Runs |operation| now, or once the order counter is known.
  void RunWhenReady(imbase::OnceClosure operation);
  void OnGetMaxOrderSequence(uint64_t init_id,
                             const int& code,
                             const std::string& message,
                             imbase::Value&& rows);
  // Sets a new order key on |conversation|, keeping its pin flag.
  void RenewOrderKey(Conversation* conversation);
  // The row of |conversation| with every stored column, the key's only
  // |with_key|; false when its content cannot be written (|row| then lacks
  // `content`).
  bool FillRow(const Conversation& conversation,
               bool with_key,
               imbase::Value* row) const;
  // The record of a stored row: a dictionary row or a RowSet's row.
  template <typename Row>
  std::shared_ptr<Conversation> Parse(const Row& row) const;

  void InternalGetConversationList(
      uint64_t order_key,
      uint32_t count,
      CompletionId<ConversationList, uint64_t, bool> id);
  void OnGetConversationList(uint32_t count,
                             CompletionId<ConversationList, uint64_t, bool> id,
                             const int& code,
                             const std::string& message,
                             common::RowSet&& rows);
  void InternalGetConversation(const ConversationKey& key,
                               CompletionId<std::shared_ptr<Conversation>> id);
  void OnGetConversation(const ConversationKey& key,
                         CompletionId<std::shared_ptr<Conversation>> id,
                         const int& code,
                         const std::string& message,
                         imbase::Value&& rows);
  void InternalGetConversations(uint32_t task_id);
  void OnGetConversations(uint32_t task_id,
                          const int& code,
                          const std::string& message,
                          imbase::Value&& rows);
  void InternalGetPinConversations(CompletionId<ConversationList> id);
  void OnGetPinConversations(CompletionId<ConversationList> id,
                             const int& code,
                             const std::string& message,
                             imbase::Value&& rows);
  void InternalInsertConversation(ConversationList conversations,
                                  CompletionId<> id);
  void InternalUpdateConversation(std::shared_ptr<Conversation> conversation,
                                  bool renew_order_key,
                                  CompletionId<> id);
  void InternalRestoreConversation(std::shared_ptr<Conversation> conversation,
                                   CompletionId<> id);
  void InternalDeleteConversation(const ConversationKey& key,
                                  CompletionId<> id);
  // Runs a write; |content_refused| answers 6017 once it succeeded.
  void Write(const std::string& sql,
             imbase::Value bound,
             CompletionId<> id,
             bool content_refused);
  void OnWrite(CompletionId<> id,
               bool content_refused,
               const int& code,
               const std::string& message);
  void InternalGetTotalUnreadMessageCount(CompletionId<uint64_t> id);
  void OnGetTotalUnreadMessageCount(CompletionId<uint64_t> id,
                                    const int& code,
                                    const std::string& message,
                                    imbase::Value&& rows);
  void InternalResetC2CConversationUnreadCount();

  ConversationServices* const services_;
  ConversationContentCodec codec_;
  State state_ = State::kIdle;
  // Tells the counter read of the current Init from earlier ones.
  uint64_t init_id_ = 0;
  std::vector<imbase::OnceClosure> waiting_operations_;
  uint32_t search_task_id_ = 0;
  std::map<uint32_t, std::unique_ptr<SearchConversationTask>> search_tasks_;
  PendingCompletions completions_;
  uint64_t max_order_sequence_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_STORAGE_H_
