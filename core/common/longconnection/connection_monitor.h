#ifndef CORE_COMMON_LONGCONNECTION_CONNECTION_MONITOR_H_
#define CORE_COMMON_LONGCONNECTION_CONNECTION_MONITOR_H_

#include <stddef.h>
#include <stdint.h>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "core/common/longconnection/long_connection_types.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/include/im_def.h"

namespace im {
namespace common {

// What the monitor asks of the long connection.
class IMonitorDelegate {
 public:
  virtual ~IMonitorDelegate() = default;

  virtual void Reconnect(ConnectReason reason) = 0;
  virtual void SendPingPacket(SendPacketCallback completion) = 0;
  virtual uint32_t GetSendQueueHeapUpCount() const = 0;
};

// Watches the long connection through the traffic its packet processor
// reports and decides when to probe it with a ping, when to reconnect and
// for which reason, and how fast reconnects follow each other (at least
// kReconnectIntervalMs after the previous connect result). Keeps the
// connection status, and once a second logs a statistics line when packets
// pile up.
//
// Logic thread only; timers and ping completions are bound through weak
// pointers.
class ConnectionMonitor : public imbase::SupportsWeakPtr<ConnectionMonitor> {
 public:
  static constexpr int64_t kReconnectIntervalMs = 1000;
  static constexpr int64_t kStatisticsIntervalMs = 1000;
  static constexpr int64_t kStatisticsReportIntervalMs = 120000;
  static constexpr int64_t kMinIdleSeconds = 60;
  static constexpr uint32_t kMaxConsecutiveTimeouts = 2;
  static constexpr uint32_t kHeapUpReportCount = 11;

  // |clock| (not owned, null for the real clock) times the monitor.
  explicit ConnectionMonitor(const imbase::TickClock* clock = nullptr);
  ConnectionMonitor(const ConnectionMonitor&) = delete;
  ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;
  virtual ~ConnectionMonitor();

  void Init(IMonitorDelegate* delegate);
  void Uninit();

  void NotifyReConnectResult(bool connected);
  void NotifyDisconnected();
  void NotifyServerOverload();
  void NotifySystemNetworkChange(NetworkStatus status);

  void NotifyPacketEnqueue();
  void NotifyPacketSent(size_t bytes, uint64_t cost_ms);
  void NotifyPacketAck(size_t bytes, uint64_t rtt_ms);
  void NotifyPacketPush(size_t bytes);
  void NotifyPacketTimeout(bool is_ping);

  NetworkStatus GetConnectionStatus() const { return status_; }
  bool IsReconnectPendingForTesting() const {
    return reconnect_timer_.IsRunning();
  }

 private:
  void Reconnect(ConnectReason reason);
  void HandleReconnect(ConnectReason reason);
  void OnIdlePingResult(ConnectReason reason,
                        int code,
                        const std::string& message,
                        const basic::YRCopyOnWriteBuffer& body);
  void OnStatistics();

  const imbase::TickClock* const clock_;
  IMonitorDelegate* delegate_ = nullptr;
  NetworkStatus status_ = NetworkStatus::kConnecting;
  imbase::TimeTicks last_activity_time_;
  uint32_t consecutive_timeouts_ = 0;
  imbase::TimeTicks last_connect_result_time_;
  imbase::OneShotTimer reconnect_timer_;
  uint64_t bytes_sent_ = 0;
  uint64_t bytes_received_ = 0;
  uint32_t packets_enqueued_ = 0;
  uint32_t timeouts_ = 0;
  uint64_t send_cost_ms_ = 0;
  uint64_t rtt_ms_ = 0;
  imbase::TimeTicks last_statistics_report_time_;
  imbase::RepeatingTimer statistics_timer_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CONNECTION_MONITOR_H_
