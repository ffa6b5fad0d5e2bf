/*
 * Queues requests, carries them over a channel and brings back their answers. Send encodes a
 * packet once, queues the frame and asks the channel to write; the channel fetches bytes through
 * OnCanWrite, reports them through OnWrite and delivers input through OnRead, which cuts it into
 * frames. An answer is matched by sequence number and command and ends its request, as do a final
 * timeout, a ticket change or Clear. The queue owns the requests; the unsent set, write list and
 * deadlines refer to them by number. Callbacks may re-enter or destroy the object, hence the weak
 * pointers and the stream epoch.
 */
#include "core/common/longconnection/packet_proccessor.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/connection_report.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "net/base/io_buffer.h"

namespace im {
namespace common {

namespace {

// NotifyTicketChange compares against a lower-cased literal of this name, so the two have to
// change together.
constexpr char kPingCommand[] = "OS.Hello";

// An IO buffer over a frame's shared storage, from |offset| on: handing a
// frame to the socket copies nothing.
class FrameIOBuffer : public imnet::IOBuffer {
 public:
  // frame_ keeps the storage alive while the socket writes from the raw pointer, even if the
  // request has been removed from the queue meanwhile.
  FrameIOBuffer(const basic::YRCopyOnWriteBuffer& frame, size_t offset)
      : imnet::IOBuffer(const_cast<char*>(
            reinterpret_cast<const char*>(frame.cdata()) + offset)),
        frame_(frame) {}

 private:
  // The base class would otherwise free memory that belongs to frame_.
  ~FrameIOBuffer() override { data_ = nullptr; }

  const basic::YRCopyOnWriteBuffer frame_;
};

uint64_t ToMs(imbase::TimeDelta delta) {
  const int64_t ms = delta.InMilliseconds();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

bool IsUserSigExpired(int32_t code) {
  return code == -10001 || code == -10003 || code == -10004;
}

constexpr int32_t kServerOverloadCode = -10114;

// A compressed body inflates to no more than a frame may hold.
static_assert(Packet::kMaxInflatedBodyLength ==
                  PacketProccessor::kMaxRecvFrameSize,
              "inflated bodies are bounded by the largest frame");

}  // namespace

PacketProccessor::SendItem::SendItem() = default;
PacketProccessor::SendItem::~SendItem() = default;

void PacketProccessor::SendItem::Reset(imbase::TimeTicks now) {
  // Rewinds the frame to its first byte for another sending. Deadline, retry count and enqueue
  // time stay, so a new connection does not win a request extra time or tries.
  send_time = now;
  sent = 0;
}

// static
PacketProccessor::RetryInfo PacketProccessor::GetRetryInfoByCommand(
    const std::string& command) {
  // The count is the number of timeouts that ends the request: 10000 ms and 3 allow two resendings
  // and failure after about 30 seconds, while 15000 ms and 1 mean a single wait. Commands are
  // compared with their case.
  if (command == "sorvane64.trans_emp")
    return {imbase::TimeDelta::FromMilliseconds(10000), 3};
  if (command == "group_open_svc.group_msg_send" ||
      command == "im_open_msg.msg_send" || command == "im_open_status.stat_reg")
    return {imbase::TimeDelta::FromMilliseconds(5000), 3};
  if (command == kPingCommand)
    return {imbase::TimeDelta::FromMilliseconds(3000), 1};
  return {imbase::TimeDelta::FromMilliseconds(15000), 1};
}

PacketProccessor::PacketProccessor(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      timer_(clock_) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
  read_buffer_.reserve(1024);
}

PacketProccessor::~PacketProccessor() {
  if (channel_) {
    // Detached before closing, so that Close cannot call back into an object being destroyed.
    // Requests still queued are dropped without running their completions; Clear is the call that
    // runs them.
    channel_->SetDelegate(nullptr);
    channel_->Close();
  }
}

void PacketProccessor::SetObserver(IPacketProccessorObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  observer_ = observer;
}

void PacketProccessor::SetChannel(std::unique_ptr<Channel> channel) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (channel_)
    channel_->Close();
  channel_ = std::move(channel);
  // A partial frame of the old stream must not be joined to bytes of the new one. The new epoch
  // tells frame loops still running further up the stack to stop and keep nothing.
  read_buffer_.clear();
  ++stream_epoch_;
  writing_.clear();
  if (!channel_ || !channel_->IsConnected())
    return;
  const imbase::TimeTicks now = clock_->NowTicks();
  // Everything queued goes out again from its first byte, requests fully written but unanswered
  // included. Deadlines run on from their earlier start.
  for (auto& entry : send_queue_) {
    entry.second->Reset(now);
    unsent_.insert(entry.first);
  }
  channel_->SetDelegate(this);
  channel_->Write();
}

void PacketProccessor::CloseChannel() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (channel_ && channel_->IsConnected())
    channel_->Close();
}

bool PacketProccessor::IsChannelConnected() const {
  return channel_ && channel_->IsConnected();
}

void PacketProccessor::WriteToChannel() {
  // Writes asked for while input is handled are put off until OnRead has finished, so several
  // requests queued by completions can share one write.
  if (in_read_) {
    write_pending_ = true;
    return;
  }
  if (channel_)
    channel_->Write();
}

bool PacketProccessor::IsBeingWritten(uint32_t seq) const {
  for (const WriteEntry& entry : writing_) {
    if (!entry.cancelled && entry.seq == seq)
      return true;
  }
  return false;
}

void PacketProccessor::Send(std::unique_ptr<Packet> packet,
                            SendPacketCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Refusals run the completion before Send returns, with nothing queued. The lambda refers to the
  // local completion, so it must not be called once that has moved into the item.
  auto fail = [&completion](int code, const std::string& message) {
    if (!completion.is_null())
      std::move(completion).Run(code, message, basic::YRCopyOnWriteBuffer());
  };
  const uint32_t seq = packet->GetSeq();
  if (send_queue_.count(seq)) {
    JOV_LOG(kError,
            util::FormatString("send packet|error code:%d|error message:send "
                               "duplicate packets",
                               ERR_INVALID_PARAMETERS));
    fail(ERR_INVALID_PARAMETERS, "send duplicate packets");
    return;
  }
  // The first limit warns on a live connection and refuses without one. With exactly
  // kMaxQueueCount requests waiting one more still gets in, whereas kMaxQueueCountConnected
  // refuses at the count itself.
  if (send_queue_.size() > kMaxQueueCount) {
    const bool connected = IsChannelConnected();
    if (!connected || send_queue_.size() >= kMaxQueueCountConnected) {
      const std::string message =
          connected ? "request out of limit count(10000), API calls are too "
                      "frequent"
                    : "request out of limit count(1000), please check network";
      JOV_LOG(kError,
              util::FormatString("send packet|error code:%d|error "
                                 "msg:%s",
                                 ERR_REQUEST_QUEUE_FULL, message.c_str()));
      fail(ERR_REQUEST_QUEUE_FULL, message);
      return;
    }
    JOV_LOG(kWarn,
            "send packet|request out of limit count(1000), API calls are too "
            "frequent");
  }

  basic::YRCopyOnWriteBuffer frame;
  // Encoded once, here: retries and reconnects send these same bytes, sealed with the ticket of
  // this moment. That is why NotifyTicketChange has to fail requests queued under an earlier
  // ticket.
  if (!packet->Encode(frame)) {
    const std::string text = util::FormatString(
        "send packet|error code:%d|error msg:sso encode failed",
        ERR_PACKET_ENCODE_FAILED);
    JOV_LOG(kError, text);
    connection_report::OnlineLog(text);
    fail(ERR_PACKET_ENCODE_FAILED, "sso packet encode failed");
    return;
  }

  auto item = std::make_unique<SendItem>();
  item->seq = seq;
  item->command = packet->GetCommand();
  item->encryption_type = packet->GetEncryptionType();
  item->enqueue_time = clock_->NowTicks();
  item->send_time = item->enqueue_time;
  const RetryInfo retry = GetRetryInfoByCommand(item->command);
  item->timeout = retry.timeout;
  item->max_retry_count = retry.max_retry_count;

  if (frame.size() > kMaxSendFrameSize) {
    const std::string text = util::FormatString(
        "send packet|command:%s|error code:%d|error msg:sso packet "
        "size(%0.1fMB) out of limit(1MB)",
        item->command.c_str(), ERR_PACKET_TOO_LARGE, frame.size() / 1048576.0);
    JOV_LOG(kError, text);
    connection_report::OnlineLog(text);
    fail(ERR_PACKET_TOO_LARGE, "sso packet size out of limit(1MB)");
    return;
  }

  item->frame = std::move(frame);
  item->completion = std::move(completion);
  SendItem* raw = item.get();
  // The item has to be in the queue, the unsent set and the deadlines before the write, because
  // the channel may call OnCanWrite and OnWrite at once. After the write the raw pointer may be
  // dead: a request without a completion is removed once written.
  send_queue_[seq] = std::move(item);
  unsent_.insert(seq);
  ArmTimeout(raw);
  WriteToChannel();
  if (observer_)
    observer_->OnPacketEnqueue();
}

void PacketProccessor::Ping(SendPacketCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  auto ping = std::make_unique<Packet>(true);
  ping->SetCommand(kPingCommand);
  Send(std::move(ping), std::move(completion));
}

void PacketProccessor::ArmTimeout(SendItem* item) {
  DisarmTimeout(item);
  item->deadline = clock_->NowTicks() + item->timeout;
  deadlines_.insert({item->deadline, item->seq});
  ScheduleTimer();
}

void PacketProccessor::DisarmTimeout(SendItem* item) {
  // A null deadline means not armed. The timer is left alone; if it fires too early, OnTimer finds
  // nothing due and sets it again.
  if (!item->deadline.is_null())
    deadlines_.erase({item->deadline, item->seq});
  item->deadline = imbase::TimeTicks();
}

void PacketProccessor::ScheduleTimer() {
  if (deadlines_.empty()) {
    timer_.Stop();
    return;
  }
  const imbase::TimeTicks due = deadlines_.begin()->first;
  // A timer due no later fires first and looks at the deadlines again.
  if (timer_.IsRunning() && timer_due_ <= due)
    return;
  // With the timer due at 10 s, a deadline at 13 s changes nothing and one at 8 s restarts it. An
  // overdue deadline gives a delay of 0, and the weak pointer makes the task void once the object
  // is gone.
  timer_due_ = due;
  timer_.Start(FROM_HERE,
               std::max(imbase::TimeDelta(), due - clock_->NowTicks()),
               imbase::BindOnce(&PacketProccessor::OnTimer, AsWeakPtr()));
}

void PacketProccessor::OnTimer() {
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  for (;;) {
    // The timeout handled in the previous turn may have destroyed the object, so no member may be
    // touched before this test.
    if (!self)
      return;
    if (deadlines_.empty())
      break;
    const Deadline first = *deadlines_.begin();
    if (first.first > clock_->NowTicks())
      break;
    deadlines_.erase(deadlines_.begin());
    auto it = send_queue_.find(first.second);
    if (it == send_queue_.end())
      continue;
    it->second->deadline = imbase::TimeTicks();
    OnSendTimeout(first.second);
  }
  ScheduleTimer();
}

void PacketProccessor::OnSendTimeout(uint32_t seq) {
  auto it = send_queue_.find(seq);
  if (it == send_queue_.end())
    return;
  SendItem* item = it->second.get();
  ++item->retry_count;
  JOV_LOG(kWarn,
          util::FormatString(
              "send packet timeout|is channel connected:%s|seq:%u|command:%s|"
              "total size:%zu|has sent:%zu|retry count:%u|max retry count:%u",
              util::ConvertBool(IsChannelConnected()).c_str(), seq,
              item->command.c_str(), item->frame.size(), item->sent,
              item->retry_count, item->max_retry_count));
  // The observer may cancel requests or destroy the object, so the command is copied beforehand
  // and the item looked up again afterwards.
  const std::string command = item->command;
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  if (observer_)
    observer_->OnPacketTimeout(command == kPingCommand);
  if (!self)
    return;
  it = send_queue_.find(seq);
  if (it == send_queue_.end())
    return;  // Cancelled by the observer meanwhile.
  item = it->second.get();

  if (item->retry_count < item->max_retry_count) {
    // The identical frame again, unless it is still being written.
    if (!IsBeingWritten(seq)) {
      // Rewinding a frame the channel is still writing would count its remaining bytes towards the
      // new sending. Such a request just gets another deadline.
      item->Reset(clock_->NowTicks());
      unsent_.insert(seq);
    }
    ArmTimeout(item);
    WriteToChannel();
    return;
  }

  const bool network_connected =
      SystemConfig::GetInstance()->GetNetworkStatus() ==
      NetworkStatus::kConnected;
  int code;
  const char* message;
  // sent tells how far the latest sending came: nothing, part of the frame, or the whole of it, in
  // which case the answer is what failed to arrive.
  if (item->sent == 0) {
    code = network_connected ? ERR_WAIT_SEND_TIMEOUT
                             : ERR_WAIT_SEND_TIMEOUT_NO_NETWORK;
    message = "waiting for send timeout";
  } else if (item->sent < item->frame.size()) {
    code = network_connected ? ERR_WAIT_SEND_REMAINING_TIMEOUT
                             : ERR_WAIT_SEND_REMAINING_TIMEOUT_NO_NETWORK;
    message = "waiting for send remainning timeout";
  } else {
    code = network_connected ? ERR_WAIT_ACK_TIMEOUT
                             : ERR_WAIT_ACK_TIMEOUT_NO_NETWORK;
    message = "waiting for ack timeout";
  }
  FailItem(seq, code, message);
}

std::unique_ptr<PacketProccessor::SendItem> PacketProccessor::TakeItem(
    uint32_t seq) {
  auto it = send_queue_.find(seq);
  if (it == send_queue_.end())
    return nullptr;
  // Ownership passes to the caller once the other structures have let go of the request, so a
  // completion run from the result finds consistent state and may send again.
  std::unique_ptr<SendItem> item = std::move(it->second);
  send_queue_.erase(it);
  DisarmTimeout(item.get());
  unsent_.erase(seq);
  for (WriteEntry& entry : writing_) {
    // The channel finishes the frame it holds; those bytes count for no one.
    if (entry.seq == seq)
      entry.cancelled = true;
  }
  return item;
}

void PacketProccessor::FailItem(uint32_t seq,
                                int code,
                                const std::string& message) {
  // Taken out and retired before the completion runs; an answer that comes later is then
  // recognised by FindRetired instead of passing for a message from the service.
  std::unique_ptr<SendItem> item = TakeItem(seq);
  if (!item)
    return;
  Retire(seq, item->command, !item->completion.is_null());
  if (!item->completion.is_null())
    std::move(item->completion)
        .Run(code, message, basic::YRCopyOnWriteBuffer());
}

void PacketProccessor::Retire(uint32_t seq,
                              const std::string& command,
                              bool waited) {
  retired_[seq] = Retired{command, waited};
  retired_order_.push_back(seq);
  while (retired_order_.size() > kRetiredMemory) {
    retired_.erase(retired_order_.front());
    retired_order_.pop_front();
  }
}

const PacketProccessor::Retired* PacketProccessor::FindRetired(
    uint32_t seq,
    const std::string& command) const {
  auto it = retired_.find(seq);
  return it != retired_.end() && it->second.command == command ? &it->second
                                                               : nullptr;
}

scoped_refptr<imnet::DrainableIOBuffer> PacketProccessor::OnCanWrite() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The list mirrors the buffer returned by this call, in the same order, which is how OnWrite
  // maps byte counts back to requests.
  writing_.clear();
  std::vector<SendItem*> batch;
  size_t total = 0;
  for (auto it = unsent_.begin(); it != unsent_.end();) {
    auto found = send_queue_.find(*it);
    if (found == send_queue_.end()) {
      it = unsent_.erase(it);
      continue;
    }
    SendItem* item = found->second.get();
    if (item->sent >= item->frame.size()) {
      if (item->sent > item->frame.size()) {
        JOV_LOG(kError, util::FormatString("unexpected|total size:%zu|sent "
                                           "size:%zu",
                                           item->frame.size(), item->sent));
      }
      it = unsent_.erase(it);
      continue;
    }
    const size_t remaining = item->frame.size() - item->sent;
    // The first frame goes in whatever its size; otherwise one larger than kMaxWriteBatch would
    // hold up the queue for good. Frames stay in the unsent set until AccountWritten has counted
    // their last byte.
    if (!batch.empty() && total + remaining > kMaxWriteBatch)
      break;
    batch.push_back(item);
    writing_.push_back({item->seq, remaining, false});
    total += remaining;
    ++it;
  }
  if (batch.empty())
    return nullptr;
  if (batch.size() == 1) {
    return imbase::MakeRefCounted<imnet::DrainableIOBuffer>(
        imbase::MakeRefCounted<FrameIOBuffer>(batch[0]->frame, batch[0]->sent),
        total);
  }
  // Several frames in sequence order, written as one stream of bytes.
  auto data = imbase::MakeRefCounted<imnet::IOBuffer>(total);
  size_t offset = 0;
  for (SendItem* item : batch) {
    const size_t remaining = item->frame.size() - item->sent;
    memcpy(data->data() + offset, item->frame.cdata() + item->sent, remaining);
    offset += remaining;
  }
  return imbase::MakeRefCounted<imnet::DrainableIOBuffer>(data, total);
}

void PacketProccessor::OnWrite(size_t bytes) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  while (bytes && !writing_.empty()) {
    WriteEntry& front = writing_.front();
    // A write may end inside a frame. With entries of 100 and 50 bytes, 120 written bytes finish
    // the first and leave 30 of the second.
    const size_t count = std::min(bytes, front.bytes);
    const uint32_t seq = front.seq;
    const bool cancelled = front.cancelled;
    front.bytes -= count;
    bytes -= count;
    if (front.bytes == 0)
      writing_.pop_front();
    // The bytes are used up, to keep the count in step, but credited to no request.
    if (cancelled)
      continue;
    auto it = send_queue_.find(seq);
    if (it == send_queue_.end())
      continue;
    AccountWritten(it->second.get(), count);
    if (!self)
      return;
  }
}

void PacketProccessor::AccountWritten(SendItem* item, size_t count) {
  item->sent += count;
  if (Logger::GetInstance()->ShouldLog(LogLevel::kTest)) {
    JOV_LOG(kTest, util::FormatString(
                       "send packet writing|sequence:%u|command:%s|"
                       "total size:%zu|has sent:%zu|retry count:%u|"
                       "max retry count:%u",
                       item->seq, item->command.c_str(), item->frame.size(),
                       item->sent, item->retry_count, item->max_retry_count));
  }
  if (item->sent < item->frame.size())
    return;
  // From here send_time marks the last byte written, the start of the time reported by
  // OnPacketAck. The cost runs from enqueueing and so includes waiting and earlier tries.
  item->send_time = clock_->NowTicks();
  unsent_.erase(item->seq);
  // Size and cost are taken before TakeItem, whose discarded result destroys the item.
  const size_t size = item->frame.size();
  const uint64_t cost = ToMs(item->send_time - item->enqueue_time);
  if (item->completion.is_null()) {
    // Nothing waits for its answer.
    const uint32_t seq = item->seq;
    Retire(seq, item->command, false);
    TakeItem(seq);
  }
  if (observer_)
    observer_->OnPacketSent(size, cost);
}

void PacketProccessor::OnRead(const uint8_t* data, size_t length) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  // A nested call must not end the deferral early, so just the outermost one clears the flag and
  // issues the pending write.
  const bool outer = !in_read_;
  in_read_ = true;
  ReadFrames(data, length);
  if (!self || !outer)
    return;
  in_read_ = false;
  if (write_pending_) {
    write_pending_ = false;
    WriteToChannel();
  }
}

void PacketProccessor::ReadFrames(const uint8_t* data, size_t length) {
  const uint64_t epoch = stream_epoch_;
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  size_t consumed = 0;
  if (read_buffer_.empty()) {
    // Frames straight from the channel's buffer; only a tail is kept. The
    // announced lengths are checked, so the tail stays below the limit.
    if (!HandleFrames(data, length, &consumed) || !self ||
        stream_epoch_ != epoch) {
      return;
    }
    // Given 40 bytes and a first frame of 26, the 14 left over wait here for the next read.
    read_buffer_.assign(data + consumed, data + length);
    return;
  }
  read_buffer_.insert(read_buffer_.end(), data, data + length);
  // The frames are handled from a buffer of their own, since a completion
  // may start the stream anew.
  std::vector<uint8_t> pending;
  pending.swap(read_buffer_);
  if (!HandleFrames(pending.data(), pending.size(), &consumed) || !self ||
      stream_epoch_ != epoch) {
    return;
  }
  pending.erase(pending.begin(), pending.begin() + consumed);
  read_buffer_.swap(pending);
}

bool PacketProccessor::HandleFrames(const uint8_t* data,
                                    size_t length,
                                    size_t* consumed) {
  // The result is true with the length of the complete frames in consumed, or false, leaving
  // consumed unset, when the stream has ended or the object is gone.
  const uint64_t epoch = stream_epoch_;
  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  size_t offset = 0;
  while (length - offset >= 4) {
    const Packet::FrameHead head =
        Packet::PeekFrame(data + offset, length - offset);
    if (head.kind == Packet::FrameKind::kInvalid) {
      OnProtocolError(
          util::FormatString("receiver packet|error code:%d|error msg:sso "
                             "packet size invalid|length:%u",
                             ERR_PACKET_TOO_LARGE, head.length),
          "sso packet size invalid");
      return false;
    }
    if (head.length > kMaxRecvFrameSize) {
      // The limit is 3 MiB; the text is the one the service's tools know.
      OnProtocolError(
          util::FormatString("receiver packet|error code:%d|error msg:sso "
                             "packet size out of limit(1MB)",
                             ERR_PACKET_TOO_LARGE),
          "sso packet size out of limit(1MB)");
      return false;
    }
    if (head.kind == Packet::FrameKind::kIncomplete ||
        length - offset < head.length) {
      break;
    }
    HandleFrame(data + offset, head.length,
                head.kind == Packet::FrameKind::kPing);
    offset += head.length;
    // The handled frame may have led to a new channel or to the destruction of this object; the
    // rest of the data is then abandoned.
    if (!self || stream_epoch_ != epoch)
      return false;
  }
  *consumed = offset;
  return true;
}

void PacketProccessor::HandleFrame(const uint8_t* frame,
                                   size_t length,
                                   bool is_ping) {
  // Making the packet uses up a sequence number although Decode replaces it, so requests sent one
  // after another need not have adjacent numbers.
  Packet packet(is_ping);
  packet.SetData(basic::YRCopyOnWriteBuffer(frame, length));
  basic::YRCopyOnWriteBuffer body;
  if (!packet.Decode(body)) {
    if (packet.IsForAnotherUser()) {
      // The answer to a user who is gone: the normal course after a logout
      // or a switch of users while requests were in flight.
      JOV_LOG(kInfo,
              util::FormatString("receiver packet|drop answer for a user who "
                                 "is no longer logged in|user number:%s",
                                 util::EscapeForLog(
                                     packet.sso_head()->user_number)
                                     .c_str()));
      return;
    }
    JOV_LOG(kError, "receiver packet|decode packet failed");
    return;
  }
  const uint32_t seq = packet.GetSeq();
  const std::string& command = packet.GetCommand();
  const int32_t code = packet.GetErrorCode();
  if (Logger::GetInstance()->ShouldLog(LogLevel::kTest)) {
    JOV_LOG(kTest,
            util::FormatString("receiver packet|sequence:%u|command:%s", seq,
                               util::EscapeForLog(command).c_str()));
  }

  imbase::WeakPtr<PacketProccessor> self = AsWeakPtr();
  auto it = send_queue_.find(seq);
  // Number and command must both agree, because a message the service starts itself may happen to
  // carry the number of a queued request.
  if (it != send_queue_.end() && it->second->command == command) {
    const uint8_t answer_type = packet.GetEncryptionType();
    const uint8_t request_type = it->second->encryption_type;
    // A type 2 answer with code 0 to a type 1 request is dropped here, and so is one with a body;
    // a nonzero code with an empty body passes as a refusal. The request stays queued with its
    // deadline running, so the proper answer can still arrive.
    if (Packet::IsWeakerEncryption(answer_type, request_type) &&
        (code == 0 || !body.empty())) {
      // Anyone on the path could have written it.
      JOV_LOG(kWarn,
              util::FormatString("receiver packet|drop answer in weaker "
                                 "encryption than its request|sequence:%u|"
                                 "command:%s|encryption type:%u|request "
                                 "encryption type:%u",
                                 seq, util::EscapeForLog(command).c_str(),
                                 answer_type, request_type));
      return;
    }
    // The item is held locally from here, so its completion can run even if the observer destroys
    // this object first.
    std::unique_ptr<SendItem> item = TakeItem(seq);
    // A second answer (to a retry, say) is one nobody waits for.
    Retire(seq, command, true);
    if (observer_) {
      observer_->OnPacketAck(length,
                             ToMs(clock_->NowTicks() - item->send_time));
    }
    if (!item->completion.is_null())
      std::move(item->completion).Run(code, packet.GetErrorMessage(), body);
  } else if (const Retired* retired = FindRetired(seq, command)) {
    // A late answer is worth a warning; the answer to a request sent without
    // a completion (an acknowledgement, say) is the normal course.
    const std::string text = util::FormatString(
        "receiver packet|drop answer that nobody waits for|sequence:%u|"
        "command:%s",
        seq, util::EscapeForLog(command).c_str());
    if (retired->waited)
      JOV_LOG(kWarn, text);
    else
      JOV_LOG(kInfo, text);
  } else if (observer_) {
    observer_->OnRecvS2CPacket(length, command, body);
  }
  if (!self || !observer_)
    return;
  // Reached whether or not someone waited for the frame, unless it was dropped above, and after
  // the completion has run, which receives the code as well.
  if (IsUserSigExpired(code))
    observer_->OnUserSigExpired();
  else if (code == kServerOverloadCode)
    observer_->OnServerOverload();
}

void PacketProccessor::OnProtocolError(const std::string& log,
                                       const std::string& message) {
  JOV_LOG(kError, log);
  // State is reset before the observer hears of it, since it may install a new channel from the
  // callback. Requests stay queued for that channel or until they time out.
  read_buffer_.clear();
  ++stream_epoch_;
  // The stream cannot be cut into frames any more: this connection is over.
  if (channel_)
    channel_->Close();
  if (observer_)
    observer_->OnChannelDisconnected(ERR_PACKET_TOO_LARGE, message);
}

void PacketProccessor::OnReadWriteError(int code, const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (observer_)
    observer_->OnChannelDisconnected(code, message);
}

void PacketProccessor::NotifyTicketChange() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Collected first, because the completions run by FailItem may change the queue while it is
  // walked. Requests they add carry the current ticket and are spared.
  std::vector<uint32_t> cancelled;
  for (const auto& entry : send_queue_) {
    std::string lower = entry.second->command;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // These frames are not sealed with the ticket's key: pings carry no ticket, and the two
    // commands use type 2. "heartbeat.alive" is not among them and is interrupted.
    if (lower == "os.hello" || lower == "sorvane64.trans_emp" ||
        lower == "sorvane64.trans_emp_test") {
      continue;
    }
    cancelled.push_back(entry.first);
  }
  // The system configuration must hold the new state by now, as the wording and log level depend
  // on whether a ticket is present.
  const bool relogin = SystemConfig::GetInstance()->GetLoginUserTicket() !=
                       nullptr;
  const char* message =
      relogin
          ? "send packet interupt because of relogin, login ticket has changed"
          : "send packet interupt because the login ticket was dropped";
  for (uint32_t seq : cancelled) {
    auto it = send_queue_.find(seq);
    if (it == send_queue_.end())
      continue;
    const std::string text = util::FormatString(
        "%s|sequence:%u|command:%s", message, seq, it->second->command.c_str());
    if (relogin)
      JOV_LOG(kWarn, text);
    else
      JOV_LOG(kInfo, text);
    FailItem(seq, ERR_REQUEST_INTERRUPTED, message);
  }
}

void PacketProccessor::Clear() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (channel_) {
    channel_->SetDelegate(nullptr);
    channel_->Close();
    channel_.reset();
  }
  read_buffer_.clear();
  ++stream_epoch_;
  writing_.clear();
  const char kMessage[] = "send packet interupt because of uninit";
  // Completions may queue new requests; those are failed too. The close of
  // the connection (at Uninit) cuts them short, which is no fault: logged at
  // info level.
  while (!send_queue_.empty()) {
    // Taken from the front on each turn, as a completion may have changed the queue.
    const uint32_t seq = send_queue_.begin()->first;
    JOV_LOG(kInfo,
            util::FormatString("%s|sequence:%u|command:%s", kMessage, seq,
                               send_queue_.begin()->second->command.c_str()));
    FailItem(seq, ERR_REQUEST_INTERRUPTED, kMessage);
  }
  timer_.Stop();
}

uint32_t PacketProccessor::GetSendQueueHeapUpCount() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Counts requests with bytes still to write, partly written ones included; those waiting for an
  // answer are left out.
  return static_cast<uint32_t>(unsent_.size());
}

}  // namespace common
}  // namespace im
