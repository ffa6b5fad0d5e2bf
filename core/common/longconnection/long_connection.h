#ifndef CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_H_
#define CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/observer_list.h"
#include "base/sequence_checker.h"
#include "base/time/tick_clock.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/longconnection/channel_switcher.h"
#include "core/common/longconnection/command_frozen_checker.h"
#include "core/common/longconnection/connection_monitor.h"
#include "core/common/longconnection/long_connection_observer.h"
#include "core/common/longconnection/long_connection_types.h"
#include "core/common/longconnection/packet.h"
#include "core/common/longconnection/packet_proccessor.h"
#include "core/include/im_def.h"

namespace im {
namespace common {

// The single long-lived connection to the service. Modules hand it request
// packets with a completion; it refuses them while closed or while their
// command is frozen by the service, and otherwise queues them on the packet
// processor. It owns the channel switcher (finding and connecting a server),
// the connection monitor (pings, reconnects and their pacing), the packet
// processor (the send queue) and the freeze checker, and tells its observers
// when the connection is connecting, connected, failed or closed, when the
// user signature expired, and every server push except the address-list
// ("ConfigPushSvc.PushReq") and freeze ("OverLoadPush.notify2") pushes,
// which it consumes itself.
//
// Every request given to Send ends in exactly one completion: its answer, a
// time-out after its retries, a refusal, or Close (7009).
//
// Logic thread only; no locks.
class LongConnection : public IChannelSwitcherObserver,
                       public IPacketProccessorObserver,
                       public IMonitorDelegate {
 public:
  static constexpr char kIPListPushCommand[] = "ConfigPushSvc.PushReq";
  static constexpr char kOverloadPushCommand[] = "OverLoadPush.notify2";

  // The process-wide connection, made on first use and never destroyed.
  static LongConnection* GetInstance();

  // A connection of its own, for tests and benchmarks; |clock| (not owned,
  // null for the real clock) times every part of it.
  explicit LongConnection(const imbase::TickClock* clock = nullptr);
  LongConnection(const LongConnection&) = delete;
  LongConnection& operator=(const LongConnection&) = delete;
  // Fails what is still queued, as Close() does.
  ~LongConnection() override;

  // Null, or an observer already added, is a programming error.
  void AddObserver(ILongConnectionObserver* observer);
  void RemoveObserver(ILongConnectionObserver* observer);

  void Open();
  // The first call after Open() starts the first connect; later calls
  // reconnect (paced by the monitor).
  void NotifySystemNetworkChange(NetworkStatus status);
  void Send(std::unique_ptr<Packet> packet, SendPacketCallback completion);
  void Close();
  // False only while the monitor holds the connection for disconnected.
  bool IsAvailable() const;
  void NotifyTicketChange();

  // Where the address sources look (hosts, ports, built-in lists, probe).
  void SetServerAddressSettings(const ServerAddressSettings& settings);

  bool IsOpenForTesting() const { return opened_; }
  ConnectionMonitor* monitor_for_testing() { return monitor_.get(); }
  PacketProccessor* processor_for_testing() { return processor_.get(); }
  ChannelSwitcher* switcher_for_testing() { return switcher_.get(); }

  // IChannelSwitcherObserver:
  void OnChooseChannel(int code,
                       const std::string& message,
                       std::unique_ptr<Channel> channel) override;

  // IPacketProccessorObserver:
  void OnChannelDisconnected(int code, const std::string& message) override;
  void OnPacketEnqueue() override;
  void OnPacketSent(size_t bytes, uint64_t cost_ms) override;
  void OnPacketAck(size_t bytes, uint64_t rtt_ms) override;
  void OnPacketTimeout(bool is_ping) override;
  void OnUserSigExpired() override;
  void OnServerOverload() override;
  void OnRecvS2CPacket(size_t bytes,
                       const std::string& command,
                       const basic::YRCopyOnWriteBuffer& body) override;

  // IMonitorDelegate:
  void Reconnect(ConnectReason reason) override;
  void SendPingPacket(SendPacketCallback completion) override;
  uint32_t GetSendQueueHeapUpCount() const override;

 private:
  void OnIPListPush(const basic::YRCopyOnWriteBuffer& body);

  imbase::ObserverList<ILongConnectionObserver> observers_;
  bool opened_ = false;
  bool connect_started_ = false;
  std::unique_ptr<ChannelSwitcher> switcher_;
  std::unique_ptr<ConnectionMonitor> monitor_;
  std::unique_ptr<PacketProccessor> processor_;
  std::unique_ptr<CommandFrozenChecker> frozen_checker_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_LONG_CONNECTION_H_
