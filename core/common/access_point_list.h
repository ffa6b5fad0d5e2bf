#ifndef CORE_COMMON_ACCESS_POINT_LIST_H_
#define CORE_COMMON_ACCESS_POINT_LIST_H_

#include <vector>

#include "net/base/ip_endpoint.h"

namespace im {
namespace common {

// The server addresses known for one network.
class AccessPointList {
 public:
  AccessPointList();
  AccessPointList(const AccessPointList& other);
  AccessPointList& operator=(const AccessPointList& other);
  virtual ~AccessPointList();

  // Addresses from the anycast lookup; emptied once their cache time passes.
  std::vector<imnet::IPEndPoint> anycast_list;
  // Addresses pushed by the server.
  std::vector<imnet::IPEndPoint> push_list;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_ACCESS_POINT_LIST_H_
