#ifndef CORE_INCLUDE_IM_MESSAGE_PARAM_H_
#define CORE_INCLUDE_IM_MESSAGE_PARAM_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"
#include "core/include/im_relationship.h"

// The records the message operations take and give.

namespace im {

// What sending or inserting a message returns at once.
class MessageResult {
 public:
  MessageResult();
  MessageResult(const MessageResult& other);
  MessageResult& operator=(const MessageResult& other);
  virtual ~MessageResult();

  MessageKey message_key;  // As stamped by the engine.
  // The logged-in user's profile for a sent message; empty for an inserted
  // one.
  UserInfo sender_user_info;
};

// One media download request.
class DownloadParam {
 public:
  DownloadParam();
  DownloadParam(const DownloadParam& other);
  DownloadParam& operator=(const DownloadParam& other);
  virtual ~DownloadParam();

  // 2: download `url` directly; otherwise through the big-data channel by
  // `uuid`.
  DownloadFlag download_flag = DownloadFlag::kDirectDownload;
  std::string url;
  BusinessID business_id = BusinessID::kDefault;
  std::string uuid;
  FileType download_type = FileType::kOther;
  std::string file_path;  // Where the file is saved.
};

// One read receipt of a one-to-one conversation.
class ReceiptInfo {
 public:
  ReceiptInfo();
  ReceiptInfo(const ReceiptInfo& other);
  ReceiptInfo& operator=(const ReceiptInfo& other);
  virtual ~ReceiptInfo();

  std::string ToString() const;

  std::string user_id;  // The peer who read.
  uint64_t tiny_id = 0;
  uint64_t receipt_timestamp = 0;  // Everything up to it is read.
};

// The option of a history query.
class MessageListGetOption {
 public:
  MessageListGetOption();
  // Copies own their own copy of the start position.
  MessageListGetOption(const MessageListGetOption& other);
  MessageListGetOption& operator=(const MessageListGetOption& other);
  virtual ~MessageListGetOption();

  std::string ToString() const;

  // The message to start from (exclusive); none starts at the newest end.
  std::unique_ptr<MessageKey> from_position;
  bool to_older_message = true;
  bool get_cloud_message = true;  // Also ask the service for missing ones.
  uint32_t count = 0;
};

// The parameters of a local search.
class MessageSearchParam {
 public:
  MessageSearchParam();
  // Copies own their own copy of the conversation key.
  MessageSearchParam(const MessageSearchParam& other);
  MessageSearchParam& operator=(const MessageSearchParam& other);
  virtual ~MessageSearchParam();

  std::vector<std::string> keyword_list;
  std::vector<uint32_t> search_field_list;  // Bit flags, combined.
  std::vector<std::string> sender_list;
  std::vector<uint32_t> message_type_list;  // Element types.
  // One conversation, or none for all of them.
  std::unique_ptr<ConversationKey> conversation_key;
  // Upper end of the window (server-synchronised seconds); 0: none.
  uint32_t search_time_position = 0;
  // Length of the window in seconds; 0: no lower end.
  uint32_t search_time_period = 0;
};

// The hits of one conversation.
class MessageSearchResult {
 public:
  MessageSearchResult();
  MessageSearchResult(const MessageSearchResult& other);
  MessageSearchResult& operator=(const MessageSearchResult& other);
  virtual ~MessageSearchResult();

  int32_t conversation_type = 0;  // 1 one-to-one, 2 group.
  std::string conversation_id;
  std::vector<std::string> message_id_list;  // In the order found.
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_MESSAGE_PARAM_H_
