#ifndef CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_

#include <stdint.h>

#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Takes the service's message pushes ("im_open_push.msg_push", event 10002 of
// the notification center), turns the tiny ids they carry into user ids and
// hands each message to its observer, the message center, which dispatches
// it. Every other command is left to the other listeners.
//
// A push is acknowledged only once its message has been dealt with: stored,
// found to need no storing (a copy already stored, a notice, an online-only
// or live-broadcast message), or refused for a reason that a later delivery
// would not change. A message whose storing failed otherwise stays
// unacknowledged, so that the service delivers it again; the duplicate
// checker absorbs the copies of one that was stored. A push marked as
// needing no acknowledgement gets none. An empty push body, a push without
// a message and an empty session are logged and acknowledged (with the
// session as it is); a body that does not parse names no session and is
// dropped.
//
// After Uninit, pushes, late conversions and late storage answers are not
// handled and nothing is acknowledged. Logic thread only.
class MessageReceiver {
 public:
  // The code of dealing with the messages of a push: 0 when they were
  // stored or needed no storing, else the storage's code.
  using HandledCallback = imbase::OnceCallback<void(int code)>;

  class Observer {
   public:
    virtual ~Observer() = default;
    // The messages of one push, user ids filled in. |synchronize| asks for a
    // one-to-one synchronisation after them. |handled| must run exactly
    // once, when they have been dealt with.
    virtual void OnReceiveS2CMessage(bool synchronize,
                                     const MessageList& messages,
                                     HandledCallback handled) = 0;
  };

  static constexpr char kPushCommand[] = "im_open_push.msg_push";

  // |services| (not owned) must outlive the receiver.
  explicit MessageReceiver(MessageServices* services);
  MessageReceiver(const MessageReceiver&) = delete;
  MessageReceiver& operator=(const MessageReceiver&) = delete;
  virtual ~MessageReceiver();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  // Registers for event 10002; Uninit removes the registration.
  void Init();
  void Uninit();

  // The handler of event 10002.
  void OnReceiveS2CPacket(const std::string& command,
                          const basic::YRCopyOnWriteBuffer& body);

 private:
  void OnGetUserIDByTinyID(bool synchronize,
                           bool need_ack,
                           const std::string& session,
                           MessageList messages,
                           bool all_converted);
  void OnMessageHandled(bool need_ack, const std::string& session, int code);
  void ResponseAck(const std::string& session);

  MessageServices* const services_;
  Observer* observer_ = nullptr;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageReceiver> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_
