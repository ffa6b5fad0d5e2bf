#ifndef CORE_COMMON_LONGCONNECTION_CHANNEL_SWITCHER_H_
#define CORE_COMMON_LONGCONNECTION_CHANNEL_SWITCHER_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "base/sequenced_task_runner.h"
#include "base/time/tick_clock.h"
#include "base/timer/timer.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/http/http_headers.h"
#include "core/common/longconnection/channel.h"
#include "core/common/longconnection/long_connection_types.h"
#include "net/base/ip_endpoint.h"

namespace im {
namespace common {

class HttpClient;

// Where the address sources look. Every address, host and URL is a setting;
// the defaults are placeholders that reach nothing (reserved documentation
// addresses and names under ".invalid"), so a deployment sets its own.
struct ServerAddressSettings {
  ServerAddressSettings();
  ServerAddressSettings(const ServerAddressSettings&);
  ServerAddressSettings& operator=(const ServerAddressSettings&);
  ~ServerAddressSettings();

  // "host" or "host:port" of the HTTP-DNS service (GET /d?dn=<host>).
  std::string http_dns_server;
  // "host" or "host:port" of the address-list service.
  std::string anycast_server;
  // The names the system lookup resolves; the IPv4 one is also the name
  // asked of HTTP-DNS.
  std::string ipv4_access_host;
  std::string ipv6_access_host;
  // The ports every address learned as plain text (HTTP-DNS, system
  // lookup) is offered with, in order.
  std::vector<uint16_t> text_ports;
  // The built-in IPv4 sets (each offered with |text_ports|): the default
  // set, and the sets of the three carriers the network id can name.
  std::vector<std::string> default_ipv4_set;
  std::vector<std::string> cmcc_ipv4_set;
  std::vector<std::string> cucc_ipv4_set;
  std::vector<std::string> ctcc_ipv4_set;
  // The built-in IPv6 set and its ports.
  std::vector<std::string> ipv6_set;
  std::vector<uint16_t> ipv6_ports;
  // The test list: the IPv4 address with |text_ports|, then the IPv6 one
  // with |test_ipv6_port|.
  std::string test_ipv4_address;
  std::string test_ipv6_address;
  uint16_t test_ipv6_port = 0;
  // The HTTPS URL fetched after six failed connect cycles (only logged);
  // empty, or a host in the reserved ".invalid" domain (the built-in value),
  // runs no probe.
  std::string network_probe_url;
};

// The result of a connect cycle.
class IChannelSwitcherObserver {
 public:
  virtual ~IChannelSwitcherObserver() = default;

  // Code 0: |channel| is connected and now the observer's. Otherwise the
  // cycle was given up; |code| and |message| are the last failure's, and
  // |channel| is the last failed channel, closed (null when no address was
  // left to try).
  virtual void OnChooseChannel(int code,
                               const std::string& message,
                               std::unique_ptr<Channel> channel) = 0;
};

// Finds a working server: picks an address source, obtains a list from it,
// merges the addresses the server pushed, starts one channel per address at
// once (the first pushed address optionally a second ahead; at most
// kMaxParallelAttempts at a time, the others as earlier ones fail), keeps
// the first that connects and closes the others. A cycle in which every
// channel fails starts the next at once; after six failed cycles in a row it
// runs the network probe and tells the observer. Addresses that are no IP
// literal are dropped before connecting; a cycle left with none fails like one
// whose channels all failed.
//
// Logic thread only, except the system name lookup, which runs on a
// short-lived "localdns" thread of its own that nobody waits for; its answer
// is posted back, and dropped once the cycle that asked was cancelled.
class ChannelSwitcher : public imbase::SupportsWeakPtr<ChannelSwitcher> {
 public:
  using IPListCallback =
      imbase::OnceCallback<void(const std::vector<imnet::IPEndPoint>& list,
                                IPSource source)>;

  static constexpr int64_t kFirstPushHeadStartMs = 1000;
  static constexpr unsigned kMaxFailedCycles = 6;
  static constexpr int kMaxLookupResults = 10;
  // The most addresses an HTTP-DNS answer yields (each with every text
  // port); the rest are left out.
  static constexpr size_t kMaxHttpDnsAddresses = 16;
  // The most connections tried at once; the other addresses of a cycle
  // wait, in order, and start as earlier attempts fail.
  static constexpr size_t kMaxParallelAttempts = 16;
  static constexpr char kAnycastPath[] =
      "/v4/ConfigGetSvc/GetOpenSSOIPList?sdkappid=1223";

  // |clock| (not owned, null for the real clock) times the attempts and
  // their channels.
  explicit ChannelSwitcher(const imbase::TickClock* clock = nullptr);
  ChannelSwitcher(const ChannelSwitcher&) = delete;
  ChannelSwitcher& operator=(const ChannelSwitcher&) = delete;
  virtual ~ChannelSwitcher();

  void SetObserver(IChannelSwitcherObserver* observer);
  void SetServerAddressSettings(const ServerAddressSettings& settings);
  const ServerAddressSettings& server_address_settings() const {
    return settings_;
  }

  void ChooseBestChannel(ConnectReason reason);
  void Cancel();
  void SetPriorIPSource(IPSource source);

  // The end points of an HTTP-DNS answer: the IP literals of |text|, split
  // at ";" (at most kMaxHttpDnsAddresses of them, in order), each with
  // every port of |ports|.
  static std::vector<imnet::IPEndPoint> ParseHttpDnsAnswer(
      const std::string& text,
      const std::vector<uint16_t>& ports);

  // ---- Address sources ----
  void GetIPListFromHttpDNS(IPListCallback completion);
  void GetIPListFromAnycast(IPListCallback completion);
  void GetIPListFromLocalDNS(IPListCallback completion);
  std::vector<imnet::IPEndPoint> GetIPListFromHardCode();
  std::vector<imnet::IPEndPoint> GetIPListFromTest();

  bool IsChoosingForTesting() const { return choosing_; }
  size_t GetAttemptCountForTesting() const { return channel_items_.size(); }
  size_t GetWaitingCountForTesting() const { return waiting_.size(); }
  unsigned GetRetryCountForTesting() const { return retry_count_; }
  IPSource GetPriorIPSourceForTesting() const { return prior_ip_source_; }
  const std::string& GetChooseLogForTesting() const { return choose_log_; }
  // The network probes requested so far.
  unsigned GetProbeCountForTesting() const { return probe_count_; }

 private:
  struct ChannelItem {
    explicit ChannelItem(const imbase::TickClock* clock);
    ~ChannelItem();

    imnet::IPEndPoint end_point;
    std::unique_ptr<Channel> channel;
    imbase::OneShotTimer timer;
  };

  IPSource ChooseIPSource();
  // The built-in list for the current network, not printed.
  std::vector<imnet::IPEndPoint> HardCodeList() const;
  std::vector<imnet::IPEndPoint> GetIPListFromPush();
  void ConnectIPList(const std::vector<imnet::IPEndPoint>& list,
                     const std::vector<imnet::IPEndPoint>& pushed,
                     IPSource source);
  unsigned DelayToConnect(const imnet::IPEndPoint& end_point, int64_t delay_ms);
  // Starts |end_point| after |delay_ms| when fewer than kMaxParallelAttempts
  // attempts run, else puts it in line.
  void StartOrWait(const imnet::IPEndPoint& end_point, int64_t delay_ms);
  // Starts the next address in line, if any and if there is room.
  void StartNextWaiting();
  void DoConnect(unsigned channel_id);
  void OnConnectComplete(unsigned channel_id,
                         int code,
                         const std::string& message);
  void OnCycleFailed(int code,
                     const std::string& message,
                     std::unique_ptr<Channel> channel);
  void NotifyChooseChannel(int code,
                           const std::string& message,
                           std::unique_ptr<Channel> channel);
  void TestNetwork(int code, const std::string& message);
  void OnTestNetworkResponse(int code,
                             const std::string& message,
                             int http_code,
                             const HttpHeaders& headers,
                             std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void PrintIPList(const std::vector<imnet::IPEndPoint>& list, IPSource source);

  void OnHttpDNSCompleted(const std::vector<imnet::IPEndPoint>& list,
                          IPSource source);
  void OnAnycastCompleted(const std::vector<imnet::IPEndPoint>& list,
                          IPSource source);
  void OnLocalDNSCompleted(const std::vector<imnet::IPEndPoint>& list,
                           IPSource source);
  void OnHttpDNSResponse(IPListCallback completion,
                         int code,
                         const HttpHeaders& headers,
                         std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  void OnAnycastResponse(IPListCallback completion,
                         int code,
                         const HttpHeaders& headers,
                         std::unique_ptr<basic::YRCopyOnWriteBuffer> body);
  struct LookupResult {
    std::vector<imnet::IPEndPoint> list;
    IPSource source = IPSource::kLocalDns;
  };
  // On the lookup's own thread: every address the system resolver finds for
  // |host| with every port, or |fallback| when it finds none.
  static LookupResult ResolveAccessHost(
      const std::string& host,
      const std::vector<uint16_t>& ports,
      std::vector<imnet::IPEndPoint> fallback);
  // The system lookup's answer, back on the logic thread.
  void OnLocalDNSAnswer(IPListCallback completion, LookupResult result);
  void InvokeCallback(const std::vector<imnet::IPEndPoint>& list,
                      IPSource source,
                      IPListCallback completion);

  // |text| with every port of |ports|, all addresses per port in order.
  static std::vector<imnet::IPEndPoint> WithPorts(
      const std::vector<std::string>& addresses,
      const std::vector<uint16_t>& ports);

  const imbase::TickClock* const clock_;
  IChannelSwitcherObserver* observer_ = nullptr;
  ServerAddressSettings settings_;
  bool choosing_ = false;
  IPSource prior_ip_source_ = IPSource::kHttpDns;
  std::map<unsigned, std::unique_ptr<ChannelItem>> channel_items_;
  // Addresses of the cycle waiting for room among the attempts, in order.
  std::deque<imnet::IPEndPoint> waiting_;
  unsigned first_push_channel_id_ = 0;
  imnet::IPEndPoint first_push_end_point_;
  unsigned retry_count_ = 0;
  unsigned probe_count_ = 0;
  std::unique_ptr<HttpClient> http_client_;
  std::string choose_log_;
  SEQUENCE_CHECKER(sequence_checker_);
  // Hands out the weak pointers of system lookups in flight; Cancel()
  // invalidates them.
  imbase::WeakPtrFactory<ChannelSwitcher> lookup_weak_factory_{this};
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CHANNEL_SWITCHER_H_
