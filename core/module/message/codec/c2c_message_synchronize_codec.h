#ifndef CORE_MODULE_MESSAGE_CODEC_C2C_MESSAGE_SYNCHRONIZE_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_C2C_MESSAGE_SYNCHRONIZE_CODEC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// One peer of a one-to-one synchronisation: its unread state, the messages
// the service delivered and the recent messages it only announced, to be
// fetched from the cloud.
class C2CMessageInfo {
 public:
  // Recent messages of the peer the service announced in one page: |count|
  // of them, older than |from| (the oldest message the page delivered, or
  // a position one second after the peer's newest message when it
  // delivered none).
  struct Announced {
    uint32_t count = 0;
    MessageKey from;
  };

  C2CMessageInfo();
  C2CMessageInfo(const C2CMessageInfo& other);
  C2CMessageInfo& operator=(const C2CMessageInfo& other);
  virtual ~C2CMessageInfo();

  // The entry of a later page of the same peer: its unread state replaces
  // this one's (it is newer), its messages and announcements are added.
  void Merge(const C2CMessageInfo& later);
  // The number of announced messages of every page.
  uint32_t AnnouncedCount() const;

  std::string ToString() const;

  uint64_t tiny_id = 0;
  std::string user_id;  // Filled by the id conversion.
  uint32_t message_read_timestamp = 0;
  uint32_t unread_message_count = 0;
  // The peer's newest message: only its server time, sequence and random.
  MessageKey newest_position;
  std::vector<Announced> announced;
  MessageList messages;
};

// One decoded reply of "im_open_msg.msg_sync".
class C2CMessageSynchronizeResult {
 public:
  C2CMessageSynchronizeResult();
  virtual ~C2CMessageSynchronizeResult();

  uint32_t code = 0;
  std::string error_message;
  // The reply to the request that followed the service's "nothing
  // further": the last of a synchronisation.
  bool complete = false;
  // The service said that it holds nothing beyond this reply.
  bool nothing_further = false;
  std::string cookie;
  std::map<uint64_t, C2CMessageInfo> peers;
};

// The bodies of "im_open_msg.msg_sync", and the request state of one
// synchronisation: the codec takes the cookie and the sync flag of every
// successful reply for the next request.
//
// The request: 1 cookie (bytes), 2 sync flag (int32: 0 in the first
// request, then the flag of the last successful reply), 4 incremental flag
// (1 or 0), 5 read reports enabled (1 or 0), 8 the constant 3.
// The reply: 1 {1: result code, 2: text}, 2 the new cookie, 3 sync flag
// (2: nothing further is stored), 4 one entry per peer: {1: read
// timestamp, 2: peer tiny id, 3: message records, 5: newest position {1:
// time, 2: sequence, 3: random}, 6: announced message count, 7: unread
// count}.
//
// A synchronisation sends requests until a reply says that nothing further
// is stored, and then one more, whose reply completes it (and is read like
// every other).
class C2CMessageSynchronizeCodec {
 public:
  static constexpr int32_t kNothingFurther = 2;

  C2CMessageSynchronizeCodec();
  virtual ~C2CMessageSynchronizeCodec();

  void SetEncodeParams(bool incremental,
                       bool read_report_enabled,
                       int32_t sync_flag,
                       const std::string& cookie);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode() const;
  // Null (logged) for a body that is empty or does not parse. A reply
  // carrying a failure gives its code and text and leaves the cookie and
  // the sync flag as they were. Entries of one peer are merged in reply
  // order. Messages count as the user's own when sent by |self_tiny_id|.
  std::unique_ptr<C2CMessageSynchronizeResult> Decode(
      const basic::YRCopyOnWriteBuffer& body,
      uint64_t self_tiny_id);

  const std::string& cookie() const { return cookie_; }
  int32_t sync_flag() const { return sync_flag_; }

 private:
  bool incremental_ = false;
  bool read_report_enabled_ = false;
  int32_t sync_flag_ = 0;
  std::string cookie_;
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_C2C_MESSAGE_SYNCHRONIZE_CODEC_H_
