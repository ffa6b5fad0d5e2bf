#include "platform/ios/compat/reachability_backend.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "platform/ios/compat/interface_enumerator.h"
#include "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/override.h"

namespace jov {
namespace compat {

namespace {

ServiceSlot<ReachabilityBackend> g_slot;

struct DefaultRoute {
  std::string interface;
  uint64_t metric = 0;
};

bool IsAllZeroHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of('0') == std::string::npos;
}

// Hands the whitespace-separated fields of each row of a route table, after
// |header_lines| rows, to |row|; false when the table cannot be read.
template <typename Row>
bool ForEachRow(const std::string& path, int header_lines, Row row) {
  std::ifstream file(path);
  if (!file)
    return false;
  std::string line;
  for (int i = 0; i < header_lines; ++i)
    std::getline(file, line);
  while (std::getline(file, line)) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    std::string field;
    while (stream >> field)
      fields.push_back(field);
    row(fields);
  }
  return true;
}

// Default routes of /proc/net/route (interface, destination, gateway,
// flags, refcnt, use, metric, mask, ...): destination and mask 0, route up.
bool ReadIpv4DefaultRoutes(const std::string& path,
                           std::vector<DefaultRoute>* routes) {
  return ForEachRow(path, 1, [routes](const std::vector<std::string>& row) {
    if (row.size() < 8)
      return;
    const unsigned long flags = strtoul(row[3].c_str(), nullptr, 16);
    if (IsAllZeroHex(row[1]) && IsAllZeroHex(row[7]) && (flags & RTF_UP))
      routes->push_back({row[0], strtoull(row[6].c_str(), nullptr, 10)});
  });
}

// Default routes of /proc/net/ipv6_route (destination, prefix length,
// source, its length, next hop, metric, refcnt, use, flags, interface):
// destination ::/0, route up, not a reject route (the kernel keeps an
// unreachable default on "lo").
bool ReadIpv6DefaultRoutes(const std::string& path,
                           std::vector<DefaultRoute>* routes) {
  return ForEachRow(path, 0, [routes](const std::vector<std::string>& row) {
    if (row.size() < 10)
      return;
    const unsigned long flags = strtoul(row[8].c_str(), nullptr, 16);
    if (IsAllZeroHex(row[0]) && IsAllZeroHex(row[1]) && (flags & RTF_UP) &&
        !(flags & RTF_REJECT) && row[9] != "lo") {
      routes->push_back({row[9], strtoull(row[5].c_str(), nullptr, 16)});
    }
  });
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

}  // namespace

class LinuxReachabilityTarget;

class LinuxReachabilityBackend::Impl
    : public std::enable_shared_from_this<LinuxReachabilityBackend::Impl> {
 public:
  explicit Impl(std::string proc_net_dir) : dir_(std::move(proc_net_dir)) {}
  ~Impl() { StopWatching(std::move(watcher_), stop_fd_); }

  bool ReadInternetFlags(uint32_t* flags) const {
    std::vector<DefaultRoute> routes;
    const bool v4 = ReadIpv4DefaultRoutes(dir_ + "/route", &routes);
    const bool v6 = ReadIpv6DefaultRoutes(dir_ + "/ipv6_route", &routes);
    if (!v4 && !v6)
      return false;
    *flags = 0;
    const DefaultRoute* best = nullptr;
    for (const DefaultRoute& route : routes) {
      if (!best || route.metric < best->metric)
        best = &route;
    }
    if (best) {
      *flags |= kReachabilityFlagReachable;
      if (InterfaceRoleName(best->interface) == "pdp_ip0")
        *flags |= kReachabilityFlagIsWWAN;
    }
    return true;
  }

  bool Register(LinuxReachabilityTarget* target) {
    std::lock_guard<std::mutex> hold(lock_);
    if (scheduled_.empty() && !StartWatching())
      return false;
    scheduled_.insert(target);
    return true;
  }

  // Once this returns, |target| is not reported to any more, and no report
  // to it is under way on another thread.
  void Unregister(LinuxReachabilityTarget* target) {
    std::thread watcher;
    int stop_fd = -1;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!scheduled_.erase(target))
        return;
      // A report to |target| on another thread finishes first; one on this
      // thread is the caller itself (a callback unscheduling its own
      // target), which must not wait for itself.
      delivered_.wait(hold, [&] {
        return reporting_ != target ||
               reporting_thread_ == std::this_thread::get_id();
      });
      if (!scheduled_.empty())
        return;
      watcher = std::move(watcher_);
      stop_fd = stop_fd_;
      stop_fd_ = -1;
    }
    StopWatching(std::move(watcher), stop_fd);
  }

  bool IsWatching() {
    std::lock_guard<std::mutex> hold(lock_);
    return watcher_.joinable();
  }

  // Queues one delivery of the current flags to every scheduled target.
  void PostChange() {
    MainQueue::GetInstance()->Post(imbase::BindOnce(
        [](const std::weak_ptr<Impl>& weak) {
          if (std::shared_ptr<Impl> impl = weak.lock())
            impl->DeliverChange();
        },
        weak_from_this()));
  }

 private:
  void DeliverChange();

  // Called with |lock_| held.
  bool StartWatching() {
    const int netlink = socket(
        AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink < 0)
      return false;
    sockaddr_nl local;
    memset(&local, 0, sizeof(local));
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0 || bind(netlink, reinterpret_cast<sockaddr*>(&local),
                         sizeof(local)) != 0) {
      close(netlink);
      if (stop >= 0)
        close(stop);
      return false;
    }
    stop_fd_ = stop;
    watcher_ = std::thread(&Watch, netlink, stop, weak_from_this());
    return true;
  }

  // Ends the watcher thread, without |lock_| held.
  static void StopWatching(std::thread watcher, int stop_fd) {
    if (!watcher.joinable())
      return;
    const uint64_t one = 1;
    ssize_t written;
    do {
      written = write(stop_fd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
    watcher.join();
    close(stop_fd);
  }

  // The watcher thread: every batch of route messages becomes one change.
  static void Watch(int netlink, int stop, std::weak_ptr<Impl> weak) {
    pthread_setname_np(pthread_self(), "jov_reachability");
    pollfd fds[2] = {{netlink, POLLIN, 0}, {stop, POLLIN, 0}};
    char buffer[8192];
    while (true) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      if (fds[1].revents)
        break;
      if (!fds[0].revents)
        continue;
      // Drains the batch; an overflow (ENOBUFS) lost messages, which still
      // means something changed.
      while (true) {
        const ssize_t got = recv(netlink, buffer, sizeof(buffer), 0);
        if (got > 0 || (got < 0 && (errno == EINTR || errno == ENOBUFS)))
          continue;
        break;
      }
      if (std::shared_ptr<Impl> impl = weak.lock())
        impl->PostChange();
    }
    close(netlink);
  }

  const std::string dir_;
  // Guards the fields below; never held while a callback runs, so that a
  // callback may schedule, unschedule, make or destroy targets, and wait for
  // other threads that do.
  std::mutex lock_;
  std::set<LinuxReachabilityTarget*> scheduled_;
  // The target being reported to, and the thread reporting; Unregister
  // waits on |delivered_| until that report is over.
  LinuxReachabilityTarget* reporting_ = nullptr;
  std::thread::id reporting_thread_;
  std::condition_variable delivered_;
  std::thread watcher_;
  int stop_fd_ = -1;
};

class LinuxReachabilityTarget : public ReachabilityTarget {
 public:
  LinuxReachabilityTarget(std::shared_ptr<LinuxReachabilityBackend::Impl> impl,
                          bool loopback)
      : impl_(std::move(impl)), loopback_(loopback) {}
  ~LinuxReachabilityTarget() override { Unschedule(); }

  bool SetCallback(Callback callback, void* info) override {
    std::lock_guard<std::mutex> hold(lock_);
    callback_ = callback;
    info_ = callback ? info : nullptr;
    return true;
  }

  bool Schedule() override {
    if (scheduled_)
      return true;
    uint32_t flags = 0;
    const bool known = GetFlags(&flags);
    {
      std::lock_guard<std::mutex> hold(lock_);
      last_flags_ = known ? flags : 0;
    }
    if (!impl_->Register(this))
      return false;
    scheduled_ = true;
    return true;
  }

  bool Unschedule() override {
    if (scheduled_) {
      impl_->Unregister(this);
      scheduled_ = false;
    }
    return true;
  }

  bool GetFlags(uint32_t* flags) override {
    if (loopback_) {
      *flags = kReachabilityFlagReachable;
      return true;
    }
    return impl_->ReadInternetFlags(flags);
  }

  // On the main thread: calls the callback when the flags changed since the
  // last report (unreadable flags count as none).
  void ReportChange() {
    uint32_t flags = 0;
    if (!GetFlags(&flags))
      flags = 0;
    Callback callback;
    void* info;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (flags == last_flags_)
        return;
      last_flags_ = flags;
      callback = callback_;
      info = info_;
    }
    if (callback)
      callback(this, flags, info);
  }

 private:
  const std::shared_ptr<LinuxReachabilityBackend::Impl> impl_;
  const bool loopback_;
  bool scheduled_ = false;
  std::mutex lock_;
  Callback callback_ = nullptr;
  void* info_ = nullptr;
  uint32_t last_flags_ = 0;
};

void LinuxReachabilityBackend::Impl::DeliverChange() {
  std::unique_lock<std::mutex> hold(lock_);
  const std::vector<LinuxReachabilityTarget*> targets(scheduled_.begin(),
                                                      scheduled_.end());
  // A callback may unschedule or destroy other targets: each one is looked
  // up again before it is called. While its report runs, the target cannot
  // be unscheduled (or destroyed) on another thread.
  for (LinuxReachabilityTarget* target : targets) {
    if (!scheduled_.count(target))
      continue;
    reporting_ = target;
    reporting_thread_ = std::this_thread::get_id();
    hold.unlock();
    target->ReportChange();
    hold.lock();
    reporting_ = nullptr;
    reporting_thread_ = std::thread::id();
    delivered_.notify_all();
  }
}

LinuxReachabilityBackend::LinuxReachabilityBackend(std::string proc_net_dir)
    : impl_(std::make_shared<Impl>(std::move(proc_net_dir))) {}

LinuxReachabilityBackend::~LinuxReachabilityBackend() = default;

std::unique_ptr<ReachabilityTarget> LinuxReachabilityBackend::CreateWithName(
    const char* host_name) {
  if (!host_name || !host_name[0])
    return nullptr;
  return std::make_unique<LinuxReachabilityTarget>(impl_, false);
}

std::unique_ptr<ReachabilityTarget> LinuxReachabilityBackend::CreateWithAddress(
    const sockaddr* address) {
  if (!address ||
      (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
    return nullptr;
  }
  return std::make_unique<LinuxReachabilityTarget>(impl_, IsLoopback(address));
}

void LinuxReachabilityBackend::NotifyChangeForTesting() {
  impl_->PostChange();
}

bool LinuxReachabilityBackend::IsWatchingForTesting() const {
  return impl_->IsWatching();
}

ReachabilityBackend* ReachabilityBackend::Get() {
  return g_slot.Get<LinuxReachabilityBackend>();
}

void ReachabilityBackend::SetForTesting(ReachabilityBackend* backend) {
  g_slot.SetForTesting(backend);
}

}  // namespace compat
}  // namespace jov
