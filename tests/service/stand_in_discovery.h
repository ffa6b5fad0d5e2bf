#ifndef TESTS_SERVICE_STAND_IN_DISCOVERY_H_
#define TESTS_SERVICE_STAND_IN_DISCOVERY_H_

#include <stdint.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/stand_in_service.h"
#include "tests/support/http_test_server.h"

namespace jov_stand_in {

// The service's address discovery over loopback HTTP: the address-list
// service (POST "/v4/ConfigGetSvc/GetOpenSSOIPList", a framed protobuf
// request answered with a framed list) and HTTP-DNS (GET "/d?dn=<host>",
// answered "ip;ip;..."). Both answer from lists set here; a status other
// than 200 can be scripted for each. Runs on the HTTP server's threads.
class StandInDiscovery {
 public:
  static constexpr char kAddressListPath[] =
      "/v4/ConfigGetSvc/GetOpenSSOIPList";
  static constexpr char kHttpDnsPath[] = "/d";

  // What the address-list service was asked.
  struct AddressListQuery {
    std::string query;
    uint32_t kind = 0;
    uint32_t network_type = 0;
    uint32_t sdk_app_id = 0;
    // False when the body was no address-list frame.
    bool decoded = false;
  };

  StandInDiscovery();
  ~StandInDiscovery();
  StandInDiscovery(const StandInDiscovery&) = delete;
  StandInDiscovery& operator=(const StandInDiscovery&) = delete;

  bool Start();
  void Stop();
  uint16_t port() const { return server_.port(); }
  // "127.0.0.1:<port>", the form the client's server settings take.
  std::string HostAndPort() const;

  // Any thread.
  void SetAddressList(std::vector<AddressEntry> entries,
                      std::optional<uint32_t> cache_seconds = std::nullopt);
  void SetAddressListStatus(int status);
  // The addresses HTTP-DNS answers with, joined by ";" (and one trailing
  // ";"); |raw| replaces the whole body when set.
  void SetHttpDnsAnswer(std::vector<std::string> addresses);
  void SetHttpDnsBody(const std::string& raw);
  void SetHttpDnsStatus(int status);

  std::vector<AddressListQuery> address_list_queries() const;
  // The names asked of HTTP-DNS, in order.
  std::vector<std::string> http_dns_names() const;

 private:
  jov_test::HttpTestResponse Answer(const jov_test::HttpTestRequest& request);

  jov_test::HttpTestServer server_;
  mutable std::mutex lock_;
  std::vector<AddressEntry> address_list_;
  std::optional<uint32_t> cache_seconds_;
  int address_list_status_ = 200;
  std::string http_dns_body_;
  int http_dns_status_ = 200;
  std::vector<AddressListQuery> address_list_queries_;
  std::vector<std::string> http_dns_names_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_STAND_IN_DISCOVERY_H_
