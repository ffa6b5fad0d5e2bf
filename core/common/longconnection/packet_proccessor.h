#ifndef CORE_COMMON_LONGCONNECTION_PACKET_PROCCESSOR_H_
#define CORE_COMMON_LONGCONNECTION_PACKET_PROCCESSOR_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/longconnection/channel.h"

namespace im {
namespace common {

class Packet;

// The completion of a request on the long connection: the service's code,
// message and body from the response head, or a local code with an empty
// body. Every request given to the connection ends in exactly one call.
using SendPacketCallback =
    imbase::OnceCallback<void(int code,
                              const std::string& message,
                              const basic::YRCopyOnWriteBuffer& body)>;

// What the packet processor tells the long connection.
class IPacketProccessorObserver {
 public:
  virtual ~IPacketProccessorObserver() = default;

  virtual void OnChannelDisconnected(int code, const std::string& message) = 0;
  virtual void OnPacketEnqueue() = 0;
  // A frame went out whole; |cost_ms| runs from enqueueing to the end of
  // the write.
  virtual void OnPacketSent(size_t bytes, uint64_t cost_ms) = 0;
  // A response answered a queued packet; |rtt_ms| runs from its send time.
  virtual void OnPacketAck(size_t bytes, uint64_t rtt_ms) = 0;
  // A queued packet's time-out expired (every expiry, retried or not).
  virtual void OnPacketTimeout(bool is_ping) = 0;
  virtual void OnUserSigExpired() = 0;
  virtual void OnServerOverload() = 0;
  // A frame that answers no request: a server push.
  virtual void OnRecvS2CPacket(size_t bytes,
                               const std::string& command,
                               const basic::YRCopyOnWriteBuffer& body) = 0;
};

// The send queue between the long connection and its channel. It keeps
// every request, ordered by sequence number, until it is answered, times
// out after its retries, or is cancelled; hands the channel one frame at a
// time; resends the identical frame when a time-out allows a retry; cuts the
// received stream into frames, completes the request a response answers
// (same sequence number and command) and reports the rest as pushes. An
// answer to a request nobody waits for any more is dropped with a log line.
//
// An answer in a weaker encryption than its request (Packet::
// IsWeakerEncryption) completes it only as a refusal, with a nonzero code
// and no body; any other such frame is dropped with a log line, and the
// request waits on for its real answer. Pushes are taken in any encryption.
//
// Logic thread only. Completions run synchronously inside Send, OnRead, the
// time-out, NotifyTicketChange and Clear.
class PacketProccessor : public IChannelDelegate,
                         public imbase::SupportsWeakPtr<PacketProccessor> {
 public:
  // More queued packets than this are refused while disconnected.
  static constexpr size_t kMaxQueueCount = 1000;
  // ... and than this while connected (the queue is bounded in any case).
  static constexpr size_t kMaxQueueCountConnected = 10000;
  static constexpr size_t kMaxSendFrameSize = 1048576;
  static constexpr size_t kMaxRecvFrameSize = 3145728;
  // How many finished sequence numbers are remembered to recognise late
  // answers.
  static constexpr size_t kRetiredMemory = 4096;
  // Frames waiting together are handed to the channel in one buffer of at
  // most this many bytes (a larger frame goes alone).
  static constexpr size_t kMaxWriteBatch = 65536;

  struct RetryInfo {
    imbase::TimeDelta timeout;
    uint32_t max_retry_count = 1;
  };
  // The time-out and the attempts allowed for |command| (exact match).
  static RetryInfo GetRetryInfoByCommand(const std::string& command);

  // |clock| (not owned, null for the real clock) times the queue.
  explicit PacketProccessor(const imbase::TickClock* clock = nullptr);
  PacketProccessor(const PacketProccessor&) = delete;
  PacketProccessor& operator=(const PacketProccessor&) = delete;
  ~PacketProccessor() override;

  void SetObserver(IPacketProccessorObserver* observer);
  // Closes the channel held so far and takes |channel|; a connected one
  // restarts every queued frame from its first byte.
  void SetChannel(std::unique_ptr<Channel> channel);
  // Closes the channel when it is connected; the object is kept.
  void CloseChannel();

  void Send(std::unique_ptr<Packet> packet, SendPacketCallback completion);
  // An "OS.Hello" ping through the queue; answered with (0, "", empty).
  void Ping(SendPacketCallback completion);

  // Fails every queued request except pings and login-ticket requests with
  // 7009: with a ticket current, because another login replaced the one
  // they were made under (logged at warning level); without one, because
  // the user they were made for is gone (logged at info level: the normal
  // end of what was under way at a logout).
  void NotifyTicketChange();
  // Drops the channel and fails every queued request with 7009.
  void Clear();

  // Queued packets whose frame is not written completely.
  uint32_t GetSendQueueHeapUpCount() const;
  size_t GetQueueSizeForTesting() const { return send_queue_.size(); }
  Channel* channel_for_testing() const { return channel_.get(); }

  // IChannelDelegate:
  scoped_refptr<imnet::DrainableIOBuffer> OnCanWrite() override;
  void OnWrite(size_t bytes) override;
  void OnRead(const uint8_t* data, size_t length) override;
  void OnReadWriteError(int code, const std::string& message) override;

 private:
  struct SendItem {
    SendItem();
    ~SendItem();
    // Writes the frame again from its first byte.
    void Reset(imbase::TimeTicks now);

    uint32_t seq = 0;
    std::string command;
    // The request's encryption type: its answer must not come weaker.
    uint8_t encryption_type = 0;
    basic::YRCopyOnWriteBuffer frame;
    SendPacketCallback completion;
    imbase::TimeTicks enqueue_time;
    imbase::TimeTicks send_time;
    size_t sent = 0;
    uint32_t retry_count = 0;
    uint32_t max_retry_count = 1;
    imbase::TimeDelta timeout;
    // When the current attempt times out.
    imbase::TimeTicks deadline;
  };
  using Deadline = std::pair<imbase::TimeTicks, uint32_t>;

  bool IsChannelConnected() const;
  bool IsBeingWritten(uint32_t seq) const;
  // The bytes of |count| written for |item|.
  void AccountWritten(SendItem* item, size_t count);
  void WriteToChannel();
  // (Re)starts |item|'s attempt timer.
  void ArmTimeout(SendItem* item);
  void DisarmTimeout(SendItem* item);
  void ScheduleTimer();
  void OnTimer();
  void OnSendTimeout(uint32_t seq);
  // Takes |seq| out of the queue (without running its completion).
  std::unique_ptr<SendItem> TakeItem(uint32_t seq);
  // Fails |seq| with |code| and |message|.
  void FailItem(uint32_t seq, int code, const std::string& message);
  // |waited| tells whether anyone waited for the answer: the answer to a
  // request sent without a completion is expected, and dropped quietly.
  void Retire(uint32_t seq, const std::string& command, bool waited);
  struct Retired {
    std::string command;
    bool waited = true;
  };
  const Retired* FindRetired(uint32_t seq, const std::string& command) const;
  // Handles the frames at the start of |data|; the bytes consumed, or
  // nothing when the stream broke or the processor moved to another
  // channel meanwhile.
  bool HandleFrames(const uint8_t* data, size_t length, size_t* consumed);
  void ReadFrames(const uint8_t* data, size_t length);
  void HandleFrame(const uint8_t* frame, size_t length, bool is_ping);
  void OnProtocolError(const std::string& log, const std::string& message);

  const imbase::TickClock* const clock_;
  IPacketProccessorObserver* observer_ = nullptr;
  std::unique_ptr<Channel> channel_;
  // A frame the channel is writing: its bytes in the buffer handed over.
  // Every sequence number, 0 included, is a packet's; a frame whose packet
  // left the queue meanwhile is marked cancelled, and its bytes count for
  // no one.
  struct WriteEntry {
    uint32_t seq = 0;
    size_t bytes = 0;
    bool cancelled = false;
  };
  // The frames the channel is writing, in order.
  std::deque<WriteEntry> writing_;
  // Inside OnRead, writes wait until every frame of the read is handled, so
  // the requests its completions send go out together.
  bool in_read_ = false;
  bool write_pending_ = false;
  std::map<uint32_t, std::unique_ptr<SendItem>> send_queue_;
  // Queued packets whose frame is not completely written, lowest first.
  std::set<uint32_t> unsent_;
  // Every queued packet's time-out, earliest first, under one timer.
  std::set<Deadline> deadlines_;
  imbase::OneShotTimer timer_;
  imbase::TimeTicks timer_due_;
  // Bytes received and not yet consumed.
  std::vector<uint8_t> read_buffer_;
  // Changes whenever the received stream starts anew (new channel, clear,
  // protocol error), so a frame loop interrupted by a completion stops.
  uint64_t stream_epoch_ = 0;
  // Requests that ended without their answer, oldest first.
  std::deque<uint32_t> retired_order_;
  std::map<uint32_t, Retired> retired_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_PACKET_PROCCESSOR_H_
