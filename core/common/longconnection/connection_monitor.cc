/*
 * Turns traffic events into three decisions: send a ping, ask for a reconnect, or log a statistics
 * line. Every reconnect request ends in Reconnect, which drops, delays or forwards it, and
 * HandleReconnect then passes it to the delegate. From there status_ stays kConnecting, and
 * further requests are dropped, until NotifyReConnectResult reports the outcome and restarts the
 * pacing. Init must come before any of this reaches the delegate, and Uninit cuts it off.
 */
#include "core/common/longconnection/connection_monitor.h"

#include <algorithm>
#include <string>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/connection_report.h"
#include "core/common/status_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

// clock_ has to be initialized first, because the start time and both timers are built from it.
ConnectionMonitor::ConnectionMonitor(const imbase::TickClock* clock)
    : clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      last_activity_time_(clock_->NowTicks()),
      reconnect_timer_(clock_),
      statistics_timer_(clock_) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConnectionMonitor::~ConnectionMonitor() = default;

void ConnectionMonitor::Init(IMonitorDelegate* delegate) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  delegate_ = delegate;
  statistics_timer_.Start(
      FROM_HERE, imbase::TimeDelta::FromMilliseconds(kStatisticsIntervalMs),
      imbase::BindRepeating(&ConnectionMonitor::OnStatistics, AsWeakPtr()));
}

// Clearing delegate_ is what silences late callbacks: a ping completion that fails after this
// point may still enter Reconnect, but HandleReconnect stops at the null delegate.
void ConnectionMonitor::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  delegate_ = nullptr;
  last_statistics_report_time_ = clock_->NowTicks();
  bytes_sent_ = 0;
  bytes_received_ = 0;
  packets_enqueued_ = 0;
  timeouts_ = 0;
  send_cost_ms_ = 0;
  rtt_ms_ = 0;
  reconnect_timer_.Stop();
  statistics_timer_.Stop();
}

void ConnectionMonitor::NotifyReConnectResult(bool connected) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  rtt_ms_ = 0;
  consecutive_timeouts_ = 0;
  last_activity_time_ = clock_->NowTicks();
  // Pacing counts from the result, not from the start of the attempt, so a slow connect does not
  // use up the waiting time. Failed results count as well.
  last_connect_result_time_ = last_activity_time_;
  status_ =
      connected ? NetworkStatus::kConnected : NetworkStatus::kDisconnected;
}

void ConnectionMonitor::NotifyDisconnected() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reconnect(ConnectReason::kSocketCloseByPeer);
}

void ConnectionMonitor::NotifyServerOverload() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reconnect(ConnectReason::kServerOverload);
}

void ConnectionMonitor::NotifySystemNetworkChange(NetworkStatus status) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reconnect(ConnectReason::kSystemNetworkChange);
}

// Requests within kReconnectIntervalMs of the last result wait for the remainder: with a result
// 400 ms ago the timer runs for 600 ms. At exactly 1000 ms it still goes through the timer, with a
// zero delay.
void ConnectionMonitor::Reconnect(ConnectReason reason) {
  if (status_ == NetworkStatus::kConnecting)
    return;
  const imbase::TimeDelta since =
      clock_->NowTicks() - last_connect_result_time_;
  const imbase::TimeDelta interval =
      imbase::TimeDelta::FromMilliseconds(kReconnectIntervalMs);
  if (since > interval) {
    HandleReconnect(reason);
    return;
  }
  // A reconnect is already waiting, so this request merges into it and the earlier reason is the
  // one reported.
  if (reconnect_timer_.IsRunning())
    return;
  reconnect_timer_.Start(FROM_HERE, interval - since,
                         imbase::BindOnce(&ConnectionMonitor::HandleReconnect,
                                          AsWeakPtr(), reason));
}

void ConnectionMonitor::HandleReconnect(ConnectReason reason) {
  reconnect_timer_.Stop();
  if (!delegate_ || status_ == NetworkStatus::kConnecting)
    return;
  // The status must change before the call: a request made from inside the delegate is then
  // dropped, and a result reported during the call is not overwritten.
  status_ = NetworkStatus::kConnecting;
  delegate_->Reconnect(reason);
}

void ConnectionMonitor::NotifyPacketEnqueue() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++packets_enqueued_;
  const int64_t heartbeat =
      StatusCenter::GetInstance()->GetIntValue(kStatusHeartbeatInterval);
  // The heartbeat setting can only lengthen the limit: 30 gives 60 seconds, 300 gives 300.
  const int64_t limit = std::max<int64_t>(heartbeat, kMinIdleSeconds);
  // Idle time runs from the last answer, connect result or idle ping; pushes and sends do not move
  // it.
  const imbase::TimeDelta idle = clock_->NowTicks() - last_activity_time_;
  if (idle <= imbase::TimeDelta::FromSeconds(limit) || !delegate_)
    return;
  JOV_LOG(kWarn, util::FormatString("no packet sent or recv after %llds",
                                    static_cast<long long>(idle.InSeconds())));
  // Restarting the idle time before the ping keeps the next enqueued packets from each sending
  // another one while the answer is outstanding.
  last_activity_time_ = clock_->NowTicks();
  delegate_->SendPingPacket(
      imbase::BindOnce(&ConnectionMonitor::OnIdlePingResult, AsWeakPtr(),
                       ConnectReason::kPacketSendTimeout));
}

void ConnectionMonitor::OnIdlePingResult(
    ConnectReason reason,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kInfo, util::FormatString("ping for network change|code:%d|errMsg:%s",
                                    code, message.c_str()));
  if (code != 0)
    Reconnect(reason);
}

void ConnectionMonitor::NotifyPacketSent(size_t bytes, uint64_t cost_ms) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bytes_sent_ += bytes;
  // Moving average in whole numbers, a quarter of it from the new sample: 100 followed by 200
  // gives 75 + 50 = 125. Starting from 0, a first sample of 200 gives 50.
  send_cost_ms_ = send_cost_ms_ * 3 / 4 + cost_ms / 4;
}

void ConnectionMonitor::NotifyPacketAck(size_t bytes, uint64_t rtt_ms) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bytes_received_ += bytes;
  // One answer ends the run of time-outs, so only an unbroken run leads to a reconnect.
  consecutive_timeouts_ = 0;
  last_activity_time_ = clock_->NowTicks();
  rtt_ms_ = rtt_ms_ * 3 / 4 + rtt_ms / 4;
}

void ConnectionMonitor::NotifyPacketPush(size_t bytes) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bytes_received_ += bytes;
}

void ConnectionMonitor::NotifyPacketTimeout(bool is_ping) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++timeouts_;
  ++consecutive_timeouts_;
  // The first two time-outs in a row are tolerated; the third asks for a reconnect.
  if (consecutive_timeouts_ > kMaxConsecutiveTimeouts) {
    Reconnect(ConnectReason::kPacketSendTimeout);
    return;
  }
  // A timed-out ping sends no new ping, otherwise probes would keep triggering each other.
  if (!is_ping && delegate_) {
    // A probe: its own answer or time-out feeds back into the counters.
    delegate_->SendPingPacket(imbase::BindOnce(
        [](int, const std::string&, const basic::YRCopyOnWriteBuffer&) {}));
  }
}

void ConnectionMonitor::OnStatistics() {
  const uint64_t up = bytes_sent_ * 8;
  const uint64_t down = bytes_received_ * 8;
  const uint32_t heap_up = delegate_ ? delegate_->GetSendQueueHeapUpCount() : 0;
  const imbase::TimeTicks now = clock_->NowTicks();
  // With 11 or more packets waiting, a line is written at most once in about two minutes, however
  // long the pile-up lasts.
  if (heap_up >= kHeapUpReportCount &&
      now - last_statistics_report_time_ >
          imbase::TimeDelta::FromMilliseconds(kStatisticsReportIntervalMs)) {
    SystemConfig* config = SystemConfig::GetInstance();
    const std::string text = util::FormatString(
        "connection status:%s|up:%zukbps|down:%zukbps|send cost:%llums|rtt:"
        "%llums|total enqueue:%u|heap up:%u|failed:%u|memory usage:%0.1f|app "
        "cpu usgae:%0.1f|system cpu usgae:%0.1f",
        util::ConvertNetworkStatus(status_).c_str(), static_cast<size_t>(up),
        static_cast<size_t>(down),
        static_cast<unsigned long long>(send_cost_ms_),
        static_cast<unsigned long long>(rtt_ms_), packets_enqueued_, heap_up,
        timeouts_, config->GetMemoryUsage(), config->GetAppCpuUsage(),
        config->GetSystemCpuUsage());
    JOV_LOG(kWarn, text);
    connection_report::OnlineLog(text);
    last_statistics_report_time_ = now;
  }
  // Byte counts cover one timer interval and restart on every tick, reported or not, while the
  // enqueue and time-out counts keep growing until Uninit.
  bytes_sent_ = 0;
  bytes_received_ = 0;
}

}  // namespace common
}  // namespace im
