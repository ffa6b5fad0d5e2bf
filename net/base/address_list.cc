/*
 * Holds the endpoints to connect to and builds such a list from the linked answer of a system
 * lookup, dropping entries that do not convert to an endpoint.
 */
#include "net/base/address_list.h"

#include <netdb.h>

#include "base/logging.h"

namespace imnet {

AddressList::AddressList() = default;

AddressList::AddressList(const IPEndPoint& endpoint) {
  push_back(endpoint);
}

AddressList::AddressList(const AddressList& other) = default;
AddressList& AddressList::operator=(const AddressList& other) = default;
AddressList::~AddressList() = default;

// static
AddressList AddressList::CreateFromAddrinfo(const struct addrinfo* head) {
  // The head is dereferenced next, so a lookup without an answer has to be handled by the caller.
  CHECK(head);
  AddressList list;
  if (head->ai_canonname)
    list.set_canonical_name(std::string(head->ai_canonname));
  for (const struct addrinfo* ai = head; ai; ai = ai->ai_next) {
    IPEndPoint endpoint;
    if (ai->ai_addr && endpoint.FromSockAddr(ai->ai_addr, ai->ai_addrlen))
      list.push_back(endpoint);
    else
      LOG(WARNING) << "Unknown family found in addrinfo: " << ai->ai_family;
  }
  return list;
}

}  // namespace imnet
