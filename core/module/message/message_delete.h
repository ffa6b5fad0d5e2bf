#ifndef CORE_MODULE_MESSAGE_MESSAGE_DELETE_H_
#define CORE_MODULE_MESSAGE_MESSAGE_DELETE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace message {

class MessageStorage;

// Removes messages, locally and on the service.
//
// - DeleteLocalMessage(key) removes the stored row outright, with no answer
//   and no notification: the engine drops the stored copy of a failed
//   message this way before sending it again.
// - DeleteLocalMessage(key, callback) marks one stored message deleted
//   (status 4) and answers with the database's result; then, for a group
//   message, event 10016 takes its sequence out of the unread count.
// - DeleteCloudMessageList(keys, callback) deletes 1 to 30 messages of one
//   conversation on the service ("im_open_msg.delete_c2c_ramble",
//   "group_open_svc.delete_group_ramble_msg"), then marks them deleted.
//   Messages whose sending failed never reached the service: they are only
//   marked. After a one-to-one delete, event 10019 names the received
//   messages, which no longer count as unread; after a group delete, 10016
//   their sequences. Cloud deletes are paced: one accepted request per
//   second of the server-corrected clock (7008 within the same second; a
//   request accepted then counts even when it fails later).
//
// After every local marking the conversation's new last message goes to the
// conversation module (event 10004, source 10; no message when none is
// left). A delete answers once its marks are written, with the first
// failure of the service or of the database.
//
// Every completion runs exactly once, on the logic thread; at Uninit the
// ones still waiting answer 6222, and what their requests answer later is
// dropped (nothing is marked or notified for a login that is over).
// Logic thread only.
class MessageDelete {
 public:
  using DeleteCallback = ModuleCompletion<>;

  static constexpr char kC2CDeleteCommand[] = "im_open_msg.delete_c2c_ramble";
  static constexpr char kGroupDeleteCommand[] =
      "group_open_svc.delete_group_ramble_msg";
  // The most messages one cloud delete takes.
  static constexpr size_t kMaxCloudDeleteCount = 30;

  // |services| (not owned) must outlive the component.
  explicit MessageDelete(MessageServices* services);
  MessageDelete(const MessageDelete&) = delete;
  MessageDelete& operator=(const MessageDelete&) = delete;
  virtual ~MessageDelete();

  void SetMessageStorage(std::weak_ptr<MessageStorage> storage);
  void Init();
  void Uninit();

  void DeleteLocalMessage(const MessageKey& key);
  void DeleteLocalMessage(const MessageKey& key, DeleteCallback callback);
  void DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                              DeleteCallback callback);

 private:
  // One delete in flight: it answers when its last step is done.
  struct Operation {
    DeleteCallback callback;
    // Steps still to finish: marks of the database and the service's
    // answer.
    int waiting = 0;
    int code = 0;
    std::string message;
    // Posted after a successful answer: the group's sequences that no
    // longer count as unread.
    std::string group_id;
    std::set<uint64_t> ignored_sequences;
    // Whether messages of |conversation| were marked: its last message is
    // recomputed once the delete answered.
    bool marked = false;
    ConversationKey conversation;
  };
  using OperationId = uint64_t;

  OperationId StartOperation(DeleteCallback callback);
  // One step of |id| ended; the first failure is what it answers.
  void FinishStep(OperationId id, int code, const std::string& message);

  // Marks the keys (of one conversation, at least one) deleted, each mark a
  // step of |id|, whose end recomputes the conversation's last message.
  void DeleteLocalMessage(const std::vector<MessageKey>& keys, OperationId id);
  void RecomputeLastMessage(const ConversationKey& conversation);
  void OnMarked(uint32_t generation,
                OperationId id,
                const int& code,
                const std::string& message);
  void OnGetLastMessage(uint32_t generation,
                        ConversationKey conversation,
                        const int& code,
                        const std::string& message,
                        std::shared_ptr<Message> last);

  void OnGetLocalMessageList(uint32_t generation,
                             OperationId id,
                             std::vector<MessageKey> keys,
                             const int& code,
                             const std::string& message,
                             const MessageList& stored);
  void ConvertUserIDForC2C(OperationId id, std::vector<MessageKey> keys);
  void HandleIDConvertResponseForC2C(
      uint32_t generation,
      OperationId id,
      std::vector<MessageKey> keys,
      const std::map<std::string, uint64_t>& tiny_ids);
  void DeleteC2CCloudMessage(OperationId id, std::vector<MessageKey> keys);
  void DeleteGroupCloudMessage(OperationId id,
                               const std::string& group_id,
                               std::vector<MessageKey> keys);
  void SendCloudDelete(OperationId id,
                       const char* command,
                       basic::YRCopyOnWriteBuffer body,
                       std::vector<MessageKey> keys);
  // The service's answer: on success the keys are marked deleted and the
  // unread notices posted.
  void HandleCloudDeleteResponse(uint32_t generation,
                                 OperationId id,
                                 std::vector<MessageKey> keys,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);

  MessageServices* const services_;
  std::weak_ptr<MessageStorage> message_storage_;
  // The server-corrected second of the last cloud delete that passed the
  // checks; never reset.
  uint64_t last_cloud_delete_time_ = 0;
  // Counts Uninit calls: answers to requests of an earlier login are
  // dropped.
  uint32_t generation_ = 0;
  OperationId last_operation_id_ = 0;
  std::map<OperationId, std::unique_ptr<Operation>> operations_;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageDelete> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_DELETE_H_
