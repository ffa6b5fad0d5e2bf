#ifndef CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_callback.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_observer.h"

namespace im {
namespace message {

// The message module: sending, receiving, synchronising, history, read
// reports, revoke, delete, search and downloads. The engine owns one and
// calls it on the logic thread; every operation with a callback answers it
// exactly once, on the logic thread.
//
// The module is not part of the library yet: every such operation answers
// 7013 "feature not available", handing a message it was given back with
// the answer and otherwise giving empty results; the operations without a
// callback do nothing. The operations are virtual so that tests can stand
// in for the module.
class MessageCenter {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;
  using MessageCallback = Callback<std::unique_ptr<Message>>;
  using MessageListCallback = Callback<std::vector<std::unique_ptr<Message>>>;
  using LastMessageCallback = Callback<std::shared_ptr<Message>>;
  // Code 0, an empty text, the bytes received so far and in total.
  using DownloadProgressCallback =
      imbase::RepeatingCallback<void(const int& code,
                                     const std::string& message,
                                     const unsigned int& current,
                                     const unsigned int& total)>;

  MessageCenter();
  MessageCenter(const MessageCenter&) = delete;
  MessageCenter& operator=(const MessageCenter&) = delete;
  virtual ~MessageCenter();

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMMessageObserver> observer);
  // Not owned; null detaches them.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  virtual void SetGroupDelegate(IGroupDelegate* delegate);
  virtual void SetConversationDelegate(IConversationDelegate* delegate);

  // ---- Sending and local messages ----

  // |progress| runs for the upload reports of media elements.
  virtual void SendMessage(std::unique_ptr<Message> message,
                           SendMessageProgress progress,
                           MessageCallback callback);
  virtual void CancelSendingMessage(const std::string& message_id,
                                    MessageCallback callback);
  virtual void InsertLocalMessage(std::unique_ptr<Message> message,
                                  MessageCallback callback);
  virtual void UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                         Callback<> callback);
  virtual void ClearC2CLocalMessage(const std::string& user_id,
                                    Callback<> callback);
  virtual void ClearGroupLocalMessage(const std::string& group_id,
                                      Callback<> callback);
  virtual void GetC2CLastLocalMessage(const std::string& user_id,
                                      LastMessageCallback callback);
  virtual void GetGroupLastLocalMessage(const std::string& group_id,
                                        LastMessageCallback callback);

  // ---- Synchronisation and history ----

  // |is_reconnect|: after a reconnect rather than a login.
  virtual void SynchronizeC2CMessage(bool is_reconnect);
  // Fetches the newest |count| messages of the group to close a gap.
  virtual void SynchronizeGroupMessage(const std::string& group_id,
                                       uint32_t count);
  virtual void SynchronizeGroupRevokeMessage(const std::string& group_id,
                                             uint64_t from_time,
                                             uint64_t to_time);
  virtual void GetC2CHistoryMessageList(const std::string& user_id,
                                        const MessageListGetOption& option,
                                        MessageListCallback callback);
  virtual void GetGroupHistoryMessageList(const std::string& group_id,
                                          const MessageListGetOption& option,
                                          MessageListCallback callback);

  // ---- Read reports, revoke, delete and search ----

  virtual void SetC2CMessageRead(const std::string& user_id,
                                 uint64_t read_time,
                                 Callback<> callback);
  virtual void SetGroupMessageRead(const std::string& group_id,
                                   uint64_t read_sequence,
                                   Callback<> callback);
  virtual void RevokeMessage(const MessageKey& key, Callback<> callback);
  virtual void QueryLocalMessageByMessageKey(
      const std::vector<MessageKey>& keys,
      MessageListCallback callback);
  virtual void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      MessageListCallback callback);
  virtual void QueryLocalMessageBySearchKey(
      const MessageSearchParam& param,
      Callback<const std::vector<MessageSearchResult>&> callback);
  // Removes the stored row of |key| outright.
  virtual void DeleteLocalMessage(const MessageKey& key);
  // Marks the stored message deleted.
  virtual void DeleteLocalMessage(const MessageKey& key, Callback<> callback);
  virtual void DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                      Callback<> callback);

  // ---- Downloads ----

  virtual void DownloadMessageElement(const DownloadParam& param,
                                      DownloadProgressCallback progress,
                                      Callback<> callback);
  virtual void DownloadRelayMessageList(std::unique_ptr<Message> message,
                                        MessageListCallback callback);

 private:
  std::weak_ptr<IMMessageObserver> observer_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
  IConversationDelegate* conversation_delegate_ = nullptr;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_CENTER_H_
