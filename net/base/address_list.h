#ifndef NET_BASE_ADDRESS_LIST_H_
#define NET_BASE_ADDRESS_LIST_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "net/base/ip_endpoint.h"

struct addrinfo;

namespace imnet {

// Endpoints in the order connection attempts are made, and a canonical host
// name. Nothing is de-duplicated or re-ordered.
class AddressList {
 public:
  AddressList();
  explicit AddressList(const IPEndPoint& endpoint);
  AddressList(const AddressList& other);
  AddressList& operator=(const AddressList& other);
  ~AddressList();

  // One endpoint per IPv4 or IPv6 entry of a system lookup's answer, in the
  // resolver's order, and the first entry's canonical name. Other entries
  // are skipped with a warning.
  static AddressList CreateFromAddrinfo(const struct addrinfo* head);

  const std::string& canonical_name() const { return canonical_name_; }
  void set_canonical_name(const std::string& canonical_name) {
    canonical_name_ = canonical_name;
  }

  void push_back(const IPEndPoint& endpoint) { endpoints_.push_back(endpoint); }
  size_t size() const { return endpoints_.size(); }
  bool empty() const { return endpoints_.empty(); }
  const IPEndPoint& operator[](size_t index) const { return endpoints_[index]; }
  IPEndPoint& operator[](size_t index) { return endpoints_[index]; }
  std::vector<IPEndPoint>::const_iterator begin() const {
    return endpoints_.begin();
  }
  std::vector<IPEndPoint>::const_iterator end() const {
    return endpoints_.end();
  }
  const std::vector<IPEndPoint>& endpoints() const { return endpoints_; }

 private:
  std::vector<IPEndPoint> endpoints_;
  std::string canonical_name_;
};

}  // namespace imnet

#endif  // NET_BASE_ADDRESS_LIST_H_
