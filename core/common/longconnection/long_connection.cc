/*
 * Joins the switcher, monitor, packet processor and freeze checker, and routes events between
 * them. A connect runs from NotifySystemNetworkChange or the monitor's Reconnect to the switcher,
 * and comes back through OnChooseChannel, which hands the channel to the processor. Requests go
 * from Send to the processor, whose events return here and feed the monitor, which may in turn ask
 * for a ping or a reconnect. Open must precede the first network change, and opened_ and
 * connect_started_ record how far that sequence has come.
 */
#include "core/common/longconnection/long_connection.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/codec/ip_list_codec.h"
#include "core/common/longconnection/connection_report.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

// static
LongConnection* LongConnection::GetInstance() {
  static imbase::NoDestructor<LongConnection> instance;
  return instance.get();
}

LongConnection::LongConnection(const imbase::TickClock* clock)
    : switcher_(std::make_unique<ChannelSwitcher>(clock)),
      monitor_(std::make_unique<ConnectionMonitor>(clock)),
      processor_(std::make_unique<PacketProccessor>(clock)),
      frozen_checker_(std::make_unique<CommandFrozenChecker>(clock)) {
  // The sequence is bound by the first checked call, so the object may be constructed on a
  // different thread from the one that uses it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

LongConnection::~LongConnection() {
  // Callbacks are detached before anything is cancelled, so that stopping the switcher and
  // emptying the queue cannot call back into an object being destroyed.
  processor_->SetObserver(nullptr);
  switcher_->SetObserver(nullptr);
  monitor_->Uninit();
  switcher_->Cancel();
  processor_->Clear();
}

void LongConnection::AddObserver(ILongConnectionObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(observer);
  CHECK(!observers_.HasObserver(observer))
      << "Observers can only be added once!";
  observers_.AddObserver(observer);
}

void LongConnection::RemoveObserver(ILongConnectionObserver* observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(observer);
  observers_.RemoveObserver(observer);
}

void LongConnection::SetServerAddressSettings(
    const ServerAddressSettings& settings) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  switcher_->SetServerAddressSettings(settings);
}

// Only wires up the callbacks; no connect starts here. Send accepts packets from now on, even
// before the first network change has started a connect.
void LongConnection::Open() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (opened_) {
    JOV_LOG(kWarn, "allready open");
    return;
  }
  JOV_LOG(kInfo, "Open and then first connect");
  opened_ = true;
  processor_->SetObserver(this);
  switcher_->SetObserver(this);
  monitor_->Init(this);
}

// The first connect bypasses the monitor, which starts out in kConnecting and would drop the
// request as already under way. Calls before Open are ignored and do not count as the first.
void LongConnection::NotifySystemNetworkChange(NetworkStatus status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!opened_)
    return;
  if (connect_started_) {
    monitor_->NotifySystemNetworkChange(status);
    return;
  }
  // Set before the observers run, so a nested call from one of them goes to the monitor rather
  // than starting a second first connect.
  connect_started_ = true;
  for (ILongConnectionObserver& observer : observers_)
    observer.OnConnecting();
  switcher_->ChooseBestChannel(ConnectReason::kFirstConnect);
}

// Refusals run the completion before Send returns, so callers must be ready for it to be called
// from inside their own call. A null completion is allowed for them.
void LongConnection::Send(std::unique_ptr<Packet> packet,
                          SendPacketCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Holds the completion by reference and moves it out when run, so each path may use it once at
  // most, and not after the completion has been passed to the processor.
  auto fail = [&completion](int code, const std::string& message) {
    if (!completion.is_null())
      std::move(completion).Run(code, message, basic::YRCopyOnWriteBuffer());
  };
  if (!packet || packet->GetCommand().empty()) {
    JOV_LOG(kError, "command is empty");
    fail(ERR_INVALID_PARAMETERS, "command is empty");
    return;
  }
  if (!opened_) {
    JOV_LOG(kError, "sdk not init");
    fail(ERR_SDK_NOT_INITIALIZED, "sdk not init");
    return;
  }
  int code = 0;
  std::string message;
  // Checked once, on entry: an order that arrives later does not stop packets already handed to
  // the processor here.
  if (frozen_checker_->Check(packet->GetCommand(), code, message)) {
    JOV_LOG(kError,
            util::FormatString("command:%s|error_code:%d|error_message:%s",
                               packet->GetCommand().c_str(), code,
                               util::EscapeForLog(message).c_str()));
    fail(code, message);
    return;
  }
  processor_->Send(std::move(packet), std::move(completion));
}

void LongConnection::Close() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!opened_) {
    JOV_LOG(kWarn, "Not Open");
    return;
  }
  // Cleared before the queue is emptied, so a completion that calls Send again is refused instead
  // of adding to the queue being cleared.
  opened_ = false;
  // Makes the first network change after a later Open start a first connect again.
  connect_started_ = false;
  processor_->SetObserver(nullptr);
  switcher_->SetObserver(nullptr);
  // The monitor is shut down before the processor fails its packets, so a ping failing in Clear
  // cannot cause a reconnect. Freeze orders are left in place and still apply after reopening.
  monitor_->Uninit();
  switcher_->Cancel();
  processor_->Clear();
  for (ILongConnectionObserver& observer : observers_)
    observer.OnDisconnected();
  JOV_LOG(kInfo, "Close");
}

// A connect in progress counts as available, including the time before the first result.
bool LongConnection::IsAvailable() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return monitor_->GetConnectionStatus() != NetworkStatus::kDisconnected;
}

void LongConnection::NotifyTicketChange() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  processor_->NotifyTicketChange();
}

void LongConnection::OnChooseChannel(int code,
                                     const std::string& message,
                                     std::unique_ptr<Channel> channel) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    // A failed result must not leave a channel behind, so one that came with it is released at
    // once.
    channel.reset();
    monitor_->NotifyReConnectResult(false);
    processor_->CloseChannel();
    for (ILongConnectionObserver& observer : observers_)
      observer.OnConnectFailed(code, message);
    return;
  }
  // The order matters: the monitor leaves kConnecting first, so a drop reported as soon as the
  // channel is set is not ignored. Observers come last, so packets they send from OnConnected find
  // the channel in place.
  monitor_->NotifyReConnectResult(true);
  processor_->SetChannel(std::move(channel));
  for (ILongConnectionObserver& observer : observers_)
    observer.OnConnected();
}

void LongConnection::OnChannelDisconnected(int code,
                                           const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The monitor alone decides when to reconnect; observers hear of the drop through OnConnecting
  // once that begins.
  monitor_->NotifyDisconnected();
}

void LongConnection::OnPacketEnqueue() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  monitor_->NotifyPacketEnqueue();
}

void LongConnection::OnPacketSent(size_t bytes, uint64_t cost_ms) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  monitor_->NotifyPacketSent(bytes, cost_ms);
}

void LongConnection::OnPacketAck(size_t bytes, uint64_t rtt_ms) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  monitor_->NotifyPacketAck(bytes, rtt_ms);
  connection_report::PacketQuality(0, static_cast<uint32_t>(rtt_ms));
}

void LongConnection::OnPacketTimeout(bool is_ping) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  monitor_->NotifyPacketTimeout(is_ping);
  // Time-outs of pings are sampled too, not just those of requests.
  connection_report::PacketQuality(ERR_WAIT_ACK_TIMEOUT, 0);
}

void LongConnection::OnUserSigExpired() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (ILongConnectionObserver& observer : observers_)
    observer.OnUserSigExpired();
}

void LongConnection::OnServerOverload() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Overload replaces the connection as a whole, unlike a freeze order, which blocks a single
  // command and leaves the channel alone.
  monitor_->NotifyServerOverload();
}

void LongConnection::OnRecvS2CPacket(size_t bytes,
                                     const std::string& command,
                                     const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command == kIPListPushCommand) {
    OnIPListPush(body);
  } else if (command == kOverloadPushCommand) {
    frozen_checker_->Receive(body);
  } else {
    for (ILongConnectionObserver& observer : observers_)
      observer.OnRecvS2CPacket(command, body);
  }
  // Counts the bytes of every push, including the two kinds consumed above.
  monitor_->NotifyPacketPush(bytes);
}

// Stores the pushed addresses under the current network's ID and names the push as the switcher's
// prior source. The channel in use is not touched and no reconnect is started.
void LongConnection::OnIPListPush(const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, util::FormatString(
                     "command:%s|pb:%s", kIPListPushCommand,
                     util::Binary2String(body.cdata(), body.size()).c_str()));
  if (body.empty()) {
    // Nothing to store: an empty push does not wipe the known addresses.
    JOV_LOG(kWarn, "iplist push without body");
    return;
  }
  unsigned cache_seconds = IPListCodec::kDefaultCacheSeconds;
  const std::vector<imnet::IPEndPoint> list =
      IPListCodec().Decode(body, cache_seconds);
  std::vector<std::string> texts;
  for (const imnet::IPEndPoint& end_point : list)
    texts.push_back(end_point.ToString());
  JOV_LOG(kInfo, util::FormatString("iplist from push:<%s>",
                                    util::MergeString(texts, ",").c_str()));
  SystemConfig* config = SystemConfig::GetInstance();
  config->SetPushIPList(config->GetNetworkID(), list);
  switcher_->SetPriorIPSource(IPSource::kServerPush);
}

// Called by the monitor after its pacing. Observers are told before the switcher starts, so
// OnConnecting precedes the outcome even if that arrives immediately. The processor keeps its
// present channel until OnChooseChannel replaces or closes it.
void LongConnection::Reconnect(ConnectReason reason) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (ILongConnectionObserver& observer : observers_)
    observer.OnConnecting();
  switcher_->ChooseBestChannel(reason);
}

void LongConnection::SendPingPacket(SendPacketCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Goes straight to the processor, so pings are not subject to the freeze check in Send.
  processor_->Ping(std::move(completion));
}

uint32_t LongConnection::GetSendQueueHeapUpCount() const {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return processor_->GetSendQueueHeapUpCount();
}

}  // namespace common
}  // namespace im
