#ifndef CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_
#define CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_

#include <stdint.h>

#include <map>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/message/message_dispatcher.h"
#include "core/module/message/message_services.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Takes the service's message pushes ("im_open_push.msg_push", event 10002 of
// the notification center), reads the head of the message, turns the tiny
// ids it carries into user ids and hands the message to its observer, the
// message center, which dispatches it, with a reader of the rest of the
// message: the body is read only once the message is known to be new and
// its sender entitled to send it, so a copy delivered again, or a notice
// from a sender who may not send it, costs no reading of its body. A body
// with more elements than a message may hold (MessageDecoder::kMaxElements),
// or a notice naming more users than one may (MessageDecoder::
// kMaxNoticeTinyIDs), is refused for good (and the push acknowledged). Every
// other command is left to the other listeners.
//
// A push is acknowledged only once its message has been dealt with: stored,
// found to need no storing (a copy already stored, a notice, an online-only
// or live-broadcast message), or refused for a reason that a later delivery
// would not change. A message whose storing failed otherwise stays
// unacknowledged, so that the service delivers it again, and so does a
// message whose sender or receiver could not be named by user id; the duplicate
// checker absorbs the copies of one that was stored. The service delivers
// such a push again and again, and the user's later pushes wait behind it:
// on its kMaxUnresolvedPushDeliveries-th delivery, or on the first at least
// kMaxUnresolvedPushSeconds after its first, it is acknowledged (logged
// with its key at error level) and left to the synchronisation, which
// the observer starts then (OnS2CMessageLeftToSynchronization) and which
// waits, retrying, until the users are named, or gives the message up. A
// push marked as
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
    // The message of one push, its head read and its user ids filled in;
    // |read_body| reads the rest (elements, notice), whose users are still
    // to be named. |synchronize| asks for a one-to-one synchronisation after
    // it. |handled| must run exactly once, when it has been dealt with.
    virtual void OnReceiveS2CMessage(bool synchronize,
                                     std::shared_ptr<Message> message,
                                     MessageDispatcher::BodyReader read_body,
                                     HandledCallback handled) = 0;
    // The message of a push acknowledged without it, its users not named
    // (its head only, as read): the synchronisation that brings it is to
    // start, the one-to-one synchronisation for a one-to-one message or when
    // |synchronize| asks for it, the catch-up of its group for a group
    // message.
    virtual void OnS2CMessageLeftToSynchronization(
        bool synchronize,
        std::shared_ptr<Message> message) = 0;
  };

  static constexpr char kPushCommand[] = "im_open_push.msg_push";
  // How long a push whose users cannot be named is left for a later
  // delivery: deliveries, and seconds since the first.
  static constexpr uint32_t kMaxUnresolvedPushDeliveries = 3;
  static constexpr int64_t kMaxUnresolvedPushSeconds = 10;
  // The most such pushes whose deliveries are counted at once.
  static constexpr size_t kMaxUnresolvedPushesTracked = 1000;

  // |services| (not owned) must outlive the receiver; |clock| (not owned;
  // null: the system's) times the pushes left for a later delivery.
  explicit MessageReceiver(MessageServices* services,
                           const imbase::TickClock* clock = nullptr);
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

  size_t UnresolvedPushesTrackedForTesting() const {
    return unresolved_pushes_.size();
  }

 private:
  // Deliveries of a push whose users could not be named, and when the
  // first was.
  struct UnresolvedPush {
    uint32_t deliveries = 0;
    imbase::TimeTicks first;
  };

  void OnGetUserIDByTinyID(bool synchronize,
                           bool need_ack,
                           const std::string& session,
                           MessageDecoder::Body body,
                           MessageList messages,
                           bool all_converted);
  // Reads the body of a message of which the head was read.
  void ReadBody(MessageDecoder::Body body,
                std::shared_ptr<Message> message,
                MessageDispatcher::BodyReadCallback done);
  // Counts one more delivery of |message|, whose users could not be named;
  // true when its push is to be acknowledged now (its count then goes).
  bool GiveUpUnresolvedPush(const Message& message);
  void OnMessageHandled(bool need_ack, const std::string& session, int code);
  void ResponseAck(const std::string& session);

  MessageServices* const services_;
  const imbase::TickClock* const clock_;
  Observer* observer_ = nullptr;
  // By the message's tiny ids, group, sequence, random and time; forgotten
  // once named, and at Uninit.
  std::map<std::string, UnresolvedPush> unresolved_pushes_;
  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<MessageReceiver> weak_factory_{this};
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_MESSAGE_RECEIVER_H_
