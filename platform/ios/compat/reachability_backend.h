#ifndef PLATFORM_IOS_COMPAT_REACHABILITY_BACKEND_H_
#define PLATFORM_IOS_COMPAT_REACHABILITY_BACKEND_H_

#include <stdint.h>
#include <sys/socket.h>

#include <memory>
#include <string>

// Network reachability, in place of SystemConfiguration's
// SCNetworkReachability: a target made for a host name or an address, whose
// flags can be read, and which reports every change of its flags to a
// callback once scheduled. Reports arrive on the main queue (the layer's
// stand-in for the run loop a target is scheduled on).
//
// The Linux backend derives the flags from the routing table: a target is
// reachable when a default route exists (loopback addresses always are), and
// reached over a cellular link when that route leaves through a cellular
// modem. Changes are watched through a route netlink socket on a thread of
// its own while any target is scheduled.

namespace jov {
namespace compat {

// The flag bits of SCNetworkReachabilityFlags that the layer reads.
enum ReachabilityFlag : uint32_t {
  kReachabilityFlagReachable = 1u << 1,
  kReachabilityFlagConnectionRequired = 1u << 2,
  kReachabilityFlagConnectionOnTraffic = 1u << 3,
  kReachabilityFlagInterventionRequired = 1u << 4,
  kReachabilityFlagConnectionOnDemand = 1u << 5,
  kReachabilityFlagIsWWAN = 1u << 18,
};

class ReachabilityTarget {
 public:
  // |info| is the context given to SetCallback.
  using Callback = void (*)(ReachabilityTarget* target,
                            uint32_t flags,
                            void* info);

  virtual ~ReachabilityTarget() = default;

  // Installs |callback| with its context (nullptr removes it); false when
  // refused.
  virtual bool SetCallback(Callback callback, void* info) = 0;
  // Starts reporting changes on the main queue; false when refused.
  virtual bool Schedule() = 0;
  // Stops reporting; reports already queued are dropped. From another
  // thread than the main one, it waits for a report being delivered.
  virtual bool Unschedule() = 0;
  // False when the flags cannot be read.
  virtual bool GetFlags(uint32_t* flags) = 0;
};

class ReachabilityBackend {
 public:
  virtual ~ReachabilityBackend() = default;

  // nullptr when the target cannot be made.
  virtual std::unique_ptr<ReachabilityTarget> CreateWithName(
      const char* host_name) = 0;
  virtual std::unique_ptr<ReachabilityTarget> CreateWithAddress(
      const sockaddr* address) = 0;

  // The backend in use: the one set for testing, else the Linux one.
  static ReachabilityBackend* Get();
  // |backend| is not owned; nullptr restores the Linux backend.
  static void SetForTesting(ReachabilityBackend* backend);
};

// The Linux backend, over the route tables in |proc_net_dir| ("route" and
// "ipv6_route"); another folder lets tests supply the tables.
class LinuxReachabilityBackend : public ReachabilityBackend {
 public:
  explicit LinuxReachabilityBackend(std::string proc_net_dir = "/proc/net");
  ~LinuxReachabilityBackend() override;

  std::unique_ptr<ReachabilityTarget> CreateWithName(
      const char* host_name) override;
  std::unique_ptr<ReachabilityTarget> CreateWithAddress(
      const sockaddr* address) override;

  // Reports a change to every scheduled target now, as a route event does.
  void NotifyChangeForTesting();
  // Whether the thread that watches route events is running.
  bool IsWatchingForTesting() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_REACHABILITY_BACKEND_H_
