/*
 * Answers two loopback HTTP endpoints from scripted values and records what was asked of them. The
 * constructor installs Answer as the server's handler, and each request is then matched there by
 * path and method. The setters, the getters and Answer share one mutex, so a script can change
 * while the server runs and applies from the next request on.
 */
#include "tests/service/stand_in_discovery.h"

#include "tests/service/stand_in_frames.h"
#include "transport.pb.h"

namespace jov_stand_in {

StandInDiscovery::StandInDiscovery() {
  server_.SetHandler([this](const jov_test::HttpTestRequest& request) {
    return Answer(request);
  });
}

// The lock and lists that Answer uses are declared after server_ and so are destroyed before it;
// the server has to be stopped while they still exist.
StandInDiscovery::~StandInDiscovery() {
  Stop();
}

bool StandInDiscovery::Start() {
  return server_.Start();
}

void StandInDiscovery::Stop() {
  server_.Stop();
}

std::string StandInDiscovery::HostAndPort() const {
  return "127.0.0.1:" + std::to_string(port());
}

void StandInDiscovery::SetAddressList(std::vector<AddressEntry> entries,
                                      std::optional<uint32_t> cache_seconds) {
  std::lock_guard<std::mutex> hold(lock_);
  address_list_ = std::move(entries);
  cache_seconds_ = cache_seconds;
}

void StandInDiscovery::SetAddressListStatus(int status) {
  std::lock_guard<std::mutex> hold(lock_);
  address_list_status_ = status;
}

// Names "a" and "b" give the body "a;b;", and an empty list gives an empty body. The lock is left
// to SetHttpDnsBody, as the mutex is not recursive.
void StandInDiscovery::SetHttpDnsAnswer(std::vector<std::string> addresses) {
  std::string body;
  for (const std::string& address : addresses)
    body += address + ";";
  SetHttpDnsBody(body);
}

void StandInDiscovery::SetHttpDnsBody(const std::string& raw) {
  std::lock_guard<std::mutex> hold(lock_);
  http_dns_body_ = raw;
}

void StandInDiscovery::SetHttpDnsStatus(int status) {
  std::lock_guard<std::mutex> hold(lock_);
  http_dns_status_ = status;
}

std::vector<StandInDiscovery::AddressListQuery>
StandInDiscovery::address_list_queries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return address_list_queries_;
}

std::vector<std::string> StandInDiscovery::http_dns_names() const {
  std::lock_guard<std::mutex> hold(lock_);
  return http_dns_names_;
}

jov_test::HttpTestResponse StandInDiscovery::Answer(
    const jov_test::HttpTestRequest& request) {
  std::lock_guard<std::mutex> hold(lock_);
  if (request.path == kAddressListPath && request.method == "POST") {
    AddressListQuery query;
    query.query = request.query;
    std::string body;
    jov::standin::AddressListRequest parsed;
    if (UnwrapAddressList(request.body, &body) &&
        parsed.ParseFromString(body)) {
      query.decoded = true;
      query.kind = parsed.kind();
      query.network_type = parsed.network_type();
      query.sdk_app_id = parsed.sdk_app_id();
    }
    // Recorded before the status is chosen, so refused and undecodable requests show up in the
    // queries too.
    address_list_queries_.push_back(query);
    // A body that did not decode gets 400 even when another status is scripted.
    if (address_list_status_ != 200 || !query.decoded) {
      return jov_test::HttpTestResponse::Text(
          query.decoded ? address_list_status_ : 400, "");
    }
    return jov_test::HttpTestResponse::Text(
        200, AddressListBody(address_list_, cache_seconds_));
  }
  if (request.path == kHttpDnsPath && request.method == "GET") {
    const std::string prefix = "dn=";
    // The query "dn=host" is recorded as "host"; a query without that prefix is recorded whole.
    http_dns_names_.push_back(request.query.rfind(prefix, 0) == 0
                                  ? request.query.substr(prefix.size())
                                  : request.query);
    if (http_dns_status_ != 200)
      return jov_test::HttpTestResponse::Text(http_dns_status_, "");
    return jov_test::HttpTestResponse::Text(200, http_dns_body_);
  }
  return jov_test::HttpTestResponse::Text(404, "");
}

}  // namespace jov_stand_in
