// The address sources of the channel switcher: HTTP-DNS, the address-list
// service with its cache, the system name lookup on its own thread, and the
// built-in, test and private lists.

#include <netdb.h>
#include <sys/socket.h>

#include <utility>

#include "base/bind.h"
#include "core/common/http/http_client.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/channel_switcher.h"
#include "core/common/longconnection/codec/ip_list_codec.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/blocking_task.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

// Builds lists of candidate endpoints, each handed on with the IPSource it came from. The
// asynchronous sources form a chain: an empty result from the address-list service starts
// HTTP-DNS, an empty result there starts the system lookup, and that one carries a fixed list as
// its fallback. The completion is moved from link to link, and the link that ends the chain runs
// it. A reply that arrives while choosing_ is false ends the chain without running it. The
// settings supply the hosts, ports and fixed sets that the sources combine, while SystemConfig
// supplies the network's identity and the address cache.
ServerAddressSettings::ServerAddressSettings()
    : http_dns_server("httpdns.jov.invalid"),
      anycast_server("sso-list.jov.invalid"),
      ipv4_access_host("sso.jov.invalid"),
      ipv6_access_host("sso6.jov.invalid"),
      text_ports({8080, 80}),
      // Reserved documentation addresses: one per carrier plus a shared one
      // in the default set; two more of its own, the carrier's default and
      // the shared one in each carrier's set.
      default_ipv4_set(
          {"192.0.2.11", "198.51.100.21", "203.0.113.31", "192.0.2.1"}),
      cmcc_ipv4_set({"192.0.2.12", "192.0.2.13", "192.0.2.11", "192.0.2.1"}),
      cucc_ipv4_set(
          {"198.51.100.22", "198.51.100.23", "198.51.100.21", "192.0.2.1"}),
      ctcc_ipv4_set(
          {"203.0.113.32", "203.0.113.33", "203.0.113.31", "192.0.2.1"}),
      ipv6_set({"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4"}),
      ipv6_ports({8080, 80, 443, 14000}),
      test_ipv4_address("192.0.2.100"),
      test_ipv6_address("2001:db8::100"),
      test_ipv6_port(14000),
      network_probe_url("https://probe.jov.invalid/") {}
ServerAddressSettings::ServerAddressSettings(const ServerAddressSettings&) =
    default;
ServerAddressSettings& ServerAddressSettings::operator=(
    const ServerAddressSettings&) = default;
ServerAddressSettings::~ServerAddressSettings() = default;

// static
std::vector<imnet::IPEndPoint> ChannelSwitcher::WithPorts(
    const std::vector<std::string>& addresses,
    const std::vector<uint16_t>& ports) {
  std::vector<imnet::IPEndPoint> list;
  // Ports form the outer loop, so the whole address set appears with the first port before the
  // second port starts: addresses A and B with ports 8080 and 80 give A:8080, B:8080, A:80, B:80.
  for (uint16_t port : ports) {
    for (const std::string& address : addresses)
      list.push_back(util::MakeEndPoint(address, port));
  }
  return list;
}

// ---- HTTP-DNS ----

// static
std::vector<imnet::IPEndPoint> ChannelSwitcher::ParseHttpDnsAnswer(
    const std::string& text,
    const std::vector<uint16_t>& ports) {
  // Expects addresses separated by semicolons. Unlike WithPorts, it groups the result by address:
  // "A;B" with ports 8080 and 80 gives A:8080, A:80, B:8080, B:80. Duplicates are kept and count
  // towards the limit.
  std::vector<imnet::IPEndPoint> list;
  std::vector<std::string> pieces;
  util::SplitString(text, pieces, ";");
  size_t kept = 0;
  size_t invalid = 0;
  size_t left_out = 0;
  for (const std::string& piece : pieces) {
    if (piece.empty())
      continue;
    const std::string address = util::TrimString(piece);
    // Port 0 is a placeholder here: the endpoint is built only to learn whether the text parses as
    // an address.
    if (!util::MakeEndPoint(address, 0).address().IsValid()) {
      // No IP literal: nothing to connect to.
      ++invalid;
      continue;
    }
    // The limit counts addresses, not endpoints, so with two ports the list can reach twice
    // kMaxHttpDnsAddresses. It is tested after the validity check, so invalid pieces use up no
    // places, and the loop runs on only to count what the log reports.
    if (kept == kMaxHttpDnsAddresses) {
      ++left_out;
      continue;
    }
    ++kept;
    for (uint16_t port : ports)
      list.push_back(util::MakeEndPoint(address, port));
  }
  if (invalid) {
    JOV_LOG(kWarn, util::FormatString("httpdns|drop addresses that are no ip "
                                      "literal|count:%zu",
                                      invalid));
  }
  if (left_out) {
    JOV_LOG(kWarn,
            util::FormatString("httpdns|iplist too long|kept:%zu|left out:%zu",
                               kept, left_out));
  }
  return list;
}

void ChannelSwitcher::GetIPListFromHttpDNS(IPListCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string url = "http://" + settings_.http_dns_server +
                          "/d?dn=" + settings_.ipv4_access_host;
  // The reply is bound to a weak pointer, so if the switcher is destroyed first, OnHttpDNSResponse
  // does not run and the completion is dropped with it.
  http_client_->Get(url, HttpProgressCallback(),
                    imbase::BindOnce(&ChannelSwitcher::OnHttpDNSResponse,
                                     AsWeakPtr(), std::move(completion)));
}

void ChannelSwitcher::OnHttpDNSResponse(
    IPListCallback completion,
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  // Returning here destroys the completion without running it, so a caller can't rely on being
  // called back once choosing has stopped.
  if (!choosing_) {
    JOV_LOG(kWarn, "Has been canceled");
    return;
  }
  std::vector<imnet::IPEndPoint> list;
  // Another status, a null body or an empty one leaves the list empty, which leads to the system
  // lookup below just as an answer without usable addresses does.
  if (code == 200 && body && body->size()) {
    list = ParseHttpDnsAnswer(std::string(body->cdata<char>(), body->size()),
                              settings_.text_ports);
  }
  JOV_LOG(kInfo, util::FormatString("httpdns|code:%d|iplist size:%u", code,
                                    static_cast<unsigned>(list.size())));
  if (list.empty()) {
    GetIPListFromLocalDNS(std::move(completion));
    return;
  }
  PrintIPList(list, IPSource::kHttpDns);
  std::move(completion).Run(list, IPSource::kHttpDns);
}

// ---- Address-list service ----

void ChannelSwitcher::GetIPListFromAnycast(IPListCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  SystemConfig* config = SystemConfig::GetInstance();
  std::vector<imnet::IPEndPoint> cached =
      config->GetPublicIPList(config->GetNetworkID()).anycast_list;
  // A cached list for the current network runs the completion before this method returns, so the
  // caller must be ready for a synchronous answer. No request is sent in that case.
  if (!cached.empty()) {
    PrintIPList(cached, IPSource::kAnycast);
    std::move(completion).Run(cached, IPSource::kAnycast);
    return;
  }
  const basic::YRCopyOnWriteBuffer body =
      IPListCodec().Encode(config->GetSdkAppID(), 0, config->GetNetworkType());
  http_client_->Post("http://" + settings_.anycast_server + kAnycastPath, body,
                     HttpProgressCallback(),
                     imbase::BindOnce(&ChannelSwitcher::OnAnycastResponse,
                                      AsWeakPtr(), std::move(completion)));
}

void ChannelSwitcher::OnAnycastResponse(
    IPListCallback completion,
    int code,
    const HttpHeaders& headers,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  if (!choosing_) {
    JOV_LOG(kWarn, "Has been canceled");
    return;
  }
  // The string made by Binary2String is a temporary that lives until the end of the full
  // expression, so its c_str() stays valid while FormatString reads it. The conditional keeps a
  // null body from being dereferenced.
  JOV_LOG(kTest,
          util::FormatString(
              "receiver anycast iplist|http code:%d|pb:%s", code,
              body ? util::Binary2String(body->cdata(), body->size()).c_str()
                   : ""));
  std::vector<imnet::IPEndPoint> list;
  unsigned cache_seconds = IPListCodec::kDefaultCacheSeconds;
  if (code == 200 && body && body->size())
    list = IPListCodec().Decode(*body, cache_seconds);
  JOV_LOG(kInfo, util::FormatString("receiver anycast iplist|iplist size:%zu",
                                    list.size()));
  if (list.empty()) {
    GetIPListFromHttpDNS(std::move(completion));
    return;
  }
  // Only a non-empty list gets this far, so a failed or empty answer never replaces what is
  // cached. The key is the network ID, the same one GetIPListFromAnycast looks up.
  SystemConfig* config = SystemConfig::GetInstance();
  config->SetAnycastIPList(config->GetNetworkID(), list, cache_seconds);
  PrintIPList(list, IPSource::kAnycast);
  std::move(completion).Run(list, IPSource::kAnycast);
}

// ---- System name lookup ----

// static
ChannelSwitcher::LookupResult ChannelSwitcher::ResolveAccessHost(
    const std::string& host,
    const std::vector<uint16_t>& ports,
    std::vector<imnet::IPEndPoint> fallback) {
  // Runs on the lookup thread and is static: it works only on its arguments and touches no
  // switcher state.
  constexpr int kMaxResults = kMaxLookupResults;
  // One flat buffer holds all results: slot i starts at i * kNslookupSlotSize, and lengths[i]
  // tells how much of it is a socket address.
  std::vector<uint8_t> slots(kMaxResults * util::kNslookupSlotSize);
  uint32_t lengths[kMaxResults] = {};
  const int count = util::Nslookup(host, slots.data(), lengths, kMaxResults);
  LookupResult result;
  for (int i = 0; i < count; ++i) {
    // The lengths start at zero, so a slot without an address is skipped.
    if (!lengths[i])
      continue;
    char text[1025] = {};
    const auto* address = reinterpret_cast<const sockaddr*>(
        slots.data() + i * util::kNslookupSlotSize);
    // NI_NUMERICHOST yields the address as a literal without a reverse name lookup. No service
    // text is requested because the ports come from the caller. An entry that can't be converted
    // is skipped, not treated as a failure of the lookup.
    if (getnameinfo(address, lengths[i], text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) != 0 ||
        !text[0]) {
      continue;
    }
    for (uint16_t port : ports)
      result.list.push_back(util::MakeEndPoint(text, port));
  }
  // Reached with an empty list when the lookup found nothing or no entry could be converted. The
  // source changes together with the list, so the completion can tell fixed addresses from
  // resolved ones.
  if (result.list.empty()) {
    result.list = std::move(fallback);
    result.source = IPSource::kHardCode;
  }
  return result;
}

// HardCodeList() is evaluated here, before the task is posted, so the settings and the network
// state are read on this sequence and the lookup thread gets a finished list.
void ChannelSwitcher::GetIPListFromLocalDNS(IPListCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Any type other than kIPv6 looks up the IPv4 host.
  const bool ipv6_only =
      SystemConfig::GetInstance()->GetIPType() == IPType::kIPv6;
  const std::string host =
      ipv6_only ? settings_.ipv6_access_host : settings_.ipv4_access_host;
  // The lookup runs on a thread of its own. Its answer comes back through a
  // weak pointer that Cancel() and the destructor invalidate, so a lookup
  // that was given up never reaches a later cycle or a destroyed switcher.
  util::PostBlockingTaskAndReplyWithResult(
      FROM_HERE,
      imbase::BindOnce(&ResolveAccessHost, host, settings_.text_ports,
                       HardCodeList()),
      imbase::BindOnce(&ChannelSwitcher::OnLocalDNSAnswer,
                       lookup_weak_factory_.GetWeakPtr(),
                       std::move(completion)));
}

void ChannelSwitcher::OnLocalDNSAnswer(IPListCallback completion,
                                       LookupResult result) {
  InvokeCallback(result.list, result.source, std::move(completion));
}

// The last link of the chain: there is no further source to turn to, so the list is passed on as
// it is, even if empty.
void ChannelSwitcher::InvokeCallback(const std::vector<imnet::IPEndPoint>& list,
                                     IPSource source,
                                     IPListCallback completion) {
  if (!choosing_) {
    JOV_LOG(kWarn, "Has been canceled");
    return;
  }
  PrintIPList(list, source);
  std::move(completion).Run(list, source);
}

// ---- Fixed lists ----

std::vector<imnet::IPEndPoint> ChannelSwitcher::GetIPListFromHardCode() {
  // Answers synchronously and logs the list. HardCodeList itself logs nothing, so a list used as
  // the lookup's fallback is logged once, in InvokeCallback.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<imnet::IPEndPoint> list = HardCodeList();
  PrintIPList(list, IPSource::kHardCode);
  return list;
}

std::vector<imnet::IPEndPoint> ChannelSwitcher::HardCodeList() const {
  SystemConfig* config = SystemConfig::GetInstance();
  std::vector<imnet::IPEndPoint> list;
  // The IP type is decided first, so an IPv6 network gets the IPv6 set whatever its carrier. With
  // the default settings that is 4 addresses on 4 ports, 16 endpoints, against 4 on 2, 8
  // endpoints, for an IPv4 set.
  if (config->GetIPType() == IPType::kIPv6) {
    list = WithPorts(settings_.ipv6_set, settings_.ipv6_ports);
  } else if (config->GetNetworkType() == NetworkType::kWifi) {
    list = WithPorts(settings_.default_ipv4_set, settings_.text_ports);
  } else {
    const std::string id = config->GetNetworkID();
    // Stays on the default set when the network ID is empty or matches no carrier. The first match
    // wins; the Latin markers ignore case. The pointer refers into settings_, so no set is copied.
    const std::vector<std::string>* set = &settings_.default_ipv4_set;
    if (id.find("移动") != std::string::npos ||
        util::ContainIgnoreCase(id, "CMCC") ||
        util::ContainIgnoreCase(id, "chinamobile")) {
      set = &settings_.cmcc_ipv4_set;
    } else if (id.find("联通") != std::string::npos ||
               util::ContainIgnoreCase(id, "CUCC") ||
               util::ContainIgnoreCase(id, "chinaunicom")) {
      set = &settings_.cucc_ipv4_set;
    } else if (id.find("电信") != std::string::npos ||
               util::ContainIgnoreCase(id, "CTCC") ||
               util::ContainIgnoreCase(id, "CHINATELECOM")) {
      set = &settings_.ctcc_ipv4_set;
    }
    list = WithPorts(*set, settings_.text_ports);
  }
  return list;
}

std::vector<imnet::IPEndPoint> ChannelSwitcher::GetIPListFromTest() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The IPv4 test address comes first, once for each text port, followed by the IPv6 one on its
  // own port: 3 endpoints with the default settings.
  std::vector<imnet::IPEndPoint> list =
      WithPorts({settings_.test_ipv4_address}, settings_.text_ports);
  list.push_back(util::MakeEndPoint(settings_.test_ipv6_address,
                                    settings_.test_ipv6_port));
  PrintIPList(list, IPSource::kTest);
  return list;
}

}  // namespace common
}  // namespace im
